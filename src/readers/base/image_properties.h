// TImageProperties: what a reader's header step finds out about its image,
// shared by the readers, the decoders and the colour manager set-up.
#pragma once

#include <cstdint>
#include <vector>

#include "color/color_manager.h"

namespace pinchpic {

using TCardinalArray = std::vector<std::uint32_t>;
using TByteArray = std::vector<std::uint8_t>;

// Bits of TImageProperties::Options.
inline constexpr std::uint8_t ioTiled = 1;       // image stored in tiles
inline constexpr std::uint8_t ioBigEndian = 2;   // multi-byte values most significant byte first
inline constexpr std::uint8_t ioMinIsWhite = 4;  // grey level 0 is white
inline constexpr std::uint8_t ioReversed = 8;    // bits within bytes least significant first
inline constexpr std::uint8_t ioUseGamma = 16;   // gamma applied

// Compression schemes (TImageProperties::Compression).
enum TCompressionType : std::uint8_t {
  ctUnknown,
  ctNone,
  ctRLE,  // run-length, format specific
  ctPackBits,
  ctLZW,
  ctFax3,       // CCITT group 3 fax
  ctFaxMH,      // CCITT modified Huffman
  ctFax4,       // CCITT group 4 fax
  ctFaxMHWord,  // CCITT modified Huffman, word aligned
  ctLZ77,       // deflate
  ctJPEG,
  ctOldJPEG,
  ctThunderScan,
  ctNeXT,
  ctIT8CTPad,
  ctIT8LW,
  ctIT8MP,
  ctIT8BL,
  ctPixarFilm,
  ctPixarLog,
  ctKodakDCS,
  ctJBIG,
  ctPCDHuffman,
};

struct TImageProperties {
  std::uint32_t Version = 0;         // TIFF: 42; Paint Shop Pro: major version
  std::uint8_t Options = 0;          // io* bits
  std::int32_t Width = 0;            // pixels
  std::int32_t Height = 0;           // pixels
  TSampleLayout Layout = slUnknown;  // colour scheme of the file's samples
  std::uint8_t BitsPerSample = 0;
  std::uint8_t SamplesPerPixel = 0;
  std::uint8_t BitsPerPixel = 0;  // bits per sample x samples per pixel, kept in 8 bits
  std::uint8_t Compression = ctUnknown;
  float FileGamma = 1.0f;
  float XResolution = 0;  // pixels per inch where the format stores one
  float YResolution = 0;
  bool Interlaced = false;
  bool HasAlpha = false;           // TIFF: extra samples of kind 0, 1 or 2
  std::uint32_t FirstIFD = 0;      // TIFF: offset of the first image file directory
  std::uint32_t PlanarConfig = 0;  // TIFF tag 284, 0 when absent
  std::uint32_t CurrentRow = 0;    // TIFF: rows transferred so far
  std::uint32_t TileWidth = 0;
  std::uint32_t TileLength = 0;
  std::uint32_t BytesPerLine = 0;  // TIFF: (bits per pixel x width + 7) / 8
  TCardinalArray RowsPerStrip;     // TIFF tag 278
  TByteArray YCbCrSubsampling;     // TIFF tag 530: horizontal, vertical
  TByteArray JPEGTables;           // TIFF tag 347
  std::uint32_t JPEGColorMode = 0;
  std::uint32_t JPEGTablesMode = 0;
  std::uint32_t CurrentStrip = 0;  // TIFF: strip being transferred
  std::uint32_t StripCount = 0;
  std::uint32_t Predictor = 0;   // TIFF tag 317, 0 when absent
  bool Overview = false;         // Photo-CD: the file is an overview pack
  std::uint8_t Rotation = 0;     // Photo-CD: quarter turns, 0 to 3
  std::uint16_t ImageCount = 0;  // Photo-CD: images in the file
  bool LocalColorTable = false;
  bool BottomUp = false;      // RLA: bottom row stored first
  std::uint8_t Channels = 0;  // Photoshop: channel count from the header
  std::uint8_t FilterMode = 0;

  // Every field zero, the arrays emptied, the file gamma 1.0.
  void Reset() { *this = TImageProperties{}; }
};

}  // namespace pinchpic

// Helpers for the PNG tests: building small PNG files in memory, loading and
// saving them, the pipeline's conversion to a working bitmap, and reading the
// chunks of a written file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "png/png_image.h"

namespace pinchpic::pngtest {

using Bytes = std::vector<std::uint8_t>;

// One framed chunk: length, type, data, CRC-32.
Bytes Chunk(const std::string& type, const Bytes& data);
Bytes IhdrData(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
               std::uint8_t colorType, std::uint8_t interlace = 0);
// One zlib stream of raw at the given level.
Bytes Zlib(const Bytes& raw, int level = 6);
Bytes Inflate(const Bytes& zlibData);
Bytes Be32(std::uint32_t v);

// A PNG file assembled chunk by chunk, starting with the signature.
struct PngFile {
  Bytes bytes{137, 80, 78, 71, 13, 10, 26, 10};
  PngFile& Add(const std::string& type, const Bytes& data);
  PngFile& AddRaw(const Bytes& raw);
};

// A whole file: IHDR, the given filtered rows as one IDAT, IEND.
Bytes SimplePng(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
                std::uint8_t colorType, const Bytes& filteredRows, std::uint8_t interlace = 0);

void Load(TPNGObject& png, const Bytes& file);
Bytes Save(TPNGObject& png);

// What the pipeline does with a loaded picture: a white 24-bit bitmap of its size,
// the picture assigned to it, then the picture's palette copied to it.
std::unique_ptr<TBitmap> WorkingBitmap(TPNGObject& png);
// Every pixel of the bitmap as 0xBBGGRR, top row first.
std::vector<TColor> Pixels(const TBitmap& bitmap);

struct ParsedChunk {
  std::string type;
  Bytes data;
  bool crcOk = false;
};
// The chunks of a PNG file after its signature (stops at the end of the data).
std::vector<ParsedChunk> ParseChunks(const Bytes& file);
// The concatenated data of every chunk of one type.
Bytes JoinedData(const std::vector<ParsedChunk>& chunks, const std::string& type);

// Single-quoted for /bin/sh.
std::string ShellQuote(const std::string& text);

}  // namespace pinchpic::pngtest

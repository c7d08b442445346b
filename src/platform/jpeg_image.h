// TJPEGImage: a JPEG file held as its compressed bytes, decoded into a bitmap on
// demand and compressed from a bitmap given by Assign. Both directions go
// through libjpeg; a libjpeg error becomes EJPEG("JPEG error #<code>").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/graphic.h"
#include "platform/jpeg_errors.h"

namespace pinchpic {

class TBitmap;

// Why a decoded JPEG is marked incomplete.
inline constexpr const char* kJpegEndsEarly = "the file ends early";

enum TJPEGPixelFormat { jf24Bit, jf8Bit };
enum TJPEGScale { jsFullSize, jsHalf, jsQuarter, jsEighth };
enum TJPEGPerformance { jpBestQuality, jpBestSpeed };

// How a JPEG is decoded. The defaults are the ones the program always uses:
// full size, block smoothing, accurate integer IDCT with fancy upsampling,
// 24-bit output (greyscale files are quantised to at most 236 colours).
struct JpegDecodeOptions {
  TJPEGScale scale = jsFullSize;
  bool smoothing = true;
  TJPEGPerformance performance = jpBestQuality;
  TJPEGPixelFormat pixelFormat = jf24Bit;
  bool grayscale = false;  // decode colour files as grey
};

// How a bitmap is compressed: the library's defaults for three-component input
// with the quantisation tables scaled for quality and limited to baseline values.
struct JpegEncodeOptions {
  int quality = 90;  // 1..100
  bool progressive = false;
  bool grayscale = false;
};

// Decodes a whole JPEG file into bitmap (24-bit, or 8-bit with the quantiser's
// palette). CMYK and YCCK files are converted to RGB. Bad data raises EJPEG;
// pictures beyond the image limits raise EInvalidGraphic before any allocation.
// Answers false when the data ended before the picture did (the rest of the
// picture is then what libjpeg makes of an end-of-image marker).
bool DecodeJpeg(std::span<const std::uint8_t> data, const JpegDecodeOptions& options,
                TBitmap& bitmap);
// Decodes like DecodeJpeg but hands each row to sink as 24-bit blue, green,
// red (8-bit output through palette, which receives the quantiser's colours,
// or is emptied). Rows the decoder never gives are not handed over.
bool StreamJpeg(std::span<const std::uint8_t> data, const JpegDecodeOptions& options,
                TRowSink& sink, TPalette& palette);
// Decodes a CMYK or YCCK JPEG file row by row as the decoder for bitmaps
// does (options' scale and performance), handing each row to onRow as cyan,
// magenta, yellow, black ink amounts (0 none, 255 full; Adobe's inverted
// storage undone). False, without decoding, for files of other colours.
bool DecodeJpegInkRows(std::span<const std::uint8_t> data, const JpegDecodeOptions& options,
                       const std::function<void(int y, const std::uint8_t* ink)>& onRow);
// Compresses bitmap (any pixel format; read as RGB) into a complete JPEG file.
std::vector<std::uint8_t> EncodeJpeg(TBitmap& bitmap, const JpegEncodeOptions& options);

class TJPEGImage : public TGraphic {
 public:
  TJPEGImage();
  ~TJPEGImage() override;
  TJPEGImage(const TJPEGImage&) = delete;
  TJPEGImage& operator=(const TJPEGImage&) = delete;

  static const TGraphicClass& ClassInfo();
  std::string ClassName() const override { return "TJPEGImage"; }

  // The size of the decoded picture (after Scale); the size of an assigned bitmap
  // while nothing has been compressed.
  int GetWidth() override;
  int GetHeight() override;
  // A JPEG's size comes from its data; setting it does nothing.
  void SetWidth(int) override {}
  void SetHeight(int) override {}
  bool GetEmpty() override;
  // The decoded (or assigned) bitmap's palette; after a decode straight into
  // another bitmap or a row sink, that decode's palette.
  TPalette GetPalette() override;

  // Assign from a TBitmap takes a 24-bit copy of its pixels (compressed on the next
  // save); from a TJPEGImage copies its data and settings; null clears the image.
  void Assign(TPersistent* source) override;
  // To a TBitmap: decodes straight into it.
  void AssignTo(TPersistent* dest) override;
  void Draw(TCanvas& canvas, const TRect& rect) override;
  // Rows can stream while the picture is held compressed and not decoded.
  bool CanStreamRows() override;
  void StreamRows(TRowSink& sink) override;

  // Keeps the stream's remaining bytes and reads their header; bad data raises EJPEG.
  void LoadFromStream(TStream& stream) override;
  // Writes the compressed data, compressing an assigned bitmap first when needed.
  void SaveToStream(TStream& stream) override;

  // Compresses the assigned bitmap with the current settings.
  void Compress();
  // Makes sure the compressed data exists.
  void JPEGNeeded();
  // Makes sure the decoded bitmap exists.
  void DIBNeeded();
  // The decoded (or assigned) bitmap.
  TBitmap& Bitmap();
  const std::vector<std::uint8_t>& Data() const { return m_data; }
  const JpegDecodeOptions& DecodeOptions() const { return m_decode; }

  int CompressionQuality() const { return m_encode.quality; }
  // 1..100; values outside are clamped.
  void SetCompressionQuality(int value);
  bool ProgressiveEncoding() const { return m_encode.progressive; }
  void SetProgressiveEncoding(bool value) { m_encode.progressive = value; }
  bool Grayscale() const { return m_decode.grayscale; }
  void SetGrayscale(bool value);
  bool Smoothing() const { return m_decode.smoothing; }
  void SetSmoothing(bool value);
  TJPEGScale Scale() const { return m_decode.scale; }
  void SetScale(TJPEGScale value);
  TJPEGPerformance Performance() const { return m_decode.performance; }
  void SetPerformance(TJPEGPerformance value);
  TJPEGPixelFormat PixelFormat() const { return m_decode.pixelFormat; }
  void SetPixelFormat(TJPEGPixelFormat value);
  // Progressive display only matters to incremental drawing, which is never done.
  bool ProgressiveDisplay() const { return m_progressiveDisplay; }
  void SetProgressiveDisplay(bool value) { m_progressiveDisplay = value; }

 private:
  void FreeBitmap();

  std::vector<std::uint8_t> m_data;         // the compressed file; empty when not compressed yet
  int m_imageWidth = 0, m_imageHeight = 0;  // from the data's header
  std::unique_ptr<TBitmap> m_bitmap;        // decoded or assigned pixels
  TPalette m_decodedPalette;                // of the last decode that did not keep its bitmap
  JpegDecodeOptions m_decode;
  JpegEncodeOptions m_encode;
  bool m_progressiveDisplay = false;
};

// Registers the jpeg and jpg extensions with TJPEGImage ("JPEG Image File").
void RegisterJpegFormat();

}  // namespace pinchpic

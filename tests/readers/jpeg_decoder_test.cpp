/*
 * Checks TTIFFJPEGDecoder against libjpeg itself. Compress builds an in-memory JPEG stream from a
 * synthetic RGB image, optionally split into a tables-only stream and an abbreviated image.
 * ReferenceBgr decodes that stream with libjpeg straight into blue-green-red, which is the byte
 * order the decoder must produce. StripProperties describes a matching TIFF strip, and Unpack and
 * UnpackError drive one decoder through StartUnpacking, one Unpack per strip and FinishUnpacking.
 * The tests also cover strips that do not fit the image, libjpeg failures turned into exceptions,
 * bogus shared tables and a truncated strip that only warns.
 */
#include "readers/decoders/jpeg_decoder.h"

#include <gtest/gtest.h>

// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>
#include <cstddef>
#include <cstdio>

#include <string>
#include <vector>

#include "platform/warnings.h"

namespace pinchpic {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The defaults give a 16x8 YCbCr image whose first component is sampled 2x2, which matches the {2,
// 2} subsampling that StripProperties declares.
struct JpegParams {
  int width = 16, height = 8;
  J_COLOR_SPACE space = JCS_YCbCr;
  int hSampling = 2, vSampling = 2;
  bool abbreviated = false;  // tables written separately
};

// A test image: smooth colours, so the decoded bytes are plainly not noise.
Bytes RgbImage(int width, int height) {
  // Red rises across each row, green down the columns and blue stays at 200, so a channel swap
  // shows up as a wrong average.
  Bytes rgb;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      rgb.push_back(static_cast<std::uint8_t>(x * 255 / width));
      rgb.push_back(static_cast<std::uint8_t>(y * 255 / height));
      rgb.push_back(static_cast<std::uint8_t>(200));
    }
  return rgb;
}

// Compresses RgbImage with libjpeg; with `tables` also the tables-only stream.
Bytes Compress(const JpegParams& params, Bytes* tables = nullptr) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // This is libjpeg's standard error manager, whose fatal errors end the process, so these helpers
  // must only be fed valid parameters.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  c.image_width = params.width;
  c.image_height = params.height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // jpeg_set_defaults needs in_color_space set beforehand, and jpeg_set_colorspace resets the
  // per-component settings. The sampling factors must therefore be written after both calls.
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, params.space);
  c.comp_info[0].h_samp_factor = params.hSampling;
  c.comp_info[0].v_samp_factor = params.vSampling;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // jpeg_write_tables emits a stream holding only the tables. jpeg_suppress_tables then keeps them
  // out of the image stream, which is why the image is started with FALSE. Resetting buffer and
  // size makes the next jpeg_mem_dest allocate a fresh buffer instead of reusing the freed one.
  if (params.abbreviated && tables) {
    jpeg_mem_dest(&c, &buffer, &size);
    jpeg_write_tables(&c);
    tables->assign(buffer, buffer + size);
    std::free(buffer);
    buffer = nullptr;
    size = 0;
    jpeg_suppress_tables(&c, TRUE);
  }
  jpeg_mem_dest(&c, &buffer, &size);
  jpeg_start_compress(&c, params.abbreviated ? FALSE : TRUE);
  const Bytes rgb = RgbImage(params.width, params.height);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPLE*>(rgb.data() + 3 * c.next_scanline * params.width);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  jpeg_destroy_compress(&c);
  return out;
}

// The same stream decoded by libjpeg directly into blue, green, red.
Bytes ReferenceBgr(const Bytes& jpeg, const Bytes& tables = {}) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  // Reading the tables-only stream with FALSE loads its tables into the decompressor, where they
  // stay for the abbreviated image read next.
  if (!tables.empty()) {
    jpeg_mem_src(&d, tables.data(), tables.size());
    jpeg_read_header(&d, FALSE);
  }
  jpeg_mem_src(&d, jpeg.data(), jpeg.size());
  jpeg_read_header(&d, TRUE);
  // JCS_EXT_BGR is a libjpeg-turbo extension; only colour streams are converted, and others keep
  // their own layout.
  if (d.jpeg_color_space == JCS_RGB || d.jpeg_color_space == JCS_YCbCr)
    d.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&d);
  Bytes out(d.output_width * d.output_height * d.output_components);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.data() + d.output_scanline * d.output_width * d.output_components;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

TImageProperties StripProperties(int width, int height, int rowsPerStrip) {
  TImageProperties p;
  p.Width = width;
  p.Height = height;
  p.RowsPerStrip = {static_cast<std::uint32_t>(rowsPerStrip)};
  p.SamplesPerPixel = 3;
  p.BitsPerSample = 8;
  p.BitsPerPixel = 24;
  p.PlanarConfig = 1;
  p.Layout = slYCbCr;
  p.YCbCrSubsampling = {2, 2};
  // 3 * width is one row of 8-bit three-sample pixels; with 16 columns that is 48 bytes, and 8
  // rows make the 384-byte targets used below.
  p.BytesPerLine = 3 * width;
  return p;
}

Bytes Unpack(TTIFFJPEGDecoder& decoder, const Bytes& strip, std::size_t targetSize) {
  // Filling with 0xEE makes any byte the decoder leaves unwritten show up in the comparisons.
  Bytes target(targetSize, 0xEE);
  std::span<const std::uint8_t> in(strip);
  std::span<std::uint8_t> out(target);
  decoder.Unpack(in, out);
  return target;
}

std::string UnpackError(TImageProperties& props, const Bytes& strip, std::size_t targetSize) {
  TTIFFJPEGDecoder decoder(props);
  try {
    // StartUnpacking sits inside the try because some checks, such as the shared tables, can
    // already fail there.
    decoder.StartUnpacking();
    Unpack(decoder, strip, targetSize);
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

TEST(JpegDecoder, YCbCrStripArrivesAsBlueGreenRed) {
  const Bytes jpeg = Compress({});
  TImageProperties props = StripProperties(16, 8, 8);
  TTIFFJPEGDecoder decoder(props);
  decoder.StartUnpacking();
  const Bytes bgr = Unpack(decoder, jpeg, 16 * 8 * 3);
  decoder.FinishUnpacking();
  EXPECT_EQ(bgr, ReferenceBgr(jpeg));
  // Blue comes first: the source's blue is 200 everywhere, its red a ramp.
  long blue = 0, red = 0;
  for (std::size_t i = 0; i < bgr.size(); i += 3) blue += bgr[i], red += bgr[i + 2];
  // 128 is the 16 x 8 pixel count, so these are per-pixel averages with room for compression loss.
  EXPECT_NEAR(blue / 128.0, 200, 5);
  EXPECT_NEAR(red / 128.0, 112, 10);
}

TEST(JpegDecoder, RgbStripAlsoArrivesAsBlueGreenRed) {
  JpegParams params;
  params.space = JCS_RGB;
  params.hSampling = params.vSampling = 1;
  const Bytes jpeg = Compress(params);
  TImageProperties props = StripProperties(16, 8, 8);
  props.Layout = slRGB;
  // The RGB stream is sampled 1x1, so this stale {2, 2} would be refused if it were applied; that
  // it is not shows RGB data skips the sampling check.
  props.YCbCrSubsampling = {2, 2};  // left in the tag by some writers; RGB data ignores it
  TTIFFJPEGDecoder decoder(props);
  decoder.StartUnpacking();
  const Bytes bgr = Unpack(decoder, jpeg, 16 * 8 * 3);
  EXPECT_EQ(bgr, ReferenceBgr(jpeg));
  EXPECT_NEAR(bgr[0], 200, 4);
}

TEST(JpegDecoder, StripsOfOneImageWithSharedTables) {
  JpegParams params;
  params.abbreviated = true;
  Bytes tables;
  const Bytes strip = Compress(params, &tables);
  TImageProperties props = StripProperties(16, 16, 8);
  props.JPEGTables = tables;
  TTIFFJPEGDecoder decoder(props);
  decoder.StartUnpacking();
  const Bytes reference = ReferenceBgr(strip, tables);
  EXPECT_EQ(Unpack(decoder, strip, 16 * 8 * 3), reference);
  // The decoder was built from props before this change, so the test relies on it reading
  // CurrentRow again when each strip is unpacked. Feeding the same 8-row strip twice stands in for
  // the two strips of the 16-row image.
  props.CurrentRow = 8;  // the reader moves on; the second strip holds the last 8 rows
  EXPECT_EQ(Unpack(decoder, strip, 16 * 8 * 3), reference);
  decoder.FinishUnpacking();
}

TEST(JpegDecoder, RefusesStripsThatDoNotFitTheImage) {
  const Bytes jpeg = Compress({});
  struct Case {
    const char* name;
    void (*change)(TImageProperties&);
    std::size_t targetSize;
    const char* message;
  };
  // Each case changes one property so that it disagrees with the 16x8, 3-component, 8-bit,
  // 2x2-sampled stream. CurrentRow 2 leaves only 6 rows for an 8-row strip. A 383-byte target is
  // not a whole number of 48-byte rows.
  const Case cases[] = {
      {"width", [](TImageProperties& p) { p.Width = 17; }, 384, reader_msg::kJPEGStripSize},
      {"rows", [](TImageProperties& p) { p.RowsPerStrip = {4}; }, 384, reader_msg::kJPEGStripSize},
      {"rowsLeft", [](TImageProperties& p) { p.CurrentRow = 2; }, 384, reader_msg::kJPEGStripSize},
      {"components", [](TImageProperties& p) { p.SamplesPerPixel = 4; }, 384,
       reader_msg::kJPEGComponentCount},
      {"planar", [](TImageProperties& p) { p.PlanarConfig = 2; }, 384,
       reader_msg::kJPEGComponentCount},
      {"precision", [](TImageProperties& p) { p.BitsPerSample = 12; }, 384,
       reader_msg::kJPEGPrecision},
      {"sampling",
       [](TImageProperties& p) {
         p.YCbCrSubsampling = {1, 1};
       },
       384, reader_msg::kJPEGSampling},
      {"fractional", [](TImageProperties&) {}, 383, reader_msg::kJPEGFractionalScanline},
  };
  for (const Case& c : cases) {
    TImageProperties props = StripProperties(16, 8, 8);
    c.change(props);
    EXPECT_EQ(UnpackError(props, jpeg, c.targetSize), c.message) << c.name;
  }
  // Without the planar tag the strip holds whole pixels, as TIFF defines.
  TImageProperties props = StripProperties(16, 8, 8);
  // A PlanarConfig of 0 is treated like 1, the contiguous layout.
  props.PlanarConfig = 0;
  EXPECT_EQ(UnpackError(props, jpeg, 384), "no error");
}

TEST(JpegDecoder, LibjpegErrorsBecomeExceptions) {
  TImageProperties props = StripProperties(16, 8, 8);
  TTIFFJPEGDecoder decoder(props);
  decoder.StartUnpacking();
  try {
    Unpack(decoder, Bytes{1, 2, 3, 4}, 384);
    FAIL() << "garbage accepted";
  } catch (const EInvalidGraphic& e) {
    // rfind with position 0 only matches at the start, so this checks that the message begins with
    // "JPEG error #".
    EXPECT_EQ(e.Message().rfind("JPEG error #", 0), 0u) << e.Message();
  }
  // The decoder is still usable for the next strip.
  const Bytes jpeg = Compress({});
  // The same decoder, after the exception, still decodes a valid strip exactly, so the failure did
  // not leave it unusable.
  EXPECT_EQ(Unpack(decoder, jpeg, 384), ReferenceBgr(jpeg));
}

TEST(JpegDecoder, BogusTablesAreRefused) {
  TImageProperties props = StripProperties(16, 8, 8);
  // A complete image stream in the JPEGTables tag is refused when unpacking starts, before any
  // strip is read.
  props.JPEGTables = Compress({});  // a whole image, not a tables-only stream
  TTIFFJPEGDecoder decoder(props);
  try {
    decoder.StartUnpacking();
    FAIL() << "bogus tables accepted";
  } catch (const EGraphicCompression& e) {
    EXPECT_EQ(e.Message(), reader_msg::kJPEGBogusTables);
  }
}

TEST(JpegDecoder, TruncatedStripWarnsAndEndsAsComplete) {
  std::vector<std::string> warnings;
  SetWarningHandler([&](const std::string& text) { warnings.push_back(text); });
  JpegParams params;
  params.width = 64;
  params.height = 64;
  const Bytes jpeg = Compress(params);
  // Cut inside the entropy-coded data, after the start-of-scan segment.
  std::size_t sos = 0;
  while (sos + 1 < jpeg.size() && !(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA)) ++sos;
  // The cut falls halfway between the start-of-scan marker (0xFF 0xDA) and the end of the stream,
  // so the headers survive and only the entropy-coded data is short.
  const Bytes cut(jpeg.begin(), jpeg.begin() + (sos + jpeg.size()) / 2);
  TImageProperties props = StripProperties(64, 64, 64);
  TTIFFJPEGDecoder decoder(props);
  decoder.StartUnpacking();
  const Bytes bgr = Unpack(decoder, cut, 64 * 64 * 3);
  // The handler is cleared before any assertion can return early, so it never outlives the local
  // warnings vector that it writes to.
  SetWarningHandler({});
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings[0], "JPEG decompression error. Unexpected end of input.");
  // The first rows decode as in the whole stream.
  const Bytes full = ReferenceBgr(jpeg);
  // 64 * 3 * 8 bytes are the first 8 rows, which lie in the data before the cut and so must match
  // the full decode.
  EXPECT_TRUE(std::equal(bgr.begin(), bgr.begin() + 64 * 3 * 8, full.begin()));
}

}  // namespace
}  // namespace pinchpic

// Small metafiles written record by record for the tests, and the picture
// helpers the tests share (reading reference images, measuring differences).
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/bitmap.h"

namespace pinchpic::test {

// Little-endian byte sink.
class Bytes {
 public:
  Bytes& u8(std::uint32_t v) {
    m_b.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  Bytes& u16(std::uint32_t v) { return u8(v).u8(v >> 8); }
  Bytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Bytes& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  Bytes& f32(float v);
  Bytes& i32s(std::initializer_list<std::int32_t> vs) {
    for (auto v : vs) i32(v);
    return *this;
  }
  Bytes& i16s(std::initializer_list<std::int32_t> vs) {
    for (auto v : vs) u16(static_cast<std::uint32_t>(v) & 0xFFFF);
    return *this;
  }
  Bytes& append(const std::vector<std::uint8_t>& more) {
    m_b.insert(m_b.end(), more.begin(), more.end());
    return *this;
  }
  Bytes& pad4() {
    while (m_b.size() % 4) m_b.push_back(0);
    return *this;
  }
  std::size_t size() const { return m_b.size(); }
  const std::vector<std::uint8_t>& vec() const { return m_b; }
  std::vector<std::uint8_t>& vec() { return m_b; }

 private:
  std::vector<std::uint8_t> m_b;
};

// A bottom-up DIB (BITMAPINFOHEADER, colour table, rows) of 24-bit colours
// (0xBBGGRR) given top row first.
std::vector<std::uint8_t> Dib24(int width, int height, const std::vector<std::uint32_t>& pixels);
// A bottom-up 1-bit DIB with a two-entry colour table; bits given top row first.
std::vector<std::uint8_t> Dib1(int width, int height, std::uint32_t colour0, std::uint32_t colour1,
                               const std::vector<int>& bits);
// Bytes of the BITMAPINFOHEADER plus colour table of a DIB made above.
std::size_t DibHeaderSize(const std::vector<std::uint8_t>& dib);

// An enhanced metafile whose picture is width x height pixels, each one
// pixel of its reference device.
class EmfBuilder {
 public:
  EmfBuilder(int width, int height);
  // Appends a record: type, size, then the body (padded to 4 bytes).
  EmfBuilder& Record(std::uint32_t type, const Bytes& body);
  EmfBuilder& Record(std::uint32_t type, std::initializer_list<std::int32_t> fields);
  // The header, records and end record; the counts in the header are filled in.
  std::vector<std::uint8_t> Finish(bool endRecord = true) const;

  // Common records.
  EmfBuilder& Pen(std::uint32_t index, int style, int width, std::uint32_t colour) {
    return Record(
        38, {static_cast<std::int32_t>(index), style, width, 0, static_cast<std::int32_t>(colour)});
  }
  EmfBuilder& Brush(std::uint32_t index, int style, std::uint32_t colour, int hatch = 0) {
    return Record(
        39, {static_cast<std::int32_t>(index), style, static_cast<std::int32_t>(colour), hatch});
  }
  EmfBuilder& Select(std::uint32_t index) { return Record(37, {static_cast<std::int32_t>(index)}); }
  // A pattern fill (BITBLT without a bitmap) of the logical rectangle.
  EmfBuilder& PatBlt(int x, int y, int w, int h, std::uint32_t rop = 0x00F00021);
  // STRETCHDIBITS of a DIB made by Dib24 or Dib1.
  EmfBuilder& StretchDib(int x, int y, int w, int h, const std::vector<std::uint8_t>& dib,
                         std::uint32_t rop = 0x00CC0020);

 private:
  int m_width, m_height;
  Bytes m_records;
  std::uint32_t m_count = 0;
};

// A Windows metafile, placeable with a box of width x height at 96 units per
// inch (or plain). Records are 16-bit words after the size and function.
class WmfBuilder {
 public:
  WmfBuilder(int width, int height, bool placeable = true);
  WmfBuilder& Record(std::uint16_t function, std::initializer_list<std::int32_t> words);
  WmfBuilder& Record(std::uint16_t function, const Bytes& body);
  std::vector<std::uint8_t> Finish(bool endRecord = true) const;

 private:
  int m_width, m_height;
  bool m_placeable;
  Bytes m_records;
  std::uint32_t m_largest = 3;
};

// A 24-bit picture for comparisons, rows of 0xBBGGRR.
struct Rgb {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};
Rgb ToRgb(TBitmap& bitmap);
// Reads any picture ImageMagick reads (through its binary PPM output).
bool ReadWithImageMagick(const std::filesystem::path& path, Rgb& out);

// Mean absolute difference of the channels (0..255) and share of pixels
// with some channel differing by more than 32.
struct Difference {
  double mean = 0, share = 0;
};
Difference Compare(const Rgb& a, const Rgb& b);

// Pixels as a grid of characters for readable expectations: each pixel's
// colour is looked up in legend (character, colour); unknown colours show '?'.
std::vector<std::string> Grid(const Rgb& picture,
                              const std::vector<std::pair<char, std::uint32_t>>& legend);

}  // namespace pinchpic::test

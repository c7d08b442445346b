/*
 * Builds byte-exact test inputs (DIBs, enhanced and Windows metafiles) and the picture helpers the
 * metafile tests compare against. Every writer goes through Bytes, which appends little-endian
 * values and returns itself so calls chain. EmfBuilder and WmfBuilder collect records in m_records
 * as they are added. Finish is const and only prepends a header computed from the collected size,
 * count or largest record, so a builder can be finished more than once. ToRgb and
 * ReadWithImageMagick produce Rgb pictures in one 0xBBGGRR layout, which Compare and Grid then
 * measure or print.
 */
#include "metafile_fixtures.h"

#include <bit>
#include <cstdlib>
#include <sstream>

#include "common/test_support.h"

namespace pinchpic::test {

Bytes& Bytes::f32(float v) {
  // Writes the float's bit pattern as a little-endian u32; 1.0f is 0x3F800000 and becomes the
  // bytes 00 00 80 3F.
  return u32(std::bit_cast<std::uint32_t>(v));
}

std::vector<std::uint8_t> Dib24(int width, int height, const std::vector<std::uint32_t>& pixels) {
  // Rows of 3 bytes per pixel are rounded up to a multiple of 4: width 2 gives 6 bytes, so stride
  // 8 and two padding bytes.
  const int stride = (width * 3 + 3) / 4 * 4;
  Bytes b;
  // A positive height marks the DIB as bottom-up; 24 bits per pixel with compression 0, and image
  // size stride times height.
  b.u32(40).i32(width).i32(height).u16(1).u16(24).u32(0).u32(
      static_cast<std::uint32_t>(stride * height));
  // 3780 pixels per metre is about 96 dpi on both axes; zero colours used means no colour table,
  // so DibHeaderSize returns 40.
  b.i32(3780).i32(3780).u32(0).u32(0);
  // Rows go out last row first because the positive height makes the stored order bottom-up while
  // the caller gives top row first.
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t c = pixels[static_cast<std::size_t>(y) * width + x];
      b.u8(c >> 16).u8(c >> 8).u8(c);  // blue, green, red
    }
    // Zero bytes fill each row out to the stride.
    for (int i = width * 3; i < stride; ++i) b.u8(0);
  }
  return b.vec();
}

std::vector<std::uint8_t> Dib1(int width, int height, std::uint32_t colour0, std::uint32_t colour1,
                               const std::vector<int>& bits) {
  // One bit per pixel, rounded up to whole 32-bit words: width 4 needs 1 byte but takes a 4-byte
  // row.
  const int stride = (width + 31) / 32 * 4;
  Bytes b;
  b.u32(40).i32(width).i32(height).u16(1).u16(1).u32(0).u32(
      static_cast<std::uint32_t>(stride * height));
  // Colours used is 2, which DibHeaderSize reads back to count the two-entry table.
  b.i32(3780).i32(3780).u32(2).u32(0);
  // Each table entry is blue, green, red, then a zero byte.
  for (std::uint32_t c : {colour0, colour1}) b.u8(c >> 16).u8(c >> 8).u8(c).u8(0);
  for (int y = height - 1; y >= 0; --y) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(stride), 0);
    for (int x = 0; x < width; ++x)
      if (bits[static_cast<std::size_t>(y) * width + x]) row[x / 8] |= 0x80 >> (x % 8);
    b.append(row);
  }
  return b.vec();
}

std::size_t DibHeaderSize(const std::vector<std::uint8_t>& dib) {
  // Offsets 32 and 14 hold the low 16 bits of the colours-used and bit-count fields of the 40-byte
  // header.
  const std::uint32_t colours = dib[32] | dib[33] << 8;
  const unsigned bits = dib[14] | dib[15] << 8;
  // A table of colours-used entries, else a full 1<<bits table for 8 bits or fewer, else none:
  // Dib1 gives 48, Dib24 gives 40.
  return 40 + 4 * (colours ? colours : bits <= 8 ? (1u << bits) : 0);
}

EmfBuilder::EmfBuilder(int width, int height) : m_width(width), m_height(height) {}

EmfBuilder& EmfBuilder::Record(std::uint32_t type, const Bytes& body) {
  Bytes padded = body;
  padded.pad4();
  // The size field counts the 8 bytes of type and size: a 5-byte body pads to 8, giving 16.
  m_records.u32(type).u32(static_cast<std::uint32_t>(8 + padded.size())).append(padded.vec());
  // Counted so Finish can put the number of records in the header.
  ++m_count;
  return *this;
}

EmfBuilder& EmfBuilder::Record(std::uint32_t type, std::initializer_list<std::int32_t> fields) {
  Bytes body;
  // Each field becomes one 32-bit value.
  body.i32s(fields);
  return Record(type, body);
}

EmfBuilder& EmfBuilder::PatBlt(int x, int y, int w, int h, std::uint32_t rop) {
  Bytes b;
  // Empty bounds, the destination rectangle, the raster code and a zero source origin, then an
  // identity source transform.
  b.i32s({0, 0, 0, 0, x, y, w, h}).u32(rop).i32s({0, 0});
  for (float f : {1.f, 0.f, 0.f, 1.f, 0.f, 0.f}) b.f32(f);
  // Zero background colour, usage and bitmap offsets and sizes, so the record carries no source
  // bitmap.
  b.u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
  return Record(76, b);
}

EmfBuilder& EmfBuilder::StretchDib(int x, int y, int w, int h, const std::vector<std::uint8_t>& dib,
                                   std::uint32_t rop) {
  const std::uint32_t header = static_cast<std::uint32_t>(DibHeaderSize(dib));
  // Only the low 16 bits of the DIB's width (offset 4) and height (offset 8) are read.
  const std::int32_t dibW = dib[4] | dib[5] << 8, dibH = dib[8] | dib[9] << 8;
  Bytes b;
  // Empty bounds, destination origin, then the whole DIB as source: origin 0, 0 and its full width
  // and height.
  b.i32s({0, 0, 0, 0, x, y, 0, 0, dibW, dibH});
  // 80 is where the DIB starts: the 8-byte record header plus 72 body bytes before it; bits follow
  // the header, e.g. Dib1 of width 4: header 48, bits at 128, 4 bytes.
  b.u32(80).u32(header).u32(80 + header).u32(static_cast<std::uint32_t>(dib.size() - header));
  // Usage 0 takes colours from the DIB's own table.
  b.u32(0).u32(rop).i32(w).i32(h);
  b.append(dib);
  return Record(81, b);
}

std::vector<std::uint8_t> EmfBuilder::Finish(bool endRecord) const {
  Bytes body = m_records;
  // The header record counts itself.
  std::uint32_t count = m_count + 1;
  if (endRecord) {
    // The end record: type 14, size 20, no palette entries, then 16 and 20 as the offset and
    // last-size fields; Finish(false) leaves it out to make a file that stops early.
    body.u32(14).u32(20).u32(0).u32(16).u32(20);
    ++count;
  }
  Bytes out;
  // The frame at 96 dpi, to the nearest 0.01 mm; the reference device is made
  // to have exactly width x height pixels over it, so that shapes land on the
  // pixel grid.
  const std::int32_t frameW = (m_width * 2540 + 48) / 96, frameH = (m_height * 2540 + 48) / 96;
  // Header record, type 1 and 108 bytes, whose bounds are the inclusive pixel rectangle
  // 0..width-1.
  out.u32(1).u32(108).i32s({0, 0, m_width - 1, m_height - 1, 0, 0, frameW, frameH});
  // Signature, version, total file bytes (header plus records) and the record count.
  out.u32(0x464D4520).u32(0x10000).u32(static_cast<std::uint32_t>(108 + body.size())).u32(count);
  // 64 object slots, then zero for reserved, description length and offset, and palette entries.
  out.u16(64).u16(0).u32(0).u32(0).u32(0);
  // A device of width*100 pixels over frameW millimetres makes the frame, frameW/100 mm, exactly
  // width pixels: 12 wide gives 1200 pixels over 318 mm and 3.18 mm covers 12.
  out.i32s({m_width * 100, m_height * 100, frameW, frameH}).u32(0).u32(0).u32(0);
  // The same device size in micrometres, consistent with the millimetre field.
  out.i32s({frameW * 1000, frameH * 1000});
  out.append(body.vec());
  return out.vec();
}

WmfBuilder::WmfBuilder(int width, int height, bool placeable)
    : m_width(width), m_height(height), m_placeable(placeable) {}

WmfBuilder& WmfBuilder::Record(std::uint16_t function, const Bytes& body) {
  Bytes padded = body;
  // Windows metafile records are measured in 16-bit words, so an odd body gets one zero byte.
  if (padded.size() % 2) padded.u8(0);
  // Three words for the 32-bit size and the function, plus the body: a 12-byte body gives 9.
  const std::uint32_t words = static_cast<std::uint32_t>(3 + padded.size() / 2);
  m_records.u32(words).u16(function).append(padded.vec());
  // Starts at 3, the size of the end record, so the header's largest-record field covers that
  // record too.
  m_largest = std::max(m_largest, words);
  return *this;
}

WmfBuilder& WmfBuilder::Record(std::uint16_t function, std::initializer_list<std::int32_t> words) {
  Bytes body;
  // Values are cut to 16 bits, so -1 is written as 0xFFFF.
  body.i16s(words);
  return Record(function, body);
}

std::vector<std::uint8_t> WmfBuilder::Finish(bool endRecord) const {
  Bytes body = m_records;
  if (endRecord) body.u32(3).u16(0);
  Bytes out;
  if (m_placeable) {
    Bytes p;
    // Placeable header: key, zero handle, box left, top, right, bottom, 96 units per inch,
    // reserved zero.
    p.u32(0x9AC6CDD7).u16(0).i16s({0, 0, m_width, m_height}).u16(96).u32(0);
    std::uint16_t sum = 0;
    // The checksum is the XOR of the ten 16-bit words written so far.
    for (std::size_t i = 0; i < p.size(); i += 2) sum ^= p.vec()[i] | p.vec()[i + 1] << 8;
    p.u16(sum);
    out.append(p.vec());
  }
  // Type 1, a 9-word header, version 0x300, file size in words after the placeable part, and 16
  // object slots.
  out.u16(1).u16(9).u16(0x300).u32(static_cast<std::uint32_t>(9 + body.size() / 2)).u16(16);
  // The largest record in words, and zero parameters.
  out.u32(m_largest).u16(0);
  out.append(body.vec());
  return out.vec();
}

Rgb ToRgb(TBitmap& bitmap) {
  Rgb out;
  out.width = bitmap.Width();
  out.height = bitmap.Height();
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y)
    bitmap.ReadRowColors(y, out.pixels.data() + static_cast<std::size_t>(y) * out.width);
  return out;
}

bool ReadWithImageMagick(const std::filesystem::path& path, Rgb& out) {
  std::string ppm;
  // ImageMagick converts any readable format to 8-bit binary PPM on standard output; a nonzero
  // exit status gives false.
  if (RunCommand("convert '" + path.string() + "' -depth 8 ppm:- 2>/dev/null", &ppm) != 0)
    return false;
  std::istringstream in(ppm);
  std::string magic;
  int maxval = 0;
  in >> magic >> out.width >> out.height >> maxval;
  // Skips the single whitespace byte between the maximum value and the raster.
  in.get();
  // Only 8-bit binary PPM with a positive size is accepted.
  if (magic != "P6" || maxval != 255 || out.width <= 0 || out.height <= 0) return false;
  const std::size_t start = static_cast<std::size_t>(in.tellg());
  const std::size_t count = static_cast<std::size_t>(out.width) * out.height;
  // Output shorter than three bytes per pixel is refused rather than read past its end.
  if (ppm.size() < start + 3 * count) return false;
  out.pixels.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(ppm.data() + start + 3 * i);
    // PPM stores red, green, blue; RGB packs them into 0xBBGGRR.
    out.pixels[i] = RGB(p[0], p[1], p[2]);
  }
  return true;
}

Difference Compare(const Rgb& a, const Rgb& b) {
  Difference d;
  // A size mismatch or an empty picture returns the worst score: mean 255, share 1.
  if (a.width != b.width || a.height != b.height || a.pixels.empty()) return {255, 1};
  double sum = 0;
  std::size_t far = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    int worst = 0;
    // Only the three low bytes are compared.
    for (int shift : {0, 8, 16}) {
      const int delta = std::abs(static_cast<int>((a.pixels[i] >> shift) & 0xFF) -
                                 static_cast<int>((b.pixels[i] >> shift) & 0xFF));
      sum += delta;
      worst = std::max(worst, delta);
    }
    if (worst > 32) ++far;
  }
  // Averaged over three channels per pixel: two pixels with one channel apart by 30 give 30/6 = 5,
  // and share 0 since 30 is not over 32.
  d.mean = sum / (3.0 * static_cast<double>(a.pixels.size()));
  d.share = static_cast<double>(far) / static_cast<double>(a.pixels.size());
  return d;
}

std::vector<std::string> Grid(const Rgb& picture,
                              const std::vector<std::pair<char, std::uint32_t>>& legend) {
  std::vector<std::string> rows;
  for (int y = 0; y < picture.height; ++y) {
    std::string row;
    for (int x = 0; x < picture.width; ++x) {
      char c = '?';
      for (const auto& [ch, colour] : legend)
        if (picture.at(x, y) == colour) c = ch;
      row += c;
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace pinchpic::test

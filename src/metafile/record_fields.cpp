/*
 * Reads the fields that both metafile players share, and turns a read past the end into one of two
 * failures: RecordDamaged for a record, which playback skips, or EInvalidGraphic for a header,
 * which ends playback. Which one applies is decided by the overrun callback that RecordReader or
 * HeaderReader gives the ByteReader; the field readers only read through that reader.
 */
#include "metafile/record_fields.h"

#include <cmath>

#include "metafile/metafile_errors.h"
#include "platform/exceptions.h"

namespace pinchpic::metafile {

void Damaged(const char* what) {
  throw RecordDamaged{what};
}

void InvalidMetafile(const std::string& what) {
  throw EInvalidGraphic(Fmt(kMetafileDamaged, what.c_str()));
}

ByteReader RecordReader(std::span<const std::uint8_t> record) {
  return ByteReader(record, [] { Damaged("the record is shorter than its fields"); });
}

ByteReader HeaderReader(std::span<const std::uint8_t> data) {
  return ByteReader(data, [] { InvalidMetafile("the header is cut short"); });
}

TColor ReadColour(ByteReader& r) {
  // Only the low 24 bits are kept, so 0x01FF8000 reads as 0xFF8000.
  return r.u32le() & 0xFFFFFF;
}

Point ReadPointL(ByteReader& r) {
  // x is read before y, and each coordinate is the file's signed integer as a double.
  const double x = r.i32le();
  return {x, static_cast<double>(r.i32le())};
}

namespace {

Point ReadPointS(ByteReader& r) {
  const double x = r.i16le();
  return {x, static_cast<double>(r.i16le())};
}

}  // namespace

std::vector<Point> ReadPoints(ByteReader& r, std::uint64_t count, bool small) {
  // Checking by division means count times the point size cannot overflow: with 20 bytes left, 5
  // small points pass and 6 are refused.
  if (count > r.remaining() / (small ? 4 : 8)) Damaged("more points than the record holds");
  std::vector<Point> points;
  points.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) points.push_back(small ? ReadPointS(r) : ReadPointL(r));
  return points;
}

FontObject ReadLogFont(ByteReader& r, bool small) {
  auto number = [&]() -> std::int32_t { return small ? r.i16le() : r.i32le(); };
  FontObject font;
  font.height = number();
  // The sign of the width is dropped, so -8 and 8 ask for the same width.
  font.width = std::fabs(static_cast<double>(number()));
  // Kept within ±3599 tenths of a degree: 3700 becomes 100, and -3700 becomes -100.
  font.escapement = number() % 3600;
  r.skip(small ? 2 : 4);  // orientation
  font.weight = number();
  font.italic = r.u8() != 0;
  font.underline = r.u8() != 0;
  font.strikeOut = r.u8() != 0;
  font.charset = r.u8();
  r.skip(4);  // precisions, quality, pitch and family
  return font;
}

BrushObject ReadLogBrush(ByteReader& r, bool small) {
  auto number = [&]() -> int { return small ? r.u16le() : static_cast<int>(r.u32le()); };
  BrushObject brush;
  brush.style = number();
  brush.color = ReadColour(r);
  brush.hatch = number();
  // Any style other than solid, null or hatched draws solid.
  if (brush.style != BS_SOLID && brush.style != BS_NULL && brush.style != BS_HATCHED)
    brush.style = BS_SOLID;
  // Only hatch numbers 0 to 5 exist; any other hatch turns the brush solid.
  if (brush.style == BS_HATCHED && (brush.hatch < 0 || brush.hatch > 5)) brush.style = BS_SOLID;
  return brush;
}

}  // namespace pinchpic::metafile

// Fields that enhanced and Windows metafile records share (colours, points,
// the fixed part of a font or brush), read once for both record players, and
// the two ways a read ends: a damaged record, which playback skips, and a
// file that cannot be played at all.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "metafile/gdi_objects.h"
#include "metafile/geometry.h"
#include "platform/byte_reader.h"

namespace pinchpic::metafile {

// Raised inside a record player when a record's fields do not fit the record
// (or name something that does not exist); the record is skipped.
struct RecordDamaged {
  std::string what;
};

// Raises RecordDamaged: the record being played is skipped and counted.
[[noreturn]] void Damaged(const char* what);
// Raises EInvalidGraphic with the player's message for a file it cannot play.
[[noreturn]] void InvalidMetafile(const std::string& what);

// A reader over one record: a field beyond the record damages the record.
ByteReader RecordReader(std::span<const std::uint8_t> record);
// A reader over a file's header: a field beyond the file makes the file invalid.
ByteReader HeaderReader(std::span<const std::uint8_t> data);

// A COLORREF; its high byte (a palette flag) is dropped.
TColor ReadColour(ByteReader& r);

// A point of two 32-bit numbers.
Point ReadPointL(ByteReader& r);
// count points of 8 (32-bit) or 4 (small: 16-bit) bytes; a count the record
// cannot hold is refused before anything is allocated.
std::vector<Point> ReadPoints(ByteReader& r, std::uint64_t count, bool small);

// A font record's fixed fields, before the face name (which each format
// stores its own way): 16-bit numbers in Windows metafiles (small), 32-bit in
// enhanced ones.
FontObject ReadLogFont(ByteReader& r, bool small);

// A brush record's style, colour and hatch, with 16-bit (small) or 32-bit
// style and hatch. A style these fields cannot carry (patterns come with
// their own records) or a hatch that does not exist draws solid.
BrushObject ReadLogBrush(ByteReader& r, bool small);

}  // namespace pinchpic::metafile

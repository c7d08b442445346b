/*
 * Reads TIFF headers and image file directories at a base position, then answers tag lookups from
 * a directory's entries, which are kept sorted by tag. FindDirectory follows the chain of
 * next-directory offsets to the wanted directory, and the constructor reads that directory's
 * entries. The typed getters find an entry and take its values from the four-byte field, or from
 * the offset stored there when the values do not fit. Each offset is checked with BytesFrom before
 * any seek or allocation. A directory the stream cannot hold raises the invalid-format error, and
 * values it cannot hold raise the read error. The directory keeps a pointer to the stream, so it
 * can only be queried while that stream lives.
 */
#include "readers/formats/tiff_directory.h"

#include <algorithm>
#include <bit>
#include <set>

#include "platform/byte_reader.h"
#include "platform/checked_math.h"
#include "readers/base/reader_graphic.h"

namespace pinchpic {

namespace {

// Each entry has a 2-byte tag, a 2-byte type, a 4-byte count and a 4-byte value field.
constexpr std::int64_t kEntrySize = 12;

[[noreturn]] void BadDirectory() {
  TReaderGraphic::InvalidFormatError(reader_msg::kFormatTIFF);
}

[[noreturn]] void ValuesMissing() {
  TReaderGraphic::ReadError(reader_msg::kFormatTIFF);
}

// Bytes from base + offset to the end of the stream; negative when the
// offset lies beyond it.
std::int64_t BytesFrom(TStream& stream, std::int64_t base, std::uint64_t offset) {
  // For example, size 1000, base 100 and offset 890 leave 10 bytes.
  return stream.Size() - base - static_cast<std::int64_t>(offset);
}

// Undefined counts as an integer type so that its one-byte values can be read; ASCII does not.
bool IsInteger(std::uint16_t type) {
  using namespace tiff_type;
  return type == kByte || type == kShort || type == kLong || type == kSByte || type == kSShort ||
         type == kSLong || type == kUndefined;
}

}  // namespace

unsigned TiffTypeSize(std::uint16_t type) {
  using namespace tiff_type;
  switch (type) {
    case kByte:
    case kAscii:
    case kSByte:
    case kUndefined:
      return 1;
    case kShort:
    case kSShort:
      return 2;
    case kLong:
    case kSLong:
    case kFloat:
      return 4;
    case kRational:
    case kSRational:
    case kDouble:
      return 8;
    // Callers treat a size of 0 as unreadable: ValueBytes returns empty, and Number and Numbers
    // fall back.
    default:
      return 0;
  }
}

std::optional<TTiffHeader> TTiffDirectory::ReadHeader(TStream& stream, std::int64_t base) {
  stream.SetPosition(base);
  if (stream.Remaining() < 8) return std::nullopt;
  ByteRecord record = ReadRecord(stream, 8);
  TTiffHeader header;
  // The && reads the second byte only when the first is 'M', so the seek below is needed to reach
  // the version in either case.
  header.bigEndian = record.u8() == 'M' && record.u8() == 'M';
  record.seek(2);
  // Byte order matters only from the version on; the mark bytes are read one at a time.
  record.SetBigEndian(header.bigEndian);
  header.version = record.u16();
  header.firstDirectory = record.u32();
  return header;
}

std::optional<std::uint32_t> TTiffDirectory::FindDirectory(TStream& stream, std::int64_t base,
                                                           const TTiffHeader& header,
                                                           unsigned index) {
  std::uint32_t offset = header.firstDirectory;
  std::set<std::uint32_t> seen;
  // With index 0 the loop does not run and the first directory's offset is returned as it is.
  for (unsigned i = 0; i < index; ++i) {
    // A zero offset ends the chain, and an offset seen before means the directories run in a
    // circle.
    if (offset == 0 || !seen.insert(offset).second) return std::nullopt;
    if (BytesFrom(stream, base, offset) < 2) return std::nullopt;
    stream.SetPosition(base + offset);
    ByteRecord countField = ReadRecord(stream, 2);
    countField.SetBigEndian(header.bigEndian);
    // At most 65535 × 12 = 786420 bytes, so the product cannot overflow.
    const std::int64_t skip = countField.u16() * kEntrySize;
    // The extra 4 bytes are the next-directory offset that follows the entries.
    if (stream.Remaining() < skip + 4) return std::nullopt;
    stream.Seek(skip, TSeekOrigin::soCurrent);
    ByteRecord next = ReadRecord(stream, 4);
    next.SetBigEndian(header.bigEndian);
    offset = next.u32();
  }
  // A header whose first directory is 0 gives nullopt even for index 0.
  if (offset == 0) return std::nullopt;
  return offset;
}

TTiffDirectory::TTiffDirectory(TStream& stream, std::int64_t base, bool bigEndian,
                               std::uint32_t offset)
    : m_stream(&stream), m_base(base), m_bigEndian(bigEndian) {
  if (BytesFrom(stream, base, offset) < 2) BadDirectory();
  stream.SetPosition(base + offset);
  ByteRecord countField = ReadRecord(stream, 2, BadDirectory);
  countField.SetBigEndian(bigEndian);
  const std::uint16_t count = countField.u16();
  // Checked before ReadRecord sizes its buffer, so a forged count cannot allocate more than the
  // stream holds.
  if (stream.Remaining() < count * kEntrySize) BadDirectory();
  ByteRecord entries =
      ReadRecord(stream, static_cast<std::size_t>(count * kEntrySize), BadDirectory);
  entries.SetBigEndian(bigEndian);
  m_entries.resize(count);
  for (TTiffEntry& e : m_entries) {
    e.tag = entries.u16();
    e.type = entries.u16();
    e.count = entries.u32();
    // The field is copied raw; its byte order is applied only when a value is read from it.
    entries.read(e.field.data(), e.field.size());
  }
  // A directory whose next offset is cut off ends the chain.
  if (stream.Remaining() >= 4) {
    ByteRecord next = ReadRecord(stream, 4);
    next.SetBigEndian(bigEndian);
    m_next = next.u32();
  }
  // Sorted for lookups; of repeated tags the first one stays first.
  std::stable_sort(m_entries.begin(), m_entries.end(),
                   [](const TTiffEntry& a, const TTiffEntry& b) { return a.tag < b.tag; });
}

const TTiffEntry* TTiffDirectory::Find(std::uint16_t tag) const {
  // lower_bound depends on the sort in the constructor; with repeated tags it lands on the first,
  // which the stable sort kept in file order.
  const auto it = std::lower_bound(m_entries.begin(), m_entries.end(), tag,
                                   [](const TTiffEntry& e, std::uint16_t t) { return e.tag < t; });
  return it != m_entries.end() && it->tag == tag ? &*it : nullptr;
}

std::uint32_t TTiffDirectory::FieldOffset(const TTiffEntry& entry) const {
  // When the values do not fit, the field holds their offset as one long in the directory's byte
  // order.
  ByteReader field(entry.field);
  field.SetBigEndian(m_bigEndian);
  return field.u32();
}

std::vector<std::uint8_t> TTiffDirectory::ValueBytes(const TTiffEntry& entry) const {
  const unsigned typeSize = TiffTypeSize(entry.type);
  std::uint64_t size = 0;
  if (typeSize == 0 || !CheckedMul(entry.count, typeSize, size)) return {};
  // Values of four bytes or fewer sit in the field itself: two shorts (4 bytes) come from the
  // field, while three shorts (6 bytes) are read at the offset.
  if (size <= entry.field.size()) return {entry.field.begin(), entry.field.begin() + size};
  const std::uint32_t offset = FieldOffset(entry);
  // This runs before the buffer below is allocated, so the byte count can never exceed what the
  // file holds.
  if (BytesFrom(*m_stream, m_base, offset) < static_cast<std::int64_t>(size)) ValuesMissing();
  // The position is restored so that reading values does not disturb the caller's place in the
  // stream.
  const std::int64_t position = m_stream->Position();
  m_stream->SetPosition(m_base + offset);
  std::vector<std::uint8_t> bytes(size);
  m_stream->ReadBuffer(bytes.data(), static_cast<std::int64_t>(size));
  m_stream->SetPosition(position);
  return bytes;
}

namespace {

// Signed types come back as their bits widened without sign; a four-byte size and any other size
// both read a long.
std::uint32_t IntegerAt(ByteReader& r, std::uint16_t type) {
  switch (TiffTypeSize(type)) {
    case 1:
      return r.u8();
    case 2:
      return r.u16();
    default:
      return r.u32();
  }
}

}  // namespace

float TTiffDirectory::NumberAt(const std::vector<std::uint8_t>& bytes, std::size_t index,
                               std::uint16_t type) const {
  ByteReader r(bytes);
  r.SetBigEndian(m_bigEndian);
  // Values are packed one after another, so index 2 of a rational array starts at byte 16.
  r.seek(index * TiffTypeSize(type));
  using namespace tiff_type;
  switch (type) {
    case kRational: {
      const std::uint32_t numerator = r.u32(), denominator = r.u32();
      // For example, 72/1 gives 72.0, and a zero denominator gives 0 rather than a division by
      // zero.
      return denominator == 0 ? 0.0f
                              : static_cast<float>(static_cast<double>(numerator) / denominator);
    }
    case kSRational: {
      const std::int32_t numerator = r.i32(), denominator = r.i32();
      return denominator == 0 ? 0.0f
                              : static_cast<float>(static_cast<double>(numerator) / denominator);
    }
    case kFloat:
      return r.f32();
    case kDouble:
      return static_cast<float>(r.f64());
    case kSByte:
      return static_cast<float>(r.i8());
    case kSShort:
      return static_cast<float>(r.i16());
    case kSLong:
      return static_cast<float>(r.i32());
    default:
      // Byte, short, long and undefined values end up here.
      return static_cast<float>(IntegerAt(r, type));
  }
}

std::uint32_t TTiffDirectory::Integer(std::uint16_t tag, std::uint32_t def) const {
  const TTiffEntry* entry = Find(tag);
  // ASCII, rational and floating-point entries also fall back to def.
  if (!entry || entry->count == 0 || !IsInteger(entry->type)) return def;
  // The first value sits at the start of the field, or at its offset.
  if (std::uint64_t{entry->count} * TiffTypeSize(entry->type) > entry->field.size()) {
    // The copy's four-byte field serves as the buffer for the single value.
    TTiffEntry first = *entry;
    first.count = 1;
    const std::uint32_t offset = FieldOffset(*entry);
    if (BytesFrom(*m_stream, m_base, offset) < TiffTypeSize(entry->type)) ValuesMissing();
    const std::int64_t position = m_stream->Position();
    m_stream->SetPosition(m_base + offset);
    m_stream->ReadBuffer(first.field.data(), TiffTypeSize(entry->type));
    m_stream->SetPosition(position);
    ByteReader r(first.field);
    r.SetBigEndian(m_bigEndian);
    return IntegerAt(r, entry->type);
  }
  ByteReader r(entry->field);
  r.SetBigEndian(m_bigEndian);
  return IntegerAt(r, entry->type);
}

float TTiffDirectory::Number(std::uint16_t tag, float def) const {
  const TTiffEntry* entry = Find(tag);
  // Only a single value qualifies; arrays go through Numbers.
  if (!entry || entry->count != 1 || TiffTypeSize(entry->type) == 0 ||
      entry->type == tiff_type::kAscii)
    return def;
  return NumberAt(ValueBytes(*entry), 0, entry->type);
}

std::vector<std::uint32_t> TTiffDirectory::Integers(std::uint16_t tag) const {
  const TTiffEntry* entry = Find(tag);
  if (!entry || !IsInteger(entry->type)) return {};
  const std::vector<std::uint8_t> bytes = ValueBytes(*entry);
  ByteReader r(bytes);
  r.SetBigEndian(m_bigEndian);
  // ValueBytes has already checked that the stream holds count values, so this size is backed by
  // the file.
  std::vector<std::uint32_t> values(entry->count);
  for (std::uint32_t& v : values) v = IntegerAt(r, entry->type);
  return values;
}

std::vector<std::uint8_t> TTiffDirectory::Bytes(std::uint16_t tag) const {
  // Each value keeps only its low byte, so a short of 300 becomes 44.
  const std::vector<std::uint32_t> values = Integers(tag);
  std::vector<std::uint8_t> bytes(values.size());
  std::transform(values.begin(), values.end(), bytes.begin(),
                 [](std::uint32_t v) { return static_cast<std::uint8_t>(v); });
  return bytes;
}

std::vector<float> TTiffDirectory::Numbers(std::uint16_t tag) const {
  const TTiffEntry* entry = Find(tag);
  if (!entry || TiffTypeSize(entry->type) == 0 || entry->type == tiff_type::kAscii) return {};
  const std::vector<std::uint8_t> bytes = ValueBytes(*entry);
  // Each value is decoded at its own index in the bytes from ValueBytes.
  std::vector<float> numbers(entry->count);
  for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = NumberAt(bytes, i, entry->type);
  return numbers;
}

std::vector<std::uint8_t> TTiffDirectory::Block(std::uint16_t tag, std::size_t maxBytes) const {
  const TTiffEntry* entry = Find(tag);
  // Byte and undefined values are one byte each, so the count is the block's length and is
  // compared with maxBytes before anything is read.
  if (!entry || (entry->type != tiff_type::kUndefined && entry->type != tiff_type::kByte) ||
      entry->count > maxBytes)
    return {};
  return ValueBytes(*entry);
}

}  // namespace pinchpic

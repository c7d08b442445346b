// What both record players share: the object table, the report of what went
// wrong during playback, and decoding of the device-independent bitmaps that
// records carry.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "metafile/device_context.h"
#include "metafile/record_fields.h"

namespace pinchpic::metafile {

// What a playback found, reported once after the picture is drawn.
struct PlaybackReport {
  std::set<unsigned> skippedTypes;  // records that may draw but are not played
  unsigned damagedRecords = 0;
  std::string firstDamage;      // "record 12 (type 81): ..."
  std::string incomplete;       // why the records ended before the end record
  bool glyphIndexText = false;  // text given as glyph numbers was left out
  void Damaged(std::size_t number, unsigned type, const std::string& what);
  // A record the player does not play: its type is noted unless it is one of
  // `harmless`, the types that change nothing a picture shows.
  void NotPlayed(unsigned type, std::span<const std::uint32_t> harmless);
};

// The table of created objects. Indices are bounded by the table's capacity,
// which never exceeds kMaxObjects whatever the header says.
class ObjectTable {
 public:
  static constexpr std::size_t kMaxObjects = 65536;
  explicit ObjectTable(std::size_t capacity)
      : m_capacity(capacity > kMaxObjects ? kMaxObjects : capacity) {}

  // Stores obj at index (replacing what was there); false when out of range.
  bool Put(std::size_t index, GdiObject obj);
  // Stores obj at the lowest free index; false when the table is full.
  bool PutFirstFree(GdiObject obj);
  // The object at index, or null.
  const GdiObject* Get(std::size_t index) const;
  // The object at index; raises RecordDamaged when there is none.
  const GdiObject& At(std::size_t index) const;
  bool Delete(std::size_t index);

 private:
  std::size_t m_capacity;
  std::vector<GdiObject> m_objects;
  std::size_t m_firstFree = 0;  // no free slot below this index
};

// Bitmaps decoded once per playback, kept while a picture is drawn tile by
// tile. Keyed by where the bitmap's header lies in the file's bytes; a failed
// decoding is kept too, so that a hostile bitmap costs its time only once.
class ImageCache {
 public:
  struct Entry {
    std::shared_ptr<const Image> image;
    bool bottomUp = false;
    std::string error;
  };
  const Entry* Find(const std::uint8_t* key) const {
    auto it = m_entries.find(key);
    return it == m_entries.end() ? nullptr : &it->second;
  }
  void Put(const std::uint8_t* key, Entry entry) { m_entries[key] = std::move(entry); }

 private:
  std::map<const std::uint8_t*, Entry> m_entries;
};

// Decodes through the cache (which may be null).
std::shared_ptr<const Image> CachedDib(ImageCache* cache, std::span<const std::uint8_t> info,
                                       std::span<const std::uint8_t> bits, std::uint32_t usage,
                                       bool* bottomUp, bool packed);

// Sets the blit's source to the bitmap, decoded through the cache (which may
// be null). Records count the source rectangle of a bottom-up bitmap from its
// bottom row; it is turned to count from the top row, as the blit takes it.
void SetBlitSource(Blit& blit, ImageCache* cache, std::span<const std::uint8_t> info,
                   std::span<const std::uint8_t> bits, std::uint32_t usage, bool packed);

// Decodes a DIB held as an info header (with colour table) and bits. usage 1
// (palette indices) reads the colour table as indices into the default
// palette's grey ramp. Raises RecordDamaged when the bitmap is not valid.
std::shared_ptr<const Image> DecodeDibImage(std::span<const std::uint8_t> info,
                                            std::span<const std::uint8_t> bits, std::uint32_t usage,
                                            bool* bottomUp = nullptr);

// Decodes a packed DIB (info header, colour table and bits in one block).
std::shared_ptr<const Image> DecodePackedDib(std::span<const std::uint8_t> dib, std::uint32_t usage,
                                             bool* bottomUp = nullptr);

// The picture of a 32-bit DIB with its alpha channel (premultiplied, as the
// system's alpha blending takes it), or null when the DIB is not 32-bit RGB.
std::shared_ptr<const Image> DibWithAlpha(std::span<const std::uint8_t> info,
                                          std::span<const std::uint8_t> bits);
// A copy of the picture in which the key colour (0xBBGGRR) is transparent.
std::shared_ptr<const Image> WithColourKey(const Image& picture, std::uint32_t key);

// Selects an object into the state; false when the object is of no kind that
// can be selected.
bool SelectInto(DeviceContext& dc, const GdiObject& object);

}  // namespace pinchpic::metafile

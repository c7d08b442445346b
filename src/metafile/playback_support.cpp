/*
 * Holds the bookkeeping that record playback shares: a report of damaged and unplayed records, and
 * an object table indexed like the metafile's object slots. It turns bitmap data from records into
 * cairo images. Plain 24-bit bitmaps are copied directly, and every other kind goes through the
 * general bitmap decoder. CachedDib remembers each decode, success or failure, by the address of
 * its header, so a bitmap that several records share is decoded once. Other helpers build images
 * with alpha or a colour key, and SelectInto copies a selected pen, brush or font into the device
 * context state.
 */
#include "metafile/playback_support.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/bitmap.h"
#include "platform/bmp_codec.h"
#include "platform/byte_reader.h"
#include "platform/checked_math.h"
#include "platform/exceptions.h"

namespace pinchpic::metafile {

// Counts every damaged record but keeps the text of the first one only, formatted like "record 5
// (type 38): the bitmap is too large".
void PlaybackReport::Damaged(std::size_t number, unsigned type, const std::string& what) {
  if (damagedRecords++ == 0)
    firstDamage =
        "record " + std::to_string(number) + " (type " + std::to_string(type) + "): " + what;
}

// Types listed in harmless are left out of the report, so records whose absence changes nothing
// raise no warning.
void PlaybackReport::NotPlayed(unsigned type, std::span<const std::uint32_t> harmless) {
  if (std::find(harmless.begin(), harmless.end(), type) == harmless.end())
    skippedTypes.insert(type);
}

// Fails only when index reaches the capacity. Otherwise it grows the table with empty slots up to
// index and replaces whatever the slot held. For example, Put(3) on an empty table leaves slots 0
// to 2 empty.
bool ObjectTable::Put(std::size_t index, GdiObject obj) {
  if (index >= m_capacity) return false;
  if (index >= m_objects.size()) m_objects.resize(index + 1);
  m_objects[index] = std::move(obj);
  return true;
}

// m_firstFree is a hint that no empty slot lies below it, so the scan starts there and takes the
// lowest empty slot at or above it.
bool ObjectTable::PutFirstFree(GdiObject obj) {
  for (std::size_t i = m_firstFree; i < m_objects.size(); ++i)
    if (std::holds_alternative<std::monostate>(m_objects[i])) {
      m_objects[i] = std::move(obj);
      m_firstFree = i + 1;
      return true;
    }
  // With no empty slot, the object goes at the end. The hint is set to the size after that append,
  // which is the slot past the new one.
  m_firstFree = m_objects.size() + 1;
  return Put(m_objects.size(), std::move(obj));
}

// Null both for an index past the end and for an empty slot, whether deleted or never filled.
const GdiObject* ObjectTable::Get(std::size_t index) const {
  if (index >= m_objects.size() || std::holds_alternative<std::monostate>(m_objects[index]))
    return nullptr;
  return &m_objects[index];
}

// Uses the same lookup as Get, for callers that treat a missing object as damage to the record.
const GdiObject& ObjectTable::At(std::size_t index) const {
  const GdiObject* object = Get(index);
  if (!object) Damaged("the object does not exist");
  return *object;
}

// False when the slot already holds nothing. Lowering the hint lets PutFirstFree reuse this slot
// before any slot above it.
bool ObjectTable::Delete(std::size_t index) {
  if (!Get(index)) return false;
  m_objects[index] = std::monostate{};
  m_firstFree = std::min(m_firstFree, index);
  return true;
}

namespace {

// Declared ahead because the public decoders below call it before its definition, which follows
// Plain24.
std::shared_ptr<const Image> ToImage(std::span<const std::uint8_t> dib, std::size_t bitsOffset,
                                     bool* bottomUp);

}  // namespace

std::shared_ptr<const Image> DecodePackedDib(std::span<const std::uint8_t> dib, std::uint32_t usage,
                                             bool* bottomUp) {
  (void)usage;  // palette-index tables inside packed bitmaps are read as colours
  // 12 bytes is the smallest header form, the one ToImage reads a 16-bit height from.
  if (dib.size() < 12) throw RecordDamaged{"the bitmap header is missing"};
  return ToImage(dib, 0, bottomUp);
}

std::shared_ptr<const Image> DecodeDibImage(std::span<const std::uint8_t> info,
                                            std::span<const std::uint8_t> bits, std::uint32_t usage,
                                            bool* bottomUp) {
  if (info.size() < 12) throw RecordDamaged{"the bitmap header is missing"};
  // The decoder wants the header, colour table and bits as one block; they
  // usually are one already.
  if (usage != 1 && !bits.empty() && bits.data() == info.data() + info.size())
    return ToImage(std::span<const std::uint8_t>(info.data(), info.size() + bits.size()),
                   info.size(), bottomUp);
  // Header and bits lie apart, or the colour table must be rewritten, so both are copied into one
  // block.
  std::vector<std::uint8_t> dib;
  dib.reserve(info.size() + bits.size());
  dib.insert(dib.end(), info.begin(), info.end());
  if (usage == 1) {
    // Colour table of 16-bit palette indices: show them as greys, which is
    // what a playback without the recording program's palette can do.
    const std::uint32_t headerSize =
        info[0] | info[1] << 8 | info[2] << 16 | static_cast<std::uint32_t>(info[3]) << 24;
    if (headerSize >= 40 && headerSize < info.size()) {
      std::vector<std::uint8_t> table(dib.begin() + headerSize, dib.end());
      dib.resize(headerSize);
      // Each two-byte entry becomes a four-byte grey entry built from its low byte, so index
      // 0x0105 shows as grey 5,5,5. A trailing odd byte is dropped. Headers under 40 bytes, or
      // with nothing after them, stay as they are.
      for (std::size_t i = 0; i + 1 < table.size(); i += 2) {
        const std::uint8_t v = table[i];
        dib.insert(dib.end(), {v, v, v, 0});
      }
    }
  }
  // Taken after the table rewrite, because the grey table is twice as long as the index table.
  const std::size_t bitsOffset = dib.size();
  dib.insert(dib.end(), bits.begin(), bits.end());
  return ToImage(dib, bitsOffset, bottomUp);
}

namespace {

// Plain 24-bit bitmaps (the common case, and the large one) go straight into
// a surface; null for every other kind.
std::shared_ptr<const Image> Plain24(std::span<const std::uint8_t> dib, std::size_t bitsOffset,
                                     bool* bottomUp) {
  // 40 bytes covers every field read below, including the colour count at offset 32.
  if (dib.size() < 40) return nullptr;
  ByteReader in(dib);
  const std::uint32_t headerSize = in.u32le();
  const std::int32_t width = in.i32le(), height = in.i32le();
  const std::uint16_t planes = in.u16le(), bitCount = in.u16le();
  const std::uint32_t compression = in.u32le();
  if (headerSize < 40 || planes != 1 || bitCount != 24 || compression != 0 || width <= 0 ||
      height == 0 || height == INT32_MIN)
    return nullptr;
  // A zero offset marks a packed bitmap, whose rows follow the header and the colour table.
  if (bitsOffset == 0) {
    // Packed: the rows follow the header and the (optional) colour table.
    in.seek(32);
    const std::uint64_t colours = in.u32le();
    // Larger tables are left to the full decoder rather than trusted for the offset.
    if (colours > 256) return nullptr;
    // For example, a 40-byte header with a colour count of 0 puts the rows at offset 40.
    bitsOffset = static_cast<std::size_t>(headerSize + 4 * colours);
  }
  const std::int64_t rows = height < 0 ? -std::int64_t{height} : height;
  // The same limits the full decoder applies: the picture size, then every
  // row present before anything is allocated.
  if (!ImageSizeAllowed(width, rows) || bitsOffset > dib.size())
    throw RecordDamaged{"the bitmap is not valid (" + std::string(kBmpInvalid) + ")"};
  const std::size_t stride =
      static_cast<std::size_t>(PaddedRowBytes(static_cast<std::uint64_t>(width), 24));
  // Dividing instead of multiplying rows by stride keeps a huge height from overflowing the size
  // check.
  if ((dib.size() - bitsOffset) / stride < static_cast<std::uint64_t>(rows))
    throw RecordDamaged{"the bitmap is not valid (" + std::string(kBmpInvalid) + ")"};
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, static_cast<int>(rows)));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw RecordDamaged{"the bitmap is too large"};
  cairo_surface_flush(surface.get());
  auto* data = cairo_image_surface_get_data(surface.get());
  const int outStride = cairo_image_surface_get_stride(surface.get());
  // A positive height stores rows bottom-up, so output row y reads source row rows-1-y. Each pixel
  // goes from blue, green, red bytes to cairo's opaque xRGB word.
  for (std::int64_t y = 0; y < rows; ++y) {
    const std::uint8_t* row =
        dib.data() + bitsOffset + stride * static_cast<std::size_t>(height < 0 ? y : rows - 1 - y);
    auto* out = reinterpret_cast<std::uint32_t*>(data + y * outStride);
    for (std::int32_t x = 0; x < width; ++x)
      out[x] = 0xFF000000u | std::uint32_t{row[3 * x + 2]} << 16 |
               std::uint32_t{row[3 * x + 1]} << 8 | row[3 * x];
  }
  // Needed after writing the pixel data directly, so cairo drops anything it has cached for the
  // surface.
  cairo_surface_mark_dirty(surface.get());
  if (bottomUp) *bottomUp = height > 0;
  return std::make_shared<const Image>(std::move(surface));
}

std::shared_ptr<const Image> ToImage(std::span<const std::uint8_t> dib, std::size_t bitsOffset,
                                     bool* bottomUp) {
  // The general decoder runs only when the direct 24-bit path declines.
  if (auto plain = Plain24(dib, bitsOffset, bottomUp)) return plain;
  const std::span<const std::uint8_t> info = dib;
  TBitmap bitmap;
  try {
    DibOptions options;
    options.bitsOffset = bitsOffset;
    DecodeDib(dib, bitmap, options);
  } catch (const Exception& e) {
    // Decoder exceptions become RecordDamaged, so one bad bitmap costs only its record.
    throw RecordDamaged{"the bitmap is not valid (" + e.Message() + ")"};
  }
  // The decoded bitmap is top-down either way, so the stored orientation is read from the header.
  // The 12-byte core header keeps a 16-bit height at offset 10, and the larger headers keep a
  // 32-bit height at offset 8.
  if (bottomUp) {
    std::int32_t height = 0;
    if (info.size() >= 12) {
      const std::uint32_t hs = info[0] | info[1] << 8;
      if (hs == 12)
        height = static_cast<std::int16_t>(info[10] | info[11] << 8);
      else if (info.size() >= 12)
        height = static_cast<std::int32_t>(info[8] | info[9] << 8 | info[10] << 16 |
                                           static_cast<std::uint32_t>(info[11]) << 24);
    }
    *bottomUp = height > 0;
  }
  const int w = bitmap.Width(), h = bitmap.Height();
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw RecordDamaged{"the bitmap is too large"};
  cairo_surface_flush(surface.get());
  auto* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  std::vector<TColor> row(static_cast<std::size_t>(w));
  for (int y = 0; y < h; ++y) {
    auto* out = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    // 24-bit rows are copied byte by byte; every other pixel format is read as colours through
    // ReadRowColors.
    if (bitmap.PixelFormat() == pf24bit) {
      const std::uint8_t* in = bitmap.ScanLine(y);
      for (int x = 0; x < w; ++x)
        out[x] = 0xFF000000u | std::uint32_t{in[3 * x + 2]} << 16 |
                 std::uint32_t{in[3 * x + 1]} << 8 | in[3 * x];
    } else {
      bitmap.ReadRowColors(y, row.data());
      for (int x = 0; x < w; ++x)
        out[x] = 0xFF000000u | std::uint32_t{GetRValue(row[x])} << 16 |
                 std::uint32_t{GetGValue(row[x])} << 8 | GetBValue(row[x]);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return std::make_shared<const Image>(std::move(surface));
}

}  // namespace

// The cache key is the address of the header bytes, so only records that share the same buffer
// share an entry.
std::shared_ptr<const Image> CachedDib(ImageCache* cache, std::span<const std::uint8_t> info,
                                       std::span<const std::uint8_t> bits, std::uint32_t usage,
                                       bool* bottomUp, bool packed) {
  if (cache) {
    if (const auto* entry = cache->Find(info.data())) {
      // A cached failure is raised again with its first message, without decoding the bitmap a
      // second time.
      if (!entry->image) throw RecordDamaged{entry->error};
      if (bottomUp) *bottomUp = entry->bottomUp;
      return entry->image;
    }
  }
  ImageCache::Entry entry;
  try {
    entry.image = packed ? DecodePackedDib(info, usage, &entry.bottomUp)
                         : DecodeDibImage(info, bits, usage, &entry.bottomUp);
  } catch (const RecordDamaged& damage) {
    entry.error = damage.what;
    // Failures are stored too, so that later records using the same data repeat the message
    // instead of decoding again.
    if (cache) cache->Put(info.data(), entry);
    throw;
  }
  if (bottomUp) *bottomUp = entry.bottomUp;
  if (cache) cache->Put(info.data(), entry);
  return entry.image;
}

void SetBlitSource(Blit& blit, ImageCache* cache, std::span<const std::uint8_t> info,
                   std::span<const std::uint8_t> bits, std::uint32_t usage, bool packed) {
  bool bottomUp = false;
  blit.source = CachedDib(cache, info, bits, usage, &bottomUp, packed);
  // Mirrors the source rectangle for bottom-up data. With a height of 100, srcY 10 and srcHeight
  // 20, it reads rows 70 to 89 of the top-down image.
  if (bottomUp) blit.srcY = blit.source->Height() - blit.srcY - blit.srcHeight;
}

// Null unless the bitmap is uncompressed 32-bit with a header of at least 40 bytes. It also
// returns null when a size or surface limit fails, instead of raising.
std::shared_ptr<const Image> DibWithAlpha(std::span<const std::uint8_t> info,
                                          std::span<const std::uint8_t> bits) {
  if (info.size() < 40) return nullptr;
  auto u32 = [&](std::size_t at) {
    return info[at] | info[at + 1] << 8 | info[at + 2] << 16 |
           static_cast<std::uint32_t>(info[at + 3]) << 24;
  };
  const std::int32_t width = static_cast<std::int32_t>(u32(4));
  const std::int32_t height = static_cast<std::int32_t>(u32(8));
  const unsigned bitCount = info[14] | info[15] << 8;
  if (u32(0) < 40 || bitCount != 32 || u32(16) != 0 || width <= 0 || height == 0 ||
      height == INT32_MIN)
    return nullptr;
  const std::int64_t rows = height < 0 ? -std::int64_t{height} : height;
  if (!ImageSizeAllowed(width, rows)) return nullptr;
  // Four-byte pixels need no row padding, so the stride is width times 4.
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  if (bits.size() / stride < static_cast<std::uint64_t>(rows)) return nullptr;
  SurfacePtr surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, static_cast<int>(rows)));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_surface_flush(surface.get());
  auto* data = cairo_image_surface_get_data(surface.get());
  const int outStride = cairo_image_surface_get_stride(surface.get());
  for (std::int64_t y = 0; y < rows; ++y) {
    const std::uint8_t* in =
        bits.data() + stride * static_cast<std::size_t>(height < 0 ? y : rows - 1 - y);
    auto* out = reinterpret_cast<std::uint32_t*>(data + y * outStride);
    for (std::int32_t x = 0; x < width; ++x) {
      // cairo's ARGB32 is premultiplied, so each colour is capped at alpha. For example, a=128
      // with r=200 gives r=128.
      const std::uint8_t a = in[4 * x + 3];
      // Colours above their alpha are not premultiplied; keep them valid.
      const std::uint8_t b = std::min(in[4 * x], a), g = std::min(in[4 * x + 1], a),
                         r = std::min(in[4 * x + 2], a);
      out[x] = std::uint32_t{a} << 24 | std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | b;
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return std::make_shared<const Image>(std::move(surface));
}

std::shared_ptr<const Image> WithColourKey(const Image& picture, std::uint32_t key) {
  const int w = picture.Width(), h = picture.Height();
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw RecordDamaged{"the bitmap is too large"};
  cairo_surface_flush(surface.get());
  cairo_surface_flush(picture.Surface());
  const auto* in = cairo_image_surface_get_data(picture.Surface());
  auto* out = cairo_image_surface_get_data(surface.get());
  const int inStride = cairo_image_surface_get_stride(picture.Surface());
  const int outStride = cairo_image_surface_get_stride(surface.get());
  // Moves the key's low byte to cairo's red position and its high byte to blue. For example, a key
  // of 0x123456 becomes 0x563412.
  const std::uint32_t cairoKey = (key & 0xFF) << 16 | (key & 0xFF00) | (key >> 16 & 0xFF);
  for (int y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const std::uint32_t*>(in + y * inStride);
    auto* dst = reinterpret_cast<std::uint32_t*>(out + y * outStride);
    // Pixels matching the key become fully transparent zero, and every other pixel becomes opaque.
    for (int x = 0; x < w; ++x)
      dst[x] = (src[x] & 0xFFFFFF) == cairoKey ? 0 : (src[x] | 0xFF000000u);
  }
  cairo_surface_mark_dirty(surface.get());
  return std::make_shared<const Image>(std::move(surface));
}

// Pens, brushes and fonts replace the matching part of the current state. Palettes and regions are
// accepted without changing it. The result is false only for an empty slot.
bool SelectInto(DeviceContext& dc, const GdiObject& object) {
  auto& s = dc.S();
  if (const auto* pen = std::get_if<PenObject>(&object)) {
    s.pen = *pen;
  } else if (const auto* brush = std::get_if<BrushObject>(&object)) {
    s.brush = *brush;
  } else if (const auto* font = std::get_if<FontObject>(&object)) {
    s.font = *font;
  } else {
    return std::holds_alternative<PaletteObject>(object) ||
           std::holds_alternative<RegionObject>(object);
  }
  return true;
}

}  // namespace pinchpic::metafile

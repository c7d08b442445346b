/*
 * Keeps uncompressed bitmaps in memory in packed rows of 1-, 4- or 8-bit palette indices or 16-,
 * 24- or 32-bit direct colour (15-bit stored in 16), with a canvas that fills rectangles and sets
 * pixels on its target bitmap. Pixels go in and out as TColor values through ReadPixel, WriteIndex
 * and WriteDirect; writes to indexed formats pick the nearest palette entry. Resizing and changing
 * the pixel format each build a freshly allocated buffer, copy or convert the old pixels into it,
 * then swap it in and call Changed. Loading and saving go through the BMP codec.
 */
#include "platform/bitmap.h"

#include <algorithm>
#include <cstring>

#include "platform/bmp_codec.h"
#include "platform/checked_math.h"
#include "platform/exceptions.h"
#include "platform/signatures.h"

namespace pinchpic {

// Bits per pixel as stored: 15-bit pixels take 16 bits, pfDevice is treated as 24-bit, and
// pfCustom gives 0.
int BitsPerPixel(TPixelFormat format) {
  switch (format) {
    case pf1bit:
      return 1;
    case pf4bit:
      return 4;
    case pf8bit:
      return 8;
    case pf15bit:
    case pf16bit:
      return 16;
    case pfDevice:
    case pf24bit:
      return 24;
    case pf32bit:
      return 32;
    case pfCustom:
      break;
  }
  return 0;
}

bool IsIndexedFormat(TPixelFormat format) {
  return format == pf1bit || format == pf4bit || format == pf8bit;
}

namespace {

// Palette used when an indexed format has no usable palette: black and white for 1 bit, the VGA
// palette for 4 bits and the halftone palette for 8 bits.
TPalette DefaultPaletteFor(TPixelFormat format) {
  switch (format) {
    case pf1bit:
      return TPalette{{0, 0, 0, 0}, {255, 255, 255, 0}};
    case pf4bit:
      return VgaPalette();
    case pf8bit:
      return HalftonePalette();
    default:
      return {};
  }
}

// Widens a 5-bit channel to 8 bits by repeating its top bits in the low bits, so 31 becomes 248 |
// 7 = 255, 0 stays 0 and 16 becomes 132.
inline std::uint8_t Expand5(unsigned v) {
  return static_cast<std::uint8_t>(v << 3 | v >> 2);
}
// The 6-bit green of 16-bit pixels is widened the same way: 63 becomes 252 | 3 = 255.
inline std::uint8_t Expand6(unsigned v) {
  return static_cast<std::uint8_t>(v << 2 | v >> 4);
}

inline TColor PaletteColor(const TPalette& palette, unsigned index) {
  // An index beyond the palette reads as black.
  return index < palette.size() ? EntryColor(palette[index]) : clBlack;
}

// Reads pixel x of a row in the given format.
inline TColor ReadPixel(const std::uint8_t* row, int x, TPixelFormat format,
                        const TPalette& palette) {
  switch (format) {
    case pf1bit:
      // One-bit pixels are packed most significant bit first; four-bit pixels put the even pixel
      // in the high nibble.
      return PaletteColor(palette, (row[x >> 3] >> (7 - (x & 7))) & 1);
    case pf4bit:
      return PaletteColor(palette, (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4);
    case pf8bit:
      return PaletteColor(palette, row[x]);
    case pf15bit: {
      const unsigned v = row[2 * x] | row[2 * x + 1] << 8;
      // 15-bit pixels hold red in bits 10 to 14, green in 5 to 9 and blue in 0 to 4; 16-bit pixels
      // are 5-6-5. Both are little-endian words.
      return RGB(Expand5(v >> 10 & 31), Expand5(v >> 5 & 31), Expand5(v & 31));
    }
    case pf16bit: {
      const unsigned v = row[2 * x] | row[2 * x + 1] << 8;
      return RGB(Expand5(v >> 11 & 31), Expand6(v >> 5 & 63), Expand5(v & 31));
    }
    case pf32bit:
      // 32-bit and 24-bit pixels are stored blue, green, red; the fourth byte of a 32-bit pixel is
      // ignored on reading.
      return RGB(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
    default:
      return RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
  }
}

inline void WriteIndex(std::uint8_t* row, int x, TPixelFormat format, unsigned index) {
  PutPackedIndex(row, static_cast<std::uint32_t>(x), static_cast<unsigned>(BitsPerPixel(format)),
                 index);
}

inline void WriteDirect(std::uint8_t* row, int x, TPixelFormat format, TColor c) {
  const unsigned r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  switch (format) {
    case pf15bit: {
      // Channels are cut to their top bits, so 255 becomes 31 and reads back through Expand5 as
      // 255, while 7 becomes 0.
      const unsigned v = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
      row[2 * x] = static_cast<std::uint8_t>(v);
      row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
      break;
    }
    case pf16bit: {
      const unsigned v = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
      row[2 * x] = static_cast<std::uint8_t>(v);
      row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
      break;
    }
    case pf32bit:
      row[4 * x] = static_cast<std::uint8_t>(b);
      row[4 * x + 1] = static_cast<std::uint8_t>(g);
      row[4 * x + 2] = static_cast<std::uint8_t>(r);
      // The unused fourth byte is written as 0.
      row[4 * x + 3] = 0;
      break;
    default:
      row[3 * x] = static_cast<std::uint8_t>(b);
      row[3 * x + 1] = static_cast<std::uint8_t>(g);
      row[3 * x + 2] = static_cast<std::uint8_t>(r);
      break;
  }
}

// Nearest palette index with a one-entry cache (rows usually repeat colours).
class NearestIndexCache {
 public:
  // Holds a reference, so the palette must outlive the cache; each WriteRowColors and
  // SetPixelFormat call builds its own.
  explicit NearestIndexCache(const TPalette& palette) : m_palette(palette) {}
  unsigned operator()(TColor c) {
    // An index of -1 forces the first lookup; a negative result from NearestPaletteIndex is stored
    // as index 0.
    if (c != m_lastColour || m_lastIndex < 0) {
      m_lastColour = c;
      m_lastIndex = std::max(0, NearestPaletteIndex(m_palette, c));
    }
    return static_cast<unsigned>(m_lastIndex);
  }

 private:
  const TPalette& m_palette;
  TColor m_lastColour = 0;
  int m_lastIndex = -1;
};

}  // namespace

// ---------------------------------------------------------------------------
// TCanvas

void TCanvas::FillRect(const TRect& r) {
  if (!m_target) return;
  // The rectangle is clipped to the target; an empty or inverted result draws nothing.
  const int left = std::max(0, r.left), top = std::max(0, r.top);
  const int right = std::min(m_target->Width(), r.right);
  const int bottom = std::min(m_target->Height(), r.bottom);
  if (left >= right || top >= bottom) return;
  const TPixelFormat format = m_target->PixelFormat();
  // 24-bit targets are written directly as blue, green, red bytes; other formats go pixel by pixel
  // through SetPixel, which maps the colour to the format or palette.
  if (format == pf24bit) {
    const std::uint8_t b = GetBValue(BrushColor), g = GetGValue(BrushColor),
                       rr = GetRValue(BrushColor);
    for (int y = top; y < bottom; ++y) {
      std::uint8_t* p = m_target->ScanLine(y) + 3 * left;
      for (int x = left; x < right; ++x, p += 3) p[0] = b, p[1] = g, p[2] = rr;
    }
    return;
  }
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) m_target->SetPixel(x, y, BrushColor);
}

void TCanvas::Rectangle(const TRect& r) {
  FillRect(r);
  // The interior is filled with the brush colour first, then the four one-pixel edges are drawn by
  // filling with the pen colour, and the brush colour is put back.
  if (!m_target || r.IsEmpty()) return;
  const TColor saved = BrushColor;
  BrushColor = PenColor;
  FillRect(Rect(r.left, r.top, r.right, r.top + 1));
  FillRect(Rect(r.left, r.bottom - 1, r.right, r.bottom));
  FillRect(Rect(r.left, r.top, r.left + 1, r.bottom));
  FillRect(Rect(r.right - 1, r.top, r.right, r.bottom));
  BrushColor = saved;
}

void TCanvas::Draw(int x, int y, TGraphic& graphic) {
  // Draws the graphic at its own size with its top left at (x, y).
  graphic.Draw(*this, Rect(x, y, x + graphic.Width(), y + graphic.Height()));
}

TColor TCanvas::GetPixel(int x, int y) {
  // Positions outside the target, or no target, read as clNone rather than throwing.
  if (!m_target || x < 0 || y < 0 || x >= m_target->Width() || y >= m_target->Height())
    return clNone;
  return m_target->GetPixel(x, y);
}

void TCanvas::SetPixel(int x, int y, TColor colour) {
  if (!m_target || x < 0 || y < 0 || x >= m_target->Width() || y >= m_target->Height()) return;
  m_target->SetPixel(x, y, colour);
}

// ---------------------------------------------------------------------------
// TBitmap

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

const TGraphicClass& TBitmap::ClassInfo() {
  static const TGraphicClass info{"TBitmap", [] { return std::make_unique<TBitmap>(); },
                                  &RecognizesBmpStream};
  return info;
}

void TBitmap::Allocate(int width, int height, TPixelFormat format, PixelBuffer& out,
                       std::size_t& stride) const {
  // Negative sizes throw; a zero width or height skips the size limit and yields an empty buffer.
  if (width < 0 || height < 0) throw EInvalidGraphicOperation(msg::kInvalidBitmapSize);
  if (width > 0 && height > 0 && !ImageSizeAllowed(width, height))
    throw EInvalidGraphicOperation(
        Fmt(msg::kImageTooLarge, static_cast<long long>(width), static_cast<long long>(height)));
  stride = PaddedRowBytes(static_cast<std::uint64_t>(width), pinchpic::BitsPerPixel(format));
  out = PixelBuffer(stride * static_cast<std::size_t>(height));
}

void TBitmap::FillWhite(PixelBuffer& buffer, std::size_t stride, int height) const {
  if (buffer.size() == 0) return;
  // Indexed formats fill with the palette's nearest-to-white index repeated across the byte: index
  // 15 in a 4-bit bitmap gives 15 * 0x11 = 0xFF, and in a 1-bit bitmap an odd index fills every
  // bit.
  if (!IsIndexedFormat(m_format)) {
    // All-ones bytes are white in every direct format (the unused 16th bit included).
    std::memset(buffer.data(), 0xFF, buffer.size());
    return;
  }
  const unsigned index =
      static_cast<unsigned>(std::max(0, NearestPaletteIndex(m_palette, clWhite)));
  std::uint8_t byte = static_cast<std::uint8_t>(index);
  if (m_format == pf1bit) byte = index & 1 ? 0xFF : 0x00;
  if (m_format == pf4bit) byte = static_cast<std::uint8_t>((index & 15) * 0x11);
  std::memset(buffer.data(), byte, stride * static_cast<std::size_t>(height));
}

void TBitmap::SetSize(int width, int height) {
  if (width < 0 || height < 0) throw EInvalidGraphicOperation(msg::kInvalidBitmapSize);
  // An unchanged size returns without calling Changed.
  if (width == m_width && height == m_height) return;
  PixelBuffer fresh;
  std::size_t stride = 0;
  Allocate(width, height, m_format, fresh, stride);
  // The new buffer starts white, so any area outside the old picture ends up white.
  FillWhite(fresh, stride, height);
  // Keep the old pixels at the top left.
  const int keepRows = std::min(height, m_height);
  const std::size_t keepBytes =
      std::min<std::size_t>(PaddedRowBytes(std::min(width, m_width), BitsPerPixel()), stride);
  if (std::min(width, m_width) > 0) {
    const std::size_t exact =
        (static_cast<std::size_t>(std::min(width, m_width)) * BitsPerPixel() + 7) / 8;
    for (int y = 0; y < keepRows; ++y) {
      std::uint8_t* dst = fresh.data() + stride * static_cast<std::size_t>(y);
      const std::uint8_t* src = m_pixels.data() + m_stride * static_cast<std::size_t>(y);
      // Copy whole bytes, then the partial last byte of sub-byte formats bit by bit.
      const std::size_t whole = std::min(exact, keepBytes);
      // For 1 bit per pixel and a kept width of 10, exact is 2 bytes and bitsInLast is 2: the
      // first byte is copied whole, and the mask 0xC0 takes the top two bits of the second byte
      // from the old row and keeps the white in the rest.
      const int bitsInLast = static_cast<int>((std::min(width, m_width) * BitsPerPixel()) % 8);
      if (bitsInLast == 0) {
        std::memcpy(dst, src, whole);
      } else {
        std::memcpy(dst, src, whole - 1);
        const std::uint8_t mask = static_cast<std::uint8_t>(0xFF << (8 - bitsInLast));
        dst[whole - 1] =
            static_cast<std::uint8_t>((src[whole - 1] & mask) | (dst[whole - 1] & ~mask));
      }
    }
  }
  m_pixels = std::move(fresh);
  m_stride = stride;
  m_width = width;
  m_height = height;
  Changed();
}

void TBitmap::ReleaseImage() {
  // The pixel format and palette are kept; only the pixels and size are cleared.
  m_pixels = PixelBuffer();
  m_width = m_height = 0;
  m_stride = 0;
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == pfCustom) throw EInvalidGraphicOperation(msg::kInvalidPixelFormat);
  // pfDevice is stored as 24-bit, so a later request for pfDevice on a 24-bit bitmap changes
  // nothing.
  if (format == pfDevice) format = pf24bit;
  if (format == m_format) return;
  TPalette newPalette = m_palette;
  // An indexed target keeps the current palette only if it is non-empty and fits the new depth; a
  // 256-entry palette going to pf4bit (16 entries) is replaced by the VGA palette.
  if (IsIndexedFormat(format) &&
      (newPalette.empty() ||
       newPalette.size() > (std::size_t{1} << pinchpic::BitsPerPixel(format))))
    newPalette = DefaultPaletteFor(format);
  if (m_width > 0 && m_height > 0) {
    PixelBuffer fresh;
    std::size_t stride = 0;
    Allocate(m_width, m_height, format, fresh, stride);
    // Zeroing first leaves the row padding at 0.
    std::memset(fresh.data(), 0, fresh.size());
    std::vector<TColor> row(static_cast<std::size_t>(m_width));
    NearestIndexCache nearest(newPalette);
    for (int y = 0; y < m_height; ++y) {
      // ReadRowColors decodes with the old format and palette, which is why m_format and m_palette
      // are replaced only after the loop.
      ReadRowColors(y, row.data());
      std::uint8_t* dst = fresh.data() + stride * static_cast<std::size_t>(y);
      if (IsIndexedFormat(format)) {
        for (int x = 0; x < m_width; ++x) WriteIndex(dst, x, format, nearest(row[x]));
      } else {
        for (int x = 0; x < m_width; ++x) WriteDirect(dst, x, format, row[x]);
      }
    }
    m_pixels = std::move(fresh);
    m_stride = stride;
  }
  m_format = format;
  m_palette = std::move(newPalette);
  Changed();
}

std::uint8_t* TBitmap::ScanLine(int y) {
  // Only the row is checked here; callers must keep x within the width themselves.
  if (y < 0 || y >= m_height) throw EInvalidGraphicOperation(msg::kScanLineRange);
  return m_pixels.data() + m_stride * static_cast<std::size_t>(y);
}

const std::uint8_t* TBitmap::ScanLine(int y) const {
  if (y < 0 || y >= m_height) throw EInvalidGraphicOperation(msg::kScanLineRange);
  return m_pixels.data() + m_stride * static_cast<std::size_t>(y);
}

void TBitmap::SetPalette(const TPalette& palette) {
  m_palette = palette;
  // Indexed formats drop entries beyond 2 to the power of the depth; direct formats keep a palette
  // of any length.
  if (IsIndexedFormat(m_format) && m_palette.size() > (std::size_t{1} << BitsPerPixel()))
    m_palette.resize(std::size_t{1} << BitsPerPixel());
  Changed();
}

TColor TBitmap::GetPixel(int x, int y) const {
  // An out-of-range x reads as clNone, while an out-of-range y reaches ScanLine, which throws.
  if (x < 0 || x >= m_width) return clNone;
  return ReadPixel(ScanLine(y), x, m_format, m_palette);
}

void TBitmap::SetPixel(int x, int y, TColor colour) {
  if (x < 0 || x >= m_width) return;
  std::uint8_t* row = ScanLine(y);
  if (IsIndexedFormat(m_format))
    WriteIndex(row, x, m_format,
               static_cast<unsigned>(std::max(0, NearestPaletteIndex(m_palette, colour))));
  else
    WriteDirect(row, x, m_format, colour);
}

void TBitmap::ReadRowColors(int y, TColor* out) const {
  const std::uint8_t* row = ScanLine(y);
  if (m_format == pf24bit) {
    for (int x = 0; x < m_width; ++x, row += 3) out[x] = RGB(row[2], row[1], row[0]);
    return;
  }
  for (int x = 0; x < m_width; ++x) out[x] = ReadPixel(row, x, m_format, m_palette);
}

void TBitmap::WriteRowColors(int y, const TColor* in) {
  std::uint8_t* row = ScanLine(y);
  if (IsIndexedFormat(m_format)) {
    NearestIndexCache nearest(m_palette);
    for (int x = 0; x < m_width; ++x) WriteIndex(row, x, m_format, nearest(in[x]));
  } else {
    for (int x = 0; x < m_width; ++x) WriteDirect(row, x, m_format, in[x]);
  }
}

TColor TBitmap::TransparentColor() const {
  if (m_transparentColor != clNone) return m_transparentColor;
  // With no colour set, the pixel at x 0 of the last row is used; an empty bitmap gives clNone.
  if (m_width > 0 && m_height > 0) return GetPixel(0, m_height - 1);
  return clNone;
}

void TBitmap::SetTransparentColor(TColor colour) {
  m_transparentColor = colour;
}

TCanvas& TBitmap::Canvas() {
  // The canvas is created on first use and owned by the bitmap.
  if (!m_canvas) m_canvas = std::make_unique<TCanvas>(this);
  return *m_canvas;
}

void TBitmap::Assign(TPersistent* source) {
  if (source == this) return;
  // A null source empties the picture and palette and clears the transparency flag, but keeps the
  // pixel format.
  if (source == nullptr) {
    ReleaseImage();
    m_palette.clear();
    m_transparent = false;
    Changed();
    return;
  }
  if (auto* other = dynamic_cast<TBitmap*>(source)) {
    // The old pixels go before the copy is made: a full-size picture is not
    // held three times over (source, old pixels, copy).
    ReleaseImage();
    PixelBuffer copy(other->m_pixels.size());
    if (copy.size()) std::memcpy(copy.data(), other->m_pixels.data(), copy.size());
    m_pixels = std::move(copy);
    m_width = other->m_width;
    m_height = other->m_height;
    m_stride = other->m_stride;
    m_format = other->m_format;
    m_palette = other->m_palette;
    m_transparent = other->m_transparent;
    m_transparentColor = other->m_transparentColor;
    Changed();
    return;
  }
  // Sources that are not bitmaps fall through to the base class.
  TGraphic::Assign(source);
}

void TBitmap::Draw(TCanvas& canvas, const TRect& rect) {
  TBitmap* target = canvas.Bitmap();
  if (!target || target == this || GetEmpty()) return;
  // Unscaled copy of the part that lies inside the target; a transparent bitmap
  // leaves the pixels of its transparent colour alone.
  const int w = std::min(m_width, rect.Width()), h = std::min(m_height, rect.Height());
  // For a bitmap and rect 20 wide placed at left -5 on a target 100 wide, x0 is 5 and x1 is
  // min(20, 105) = 20, so columns 5 to 19 land on target columns 0 to 14.
  const int x0 = std::max(0, -rect.left), y0 = std::max(0, -rect.top);
  const int x1 = std::min(w, target->Width() - rect.left);
  const int y1 = std::min(h, target->Height() - rect.top);
  if (x0 >= x1 || y0 >= y1) return;
  const bool keyed = m_transparent;
  const TColor key = TransparentColor();
  // Unkeyed 24-bit to 24-bit copies rows with memcpy; everything else goes colour by colour
  // through the target's SetPixel.
  if (!keyed && m_format == pf24bit && target->PixelFormat() == pf24bit) {
    for (int y = y0; y < y1; ++y)
      std::memcpy(target->ScanLine(rect.top + y) + 3 * (rect.left + x0), ScanLine(y) + 3 * x0,
                  3 * static_cast<std::size_t>(x1 - x0));
    return;
  }
  std::vector<TColor> row(static_cast<std::size_t>(m_width));
  for (int y = y0; y < y1; ++y) {
    ReadRowColors(y, row.data());
    for (int x = x0; x < x1; ++x)
      if (!keyed || row[x] != key) target->SetPixel(rect.left + x, rect.top + y, row[x]);
  }
}

void TBitmap::LoadFromStream(TStream& stream) {
  // The flag is cleared first, so if ReadBmp throws it stays false rather than keeping the value
  // from an earlier load.
  SetRowsStreamed(false);
  SetRowsStreamed(ReadBmp(stream, *this, LoadRowSink()));
}

void TBitmap::SaveToStream(TStream& stream) {
  // WriteBmp24 is used whatever the bitmap's pixel format.
  WriteBmp24(stream, *this);
}

void TBitmap::Changed() {
  TGraphic::Changed();
}

}  // namespace pinchpic

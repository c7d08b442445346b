// Drawing the image onto a canvas (opaque, keyed, alpha blended), assignment to a
// bitmap, and single-pixel access. Drawing goes straight into the canvas's bitmap.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/bitmap.h"
#include "png/png_ancillary.h"
#include "png/png_errors.h"
#include "png/png_image.h"

namespace pinchpic {

namespace {

// Opaque colour of a buffer pixel: colour-table entry or blue-green-red bytes.
inline TColor BufferColor(const TChunkIHDR& header, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* row = header.Row(y);
  if (header.BitsPerPixel() == 24) return RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
  return header.IndexColor(PackedIndexAt(row, x, header.BitsPerPixel()));
}

// Blend of source channel s with alpha a over destination channel d.
inline std::uint8_t Blend(unsigned s, unsigned a, unsigned d) {
  return static_cast<std::uint8_t>((s * a + (255 - a) * d + 255) >> 8);
}

inline TColor BlendColor(TColor s, unsigned a, TColor d) {
  return RGB(Blend(GetRValue(s), a, GetRValue(d)), Blend(GetGValue(s), a, GetGValue(d)),
             Blend(GetBValue(s), a, GetBValue(d)));
}

// The destination area of a draw: the rectangle normalised, clipped to the target
// bitmap, and for every destination column and row the source column and row.
struct DrawArea {
  TBitmap* target = nullptr;
  int left = 0, top = 0;               // of the normalised rectangle
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // clipped, relative to left/top
  std::vector<std::uint32_t> sourceX, sourceY;
  bool unscaled = true;

  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

DrawArea MakeDrawArea(TCanvas& canvas, TRect rect, std::uint32_t width, std::uint32_t height) {
  DrawArea area;
  area.target = canvas.Bitmap();
  if (!area.target || width == 0 || height == 0) return area;
  if (rect.left > rect.right) std::swap(rect.left, rect.right);
  if (rect.top > rect.bottom) std::swap(rect.top, rect.bottom);
  const std::int64_t w = std::int64_t{rect.right} - rect.left;
  const std::int64_t h = std::int64_t{rect.bottom} - rect.top;
  if (w == 0 || h == 0) return area;
  area.left = rect.left;
  area.top = rect.top;
  area.x0 = static_cast<int>(std::max<std::int64_t>(0, -std::int64_t{rect.left}));
  area.y0 = static_cast<int>(std::max<std::int64_t>(0, -std::int64_t{rect.top}));
  area.x1 =
      static_cast<int>(std::min<std::int64_t>(w, std::int64_t{area.target->Width()} - rect.left));
  area.y1 =
      static_cast<int>(std::min<std::int64_t>(h, std::int64_t{area.target->Height()} - rect.top));
  if (area.Empty()) return area;
  area.unscaled = w == width && h == height;
  // Scaled drawing picks the source pixel trunc(x / fx) with fx = W / width.
  const double fx = area.unscaled ? 1.0 : static_cast<double>(w) / width;
  const double fy = area.unscaled ? 1.0 : static_cast<double>(h) / height;
  area.sourceX.resize(static_cast<std::size_t>(area.x1));
  area.sourceY.resize(static_cast<std::size_t>(area.y1));
  for (int x = area.x0; x < area.x1; ++x)
    area.sourceX[x] =
        std::min<std::uint32_t>(width - 1, static_cast<std::uint32_t>(std::trunc(x / fx)));
  for (int y = area.y0; y < area.y1; ++y)
    area.sourceY[y] =
        std::min<std::uint32_t>(height - 1, static_cast<std::uint32_t>(std::trunc(y / fy)));
  return area;
}

// Reads and writes destination pixels: bytes for 24-bit targets, the bitmap's own
// conversion (nearest palette entry and so on) for the others.
class TargetWriter {
 public:
  explicit TargetWriter(TBitmap& target)
      : m_target(target), m_direct(target.PixelFormat() == pf24bit) {}
  void StartRow(int y) {
    m_y = y;
    m_row = m_direct ? m_target.ScanLine(y) : nullptr;
  }
  TColor Get(int x) const {
    if (m_direct) return RGB(m_row[3 * x + 2], m_row[3 * x + 1], m_row[3 * x]);
    return m_target.GetPixel(x, m_y);
  }
  void Put(int x, TColor c) {
    if (m_direct) {
      m_row[3 * x] = GetBValue(c);
      m_row[3 * x + 1] = GetGValue(c);
      m_row[3 * x + 2] = GetRValue(c);
    } else {
      m_target.SetPixel(x, m_y, c);
    }
  }

 private:
  TBitmap& m_target;
  bool m_direct;
  int m_y = 0;
  std::uint8_t* m_row = nullptr;
};

// True when target already uses exactly the colours of the image's colour table.
bool SamePalette(const TBitmap& target, const TChunkIHDR& header) {
  const TPalette& palette = target.Palette();
  if (palette.size() != header.ColorsUsed()) return false;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const TRGBQuad& q = header.ColorTable()[i];
    if (palette[i].peRed != q.rgbRed || palette[i].peGreen != q.rgbGreen ||
        palette[i].peBlue != q.rgbBlue)
      return false;
  }
  return true;
}

// Draws opaque, or with key pixels left showing the target (keyed).
void DrawPlain(const TChunkIHDR& header, const DrawArea& area, bool keyed, TColor key) {
  TBitmap& target = *area.target;
  const unsigned bits = header.BitsPerPixel();
  // Whole rows copy as they are when the layouts agree.
  if (!keyed && area.unscaled && area.left == 0 && area.top == 0 &&
      target.Width() == static_cast<int>(header.Width()) &&
      target.Height() == static_cast<int>(header.Height()) &&
      static_cast<unsigned>(target.BitsPerPixel()) == bits &&
      (bits == 24 ? target.PixelFormat() == pf24bit
                  : IsIndexedFormat(target.PixelFormat()) && SamePalette(target, header))) {
    const std::size_t rowBytes = std::min(target.Stride(), header.DibStride());
    for (int y = area.y0; y < area.y1; ++y)
      std::memcpy(target.ScanLine(y), header.Row(static_cast<std::uint32_t>(y)), rowBytes);
    return;
  }
  TargetWriter writer(target);
  for (int y = area.y0; y < area.y1; ++y) {
    writer.StartRow(area.top + y);
    const std::uint32_t sy = area.sourceY[y];
    for (int x = area.x0; x < area.x1; ++x) {
      const TColor c = BufferColor(header, area.sourceX[x], sy);
      if (!keyed || c != key) writer.Put(area.left + x, c);
    }
  }
}

}  // namespace

void TPNGObject::Draw(TCanvas& canvas, const TRect& rect) {
  if (GetEmpty() || !HasHeader()) return;
  switch (TransparencyKind()) {
    case TransparencyNone: {
      const TChunkIHDR& header = HeaderChunk();
      const DrawArea area = MakeDrawArea(canvas, rect, header.Width(), header.Height());
      if (!area.Empty()) DrawPlain(header, area, false, 0);
      break;
    }
    case TransparencyKey:
      DrawKeyed(canvas, KeyColor(), rect);
      break;
    case TransparencyAlpha:
      DrawAlphaBlended(canvas, rect);
      break;
  }
}

void TPNGObject::DrawKeyed(TCanvas& canvas, TColor key, const TRect& rect) {
  const TChunkIHDR& header = HeaderChunk();
  const DrawArea area = MakeDrawArea(canvas, rect, header.Width(), header.Height());
  if (!area.Empty()) DrawPlain(header, area, true, key);
}

TColor TPNGObject::PaletteColorForBlend(unsigned index) const {
  if (const auto* palette = m_chunks.FindChunk<TChunkPLTE>()) {
    const std::uint32_t bgr = palette->Entry(index);  // raises beyond the palette
    return RGB(static_cast<std::uint8_t>(bgr >> 16), static_cast<std::uint8_t>(bgr >> 8),
               static_cast<std::uint8_t>(bgr));
  }
  // Without a palette chunk the colour table stands in; drawing must not fail.
  return HeaderChunk().IndexColor(index);
}

void TPNGObject::DrawAlphaBlended(TCanvas& canvas, const TRect& rect) {
  const TChunkIHDR& header = HeaderChunk();
  const DrawArea area = MakeDrawArea(canvas, rect, header.Width(), header.Height());
  if (area.Empty()) return;
  TargetWriter writer(*area.target);
  const unsigned bits = header.BitsPerPixel();

  if (bits == 24 || header.ColorType() == 4) {
    const bool grey = bits != 24;
    for (int y = area.y0; y < area.y1; ++y) {
      writer.StartRow(area.top + y);
      const std::uint32_t sy = area.sourceY[y];
      const std::uint8_t* row = header.Row(sy);
      const std::uint8_t* alpha = header.HasAlphaPlane() ? header.AlphaRow(sy) : nullptr;
      for (int x = area.x0; x < area.x1; ++x) {
        const std::uint32_t sx = area.sourceX[x];
        const unsigned a = alpha ? alpha[sx] : 255;
        if (grey) {
          // The stored grey byte itself, for all three channels: the ramp (and so
          // the gamma table) is not consulted. Every pixel is blended.
          const unsigned s = row[sx];
          writer.Put(area.left + x, BlendColor(RGB(s, s, s), a, writer.Get(area.left + x)));
        } else if (a == 255) {
          writer.Put(area.left + x, RGB(row[3 * sx + 2], row[3 * sx + 1], row[3 * sx]));
        } else if (a != 0) {
          const TColor s = RGB(row[3 * sx + 2], row[3 * sx + 1], row[3 * sx]);
          writer.Put(area.left + x, BlendColor(s, a, writer.Get(area.left + x)));
        }
      }
    }
    return;
  }

  // Indexed images with a transparency chunk: alpha per palette entry (255 beyond
  // its entries), colours from the palette chunk.
  const TChunktRNS* transparency = m_chunks.FindChunk<TChunktRNS>();
  std::array<std::uint8_t, 256> alphaOf;
  alphaOf.fill(255);
  if (transparency) alphaOf = transparency->AlphaTable();
  std::array<TColor, 256> colourOf{};
  std::array<bool, 256> known{};
  for (int y = area.y0; y < area.y1; ++y) {
    writer.StartRow(area.top + y);
    const std::uint8_t* row = header.Row(area.sourceY[y]);
    for (int x = area.x0; x < area.x1; ++x) {
      const unsigned index = PackedIndexAt(row, area.sourceX[x], bits);
      if (!known[index]) {
        colourOf[index] = PaletteColorForBlend(index);
        known[index] = true;
      }
      writer.Put(area.left + x,
                 BlendColor(colourOf[index], alphaOf[index], writer.Get(area.left + x)));
    }
  }
}

TPixelFormat TPNGObject::PixelFormatForBitmap() const {
  if (TransparencyKind() == TransparencyAlpha) return pf24bit;
  const TChunkIHDR& header = HeaderChunk();
  switch (header.BitDepth()) {
    case 1:
      return pf1bit;
    case 2:
    case 4:
      return pf4bit;
    case 8:
    case 16:
      if (header.ColorType() == 0 || header.ColorType() == 2) return pf24bit;
      if (header.ColorType() == 3) return pf8bit;
      break;
  }
  throw Exception("");
}

void TPNGObject::AssignToBitmap(TBitmap& bitmap) {
  TPixelFormat format = PixelFormatForBitmap();
  const TTransparencyKind kind = TransparencyKind();
  // Key-coloured pixels show what the bitmap held; a bitmap limited to the image's
  // own palette could not show that, so keyed images become 24-bit.
  if (kind == TransparencyKey && IsIndexedFormat(format)) format = pf24bit;
  const TChunkIHDR& header = HeaderChunk();
  // An opaque image covers every pixel: the bitmap's old ones need not be
  // converted to the new format first, only dropped.
  if (kind == TransparencyNone && format != bitmap.PixelFormat()) bitmap.ReleaseImage();
  bitmap.SetPixelFormat(format);
  if (IsIndexedFormat(format)) {
    TPalette palette(header.ColorsUsed());
    for (std::size_t i = 0; i < palette.size(); ++i) {
      const TRGBQuad& q = header.ColorTable()[i];
      palette[i] = TPaletteEntry{q.rgbRed, q.rgbGreen, q.rgbBlue, 0};
    }
    bitmap.SetPalette(palette);
  }
  bitmap.SetSize(static_cast<int>(header.Width()), static_cast<int>(header.Height()));
  Draw(bitmap.Canvas(),
       Rect(0, 0, static_cast<int>(header.Width()), static_cast<int>(header.Height())));
  if (kind == TransparencyKey) {
    bitmap.SetTransparentColor(KeyColor());
    bitmap.SetTransparent(true);
  }
}

TColor TPNGObject::ReadPixel(int x, int y) {
  if (!HasHeader()) return clBlack;
  const TChunkIHDR& header = HeaderChunk();
  if (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= header.Width() ||
      static_cast<std::uint32_t>(y) >= header.Height())
    return clBlack;
  return BufferColor(header, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
}

void TPNGObject::WritePixel(int x, int y, TColor colour) {
  if (!HasHeader()) return;
  TChunkIHDR& header = HeaderChunk();
  if (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= header.Width() ||
      static_cast<std::uint32_t>(y) >= header.Height())
    return;
  std::uint8_t* row = header.Row(static_cast<std::uint32_t>(y));
  const auto ux = static_cast<std::uint32_t>(x);
  switch (header.ColorType()) {
    case 0:
    case 3: {
      const int index = NearestPaletteIndex(header.PaletteHandle(), colour);
      PutPackedIndex(row, ux, header.BitsPerPixel(), static_cast<unsigned>(std::max(0, index)));
      break;
    }
    case 4:
      row[ux] = GetRValue(colour);
      break;
    default:
      row[3 * ux] = GetBValue(colour);
      row[3 * ux + 1] = GetGValue(colour);
      row[3 * ux + 2] = GetRValue(colour);
      break;
  }
}

// ---------------------------------------------------------------------------
// Rows streamed while the image data is read

namespace {

enum StreamMode {
  kStreamBytes,        // opaque blue-green-red rows, as they are
  kStreamBytesKeyed,   // the key colour stays white
  kStreamByIndex,      // a 24-bit colour per buffer index
  kStreamColourAlpha,  // blue-green-red and alpha plane, blended over white
  kStreamGreyAlpha,    // grey byte and alpha plane, blended over white
  kStreamIndexAlpha,   // palette chunk colour and transparency per index, over white
};

void PutColour(std::array<std::uint8_t, 3>& out, TColor c) {
  out = {GetBValue(c), GetGValue(c), GetRValue(c)};
}

}  // namespace

std::vector<std::uint8_t> TPNGObject::ConversionState() const {
  std::vector<std::uint8_t> state;
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) state.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const TChunkIHDR& header = HeaderChunk();
  put32(static_cast<std::uint32_t>(TransparencyKind()));
  put32(KeyColor());
  put32(header.ColorsUsed());
  for (const TRGBQuad& q : header.ColorTable())
    state.insert(state.end(), {q.rgbBlue, q.rgbGreen, q.rgbRed});
  put32(static_cast<std::uint32_t>(header.PaletteHandle().size()));
  for (const TPaletteEntry& e : header.PaletteHandle())
    state.insert(state.end(), {e.peRed, e.peGreen, e.peBlue});
  if (const TChunktRNS* transparency = m_chunks.FindChunk<TChunktRNS>()) {
    state.push_back(1);
    state.insert(state.end(), transparency->AlphaTable().begin(), transparency->AlphaTable().end());
  }
  if (const auto* palette = m_chunks.FindChunk<TChunkPLTE>()) put32(palette->EntryCount() + 1);
  return state;
}

// The rows are those AssignToBitmap draws onto a white 24-bit working bitmap,
// converted to 24 bits with the palette the working bitmap then carries (the
// image's palette handle, cut to the bitmap format's size).
TPNGObject::RowStreamer::RowStreamer(TPNGObject& image, TRowSink& sink)
    : m_image(image), m_sink(sink) {
  const TChunkIHDR& header = image.HeaderChunk();
  const TTransparencyKind kind = image.TransparencyKind();
  const TPixelFormat format = image.PixelFormatForBitmap();
  const unsigned bits = header.BitsPerPixel();
  const unsigned indices = bits == 24 ? 0 : 1u << bits;
  TPalette carried = header.PaletteHandle();
  if (kind == TransparencyAlpha) {
    m_mode = bits == 24                ? kStreamColourAlpha
             : header.ColorType() == 4 ? kStreamGreyAlpha
                                       : kStreamIndexAlpha;
    m_alphaOf.fill(255);
    if (const TChunktRNS* transparency = image.m_chunks.FindChunk<TChunktRNS>())
      m_alphaOf = transparency->AlphaTable();
  } else if (kind == TransparencyKey) {
    m_key = image.KeyColor();
    m_mode = bits == 24 ? kStreamBytesKeyed : kStreamByIndex;
    for (unsigned v = 0; v < indices; ++v) {
      const TColor c = header.IndexColor(v);
      PutColour(m_byIndex[v], c == m_key ? clWhite : c);
    }
  } else if (bits == 24) {
    m_mode = kStreamBytes;
  } else if (!IsIndexedFormat(format)) {
    // Grey of 8 and 16 bits: drawn pixel by pixel into a 24-bit bitmap.
    m_mode = kStreamByIndex;
    for (unsigned v = 0; v < indices; ++v) PutColour(m_byIndex[v], header.IndexColor(v));
  } else {
    // An indexed bitmap with the colour table as its palette takes the rows
    // as they are; one whose format holds fewer entries than the table takes
    // each pixel's nearest entry. Either way it ends up with the palette
    // handle as its palette.
    m_mode = kStreamByIndex;
    const std::size_t entries = std::size_t{1} << BitsPerPixel(format);
    TPalette table(header.ColorsUsed());
    for (std::size_t i = 0; i < table.size(); ++i) {
      const TRGBQuad& q = header.ColorTable()[i];
      table[i] = TPaletteEntry{q.rgbRed, q.rgbGreen, q.rgbBlue, 0};
    }
    const bool asTheyAre = table.size() <= entries;
    if (!asTheyAre) table.resize(entries);
    if (carried.size() > entries) carried.resize(entries);
    for (unsigned v = 0; v < indices; ++v) {
      const unsigned j = asTheyAre ? v
                                   : static_cast<unsigned>(std::max(
                                         0, NearestPaletteIndex(table, header.IndexColor(v))));
      PutColour(m_byIndex[v], j < carried.size() ? EntryColor(carried[j]) : clBlack);
    }
  }
  m_row.resize(3 * std::size_t{header.Width()});
  m_sink.SetRowsPalette(carried);
  image.m_streamedState = image.ConversionState();
  image.m_streamingRows = true;
}

TPNGObject::RowStreamer::~RowStreamer() = default;

void TPNGObject::RowStreamer::Row(std::uint32_t y) {
  const TChunkIHDR& header = m_image.HeaderChunk();
  const std::uint8_t* in = header.Row(0);
  const std::uint8_t* alpha = header.HasAlphaPlane() ? header.AlphaRow(0) : nullptr;
  const unsigned bits = header.BitsPerPixel();
  std::uint8_t* out = m_row.data();
  const std::uint32_t width = header.Width();
  switch (m_mode) {
    case kStreamBytes:
      std::memcpy(out, in, m_row.size());
      break;
    case kStreamBytesKeyed:
      for (std::uint32_t x = 0; x < width; ++x, in += 3, out += 3) {
        const bool key = RGB(in[2], in[1], in[0]) == m_key;
        out[0] = key ? 255 : in[0];
        out[1] = key ? 255 : in[1];
        out[2] = key ? 255 : in[2];
      }
      break;
    case kStreamByIndex:
      for (std::uint32_t x = 0; x < width; ++x, out += 3)
        std::memcpy(out, m_byIndex[PackedIndexAt(in, x, bits)].data(), 3);
      break;
    case kStreamColourAlpha:
      for (std::uint32_t x = 0; x < width; ++x, in += 3, out += 3) {
        const unsigned a = alpha ? alpha[x] : 255;
        if (a == 255) {
          out[0] = in[0], out[1] = in[1], out[2] = in[2];
        } else if (a == 0) {
          out[0] = out[1] = out[2] = 255;
        } else {
          for (int c = 0; c < 3; ++c) out[c] = Blend(in[c], a, 255);
        }
      }
      break;
    case kStreamGreyAlpha:
      for (std::uint32_t x = 0; x < width; ++x, out += 3) {
        const std::uint8_t v = Blend(in[x], alpha ? alpha[x] : 255, 255);
        out[0] = out[1] = out[2] = v;
      }
      break;
    case kStreamIndexAlpha:
      for (std::uint32_t x = 0; x < width; ++x, out += 3) {
        const unsigned index = PackedIndexAt(in, x, bits);
        if (!m_known[index]) {
          const TColor c = m_image.PaletteColorForBlend(index);
          const unsigned a = m_alphaOf[index];
          m_byIndex[index] = {Blend(GetBValue(c), a, 255), Blend(GetGValue(c), a, 255),
                              Blend(GetRValue(c), a, 255)};
          m_known[index] = true;
        }
        std::memcpy(out, m_byIndex[index].data(), 3);
      }
      break;
  }
  m_sink.PutRow(static_cast<int>(y), m_row.data());
}

}  // namespace pinchpic

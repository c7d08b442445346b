// Rendering a frame into a bitmap: its indices under its colours, or dithered
// to the 216-colour cube; and its palette and transparency mask.
#include "gif/color_lookup.h"
#include "gif/ditherers.h"
#include "gif/gif_errors.h"
#include "gif/gif_frame.h"
#include "gif/gif_image.h"

#include <algorithm>
#include <vector>

namespace pinchpic {

// Builds a frame's displayable form on demand and caches it. Bitmap renders an 8-bit bitmap the
// first time it is asked for. Mask builds a 1-bit bitmap that marks the pixels equal to the
// transparent index. GetPalette tries, in order, the rendered bitmap's palette, the cached
// palette, the colour cube when the image dithers, this frame's colour map, and finally the
// image's palette. Render takes its palette from RenderPalette and its rows from RenderRows.
// RenderRows either passes each row's indices through or dithers the row's colours with
// Floyd-Steinberg through a TNetscapeColorLookup.
TPalette TGIFSubImage::GetPalette() {
  if (m_bitmap && !m_bitmap->Palette().empty()) return m_bitmap->Palette();
  if (!m_palette.empty()) return m_palette;
  if (m_image && m_image->DoDither()) {
    m_palette = ColorCubePalette();
    return m_palette;
  }
  if (m_colorMap.Count() > 0) {
    m_palette = m_colorMap.ExportPalette();
    return m_palette;
  }
  return m_image ? m_image->GetPalette() : TPalette{};
}

void TGIFSubImage::SetPalette(const TPalette& palette) {
  m_palette = palette;
  // The bitmap is dropped only when its palette differs. The next Bitmap call then renders again,
  // and without dithering GetPalette returns this palette.
  if (m_bitmap && m_bitmap->Palette() != palette) m_bitmap.reset();
}

TBitmap* TGIFSubImage::Bitmap() {
  if (!m_bitmap && !Empty()) Render();
  return m_bitmap.get();
}

TBitmap* TGIFSubImage::Mask() {
  if (!m_transparent || Empty()) return nullptr;
  if (m_needMask || !m_mask) BuildMask();
  return m_mask.get();
}

void TGIFSubImage::BuildMask() {
  auto mask = std::make_unique<TBitmap>();
  mask->SetPixelFormat(pf1bit);
  mask->SetSize(Width(), Height());
  const std::uint8_t key = m_gce ? m_gce->TransparentColorIndex() : 0;
  std::vector<std::uint8_t> scratch;
  for (int y = 0; y < Height(); ++y) {
    std::uint8_t* row = mask->ScanLine(y);
    // Bits are only OR'd in below, so the whole row, padding included, must start at 0.
    std::fill_n(row, mask->Stride(), 0);
    const std::uint8_t* src = RowIndices(y, scratch);
    // Bit 7 of each byte is the leftmost pixel: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
    for (int x = 0; x < Width(); ++x)
      if (src[x] == key) row[x >> 3] = static_cast<std::uint8_t>(row[x >> 3] | 0x80 >> (x & 7));
  }
  m_mask = std::move(mask);
  m_needMask = false;
}

TPalette TGIFSubImage::RenderPalette() {
  // Dithered rows hold cube indices, so the cube palette is used even where GetPalette would
  // return a bitmap's or cached palette.
  TPalette palette = m_image && m_image->DoDither() ? ColorCubePalette() : GetPalette();
  // Indices past the colour table show black.
  palette.resize(256, TPaletteEntry{0, 0, 0, 0});
  return palette;
}

void TGIFSubImage::RenderRows(const std::function<void(int y, const std::uint8_t* row)>& sink) {
  const bool dither = m_image && m_image->DoDither();
  const int width = Width(), height = Height();
  ProgressScope progress(m_image, "Rendering...", BoundsRect(),
                         ProgressScope::Ending::PercentAndText);
  std::vector<std::uint8_t> scratch;
  // -1 matches no byte value, so no pixel is skipped unless the frame is transparent and has a
  // control extension.
  const int key = m_transparent && m_gce ? m_gce->TransparentColorIndex() : -1;
  if (!dither) {
    for (int y = 0; y < height; ++y) {
      sink(y, RowIndices(y, scratch));
      if (y % 32 == 0)
        progress.Running(static_cast<std::uint8_t>(static_cast<long long>(y) * 100 / height),
                         false);
    }
  } else {
    TGIFColorMap& map = ActiveColorMap();
    const int colours = map.Count();
    const std::uint8_t* table = map.Data();
    TNetscapeColorLookup lookup;
    TFloydSteinbergDitherer ditherer(width, lookup);
    std::vector<std::uint8_t> dst(static_cast<std::size_t>(width));
    std::uint8_t r, g, b;
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* src = RowIndices(y, scratch);
      // The ditherer, not x, sets the order, and rows alternate direction. Each result is stored
      // at its own column, so dst still ends up in left-to-right order.
      for (int x = ditherer.Column(); x >= 0 && x < width; x = ditherer.Column()) {
        const int index = src[x];
        if (index == key) {
          // Transparent pixels are not dithered; the mask covers them.
          dst[x] = 0;
          ditherer.SkipPixel();
          continue;
        }
        // Indices past the colour table are taken as black.
        const std::uint8_t* c = index < colours ? table + 3 * index : nullptr;
        dst[x] = static_cast<std::uint8_t>(
            ditherer.MapPixel(c ? c[0] : 0, c ? c[1] : 0, c ? c[2] : 0, r, g, b));
      }
      // This must run before the next row, so that the direction reverses and Column starts at
      // that row's other end.
      ditherer.EndRow();
      sink(y, dst.data());
      if (y % 32 == 0)
        progress.Running(static_cast<std::uint8_t>(static_cast<long long>(y) * 100 / height),
                         false);
    }
  }
  if (m_image && m_image->PaletteModified()) m_image->NotifyChanged();
}

void TGIFSubImage::Render() {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf8bit);
  bitmap->SetPalette(RenderPalette());
  bitmap->SetSize(Width(), Height());
  const std::size_t width = static_cast<std::size_t>(Width());
  RenderRows([&](int y, const std::uint8_t* row) { std::copy_n(row, width, bitmap->ScanLine(y)); });
  m_bitmap = std::move(bitmap);
  if (m_transparent) BuildMask();
}

}  // namespace pinchpic

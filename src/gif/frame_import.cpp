// Assigning a bitmap to a frame: reduce its colours when it is not indexed,
// then take its colour table and pixels.
#include <array>

#include "gif/color_reduction.h"
#include "gif/gif_errors.h"
#include "gif/gif_frame.h"
#include "gif/gif_image.h"

namespace pinchpic {

namespace {

// Exact colours of a 24-bit row into a colour table, with a cache of the 8
// colours added or found most recently (rows repeat colours a lot).
class ExactColorImporter {
 public:
  explicit ExactColorImporter(TGIFColorMap& map) : m_map(map) {}
  std::uint8_t operator()(TColor colour) {
    for (int n = 0, i = m_last; n < kSize; ++n, i = (i + kSize - 1) % kSize) {
      if (m_entries[i].index >= 0 && m_entries[i].colour == colour) {
        m_last = i;
        return static_cast<std::uint8_t>(m_entries[i].index);
      }
    }
    const int index = m_map.AddUnique(colour);  // the 257th colour raises "Color table overflow"
    m_last = (m_last + 1) % kSize;
    m_entries[m_last] = Entry{colour, index};
    return static_cast<std::uint8_t>(index);
  }

 private:
  static constexpr int kSize = 8;
  struct Entry {
    TColor colour = 0;
    int index = -1;
  };
  TGIFColorMap& m_map;
  std::array<Entry, kSize> m_entries{};
  int m_last = 0;
};

}  // namespace

void TGIFSubImage::AssignBitmap(TBitmap& source) {
  Clear();
  if (source.Empty()) return;
  // Sets the screen size of a fresh image; GIF holds at most 65535 x 65535.
  if (source.Width() > 0xFFFF || source.Height() > 0xFFFF)
    throw GIFException(Fmt(gifmsg::kTooLargeForGIF, source.Width(), source.Height()));
  SetBounds(0, 0, source.Width(), source.Height());

  if (IsIndexedFormat(source.PixelFormat())) {
    TBitmap copy;
    copy.Assign(&source);
    ImportPixels(copy);
  } else {
    const TReductionMethod method = m_image ? m_image->ReductionMethod() : redColorCube;
    const TDitherMethod dither = m_image ? m_image->DitherMethod() : dtNearest;
    const int bits = m_image ? m_image->QuantizeBits() : 8;
    std::unique_ptr<TBitmap> reduced = ReduceToPalette(source, method, dither, bits, TPalette{});
    ImportPixels(*reduced);
  }
  if (source.GetTransparent()) AddMask(source);
}

void TGIFSubImage::ImportPixels(TBitmap& bitmap) {
  AllocateData(false);
  ProgressScope progress(m_image, "Converting...", BoundsRect(),
                         ProgressScope::Ending::PercentAndText);

  const TPixelFormat format = bitmap.PixelFormat();
  if (!IsIndexedFormat(format)) bitmap.SetPixelFormat(pf24bit);
  if (IsIndexedFormat(format)) m_colorMap.ImportBitmapColors(bitmap);
  ExactColorImporter exact(m_colorMap);
  const int width = Width(), height = Height();
  for (int y = 0; y < height; ++y) {
    // An empty bitmap (a reduction that gave up) fails here with the scan line error.
    const std::uint8_t* src = bitmap.ScanLine(y);
    std::uint8_t* dst =
        m_data.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    switch (format) {
      case pf8bit:
        std::copy_n(src, std::min(width, bitmap.Width()), dst);
        break;
      case pf4bit:
        for (int x = 0; x < width && x < bitmap.Width(); ++x)
          dst[x] = (x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4;
        break;
      case pf1bit:
        for (int x = 0; x < width && x < bitmap.Width(); ++x)
          dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
        break;
      default:
        for (int x = 0; x < width && x < bitmap.Width(); ++x, src += 3)
          dst[x] = exact(RGB(src[2], src[1], src[0]));
        break;
    }
    if (y % 32 == 0)
      progress.Running(static_cast<std::uint8_t>(static_cast<long long>(y) * 100 / height), false);
  }
}

void TGIFSubImage::AddMask(TBitmap& source) {
  // Mask: where the source shows its transparent colour.
  const TColor key = source.TransparentColor();
  const int width = Width(), height = Height();
  std::vector<bool> mask(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  std::vector<TColor> row(static_cast<std::size_t>(source.Width()));
  for (int y = 0; y < height && y < source.Height(); ++y) {
    source.ReadRowColors(y, row.data());
    for (int x = 0; x < width && x < source.Width(); ++x)
      mask[static_cast<std::size_t>(y) * width + x] = row[static_cast<std::size_t>(x)] == key;
  }

  m_colorMap.SortByUsage();
  if (m_colorMap.Count() == 0 || m_colorMap.Count() == TGIFColorMap::kMaxColors) return;
  const int index = m_colorMap.Add(clBlack);
  bool any = false;
  for (std::size_t i = 0; i < mask.size(); ++i)
    if (mask[i]) {
      m_data[i] = static_cast<std::uint8_t>(index);
      any = true;
    }
  if (!any) {
    m_colorMap.Delete(index);
    return;
  }
  auto gce = std::make_unique<TGIFGraphicControlExtension>(this);
  TGIFGraphicControlExtension* control = gce.get();
  m_extensions.Add(std::move(gce));
  control->SetTransparent(true);
  control->SetTransparentColorIndex(index);
  Changed();
}

}  // namespace pinchpic

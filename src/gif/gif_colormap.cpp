/*
 * Holds a GIF colour table as packed (red, green, blue) bytes with a count, a capacity that grows
 * in steps, and a sorted flag that changes which duplicate IndexOf finds. Each edit calls
 * ColorsChanged: the global map drops the image's palette, and a local map clears its frame's
 * cached palette. SortByUsage gets per-entry pixel counts from CountUsage and orders them with
 * SortUsage. It then has RemapPixels renumber the pixels before the entries move. The global map
 * reaches its frames through its header's image, and a local map through its own frame.
 */
#include "gif/gif_colormap.h"

#include <algorithm>

#include "gif/gif_errors.h"
#include "gif/gif_image.h"

namespace pinchpic {

namespace {

// Sorts by count, largest first. Equal counts end up in the order this
// particular quicksort leaves them, which decides the new colour order.
void SortUsage(std::vector<TUsageItem>& table, int low, int high) {
  int i;
  do {
    i = low;
    int j = high;
    // Counts [2, 5, 5] over 0..2: pivot 5 and one swap give [5, 5, 2].
    const int pivot = table[static_cast<std::size_t>((low + high) / 2)].count;
    do {
      while (table[static_cast<std::size_t>(i)].count > pivot) ++i;
      while (table[static_cast<std::size_t>(j)].count < pivot) --j;
      if (i <= j) {
        std::swap(table[static_cast<std::size_t>(i)], table[static_cast<std::size_t>(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    // Only the left part is handled by recursion; the right part is taken by the outer loop.
    if (low < j) SortUsage(table, low, j);
    low = i;
  } while (i < high);
}

}  // namespace

void TGIFColorMap::Assign(TPersistent* source) {
  if (auto* other = dynamic_cast<TGIFColorMap*>(source)) {
    if (other == this) return;
    m_data = other->m_data;
    m_count = other->m_count;
    m_capacity = other->m_capacity;
    m_sorted = other->m_sorted;
    ColorsChanged();
    return;
  }
  // Sources of any other type go to the base class.
  TPersistent::Assign(source);
}

void TGIFColorMap::Clear() {
  m_data.clear();
  m_data.shrink_to_fit();
  m_count = m_capacity = 0;
  m_sorted = false;
}

void TGIFColorMap::Reserve(int n) {
  if (n <= m_capacity) return;
  // n = 17 gives 32, n = 33 gives 64, and n = 250 gives 256.
  const int capacity = n <= 16 ? 16 : std::min(kMaxColors, (n + 31) / 32 * 32);
  // Asking for more than 256 ends here once 256 are held, so capacity never passes 256.
  if (capacity <= m_capacity) return;
  m_capacity = capacity;
  // New entries are zero-filled and existing ones are kept.
  m_data.resize(static_cast<std::size_t>(3 * m_capacity), 0);
}

int TGIFColorMap::Add(TColor colour) {
  // The 257th colour raises before anything is stored.
  if (m_count >= kMaxColors) throw GIFException(gifmsg::kColorTableOverflow);
  Reserve(m_count + 1);
  std::uint8_t* e = m_data.data() + 3 * m_count;
  e[0] = GetRValue(colour);
  e[1] = GetGValue(colour);
  e[2] = GetBValue(colour);
  m_sorted = false;
  ++m_count;
  ColorsChanged();
  return m_count - 1;
}

int TGIFColorMap::AddUnique(TColor colour) {
  const int index = IndexOf(colour);
  return index >= 0 ? index : Add(colour);
}

int TGIFColorMap::IndexOf(TColor colour) const {
  const std::uint8_t r = GetRValue(colour), g = GetGValue(colour), b = GetBValue(colour);
  auto matches = [&](int i) {
    const std::uint8_t* e = m_data.data() + 3 * i;
    return e[0] == r && e[1] == g && e[2] == b;
  };
  // Sorted maps search from the front, which finds the most-used duplicate. Unsorted maps search
  // from the back, which finds the latest added.
  if (m_sorted) {
    for (int i = 0; i < m_count; ++i)
      if (matches(i)) return i;
  } else {
    for (int i = m_count - 1; i >= 0; --i)
      if (matches(i)) return i;
  }
  return -1;
}

void TGIFColorMap::Delete(int index) {
  if (index < 0 || index >= m_count) throw GIFException(gifmsg::kBadColorIndex);
  // Later entries shift down one, and capacity is unchanged. Deleting index 1 of 4 moves entries 2
  // and 3 to 1 and 2.
  std::copy(m_data.begin() + 3 * (index + 1), m_data.begin() + 3 * m_count,
            m_data.begin() + 3 * index);
  --m_count;
  m_sorted = false;
  ColorsChanged();
}

TColor TGIFColorMap::Colors(int index) {
  if (index < 0 || index >= m_count) {
    ReportWarning(gsWarning, gifmsg::kBadColorIndex);
    // An empty map still warns first, then raises.
    if (m_count == 0) throw GIFException(gifmsg::kEmptyColorMap);
    index = 0;
  }
  const std::uint8_t* e = m_data.data() + 3 * index;
  return RGB(e[0], e[1], e[2]);
}

void TGIFColorMap::SetColor(int index, TColor colour) {
  if (index < 0 || index >= m_count) throw GIFException(gifmsg::kBadColorIndex);
  std::uint8_t* e = m_data.data() + 3 * index;
  e[0] = GetRValue(colour);
  e[1] = GetGValue(colour);
  e[2] = GetBValue(colour);
  ColorsChanged();
}

int TGIFColorMap::BitsPerPixel() const {
  if (m_count == 0) return 0;
  int bits = 1;
  while ((1 << bits) < m_count) ++bits;
  return bits;
}

void TGIFColorMap::ImportRGB(const std::uint8_t* triples, int count) {
  // Bytes past count keep their old values.
  count = std::clamp(count, 0, kMaxColors);
  m_count = 0;
  m_sorted = false;
  Reserve(count);
  std::copy(triples, triples + 3 * count, m_data.begin());
  m_count = count;
  ColorsChanged();
}

void TGIFColorMap::ImportPalette(const TPalette& palette) {
  const int count = std::min<int>(static_cast<int>(palette.size()), kMaxColors);
  std::vector<std::uint8_t> triples(static_cast<std::size_t>(3 * count));
  for (int i = 0; i < count; ++i) {
    const TPaletteEntry& e = palette[static_cast<std::size_t>(i)];
    triples[3 * i] = e.peRed;
    triples[3 * i + 1] = e.peGreen;
    triples[3 * i + 2] = e.peBlue;
  }
  ImportRGB(triples.data(), count);
}

void TGIFColorMap::ImportQuadTable(const std::uint8_t* quads, int count) {
  count = std::clamp(count, 0, kMaxColors);
  std::vector<std::uint8_t> triples(static_cast<std::size_t>(3 * count));
  for (int i = 0; i < count; ++i) {
    // Quads are stored (blue, green, red, reserved); the reserved byte is ignored.
    triples[3 * i] = quads[4 * i + 2];
    triples[3 * i + 1] = quads[4 * i + 1];
    triples[3 * i + 2] = quads[4 * i];
  }
  ImportRGB(triples.data(), count);
}

void TGIFColorMap::ImportBitmapColors(const TBitmap& bitmap) {
  ImportPalette(bitmap.Palette());
}

TPalette TGIFColorMap::ExportPalette() const {
  TPalette palette(static_cast<std::size_t>(m_count));
  for (int i = 0; i < m_count; ++i) {
    const std::uint8_t* e = m_data.data() + 3 * i;
    palette[static_cast<std::size_t>(i)] = TPaletteEntry{e[0], e[1], e[2], PC_NOCOLLAPSE};
  }
  return palette;
}

// The base map's hooks do nothing, so its SortByUsage sees every count as 0.
void TGIFColorMap::ReportWarning(int, const std::string&) {}
void TGIFColorMap::CountUsage(std::vector<TUsageItem>&) {}
void TGIFColorMap::RemapPixels(const std::vector<int>&) {}

bool TGIFColorMap::SortByUsage() {
  if (m_count <= 1) return false;
  // The flag is set even when the order turns out unchanged and false is returned.
  m_sorted = true;
  std::vector<TUsageItem> table(static_cast<std::size_t>(m_count));
  // Each item carries its own index, so after sorting table[k].index tells where entry k came
  // from.
  for (int i = 0; i < m_count; ++i) table[static_cast<std::size_t>(i)] = TUsageItem{0, i};
  CountUsage(table);
  SortUsage(table, 0, m_count - 1);
  bool inOrder = true;
  for (int i = 0; i < m_count && inOrder; ++i)
    inOrder = table[static_cast<std::size_t>(i)].index == i;
  // When nothing moves, unused entries are kept as well.
  if (inOrder) return false;

  std::vector<int> remap(static_cast<std::size_t>(m_count));
  // This inverts the order: sorted indices [2, 0, 1] give remap[2] = 0, remap[0] = 1 and remap[1]
  // = 2.
  for (int k = 0; k < m_count; ++k) remap[static_cast<std::size_t>(table[k].index)] = k;
  // Pixels are renumbered before the entries move, and both steps use the same table.
  RemapPixels(remap);

  std::vector<std::uint8_t> moved(m_data.size(), 0);
  int newCount = m_count;
  for (int k = 0; k < m_count; ++k) {
    const int from = table[static_cast<std::size_t>(k)].index;
    std::copy_n(m_data.begin() + 3 * from, 3, moved.begin() + 3 * k);
    // Counts run largest first, so the first zero count marks where unused entries begin. Counts
    // [9, 4, 0, 0] give a count of 2.
    if (table[static_cast<std::size_t>(k)].count == 0 && newCount == m_count) newCount = k;
  }
  // Moved is as large as the old storage, so capacity stays the same and the dropped tail becomes
  // zeros.
  m_data = std::move(moved);
  m_count = newCount;
  ColorsChanged();
  return true;
}

// ---------------------------------------------------------------------------
// Global and local maps

namespace {

void CountFrameUsage(TGIFSubImage& frame, std::vector<TUsageItem>& table) {
  const std::uint8_t* p = frame.Data();
  if (!p) return;
  for (std::size_t i = 0, n = frame.DataSize(); i < n; ++i)
    if (p[i] < table.size()) ++table[p[i]].count;
}

void RemapFramePixels(TGIFSubImage& frame, const std::vector<int>& map) {
  if (std::uint8_t* p = frame.Data()) {
    for (std::size_t i = 0, n = frame.DataSize(); i < n; ++i)
      if (p[i] < map.size()) p[i] = static_cast<std::uint8_t>(map[p[i]]);
  }
  TGIFGraphicControlExtension* gce = frame.GraphicControlExtension();
  // The transparent index is renumbered too, so it still names the same colour.
  if (frame.Transparent() && gce && gce->TransparentColorIndex() < map.size())
    gce->SetTransparentColorIndex(map[gce->TransparentColorIndex()]);
  frame.Changed();
}

}  // namespace

void TGIFGlobalColorMap::ReportWarning(int severity, const std::string& message) {
  if (m_header) m_header->ReportWarning(severity, message);
}

void TGIFGlobalColorMap::CountUsage(std::vector<TUsageItem>& table) {
  TGIFImage* image = m_header ? m_header->Image() : nullptr;
  if (!image) return;
  for (int i = 0; i < image->FrameCount(); ++i)
    if (&image->Frame(i)->ActiveColorMap() == this) CountFrameUsage(*image->Frame(i), table);
}

void TGIFGlobalColorMap::RemapPixels(const std::vector<int>& map) {
  TGIFImage* image = m_header ? m_header->Image() : nullptr;
  if (!image) return;
  for (int i = 0; i < image->FrameCount(); ++i)
    if (&image->Frame(i)->ActiveColorMap() == this) RemapFramePixels(*image->Frame(i), map);
}

void TGIFGlobalColorMap::ColorsChanged() {
  TGIFImage* image = m_header ? m_header->Image() : nullptr;
  if (image) image->DropPalette();
}

void TGIFLocalColorMap::ReportWarning(int severity, const std::string& message) {
  if (m_frame) m_frame->ReportWarning(severity, message);
}

void TGIFLocalColorMap::CountUsage(std::vector<TUsageItem>& table) {
  if (m_frame) CountFrameUsage(*m_frame, table);
}

void TGIFLocalColorMap::RemapPixels(const std::vector<int>& map) {
  if (m_frame) RemapFramePixels(*m_frame, map);
}

void TGIFLocalColorMap::ColorsChanged() {
  // Clearing it makes the frame's GetPalette rebuild the palette from this map.
  if (m_frame) m_frame->m_palette.clear();
}

}  // namespace pinchpic

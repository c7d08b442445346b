/*
 * Reduces a true-colour bitmap to at most 256 palette entries. ReduceToPalette converts the source
 * to 24 bits and takes a palette from ReductionPalette: fixed tables, an octree built from the
 * pixels, or the caller's. It then picks a colour lookup that fits that palette and lets a
 * ditherer walk each row, writing through TDIBWriter, which allocates the 8-bit result at the
 * first row. TColorQuantizer keeps its octree in one node vector addressed by index. Freed nodes
 * and each level's reducible nodes are chained through the same nextReducible field.
 */
#include "gif/color_reduction.h"

#include <algorithm>
#include <new>

#include "gif/color_lookup.h"
#include "gif/ditherers.h"
#include "gif/gif_errors.h"

namespace pinchpic {

// ---------------------------------------------------------------------------
// TColorQuantizer

TColorQuantizer::TColorQuantizer(int maxColors, int colorBits)
    : m_maxColors(maxColors), m_colorBits(std::clamp(colorBits, 1, 8)) {
  m_nodes.reserve(2048);
}

std::int32_t TColorQuantizer::NewNode(int level) {
  std::int32_t index;
  // Freed nodes are reused before the pool grows; a reused node is reset, since it still holds the
  // fields of its earlier use.
  if (m_freeList != kNone) {
    index = m_freeList;
    m_freeList = m_nodes[static_cast<std::size_t>(index)].nextReducible;
    m_nodes[static_cast<std::size_t>(index)] = Node{};
  } else {
    index = static_cast<std::int32_t>(m_nodes.size());
    m_nodes.emplace_back();
  }
  Node& node = m_nodes[static_cast<std::size_t>(index)];
  // Nodes at depth colorBits are leaves; every other node is pushed on the front of its level's
  // list, so ReduceOnce merges the newest node of a level first.
  if (level == m_colorBits) {
    node.leaf = true;
    ++m_leafCount;
  } else {
    node.nextReducible = m_reducible[level];
    m_reducible[level] = index;
  }
  return index;
}

void TColorQuantizer::FreeNode(std::int32_t index) {
  m_nodes[static_cast<std::size_t>(index)].nextReducible = m_freeList;
  m_freeList = index;
}

void TColorQuantizer::AddColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const std::uint32_t colour = std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16;
  std::int32_t at = kNone;
  // A pixel equal to the previous one goes to the cached leaf without walking the tree.
  if (colour == m_lastColor && m_lastLeaf != kNone) {
    at = m_lastLeaf;
  } else {
    if (m_root == kNone) m_root = NewNode(0);
    at = m_root;
    for (int level = 0; !m_nodes[static_cast<std::size_t>(at)].leaf; ++level) {
      const int shift = 7 - level;
      // One bit per channel picks the child, most significant first: for (200, 10, 255) at level 0
      // the bits are 1, 0, 1, so child 5.
      const int child = ((r >> shift) & 1) << 2 | ((g >> shift) & 1) << 1 | ((b >> shift) & 1);
      std::int32_t next = m_nodes[static_cast<std::size_t>(at)].children[child];
      if (next == kNone) {
        next = NewNode(level + 1);  // may move the pool: index again below
        m_nodes[static_cast<std::size_t>(at)].children[child] = next;
      }
      at = next;
    }
  }
  Node& leaf = m_nodes[static_cast<std::size_t>(at)];
  ++leaf.pixelCount;
  leaf.redSum += r;
  leaf.greenSum += g;
  leaf.blueSum += b;
  m_lastColor = colour;
  m_lastLeaf = at;
  while (m_leafCount > m_maxColors) {
    // A reduction may free the cached leaf, so the cache is dropped before each one.
    m_lastLeaf = kNone;
    // With maxColors below 1, reducing stops once the whole tree is a single leaf.
    if (!ReduceOnce()) break;
  }
}

bool TColorQuantizer::ReduceOnce() {
  int level = m_colorBits - 1;
  while (level > 0 && m_reducible[level] == kNone) --level;
  const std::int32_t index = m_reducible[level];
  if (index == kNone) return false;  // the root is a leaf already
  Node& node = m_nodes[static_cast<std::size_t>(index)];
  m_reducible[level] = node.nextReducible;
  node.nextReducible = kNone;
  int children = 0;
  for (std::int32_t& child : node.children) {
    if (child == kNone) continue;
    // Children of the deepest reducible level are always leaves.
    const Node& c = m_nodes[static_cast<std::size_t>(child)];
    node.pixelCount += c.pixelCount;
    node.redSum += c.redSum;
    node.greenSum += c.greenSum;
    node.blueSum += c.blueSum;
    FreeNode(child);
    child = kNone;
    ++children;
  }
  node.leaf = true;
  // Merging k leaf children into their parent removes k leaves and adds one: three children lower
  // the count by 2.
  m_leafCount -= children - 1;
  return true;
}

void TColorQuantizer::AddBitmap(TBitmap& bitmap24) {
  for (int y = 0; y < bitmap24.Height(); ++y) {
    const std::uint8_t* p = bitmap24.ScanLine(y);
    // Each scan line is read as blue, green, red byte triples, so p[2] is red.
    for (int x = 0; x < bitmap24.Width(); ++x, p += 3) AddColor(p[2], p[1], p[0]);
  }
}

void TColorQuantizer::CollectColors(std::int32_t index, std::vector<TPaletteEntry>& out) const {
  const Node& node = m_nodes[static_cast<std::size_t>(index)];
  if (node.leaf) {
    TPaletteEntry e;
    // A leaf without pixels keeps the entry's default values; otherwise each channel is the
    // truncated mean, e.g. a red sum of 301 over 2 pixels gives 150.
    if (node.pixelCount > 0) {
      e.peRed = static_cast<std::uint8_t>(node.redSum / node.pixelCount);
      e.peGreen = static_cast<std::uint8_t>(node.greenSum / node.pixelCount);
      e.peBlue = static_cast<std::uint8_t>(node.blueSum / node.pixelCount);
    }
    out.push_back(e);
    return;
  }
  for (std::int32_t child : node.children)
    if (child != kNone) CollectColors(child, out);
}

std::vector<TPaletteEntry> TColorQuantizer::Colors() const {
  std::vector<TPaletteEntry> out;
  if (m_root != kNone) CollectColors(m_root, out);
  return out;
}

// ---------------------------------------------------------------------------
// Palettes

TPalette BuildOctreePalette(TBitmap& bitmap, int colorCount, int colorBits, bool withSystemColors) {
  colorCount = std::clamp(colorCount, 0, 256);
  TPalette palette(static_cast<std::size_t>(colorCount), TPaletteEntry{0, 0, 0, PC_NOCOLLAPSE});
  int firstFree = 0;
  if (withSystemColors) {
    palette.assign(256, TPaletteEntry{0, 0, 0, PC_NOCOLLAPSE});
    const auto& statics = StaticColors();
    // The first ten static colours fill entries 0 to 9 and the rest go from entry 246 on, leaving
    // the 236 entries 10 to 245 for the octree.
    std::copy(statics.begin(), statics.begin() + 10, palette.begin());
    std::copy(statics.begin() + 10, statics.end(), palette.begin() + 246);
    colorCount = 236;
    firstFree = 10;
  }
  // Constructing the reader converts the bitmap to 24 bits in place before the quantizer reads its
  // scan lines.
  TDIBReader reader(bitmap, pf24bit);
  TColorQuantizer quantizer(colorCount, colorBits);
  quantizer.AddBitmap(bitmap);
  const std::vector<TPaletteEntry> colours = quantizer.Colors();
  // With fewer distinct colours than allowed, the remaining entries stay black.
  const std::size_t n = std::min<std::size_t>(colours.size(), static_cast<std::size_t>(colorCount));
  for (std::size_t i = 0; i < n; ++i) palette[firstFree + i] = colours[i];
  return palette;
}

TPalette ReductionPalette(TBitmap& bitmap24, TReductionMethod method, int quantizeBits,
                          const TPalette& given) {
  auto grays = [](std::initializer_list<int> levels) {
    TPalette p;
    for (int v : levels) {
      const auto l = static_cast<std::uint8_t>(v);
      p.push_back(TPaletteEntry{l, l, l, PC_NOCOLLAPSE});
    }
    return p;
  };
  switch (method) {
    case redNone:
      return {};
    case redStockWindows:
      return DefaultPalette();
    case redHalftone:
      return HalftonePalette();
    case redWindowsGrays:
      return grays({0, 128, 192, 255});
    case redBlackWhite:
      return grays({0, 255});
    case redGrayRamp:
      return GrayRampPalette();
    case redColorCube:
      return ColorCubePalette();
    case redOctree: {
      // QuantizeBits outside 1..8 is taken as the nearest of the two.
      const int bits = std::clamp(quantizeBits, 1, 8);
      // quantizeBits 4 asks for 1 << 4 = 16 colours; 0 is clamped to 1 and gives 2.
      return BuildOctreePalette(bitmap24, 1 << bits, 8, false);
    }
    case redOctreeSystem:
      return BuildOctreePalette(bitmap24, 256, 8, true);
    case redGivenPalette:
      // Returned as given; TDIBWriter later keeps at most its first 256 entries.
      return given;
  }
  return {};
}

// ---------------------------------------------------------------------------
// TDIBReader, TDIBWriter

TDIBReader::TDIBReader(TBitmap& bitmap, TPixelFormat format) : m_bitmap(bitmap) {
  m_bitmap.SetPixelFormat(format);
}

TDIBWriter::TDIBWriter(TBitmap& bitmap, const TPalette& palette, int height, int width,
                       TPixelFormat format)
    : m_bitmap(bitmap), m_palette(palette), m_height(height), m_width(width), m_format(format) {
  if (format != pf8bit && format != pf24bit) throw GIFException(gifmsg::kUnsupportedPixelFormat);
  if (width <= 0 || height <= 0) throw GIFException(gifmsg::kBadDIBDimensions);
  // The colour table always ends with 256 entries: longer palettes are cut and shorter ones are
  // padded with zeroed entries.
  if (m_palette.size() > 256) m_palette.resize(256);
  m_palette.resize(256, TPaletteEntry{0, 0, 0, 0});
}

std::uint8_t* TDIBWriter::Row(int y) {
  // Format, palette and size are set once, on the first row asked for; an allocation failure there
  // is reported as EOutOfMemory.
  if (!m_allocated) {
    try {
      m_bitmap.SetPixelFormat(m_format);
      m_bitmap.SetPalette(m_palette);
      m_bitmap.SetSize(m_width, m_height);
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    }
    m_allocated = true;
  }
  return m_bitmap.ScanLine(y);
}

// ---------------------------------------------------------------------------
// ReduceToPalette

namespace {

// The three fixed palettes get arithmetic lookups whose index order matches ReductionPalette's
// tables (black 0 and white 1 for redBlackWhite); every other palette is searched with
// TSlowColorLookup.
std::unique_ptr<TColorLookup> CreateLookup(TReductionMethod method, const TPalette& palette) {
  switch (method) {
    case redBlackWhite:
      return std::make_unique<TMonochromeLookup>();
    case redGrayRamp:
      return std::make_unique<TGrayScaleLookup>();
    case redColorCube:
      return std::make_unique<TNetscapeColorLookup>();
    default:
      return std::make_unique<TSlowColorLookup>(palette);
  }
}

}  // namespace

std::unique_ptr<TBitmap> ReduceToPalette(TBitmap& bitmap, TReductionMethod method,
                                         TDitherMethod dither, int quantizeBits,
                                         const TPalette& given) {
  auto result = std::make_unique<TBitmap>();
  if (method == redNone) {
    result->Assign(&bitmap);
    result->SetPixelFormat(pf24bit);
    return result;
  }
  TDIBReader reader(bitmap, pf24bit);
  // Values ordered after redGivenPalette count as unknown and give an empty bitmap; the test
  // depends on the enumerator order.
  if (method > redGivenPalette) return result;
  const TPalette palette = ReductionPalette(bitmap, method, quantizeBits, given);
  std::unique_ptr<TColorLookup> lookup = CreateLookup(method, palette);
  // An empty palette, such as redGivenPalette with no entries, leaves the lookup without colours,
  // and the result stays empty.
  if (lookup->Colors() == 0) return result;
  std::unique_ptr<TDitherEngine> ditherer = CreateDitherer(dither, bitmap.Width(), *lookup);
  if (!ditherer) return result;

  TDIBWriter writer(*result, palette, bitmap.Height(), bitmap.Width(), pf8bit);
  const int width = bitmap.Width();
  std::uint8_t r, g, b;
  for (int y = 0; y < bitmap.Height(); ++y) {
    const std::uint8_t* src = reader.Row(y);
    std::uint8_t* dst = writer.Row(y);
    // The ditherer sets the column order: MapPixel moves its column by the current direction, and
    // the row ends when the column leaves 0..width-1. For width 4, a forward row visits 0, 1, 2, 3
    // and stops at 4; then EndRow reverses and restarts at 3.
    for (int x = ditherer->Column(); x >= 0 && x < width; x = ditherer->Column()) {
      const std::uint8_t* p = src + 3 * static_cast<std::size_t>(x);
      dst[x] = static_cast<std::uint8_t>(ditherer->MapPixel(p[2], p[1], p[0], r, g, b));
    }
    ditherer->EndRow();
  }
  return result;
}

}  // namespace pinchpic

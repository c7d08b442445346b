// Colour reduction of true-colour bitmaps to a palette of at most 256 entries:
// the fixed palettes, the octree quantizer, and ReduceToPalette, which maps every
// pixel through a colour lookup and a ditherer into an 8-bit bitmap.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gif/gif_types.h"
#include "platform/bitmap.h"
#include "platform/palette.h"

namespace pinchpic {

// Octree colour quantizer. Every distinct colour is a leaf at depth colourBits
// until the leaf count exceeds the maximum; then the most recently created
// reducible node of the deepest level that has one is merged into a leaf.
class TColorQuantizer {
 public:
  TColorQuantizer(int maxColors, int colorBits);

  // Adds one pixel and reduces while there are more leaves than allowed.
  void AddColor(std::uint8_t r, std::uint8_t g, std::uint8_t b);
  // Adds every pixel of a 24-bit bitmap, rows from the top, left to right.
  void AddBitmap(TBitmap& bitmap24);
  int LeafCount() const { return m_leafCount; }
  // The leaf colours in tree order (children 0 to 7, depth first): sum / count
  // per channel, truncated.
  std::vector<TPaletteEntry> Colors() const;

 private:
  static constexpr std::int32_t kNone = -1;
  struct Node {
    bool leaf = false;
    std::int64_t pixelCount = 0;
    // 64-bit sums: 32 bits overflow above about 8 million bright pixels in one leaf.
    std::int64_t redSum = 0, greenSum = 0, blueSum = 0;
    std::int32_t nextReducible = kNone;
    std::int32_t children[8] = {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone};
  };

  std::int32_t NewNode(int level);
  void FreeNode(std::int32_t index);
  bool ReduceOnce();
  void CollectColors(std::int32_t node, std::vector<TPaletteEntry>& out) const;

  std::vector<Node> m_nodes;  // node pool; freed nodes are chained through nextReducible
  std::int32_t m_freeList = kNone;
  std::int32_t m_root = kNone;
  std::int32_t m_reducible[8] = {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone};
  int m_leafCount = 0;
  int m_maxColors;
  int m_colorBits;
  // The leaf the previous pixel landed in, valid until the next reduction.
  std::uint32_t m_lastColor = 0xFFFFFFFF;
  std::int32_t m_lastLeaf = kNone;
};

// A palette from the octree of a 24-bit bitmap: colourCount entries (256 with
// system colours: the 10 first static colours, up to 236 octree colours from
// entry 10, black, and the 10 last static colours at 246 to 255). Entries the
// tree does not fill are black with PC_NOCOLLAPSE.
TPalette BuildOctreePalette(TBitmap& bitmap, int colorCount, int colorBits, bool withSystemColors);

// Converts the bitmap to the pixel format it is read at (the reduction reads
// every source at 24 bits) and hands out its rows.
class TDIBReader {
 public:
  TDIBReader(TBitmap& bitmap, TPixelFormat format);
  const std::uint8_t* Row(int y) const { return m_bitmap.ScanLine(y); }

 private:
  TBitmap& m_bitmap;  // not owned
};

// Builds an 8-bit (or 24-bit) bitmap row by row: the colour table is the palette
// followed by black entries up to 256. Storage is allocated on the first row.
class TDIBWriter {
 public:
  // bitmap: the result, not owned. Raises "Unsupported PixelFormat" for formats
  // other than 8 or 24 bits and "Invalid image dimensions" for a zero size.
  TDIBWriter(TBitmap& bitmap, const TPalette& palette, int height, int width, TPixelFormat format);
  // Row y (0 = top); "Scan line index out of range" outside 0..height-1.
  std::uint8_t* Row(int y);

 private:
  TBitmap& m_bitmap;  // not owned
  TPalette m_palette;
  int m_height, m_width;
  TPixelFormat m_format;
  bool m_allocated = false;
};

// The palette a reduction method uses for a bitmap (empty for redNone, for an
// unknown method and for redGivenPalette without a palette).
TPalette ReductionPalette(TBitmap& bitmap24, TReductionMethod method, int quantizeBits,
                          const TPalette& given);

// Reduces the bitmap to an 8-bit bitmap that the caller owns (redNone: a 24-bit
// copy). An unknown method or ditherer, or a method without colours, gives an
// empty bitmap. The source is converted to 24 bits in place.
std::unique_ptr<TBitmap> ReduceToPalette(TBitmap& bitmap, TReductionMethod method,
                                         TDitherMethod dither, int quantizeBits,
                                         const TPalette& given);

}  // namespace pinchpic

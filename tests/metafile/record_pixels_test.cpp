// Exact pixels of small hand-made metafiles, one per record family, drawn
// without antialiasing: shapes on the pixel grid, bitmaps, raster operations,
// clipping, mapping modes and paths.
#include <gtest/gtest.h>

#include <functional>

#include "metafile/metafile_player.h"
#include "metafile_fixtures.h"
#include "platform/warnings.h"

namespace pinchpic {
namespace {

using test::Bytes;
using test::EmfBuilder;
using test::WmfBuilder;

// Colours are 0xBBGGRR, so red sits in the low byte.
constexpr std::uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kBlack = 0,
                        kWhite = 0xFFFFFF, kYellow = 0x00FFFF, kCyan = 0xFFFF00;
// Any colour not in the legend prints as '?', so blended or antialiased pixels show up in a
// failing grid.
const std::vector<std::pair<char, std::uint32_t>> kLegend = {
    {'.', kWhite}, {'#', kBlack},  {'r', kRed}, {'g', kGreen},
    {'b', kBlue},  {'y', kYellow}, {'c', kCyan}};

// Stock objects.
constexpr std::uint32_t kBlackBrush = 0x80000004, kNullPen = 0x80000008;
// Record types used below.
enum : std::uint32_t {
  // EMF record type numbers; PatBlt (76) and StretchDib (81) are written by the builder itself.
  EMR_POLYPOLYLINE16 = 90,
  EMR_POLYPOLYGON16 = 91,
  EMR_SETWINDOWEXTEX = 9,
  EMR_SETVIEWPORTEXTEX = 11,
  EMR_SETPIXELV = 15,
  EMR_SETMAPMODE = 17,
  EMR_SETBKMODE = 18,
  EMR_SETPOLYFILLMODE = 19,
  EMR_SETROP2 = 20,
  EMR_SETBKCOLOR = 25,
  EMR_MOVETOEX = 27,
  EMR_EXCLUDECLIPRECT = 29,
  EMR_INTERSECTCLIPRECT = 30,
  EMR_SAVEDC = 33,
  EMR_RESTOREDC = 34,
  EMR_SETWORLDTRANSFORM = 35,
  EMR_RECTANGLE = 43,
  EMR_LINETO = 54,
  EMR_BEGINPATH = 59,
  EMR_ENDPATH = 60,
  EMR_CLOSEFIGURE = 61,
  EMR_FILLPATH = 62,
  EMR_SELECTCLIPPATH = 67,
  EMR_EXTSELECTCLIPRGN = 75,
  EMR_CREATEDIBPATTERNBRUSHPT = 94,
};

// Antialiasing is off so edges are hard and each pixel has one of the legend's colours.
std::vector<std::string> Draw(const std::vector<std::uint8_t>& file) {
  MetafileRenderOptions options;
  options.antialias = false;
  auto picture = RenderMetafile(file, options);
  return test::Grid(test::ToRgb(*picture), kLegend);
}

// A clip region record: device rectangles with a combination mode.
Bytes ClipRegion(const std::vector<std::array<int, 4>>& rects, int mode) {
  // With rectangles the region data is a 32-byte header (type 1, count, 16 bytes per rectangle,
  // empty bounds) followed by left, top, right, bottom; with none it is empty.
  Bytes region;
  if (!rects.empty()) {
    region.u32(32)
        .u32(1)
        .u32(static_cast<std::uint32_t>(rects.size()))
        .u32(static_cast<std::uint32_t>(16 * rects.size()))
        .i32s({0, 0, 0, 0});
    for (const auto& r : rects) region.i32s({r[0], r[1], r[2], r[3]});
  }
  Bytes b;
  // The record body is the region's byte count and the combination mode, then the region itself.
  b.u32(static_cast<std::uint32_t>(region.size())).u32(static_cast<std::uint32_t>(mode));
  return b.append(region.vec());
}

// The six floats go out in the order eM11, eM12, eM21, eM22, eDx, eDy, so (2, 0, 0, 2, 1, 1) maps
// x to 2x + 1 and y to 2y + 1.
Bytes Xform(float a, float b, float c, float d, float e, float f) {
  Bytes x;
  for (float v : {a, b, c, d, e, f}) x.f32(v);
  return x;
}

// A named case: what labels a failure, file builds the bytes when called, and expected lists rows
// top first.
struct Case {
  const char* what;
  std::function<std::vector<std::uint8_t>()> file;
  std::vector<std::string> expected;
};

TEST(MetafilePixels, EnhancedRecordFamilies) {
  // Top row red, green; bottom row blue, black.
  const auto dib2x2 = test::Dib24(2, 2, {kRed, kGreen, kBlue, kBlack});
  const Case cases[] = {
      {"rectangle: pen outline, brush inside, right and bottom edge left out",
       [] {
         // Rectangle (2, 1)-(9, 6) with right and bottom left out covers columns 2..8 and rows
         // 1..5: the outline on the border, red inside.
         return EmfBuilder(12, 8)
             .Pen(1, 0, 1, kBlack)
             .Brush(2, 0, kRed)
             .Select(1)
             .Select(2)
             .Record(EMR_RECTANGLE, {2, 1, 9, 6})
             .Finish();
       },
       {"............",  //
        "..#######...",  //
        "..#rrrrr#...",  //
        "..#rrrrr#...",  //
        "..#rrrrr#...",  //
        "..#######...",  //
        "............",  //
        "............"}},
      {"lines leave out their last pixel",
       [] {
         // Width 0 draws one-pixel lines: (1, 1) to (9, 1) paints columns 1..8, and (1, 3) to (1,
         // 7) rows 3..6.
         return EmfBuilder(12, 8)
             .Pen(1, 0, 0, kBlue)
             .Select(1)
             .Record(EMR_MOVETOEX, {1, 1})
             .Record(EMR_LINETO, {9, 1})
             .Record(EMR_MOVETOEX, {1, 3})
             .Record(EMR_LINETO, {1, 7})
             .Finish();
       },
       {"............",  //
        ".bbbbbbbb...",  //
        "............",  //
        ".b..........",  //
        ".b..........",  //
        ".b..........",  //
        ".b..........",  //
        "............"}},
      {"alternate fill leaves the inner square open, winding fills it",
       [] {
         Bytes figures;
         // Empty bounds, 2 figures, 8 points, then 4 points per figure.
         figures.i32s({0, 0, 0, 0}).u32(2).u32(8).u32(4).u32(4);
         // The outer square (1, 1)-(11, 7) and the inner (4, 3)-(8, 5), both in the same turning
         // direction; the default alternate fill leaves the inner one, columns 4..7 and rows 3..4,
         // open.
         figures.i16s({1, 1, 11, 1, 11, 7, 1, 7, 4, 3, 8, 3, 8, 5, 4, 5});
         Bytes left = figures;
         return EmfBuilder(12, 8)
             .Select(kBlackBrush)
             .Select(kNullPen)
             .Record(EMR_POLYPOLYGON16, figures)
             .Finish();
       },
       {"............",  //
        ".##########.",  //
        ".##########.",  //
        ".###....###.",  //
        ".###....###.",  //
        ".##########.",  //
        ".##########.",  //
        "............"}},
      {"winding fill",
       [] {
         Bytes figures;
         figures.i32s({0, 0, 0, 0}).u32(2).u32(8).u32(4).u32(4);
         figures.i16s({1, 1, 11, 1, 11, 7, 1, 7, 4, 3, 8, 3, 8, 5, 4, 5});
         return EmfBuilder(12, 8)
             .Select(kBlackBrush)
             .Select(kNullPen)
             .Record(EMR_SETPOLYFILLMODE, {2})
             .Record(EMR_POLYPOLYGON16, figures)
             .Finish();
       },
       {"............",  //
        ".##########.",  //
        ".##########.",  //
        ".##########.",  //
        ".##########.",  //
        ".##########.",  //
        ".##########.",  //
        "............"}},
      {"poly-polyline: each figure stays open, a one-point figure draws nothing",
       [] {
         Bytes figures;
         // 3 figures with 6 points split 3, 1 and 2: (2, 2)-(9, 2)-(9, 6), the lone (5, 4), and
         // (1, 7)-(6, 7).
         figures.i32s({0, 0, 0, 0}).u32(3).u32(6).u32(3).u32(1).u32(2);
         figures.i16s({2, 2, 9, 2, 9, 6, 5, 4, 1, 7, 6, 7});
         return EmfBuilder(12, 8)
             .Pen(1, 0, 0, kBlue)
             .Select(1)
             .Record(EMR_POLYPOLYLINE16, figures)
             .Finish();
       },
       {"............",  //
        "............",  //
        "..bbbbbbbb..",  //
        ".........b..",  //
        ".........b..",  //
        ".........b..",  //
        "............",  //
        ".bbbbb......"}},
      {"anisotropic mapping: a window of 100 units onto 10 pixels",
       [] {
         // Mode 8 with window 100 onto viewport 10 scales by 0.1: the fill at (10, 10) of 40 by 20
         // becomes 4 by 2 at (1, 1).
         return EmfBuilder(12, 8)
             .Select(kBlackBrush)
             .Record(EMR_SETMAPMODE, {8})
             .Record(EMR_SETWINDOWEXTEX, {100, 100})
             .Record(EMR_SETVIEWPORTEXTEX, {10, 10})
             .PatBlt(10, 10, 40, 20)
             .Finish();
       },
       {"............",  //
        ".####.......",  //
        ".####.......",  //
        "............",  //
        "............",  //
        "............",  //
        "............",  //
        "............"}},
      {"isotropic mapping keeps the smaller scale on both axes",
       [] {
         // Mode 7 with window 10 by 20 onto 10 by 5 would scale x by 1 and y by 0.25; both take
         // 0.25, so the 12 by 12 fill becomes 3 by 3.
         return EmfBuilder(12, 8)
             .Select(kBlackBrush)
             .Record(EMR_SETMAPMODE, {7})
             .Record(EMR_SETWINDOWEXTEX, {10, 20})
             .Record(EMR_SETVIEWPORTEXTEX, {10, 5})
             .PatBlt(0, 0, 12, 12)
             .Finish();
       },
       {"###.........",  //
        "###.........",  //
        "###.........",  //
        "............",  //
        "............",  //
        "............",  //
        "............",  //
        "............"}},
      {"world transform: scale 2, move by (1, 1)",
       [] {
         // (0, 0) to (2, 2) maps to (1, 1) to (5, 5), a 4 by 4 square.
         return EmfBuilder(12, 8)
             .Select(kBlackBrush)
             .Record(EMR_SETWORLDTRANSFORM, Xform(2, 0, 0, 2, 1, 1))
             .PatBlt(0, 0, 2, 2)
             .Finish();
       },
       {"............",  //
        ".####.......",  //
        ".####.......",  //
        ".####.......",  //
        ".####.......",  //
        "............",  //
        "............",  //
        "............"}},
      {"restoring a saved state brings back the brush",
       [] {
         // The state is saved while the red brush is selected, so restoring with -1, the latest
         // save, brings red back after blue fills rows 0..1.
         return EmfBuilder(12, 8)
             .Brush(1, 0, kRed)
             .Brush(2, 0, kBlue)
             .Select(1)
             .Record(EMR_SAVEDC, {})
             .Select(2)
             .PatBlt(0, 0, 12, 2)
             .Record(EMR_RESTOREDC, {-1})
             .PatBlt(0, 2, 12, 2)
             .Finish();
       },
       {"bbbbbbbbbbbb",  //
        "bbbbbbbbbbbb",  //
        "rrrrrrrrrrrr",  //
        "rrrrrrrrrrrr",  //
        "............",  //
        "............",  //
        "............",  //
        "............"}},
      {"clipping to a rectangle with a hole",
       [] {
         // The intersection keeps columns 2..7 and rows 2..5; the excluded (4, 3)-(6, 5) takes out
         // columns 4..5 of rows 3..4.
         return EmfBuilder(12, 8)
             .Select(kBlackBrush)
             .Record(EMR_INTERSECTCLIPRECT, {2, 2, 8, 6})
             .Record(EMR_EXCLUDECLIPRECT, {4, 3, 6, 5})
             .PatBlt(0, 0, 12, 8)
             .Finish();
       },
       {"............",  //
        "............",  //
        "..######....",  //
        "..##..##....",  //
        "..##..##....",  //
        "..######....",  //
        "............",  //
        "............"}},
      {"clip region of two rectangles, then cleared by an empty region",
       [] {
         // The clip keeps columns 1..2 of rows 1..2 and columns 6..8 of rows 4..5; the empty
         // region afterwards lets the red fill reach the whole bottom row.
         return EmfBuilder(12, 8)
             .Brush(1, 0, kRed)
             .Select(kBlackBrush)
             .Record(EMR_EXTSELECTCLIPRGN, ClipRegion({{1, 1, 3, 3}, {6, 4, 9, 6}}, 5))
             .PatBlt(0, 0, 12, 8)
             .Record(EMR_EXTSELECTCLIPRGN, ClipRegion({}, 5))
             .Select(1)
             .PatBlt(0, 7, 12, 1)
             .Finish();
       },
       {"............",  //
        ".##.........",  //
        ".##.........",  //
        "............",  //
        "......###...",  //
        "......###...",  //
        "............",  //
        "rrrrrrrrrrrr"}},
      {"bitmap stretched two times, nearest pixels",
       [&] { return EmfBuilder(12, 8).StretchDib(1, 1, 4, 4, dib2x2).Finish(); },
       {"............",  //
        ".rrgg.......",  //
        ".rrgg.......",  //
        ".bb##.......",  //
        ".bb##.......",  //
        "............",  //
        "............",  //
        "............"}},
      {"1-bit bitmap takes its colour table",
       [] {
         // Bit 1 takes colour1 (red) and bit 0 colour0 (blue): 1, 0, 1, 1 reads r b r.
         return EmfBuilder(12, 8)
             .StretchDib(0, 0, 4, 1, test::Dib1(4, 1, kBlue, kRed, {1, 0, 1, 1}))
             .Finish();
       },
       {"rbrr........",  //
        "............",  //
        "............",  //
        "............",  //
        "............",  //
        "............",  //
        "............",  //
        "............"}},
      {"mask and image: AND the mask, then OR the image",
       [] {
         // Blue ANDed with the black mask pixel is black, then ORed with red gives red at (1, 1);
         // blue ANDed with white stays blue and ORing black keeps it. The third copy, 0x00660046,
         // XORs white onto blue and gives yellow at (4, 1).
         return EmfBuilder(12, 8)
             .Brush(1, 0, kBlue)
             .Select(1)
             .PatBlt(0, 0, 12, 8)
             .StretchDib(1, 1, 2, 1, test::Dib24(2, 1, {kBlack, kWhite}), 0x008800C6)
             .StretchDib(1, 1, 2, 1, test::Dib24(2, 1, {kRed, kBlack}), 0x00EE0086)
             .StretchDib(4, 1, 1, 1, test::Dib24(1, 1, {kWhite}), 0x00660046)
             .Finish();
       },
       {"bbbbbbbbbbbb",  //
        "brbbybbbbbbb",  //
        "bbbbbbbbbbbb",  //
        "bbbbbbbbbbbb",  //
        "bbbbbbbbbbbb",  //
        "bbbbbbbbbbbb",  //
        "bbbbbbbbbbbb",  //
        "bbbbbbbbbbbb"}},
      {"XOR pen mode over a red area",
       [] {
         // ROP2 mode 7 XORs the green brush with red, giving yellow; the rectangle (2, 2)-(7, 6)
         // without a pen covers columns 2..5 and rows 2..4.
         return EmfBuilder(12, 8)
             .Brush(1, 0, kRed)
             .Brush(2, 0, kGreen)
             .Select(1)
             .PatBlt(0, 0, 12, 8)
             .Select(2)
             .Select(kNullPen)
             .Record(EMR_SETROP2, {7})
             .Record(EMR_RECTANGLE, {2, 2, 7, 6})
             .Finish();
       },
       {"rrrrrrrrrrrr",  //
        "rrrrrrrrrrrr",  //
        "rryyyyrrrrrr",  //
        "rryyyyrrrrrr",  //
        "rryyyyrrrrrr",  //
        "rrrrrrrrrrrr",  //
        "rrrrrrrrrrrr",  //
        "rrrrrrrrrrrr"}},
      {"horizontal hatch, transparent then opaque background",
       [] {
         // Style 2 with hatch 0 gives one line every 8 rows, at rows 4 and 12; transparent mode
         // leaves the gaps white, opaque mode fills them with the red background colour.
         return EmfBuilder(12, 16)
             .Brush(1, 2, kBlack, 0)
             .Select(1)
             .Record(EMR_SETBKMODE, {1})
             .PatBlt(0, 0, 12, 8)
             .Record(EMR_SETBKMODE, {2})
             .Record(EMR_SETBKCOLOR, {static_cast<std::int32_t>(kRed)})
             .PatBlt(0, 8, 12, 8)
             .Finish();
       },
       {"............",  //
        "............",  //
        "............",  //
        "............",  //
        "############",  //
        "............",  //
        "............",  //
        "............",  //
        "rrrrrrrrrrrr",  //
        "rrrrrrrrrrrr",  //
        "rrrrrrrrrrrr",  //
        "rrrrrrrrrrrr",  //
        "############",  //
        "rrrrrrrrrrrr",  //
        "rrrrrrrrrrrr",  //
        "rrrrrrrrrrrr"}},
      {"path filled, then used as clip",
       [] {
         // The first path fills (1, 1)-(5, 4) black, columns 1..4 and rows 1..3; the second, (7,
         // 2)-(10, 7), becomes the clip, so the red fill lands only in columns 7..9, rows 2..6.
         return EmfBuilder(12, 8)
             .Select(kBlackBrush)
             .Record(EMR_BEGINPATH, {})
             .Record(EMR_MOVETOEX, {1, 1})
             .Record(EMR_LINETO, {5, 1})
             .Record(EMR_LINETO, {5, 4})
             .Record(EMR_LINETO, {1, 4})
             .Record(EMR_CLOSEFIGURE, {})
             .Record(EMR_ENDPATH, {})
             .Record(EMR_FILLPATH, {0, 0, 0, 0})
             .Record(EMR_BEGINPATH, {})
             .Record(EMR_MOVETOEX, {7, 2})
             .Record(EMR_LINETO, {10, 2})
             .Record(EMR_LINETO, {10, 7})
             .Record(EMR_LINETO, {7, 7})
             .Record(EMR_CLOSEFIGURE, {})
             .Record(EMR_ENDPATH, {})
             .Record(EMR_SELECTCLIPPATH, {5})
             .Brush(1, 0, kRed)
             .Select(1)
             .PatBlt(0, 0, 12, 8)
             .Finish();
       },
       {"............",  //
        ".####.......",  //
        ".####..rrr..",  //
        ".####..rrr..",  //
        ".......rrr..",  //
        ".......rrr..",  //
        ".......rrr..",  //
        "............"}},
      {"pattern brush from a bitmap tiles from the origin",
       [] {
         const auto dib = test::Dib24(2, 2, {kRed, kWhite, kWhite, kRed});
         Bytes b;
         // Object slot 1, usage 0, then the DIB header at offset 32 (8-byte record header plus 24
         // bytes of fields), 40 bytes long, and bits at 72.
         b.u32(1).u32(0).u32(32).u32(40).u32(72).u32(static_cast<std::uint32_t>(dib.size() - 40));
         b.append(dib);
         return EmfBuilder(12, 8)
             .Record(EMR_CREATEDIBPATTERNBRUSHPT, b)
             .Select(1)
             .PatBlt(0, 0, 6, 3)
             .Finish();
       },
       {"r.r.r.......",  //
        ".r.r.r......",  //
        "r.r.r.......",  //
        "............",  //
        "............",  //
        "............",  //
        "............",  //
        "............"}},
      {"single pixels",
       [] {
         // x, y, then the colour.
         return EmfBuilder(12, 8)
             .Record(EMR_SETPIXELV, {3, 2, static_cast<std::int32_t>(kGreen)})
             .Record(EMR_SETPIXELV, {11, 7, static_cast<std::int32_t>(kRed)})
             .Finish();
       },
       {"............",  //
        "............",  //
        "...g........",  //
        "............",  //
        "............",  //
        "............",  //
        "............",  //
        "...........r"}},
  };
  // SCOPED_TRACE names the case, so a failure shows which grid differed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Draw(c.file()), c.expected);
  }
}

// Windows metafile records in the same families. Each file first fills its
// whole box with white, so that the drawing's extent is the box.
TEST(MetafilePixels, WindowsRecordFamilies) {
  // The PATBLT parameters run in reverse: raster code as two words, height 8, width 12, y 0, x 0.
  auto start = [] {
    WmfBuilder w(12, 8);
    w.Record(0x061D, {0x0062, 0x00FF, 8, 12, 0, 0});  // PATBLT whiteness over the box
    return w;
  };
  const Case cases[] = {
      {"objects take the lowest free slot; rectangle with pen and brush",
       [&] {
         // The pen takes slot 0 and the blue brush slot 1; deleting slot 1 frees it, so the red
         // brush reuses it, and the selects by 0 and 1 pick black pen and red brush.
         return start()
             .Record(0x02FA, {0, 1, 0, 0, 0})         // pen 0: black
             .Record(0x02FC, {0, 0x0000, 0x00FF, 0})  // brush 1: blue
             .Record(0x01F0, {1})                     // delete 1
             .Record(0x02FC, {0, 0x00FF, 0x0000, 0})  // brush 1 again: red
             .Record(0x012D, {0})
             .Record(0x012D, {1})
             .Record(0x041B, {6, 9, 1, 2})  // bottom, right, top, left
             .Finish();
       },
       {"............",  //
        "..#######...",  //
        "..#rrrrr#...",  //
        "..#rrrrr#...",  //
        "..#rrrrr#...",  //
        "..#######...",  //
        "............",  //
        "............"}},
      {"a window twice the box maps onto it; polygon and line",
       [&] {
         // A 24 by 16 window on the 12 by 8 box halves every coordinate: the polygon (2, 2)-(10,
         // 8) fills columns 1..4 and rows 1..3, and the line (14, 12) to (22, 12) lands on row 6,
         // columns 7..10.
         return start()
             .Record(0x020C, {16, 24})                // window extent: y, x
             .Record(0x02FA, {5, 0, 0, 0, 0})         // null pen
             .Record(0x02FC, {0, 0x0000, 0x0000, 0})  // black brush
             .Record(0x012D, {0})
             .Record(0x012D, {1})
             .Record(0x0324, {4, 2, 2, 10, 2, 10, 8, 2, 8})  // polygon: 4 points
             .Record(0x02FA, {0, 0, 0, 0x00FF, 0})           // red pen (slot 2)
             .Record(0x012D, {2})
             .Record(0x0214, {12, 14})  // move to (14, 12)
             .Record(0x0213, {12, 22})  // line to (22, 12)
             .Finish();
       },
       {"............",  //
        ".####.......",  //
        ".####.......",  //
        ".####.......",  //
        "............",  //
        "............",  //
        ".......rrrr.",  //
        "............"}},
      {"clip rectangle and a stretched device-independent bitmap",
       [&] {
         Bytes b;
         // The raster code as its low then high word, then usage 0.
         b.u16(0x0020).u16(0x00CC).u16(0);  // SRCCOPY, colours from the table
         // The 2 by 2 source stretched to 4 by 4 at (1, 1), so each source pixel becomes a 2 by 2
         // block.
         b.i16s({2, 2, 0, 0, 4, 4, 1, 1});  // source h, w, y, x; dest h, w, y, x
         b.append(test::Dib24(2, 2, {kRed, kGreen, kBlue, kBlack}));
         // The clip covers columns 2..3 and rows 0..3, which cuts the stretched image to columns
         // 2..3 and rows 1..3.
         return start()
             .Record(0x0416, {4, 4, 0, 2})  // clip: bottom 4, right 4, top 0, left 2
             .Record(0x0F43, b)
             .Finish();
       },
       {"............",  //
        "..rg........",  //
        "..rg........",  //
        "..b#........",  //
        "............",  //
        "............",  //
        "............",  //
        "............"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Draw(c.file()), c.expected);
  }
}

}  // namespace
}  // namespace pinchpic

namespace pinchpic {
namespace {

// Wide pictures are drawn in tiles (cairo surfaces stop at 32767 pixels a
// side); shapes crossing tile edges join seamlessly.
TEST(MetafilePixels, WidePicturesAreDrawnInTiles) {
  // 40000 pixels wide, past the 32767 side limit; record 27 moves to (8000, 1), record 54 draws to
  // (8400, 1), and the stock black brush fills a block near the right edge.
  const auto file = test::EmfBuilder(40000, 3)
                        .Pen(1, 0, 0, 0)
                        .Select(1)
                        .Record(27, {8000, 1})
                        .Record(54, {8400, 1})
                        .Select(0x80000004)
                        .PatBlt(39990, 0, 5, 3)
                        .Finish();
  MetafileRenderOptions options;
  options.antialias = false;
  auto picture = RenderMetafile(file, options);
  ASSERT_EQ(picture->Width(), 40000);
  // Black pixels are counted by region: the line should give 400 (columns 8000..8399), the 5 by 3
  // block 15, and nothing anywhere else.
  int line = 0, block = 0, other = 0;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 40000; ++x) {
      const bool black = picture->GetPixel(x, y) == 0;
      if (y == 1 && x >= 8000 && x < 8400)
        line += black;
      else if (x >= 39990 && x < 39995)
        block += black;
      else
        other += black;
    }
  EXPECT_EQ(line, 400);
  EXPECT_EQ(block, 15);
  EXPECT_EQ(other, 0);
}

}  // namespace
}  // namespace pinchpic

namespace pinchpic {
namespace {

// An ALPHABLEND (114) or TRANSPARENTBLT (116) record of a DIB drawn 1:1.
test::Bytes BlendRecord(int x, int y, std::uint32_t blend, const std::vector<std::uint8_t>& dib) {
  // Width and height from the low 16 bits at offsets 4 and 8 of the DIB header.
  const std::int32_t w = dib[4] | dib[5] << 8, h = dib[8] | dib[9] << 8;
  test::Bytes b;
  // Empty bounds, the destination rectangle, the blend or transparent-colour value, a zero source
  // origin and an identity transform.
  b.i32s({0, 0, 0, 0, x, y, w, h}).u32(blend).i32s({0, 0});
  for (float f : {1.f, 0.f, 0.f, 1.f, 0.f, 0.f}) b.f32(f);
  // Zero background and usage, then the DIB header at 108 (the 8-byte record header plus 100 bytes
  // of fields) taken as 40 bytes long, and bits at 148; the DIBs below have no colour table.
  b.u32(0).u32(0).u32(108).u32(40).u32(148).u32(static_cast<std::uint32_t>(dib.size() - 40));
  // The source width and height, the same as the drawn size, so the copy is 1:1.
  b.i32s({w, h}).append(dib);
  return b;
}

TEST(MetafilePixels, AlphaBlendAndTransparentCopies) {
  // 32-bit bitmap, bottom-up: premultiplied (blue, green, red, alpha) per pixel.
  test::Bytes dib32;
  // A 3 by 1 DIB, 32 bits per pixel, 12 bytes of bits, no resolution or colour table.
  dib32.u32(40).i32(3).i32(1).u16(1).u16(32).u32(0).u32(12).i32(0).i32(0).u32(0).u32(0);
  // Fully transparent, opaque red, then red 64 with alpha 128.
  for (std::uint8_t v : {0, 0, 0, 0, /**/ 0, 0, 255, 255, /**/ 0, 0, 64, 128}) dib32.u8(v);
  const auto file = test::EmfBuilder(12, 8)
                        .Record(114, BlendRecord(1, 1, 0x01FF0000, dib32.vec()))  // per pixel
                        .Record(114, BlendRecord(1, 3, 0x00800000,                // constant half
                                                 test::Dib24(1, 1, {0})))
                        .Record(116, BlendRecord(1, 5, 0xFFFFFF,  // white is transparent
                                                 test::Dib24(2, 1, {0x0000FF, 0xFFFFFF})))
                        .Finish();
  MetafileRenderOptions options;
  options.antialias = false;
  auto p = RenderMetafile(file, options);
  EXPECT_EQ(p->GetPixel(1, 1), 0xFFFFFFu);                 // alpha 0: nothing drawn
  EXPECT_EQ(p->GetPixel(2, 1), 0x0000FFu);                 // opaque red
  EXPECT_NEAR(GetRValue(p->GetPixel(3, 1)), 64 + 127, 1);  // half-covered: 64 + 255 * (1 - 128/255)
  EXPECT_NEAR(GetGValue(p->GetPixel(3, 1)), 127, 1);
  EXPECT_NEAR(GetRValue(p->GetPixel(1, 3)), 127, 1);  // black at half opacity
  // The red pixel is copied; the white one matches the transparent colour and leaves the white
  // background.
  EXPECT_EQ(p->GetPixel(1, 5), 0x0000FFu);
  EXPECT_EQ(p->GetPixel(2, 5), 0xFFFFFFu);
}

}  // namespace
}  // namespace pinchpic

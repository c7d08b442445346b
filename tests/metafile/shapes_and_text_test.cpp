// Curved shapes and text, where exact pixels depend on the rasteriser and the
// fonts: the tests check where ink lands, direction and alignment.
#include <gtest/gtest.h>

#include "metafile/metafile_player.h"
#include "metafile/text_drawing.h"
#include "metafile_fixtures.h"

namespace pinchpic {
namespace {

using test::Bytes;
using test::EmfBuilder;

constexpr std::uint32_t kBlackBrush = 0x80000004, kNullPen = 0x80000008;

test::Rgb Render(const std::vector<std::uint8_t>& file, bool antialias = false) {
  MetafileRenderOptions options;
  options.antialias = antialias;
  auto picture = RenderMetafile(file, options);
  return test::ToRgb(*picture);
}

bool Dark(std::uint32_t c) {
  return ((c & 0xFF) + (c >> 8 & 0xFF) + (c >> 16 & 0xFF)) < 3 * 128;
}

// Box of the dark pixels: left, top, right, bottom (inclusive); -1s when none.
std::array<int, 4> InkBox(const test::Rgb& p) {
  std::array<int, 4> box{-1, -1, -1, -1};
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      if (Dark(p.at(x, y))) {
        if (box[0] < 0 || x < box[0]) box[0] = x;
        if (box[1] < 0) box[1] = y;
        box[2] = std::max(box[2], x);
        box[3] = y;
      }
  return box;
}

TEST(MetafileShapes, PieAndChordFollowTheArcDirection) {
  // A 24 x 24 circle; the arc runs from the east point to the north point.
  auto pie = [](bool clockwise, std::uint32_t type) {
    EmfBuilder b(24, 24);
    b.Select(kBlackBrush).Select(kNullPen);
    if (clockwise) b.Record(57, {2});
    return b.Record(type, {0, 0, 24, 24, 24, 12, 12, 0}).Finish();
  };
  // Counter-clockwise from east to north: the top-right quarter.
  auto p = Render(pie(false, 47));
  EXPECT_TRUE(Dark(p.at(17, 6)));
  EXPECT_FALSE(Dark(p.at(6, 6)));
  EXPECT_FALSE(Dark(p.at(6, 17)));
  EXPECT_FALSE(Dark(p.at(17, 17)));
  // Clockwise: the other three quarters.
  p = Render(pie(true, 47));
  EXPECT_FALSE(Dark(p.at(17, 6)));
  EXPECT_TRUE(Dark(p.at(6, 6)));
  EXPECT_TRUE(Dark(p.at(6, 17)));
  EXPECT_TRUE(Dark(p.at(17, 17)));
  // A chord over the same arc cuts the quarter along its diagonal.
  p = Render(pie(false, 46));
  EXPECT_TRUE(Dark(p.at(19, 4)));
  EXPECT_FALSE(Dark(p.at(14, 9)));
}

TEST(MetafileShapes, EllipseAndRoundRectStayInsideTheirBox) {
  for (std::uint32_t type : {42u, 44u}) {
    SCOPED_TRACE(type);
    EmfBuilder b(24, 24);
    b.Select(kBlackBrush).Select(kNullPen);
    if (type == 42)
      b.Record(42, {2, 4, 22, 20});
    else
      b.Record(44, {2, 4, 22, 20, 8, 8});
    const auto p = Render(b.Finish());
    // Right and bottom edges are left out; the corners are cut.
    const auto box = InkBox(p);
    EXPECT_GE(box[0], 2);
    EXPECT_GE(box[1], 4);
    EXPECT_EQ(box[2], 20);
    EXPECT_EQ(box[3], 18);
    EXPECT_GE(box[2] - box[0], 16);
    EXPECT_FALSE(Dark(p.at(box[0], box[1])));
    EXPECT_FALSE(Dark(p.at(box[2], box[3])));
    EXPECT_TRUE(Dark(p.at(12, 12)));
    // The ellipse touches its box only at four points: mirror symmetry about
    // its own centre, both ways.
    if (type != 42) continue;
    for (int y = box[1]; y <= box[3]; ++y)
      for (int x = box[0]; x <= box[2]; ++x) {
        EXPECT_EQ(Dark(p.at(x, y)), Dark(p.at(box[0] + box[2] - x, y))) << x << "," << y;
        EXPECT_EQ(Dark(p.at(x, y)), Dark(p.at(x, box[1] + box[3] - y))) << x << "," << y;
      }
  }
}

TEST(MetafileShapes, BezierAndArcToContinueTheCurrentPosition) {
  EmfBuilder b(24, 24);
  b.Pen(1, 0, 0, 0).Select(1);
  b.Record(27, {2, 20});  // move to (2, 20)
  Bytes bezier;
  bezier.i32s({0, 0, 0, 0}).u32(3).i32s({2, 2, 22, 2, 22, 20});
  b.Record(5, bezier);  // poly-Bezier-to: ends at (22, 20)
  const auto p = Render(b.Finish());
  const auto box = InkBox(p);
  // The curve starts at the current position and bulges up to about y = 6.
  EXPECT_EQ(box[0], 2);
  EXPECT_GE(box[1], 5);
  EXPECT_LE(box[1], 8);
  EXPECT_TRUE(Dark(p.at(2, 19)) || Dark(p.at(2, 20)));
}

// An ExtTextOutW record of text at (x, y), with optional advances.
Bytes TextRecord(int x, int y, const std::u16string& text, std::uint32_t options = 0,
                 const std::vector<int>& dx = {}) {
  const std::uint32_t chars = static_cast<std::uint32_t>(text.size());
  const std::uint32_t offString = 76;
  const std::uint32_t offDx = dx.empty() ? 0 : offString + (chars * 2 + 3) / 4 * 4;
  Bytes b;
  b.i32s({0, 0, 0, 0}).u32(1).f32(1).f32(1).i32s({x, y}).u32(chars).u32(offString).u32(options);
  b.i32s({0, 0, 0, 0}).u32(offDx);
  for (char16_t c : text) b.u16(c);
  b.pad4();
  for (int d : dx) b.i32(d);
  return b;
}

// A font record: height (negative: character height), escapement, face.
Bytes FontRecord(std::uint32_t index, int height, int escapement, const std::u16string& face) {
  Bytes b;
  b.u32(index).i32s({height, 0, escapement, 0, 400}).u8(0).u8(0).u8(0).u8(0).u32(0);
  for (int i = 0; i < 32; ++i) b.u16(i < static_cast<int>(face.size()) ? face[i] : 0);
  return b;
}

std::vector<std::uint8_t> TextFile(int align, const Bytes& text, int escapement = 0,
                                   const std::u16string& face = u"Arial", int bkMode = 1) {
  return EmfBuilder(96, 48)
      .Record(82, FontRecord(1, -20, escapement, face))
      .Select(1)
      .Record(18, {bkMode})
      .Record(25, {0x0000FF})  // red background
      .Record(22, {align})
      .Record(84, text)
      .Finish();
}

TEST(MetafileText, AlignmentPlacesTheTextAroundItsReference) {
  const auto left = InkBox(Render(TextFile(0, TextRecord(48, 10, u"HH")), true));
  const auto right = InkBox(Render(TextFile(2, TextRecord(48, 10, u"HH")), true));
  const auto centre = InkBox(Render(TextFile(6, TextRecord(48, 10, u"HH")), true));
  const auto baseline = InkBox(Render(TextFile(24, TextRecord(48, 30, u"HH")), true));
  ASSERT_GE(left[0], 0);
  EXPECT_GE(left[0], 48);  // left aligned: ink right of the reference
  EXPECT_LT(left[0], 52);
  EXPECT_GE(left[1], 10);  // top aligned: ink below it
  EXPECT_LT(left[1], 16);
  EXPECT_LE(right[2], 48);  // right aligned: ink left of it
  EXPECT_GT(right[2], 44);
  EXPECT_LT(centre[0], 48);  // centred: ink on both sides
  EXPECT_GT(centre[2], 48);
  EXPECT_LE(baseline[3], 30);  // baseline: capital letters end on it
  EXPECT_GT(baseline[3], 26);
  // A 20-pixel character height: capitals about 14 pixels tall.
  EXPECT_NEAR(left[3] - left[1] + 1, 14, 2);
}

TEST(MetafileText, AdvancesEscapementAndBackground) {
  const auto tight = InkBox(Render(TextFile(0, TextRecord(4, 4, u"II", 0, {4, 4})), true));
  const auto wide = InkBox(Render(TextFile(0, TextRecord(4, 4, u"II", 0, {40, 40})), true));
  EXPECT_NEAR((wide[2] - wide[0]) - (tight[2] - tight[0]), 36, 1);

  // Rotated by 90 degrees counter-clockwise: the text runs upwards.
  const auto up = InkBox(Render(TextFile(0, TextRecord(10, 44, u"HHHH"), 900), true));
  EXPECT_GT(up[3] - up[1], 2 * (up[2] - up[0]));
  EXPECT_LE(up[3], 44);

  // An opaque background fills the text cell with the background colour.
  const auto opaque = Render(TextFile(0, TextRecord(4, 4, u"I"), 0, u"Arial", 2), true);
  EXPECT_EQ(opaque.at(5, 6), 0x0000FFu);
  const auto clear = Render(TextFile(0, TextRecord(4, 4, u"I"), 0, u"Arial", 1), true);
  EXPECT_EQ(clear.at(5, 6), 0xFFFFFFu);
}

TEST(MetafileText, WindowsFacesDrawAsTheirMetricTwins) {
  for (auto [windows, twin] : {std::pair{u"Arial", u"Liberation Sans"},
                               {u"Times New Roman", u"Liberation Serif"},
                               {u"Courier New", u"Liberation Mono"}}) {
    const auto a = Render(TextFile(0, TextRecord(2, 2, u"Hamburgefonstiv"), 0, windows), true);
    const auto b = Render(TextFile(0, TextRecord(2, 2, u"Hamburgefonstiv"), 0, twin), true);
    EXPECT_EQ(a.pixels, b.pixels);
  }
  EXPECT_EQ(metafile::MapFaceName("ARIAL"), "Liberation Sans");
  EXPECT_EQ(metafile::MapFaceName("Frutiger"), "Frutiger");  // left to fontconfig
}

TEST(MetafileText, EightBitTextIsDecodedByCharacterSet) {
  metafile::FontObject plain;
  EXPECT_EQ(metafile::DecodeAnsiText("\x80\xE9", plain), U"\u20AC\u00E9");
  metafile::FontObject symbol;
  symbol.face = "Symbol";
  symbol.charset = 2;
  // Symbol fonts keep their own codes (drawing maps them when the face lacks them).
  EXPECT_EQ(metafile::DecodeAnsiText("aD", symbol), U"aD");
  const std::u16string wide{0xF061, 0xD83D, 0xDE00, 0xD800};  // a lone surrogate at the end
  EXPECT_EQ(metafile::DecodeWideText(wide, symbol), U"a\U0001F600\uFFFD");
}

}  // namespace
}  // namespace pinchpic

// Damaged and hostile metafiles: each ends with a clear error, or with what
// could be drawn plus a warning or an incomplete mark, never a crash or a hang.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "metafile/metafile_player.h"
#include "metafile_fixtures.h"
#include "platform/exceptions.h"
#include "platform/warnings.h"

namespace pinchpic {
namespace {

using test::Bytes;
using test::EmfBuilder;
using test::WmfBuilder;

// A stock object id that the fixtures select to paint the band black.
constexpr std::uint32_t kBlackBrush = 0x80000004;

struct Outcome {
  std::string error;  // the exception's text, if any
  std::vector<std::string> warnings;
  std::string incomplete;
  // The count of pure black pixels in the rendered picture.
  int blackPixels = 0;
};

// Renders with antialiasing off so the band's pixels are exactly black and can be counted. Only
// EInvalidGraphic is caught; any other exception escapes and fails the test. The warnings and the
// incomplete reason are read after the try block, so they are collected even when rendering threw.
Outcome Play(const std::vector<std::uint8_t>& bytes) {
  Outcome out;
  WarningCollector collector;
  TBitmap owner;  // receives the incomplete mark
  try {
    MetafileRenderOptions options;
    options.antialias = false;
    auto picture = RenderMetafile(bytes, options, &owner);
    const auto rgb = test::ToRgb(*picture);
    for (auto p : rgb.pixels) out.blackPixels += p == 0;
  } catch (const EInvalidGraphic& e) {
    out.error = e.Message();
  }
  out.warnings = collector.Warnings();
  out.incomplete = owner.IncompleteReason();
  return out;
}

// Joins the lines with newlines, so one substring search covers every warning.
std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

// A 12 x 8 drawing: something damaged, then a black band that must still show.
std::vector<std::uint8_t> EmfWith(const std::function<void(EmfBuilder&)>& damage) {
  // The band is painted after the damage, so its 24 black pixels (12 by 2) show that playback got
  // past the damaged record.
  EmfBuilder b(12, 8);
  b.Select(kBlackBrush);
  damage(b);
  b.PatBlt(0, 0, 12, 2);
  return b.Finish();
}

void PutU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  // Writes v little-endian; at() throws if the four bytes run past the end of the buffer.
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

struct Case {
  const char* what;
  std::vector<std::uint8_t> bytes;
  const char* error;       // expected exception text (substring), or null
  const char* warning;     // expected warning (substring), or null
  const char* incomplete;  // expected incomplete reason, or null
  bool bandDrawn;          // the black band after the damage shows
};

// When an error is expected, only its text is checked and the case returns early. Otherwise there
// must be no error; the warnings must contain the expected text, or be empty when none is given;
// the incomplete reason must match exactly; and when the band is expected, it must be exactly 24
// black pixels.
void Check(const Case& c) {
  SCOPED_TRACE(c.what);
  const Outcome out = Play(c.bytes);
  if (c.error) {
    EXPECT_NE(out.error.find(c.error), std::string::npos) << out.error;
    return;
  }
  EXPECT_EQ(out.error, "");
  if (c.warning) {
    EXPECT_NE(Joined(out.warnings).find(c.warning), std::string::npos) << Joined(out.warnings);
  } else {
    EXPECT_EQ(Joined(out.warnings), "");
  }
  EXPECT_EQ(out.incomplete, c.incomplete ? c.incomplete : "");
  if (c.bandDrawn) {
    EXPECT_EQ(out.blackPixels, 24);
  }
}

TEST(DamagedMetafiles, Enhanced) {
  const auto good = EmfWith([](EmfBuilder&) {});
  auto cut = good;
  cut.resize(cut.size() - 30);  // inside the band's record
  auto zeroSize = good;
  // Offset 108 + 4 is the size field of the record that starts at 108, the 4 skipping its type
  // field.
  PutU32(zeroSize, 108 + 4, 0);
  auto oddSize = good;
  // 14 is not a multiple of 4.
  PutU32(oddSize, 108 + 4, 14);
  auto hugeFrame = good;
  // In the EMF header, offsets 32 and 36 are the right and bottom edges of the frame rectangle.
  PutU32(hugeFrame, 32, 0x7FFFFFF0), PutU32(hugeFrame, 36, 0x7FFFFFF0);
  auto noSignature = good;
  // Offset 40 is the EMF header's signature; changing one byte breaks it.
  noSignature[40] = 'X';
  auto noFrame = good;  // empty frame: the bounds give the size
  // A frame whose right and bottom are 0 is empty, so the size has to come from the bounds.
  PutU32(noFrame, 32, 0), PutU32(noFrame, 36, 0);
  auto badDevice = good;
  PutU32(badDevice, 80, 0);

  Bytes manyPoints;  // a polygon claiming 2^30 points
  // Bounds, then a count of 2^30 points followed by only two points.
  manyPoints.i32s({0, 0, 0, 0}).u32(0x40000000).i32s({1, 1, 5, 5});
  Bytes badCounts;  // figure counts that do not add up to the total
  // Bounds, 2 polygons and 3 points in total, but the counts 2 and 2 add up to 4.
  badCounts.i32s({0, 0, 0, 0}).u32(2).u32(3).u32(2).u32(2).i16s({0, 0, 1, 1, 2, 2});
  Bytes longText;  // 2^31 characters in a record of a few bytes
  // The text block claims 0x7FFFFFFF characters, while the record carries only the one character
  // 'A'.
  longText.i32s({0, 0, 0, 0}).u32(1).f32(1).f32(1).i32s({0, 0}).u32(0x7FFFFFFF).u32(76).u32(0);
  longText.i32s({0, 0, 0, 0}).u32(0).u16('A').u16(0);
  Bytes manyRects;  // a clip region claiming 2^28 rectangles
  manyRects.u32(48).u32(5).u32(32).u32(1).u32(0x10000000).u32(0).i32s({0, 0, 0, 0});
  manyRects.i32s({0, 0, 4, 4});
  Bytes bitsOutside;  // a bitmap whose bits lie beyond its record
  const auto dib = test::Dib24(1, 1, {0});
  // The bits offset 0x7FFFFFF0 points far past the end of the record.
  bitsOutside.i32s({0, 0, 0, 0, 0, 0, 0, 0, 1, 1}).u32(80).u32(40).u32(0x7FFFFFF0).u32(4);
  bitsOutside.u32(0).u32(0x00CC0020).i32s({1, 1}).append(dib);
  Bytes hugeBitmap;  // a 2^20 x 2^20 bitmap in a few bytes
  auto bigDib = dib;
  // Offsets 4 and 8 of the bitmap header hold the width and height, here 2^20 each, which is 2^40
  // pixels.
  PutU32(bigDib, 4, 1u << 20), PutU32(bigDib, 8, 1u << 20);
  hugeBitmap.i32s({0, 0, 0, 0, 0, 0, 0, 0, 1, 1}).u32(80).u32(40).u32(120).u32(4);
  hugeBitmap.u32(0).u32(0x00CC0020).i32s({1, 1}).append(bigDib);
  Bytes emfPlus;  // an EMF+ comment with rubbish inside; the EMF drawing is the fallback
  emfPlus.u32(16).u32(0x2B464D45).u32(0xDEADBEEF).u32(0xFFFFFFFF).u32(0x12345678);

  // Cases cut or sized wrongly stop at the damaged record and leave an incomplete mark without the
  // band. A missing end record is also marked incomplete, but the band before the end is still
  // drawn.
  const Case cases[] = {
      {"cut inside a record", cut, nullptr, nullptr, "the file ends early", false},
      {"record of size 0", zeroSize, nullptr, nullptr, "a record has an impossible size", false},
      {"record size not a multiple of 4", oddSize, nullptr, nullptr,
       "a record has an impossible size", false},
      {"no end record", EmfBuilder(12, 8).Select(kBlackBrush).PatBlt(0, 0, 12, 2).Finish(false),
       nullptr, nullptr, "the file ends early", true},
      {"frame beyond the pixel limit", hugeFrame, "beyond the size limit", nullptr, nullptr, false},
      {"no signature", noSignature, "signature is missing", nullptr, nullptr, false},
      {"header cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + 60),
       "the header is cut short", nullptr, nullptr, false},
      {"reference device of zero pixels", badDevice, "reference device size is not valid", nullptr,
       nullptr, false},
      {"empty frame: the bounds give the size", noFrame, nullptr, nullptr, nullptr, true},
      {"polygon claiming 2^30 points", EmfWith([&](EmfBuilder& b) { b.Record(3, manyPoints); }),
       nullptr, "more points than the record holds", nullptr, true},
      {"figure counts that do not add up", EmfWith([&](EmfBuilder& b) { b.Record(91, badCounts); }),
       nullptr, "do not add up", nullptr, true},
      {"object index beyond the table", EmfWith([](EmfBuilder& b) { b.Pen(0x7FFFFFFF, 0, 1, 0); }),
       nullptr, "object index is out of range", nullptr, true},
      {"object index 0, the metafile's own", EmfWith([](EmfBuilder& b) { b.Brush(0, 0, 0xFF); }),
       nullptr, "object index is out of range", nullptr, true},
      {"selecting a deleted object keeps the one selected",
       EmfWith([](EmfBuilder& b) { b.Brush(1, 0, 0).Select(1).Record(40, {1}).Select(1); }),
       nullptr, "the object does not exist", nullptr, true},
      {"stock object that does not exist", EmfWith([](EmfBuilder& b) { b.Select(0x80000063); }),
       nullptr, "no such stock object", nullptr, true},
      {"text longer than its record", EmfWith([&](EmfBuilder& b) { b.Record(84, longText); }),
       nullptr, "the text lies outside its record", nullptr, true},
      {"clip region claiming 2^28 rectangles",
       EmfWith([&](EmfBuilder& b) { b.Record(75, manyRects); }), nullptr,
       "more rectangles than its data", nullptr, true},
      {"bitmap bits beyond the record", EmfWith([&](EmfBuilder& b) { b.Record(81, bitsOutside); }),
       nullptr, "a bitmap lies outside its record", nullptr, true},
      {"bitmap of 2^40 pixels", EmfWith([&](EmfBuilder& b) { b.Record(81, hugeBitmap); }), nullptr,
       "the bitmap is not valid", nullptr, true},
      {"record shorter than its fields", EmfWith([](EmfBuilder& b) { b.Record(43, {1}); }), nullptr,
       "shorter than its fields", nullptr, true},
      {"thousands of saved states and a restore far beyond them", EmfWith([](EmfBuilder& b) {
         // 5000 saved states, then restores to INT_MIN, to INT_MAX and to 4999 states back. None
         // of these may crash, warn or stop the drawing.
         for (int i = 0; i < 5000; ++i) b.Record(33, {});
         b.Record(34, {INT_MIN}).Record(34, {INT_MAX}).Record(34, {-4999});
       }),
       nullptr, nullptr, nullptr, true},
      {"world transform of infinities and zeros", EmfWith([](EmfBuilder& b) {
         Bytes x;
         // A transform of huge and zero factors, then a second one of plain identity, so the band
         // after it is drawn unscaled.
         for (float f : {1e38f, 0.f, 0.f, 0.f, 1e38f, -1e38f}) x.f32(f);
         b.Record(35, x);
         Bytes y;
         for (float f : {1.f, 0.f, 0.f, 1.f, 0.f, 0.f}) y.f32(f);
         b.Record(35, y);
       }),
       nullptr, nullptr, nullptr, true},
      {"shapes far outside the picture", EmfWith([](EmfBuilder& b) {
         // Coordinates at the limits of int, which playback must take in without warnings or an
         // incomplete mark.
         b.Record(42, {INT_MIN, INT_MIN, INT_MAX, INT_MAX})
             .Record(43, {-2000000000, 0, 2000000000, 1})
             .Record(17, {8})
             .Record(9, {1, 1})
             .Record(11, {INT_MAX, INT_MAX})
             .Record(42, {0, 0, 1, 1})
             .Record(17, {1});
       }),
       nullptr, nullptr, nullptr, false},
      {"text given as glyph numbers is left out", EmfWith([](EmfBuilder& b) {
         Bytes glyphs;
         // Options 0x10 marks the characters as glyph numbers, which the player leaves out with a
         // warning.
         glyphs.i32s({0, 0, 0, 0}).u32(1).f32(1).f32(1).i32s({0, 0}).u32(1).u32(76).u32(0x10);
         glyphs.i32s({0, 0, 0, 0}).u32(0).u16(36).u16(0);
         b.Record(84, glyphs);
       }),
       nullptr, "stored as glyph numbers", nullptr, true},
      {"records this program does not draw are skipped", EmfWith([](EmfBuilder& b) {
         // Record 200 comes first, yet the warning lists the types as 53, 200, in ascending order.
         b.Record(200, {1, 2}).Record(53, {0, 0, 0, 0});
       }),
       nullptr, "Metafile records of type 53, 200 are not drawn", nullptr, true},
      {"EMF+ comment: the EMF drawing is shown",
       EmfWith([&](EmfBuilder& b) { b.Record(70, emfPlus); }), nullptr, nullptr, nullptr, true},
      {"a drawing of nothing known gives white and a warning",
       EmfBuilder(12, 8).Record(18, {1}).Record(201, {}).Finish(), nullptr,
       "holds nothing this program can draw", nullptr, false},
  };
  for (const Case& c : cases) Check(c);
}

// A 12 x 8 box filled white, something damaged, then a black band.
std::vector<std::uint8_t> WmfWith(const std::function<void(WmfBuilder&)>& damage) {
  WmfBuilder b(12, 8);
  // The box is filled white: the raster operation comes as its low and high words, then height 8,
  // width 12, y 0 and x 0.
  b.Record(0x061D, {0x0062, 0x00FF, 8, 12, 0, 0});
  // Then the black brush is selected from slot 0.
  b.Record(0x02FC, {0, 0, 0, 0});  // black brush, slot 0
  b.Record(0x012D, {0});
  damage(b);
  // The band: height 2 by width 12, 24 pixels.
  b.Record(0x061D, {0x0021, 0x00F0, 2, 12, 0, 0});
  return b.Finish();
}

TEST(DamagedMetafiles, Windows) {
  const auto good = WmfWith([](WmfBuilder&) {});
  // A 22-byte placeable header and an 18-byte standard header come before the first record, which
  // begins with its size in 16-bit words.
  const std::size_t first = 22 + 18;  // the first record
  auto tinyRecord = good;
  // A size of 2 words, below the 3-word minimum.
  PutU32(tinyRecord, first, 2);
  auto longRecord = good;
  PutU32(longRecord, first, 0x7FFFFFFF);
  auto noEnd = good;
  noEnd.resize(noEnd.size() - 6);
  auto zeroInch = good;
  // Bytes 14 and 15 of the placeable header hold the units per inch.
  zeroInch[14] = zeroInch[15] = 0;
  auto badHeader = good;
  // Byte 2 of the standard header is its size in words, changed here to 10.
  badHeader[22 + 2] = 10;
  Bytes regionScans;  // a region claiming 65535 scans
  regionScans.i16s({0, 6, 0, 0, 100, -1, 0, 0, 0, 10, 10, 1000, 0, 1});
  Bytes bigDib;  // a device-independent bitmap claiming 65535 x 65535 pixels
  auto dib = test::Dib24(1, 1, {0});
  PutU32(dib, 4, 65535), PutU32(dib, 8, 65535);
  bigDib.u16(0x0020).u16(0x00CC).u16(0).i16s({1, 1, 0, 0, 1, 1, 0, 0}).append(dib);

  const Case cases[] = {
      {"record of fewer than 3 words", tinyRecord, nullptr, nullptr,
       "a record has an impossible size", false},
      {"record longer than the file", longRecord, nullptr, nullptr, "the file ends early", false},
      {"no end record", noEnd, nullptr, nullptr, "the file ends early", true},
      {"zero units per inch", zeroInch, "the units per inch are zero", nullptr, nullptr, false},
      {"plain header of the wrong size", badHeader, "header is not valid", nullptr, nullptr, false},
      {"polygon claiming 32767 points", WmfWith([](WmfBuilder& b) {
         b.Record(0x0324, {32767, 1, 1});
       }),
       nullptr, "more points than the record holds", nullptr, true},
      {"65535 polygons in a short record", WmfWith([](WmfBuilder& b) {
         // A count of -1 reads as 65535 polygons in a record of only two more words.
         b.Record(0x0538, {-1, 3, 3});
       }),
       nullptr, "more polygons than the record holds", nullptr, true},
      {"region claiming 65535 scans",
       WmfWith([&](WmfBuilder& b) { b.Record(0x06FF, regionScans); }), nullptr,
       "longer than the record", nullptr, true},
      {"region filled with itself as the brush", WmfWith([&](WmfBuilder& b) {
         Bytes region;
         region.i16s({0, 6, 0, 0, 30, 1, 2, 0, 0, 4, 4, 2, 0, 4, 0, 4, 2});
         // The region lands in slot 1, since slot 0 holds the brush, and both parameters of the
         // fill name slot 1.
         b.Record(0x06FF, region).Record(0x0228, {1, 1});
       }),
       nullptr, "the object is not a brush", nullptr, true},
      {"selecting an object never made", WmfWith([](WmfBuilder& b) { b.Record(0x012D, {9}); }),
       nullptr, "the object does not exist", nullptr, true},
      {"bitmap claiming 65535 x 65535 pixels",
       WmfWith([&](WmfBuilder& b) { b.Record(0x0F43, bigDib); }), nullptr,
       "the bitmap is not valid", nullptr, true},
      {"text longer than its record", WmfWith([](WmfBuilder& b) {
         // The length claims 1000 bytes of text, while only one word follows.
         b.Record(0x0521, {1000, 0x4141});
       }),
       nullptr, "shorter than its fields", nullptr, true},
  };
  for (const Case& c : cases) Check(c);
}

// The object table is bounded whatever the file asks for: creations beyond
// it are refused one by one, and the drawing still completes.
TEST(DamagedMetafiles, ObjectTableIsBounded) {
  WmfBuilder b(12, 8);
  b.Record(0x061D, {0x0062, 0x00FF, 8, 12, 0, 0});
  // 65536 + 10 brush creations: the 10 beyond the table are each refused and counted in the
  // skipped-records warning.
  for (int i = 0; i < 65536 + 10; ++i) b.Record(0x02FC, {0, 0, 0, 0});
  // Slot 65535, the last filled, holds a black brush, so the band is still painted.
  b.Record(0x012D, {65535});
  b.Record(0x061D, {0x0021, 0x00F0, 2, 12, 0, 0});
  const Outcome out = Play(b.Finish());
  EXPECT_EQ(out.error, "");
  EXPECT_NE(Joined(out.warnings).find("10 damaged metafile records were skipped"),
            std::string::npos)
      << Joined(out.warnings);
  EXPECT_NE(Joined(out.warnings).find("the object table is full"), std::string::npos);
  // 24 black pixels show that the band after the refused creations was drawn.
  EXPECT_EQ(out.blackPixels, 24);
}

}  // namespace
}  // namespace pinchpic

/*
 * Tests TColorManager. Setup validates a TColorSetup and takes all or nothing. ConvertLine
 * converts one row from source planes into a target buffer under a pixel mask, choosing its
 * conversion at the first row after a change. The tests also cover the gamma map, the YCbCr lookup
 * tables, the grey and colour palette builders, and the pixel format for each depth. The row
 * tables run through a parameterized test. Configure turns a short Settings record into a full
 * setup, so each case states only what it varies.
 */
#include "color/color_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace pinchpic {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The parts of a setup the row tables vary; the rest keeps its defaults.
struct Settings {
  TSampleLayout source;
  std::uint8_t sourceBits;
  TSampleLayout target;
  std::uint8_t targetBits;
  // Flags default to 0, so most rows name only layouts and depths. Rows that need a target flag
  // such as tfApplyGamma spell out a 0 source flag first.
  std::uint8_t sourceFlags = 0;
  std::uint8_t targetFlags = 0;
};

// Copies the six Settings fields into a default TColorSetup, so samples, gamma, subsampling and
// weights keep their defaults. Setup may raise EColorConversionError.
void Configure(TColorManager& cm, const Settings& s) {
  TColorSetup setup;
  setup.source.layout = s.source;
  setup.source.bits = s.sourceBits;
  setup.source.flags = s.sourceFlags;
  setup.target.layout = s.target;
  setup.target.bits = s.targetBits;
  setup.target.flags = s.targetFlags;
  cm.Setup(setup);
}

struct ConversionCase {
  const char* name;
  Settings setup;
  // Several planes give one sample per plane, as in PlanarRgb, where red, green and blue arrive
  // separately.
  std::vector<Bytes> planes;  // one plane: interleaved
  std::uint32_t count;
  // One bit per pixel, high bit first. With 0xA0 and count 3, pixels 0 and 2 are converted and
  // pixel 1 is skipped without consuming source bytes.
  std::uint8_t mask;
  // Prefilled so that any byte the conversion leaves alone shows in the expected result.
  Bytes targetBefore;  // also fixes the target size
  Bytes expected;
};

// Little-endian 16-bit samples: 0x1234 becomes 0x34, 0x12. Be16 below writes the high byte first.
Bytes Le16(std::initializer_list<unsigned> values) {
  Bytes out;
  for (unsigned v : values) out.push_back(v & 0xFF), out.push_back(v >> 8);
  return out;
}
Bytes Be16(std::initializer_list<unsigned> values) {
  Bytes out;
  for (unsigned v : values) out.push_back(v >> 8), out.push_back(v & 0xFF);
  return out;
}

struct ErrorCase {
  const char* name;
  Settings setup;
  const char* message;
};

// Hand-checked conversions, one row each.
const ConversionCase kConversions[] = {
    {"RgbToBgrReverses", {slRGB, 8, slBGR, 8}, {{10, 20, 30}}, 1, 0xFF, Bytes(3), {30, 20, 10}},
    {"RgbToRgbKeeps", {slRGB, 8, slRGB, 8}, {{10, 20, 30}}, 1, 0xFF, Bytes(3), {10, 20, 30}},
    {"BgrToRgbReverses", {slBGR, 8, slRGB, 8}, {{10, 20, 30}}, 1, 0xFF, Bytes(3), {30, 20, 10}},
    {"RgbaToBgrSkipsAlpha",
     {slRGBA, 8, slBGR, 8},
     {{10, 20, 30, 40, 50, 60, 70, 80}},
     2,
     0xFF,
     Bytes(6),
     {30, 20, 10, 70, 60, 50}},
    {"RgbaToBgraCopiesAlpha",
     {slRGBA, 8, slBGRA, 8},
     {{10, 20, 30, 40}},
     1,
     0xFF,
     Bytes(4),
     {30, 20, 10, 40}},
    {"RgbToBgraLeavesAlphaByte",
     {slRGB, 8, slBGRA, 8},
     {{10, 20, 30}},
     1,
     0xFF,
     {0xEE, 0xEE, 0xEE, 0xEE},
     {30, 20, 10, 0xEE}},
    // Pixel 1 is skipped by the mask: its target stays, its source is not used.
    {"MaskSkipsTargetNotSource",
     {slRGB, 8, slBGR, 8},
     {{1, 2, 3, 4, 5, 6}},
     3,
     0xA0,
     Bytes(9, 0xEE),
     {3, 2, 1, 0xEE, 0xEE, 0xEE, 6, 5, 4}},
    {"PlanarRgb",
     {slRGB, 8, slBGR, 8},
     {{1, 4}, {2, 5}, {3, 6}},
     2,
     0xFF,
     Bytes(6),
     {3, 2, 1, 6, 5, 4}},
    {"GammaMapsColour",
     {slRGB, 8, slRGB, 8, 0, tfApplyGamma},
     {{128, 0, 255}},
     1,
     0xFF,
     Bytes(3),
     {186, 0, 255}},
    // 16-bit samples scale by floor(v * 255 / 65535) after the optional swap.
    {"Rgb16FloorScaling",
     {slRGB, 16, slRGB, 8},
     {Le16({65535, 257, 32768})},
     1,
     0xFF,
     Bytes(3),
     {255, 1, 127}},
    {"Rgb16Swapped",
     {slRGB, 16, slBGR, 8, sfSwapBytes},
     {Be16({65535, 257, 32768})},
     1,
     0xFF,
     Bytes(3),
     {127, 1, 255}},
    {"Rgba16AlphaNoGamma",
     {slRGBA, 16, slBGRA, 8, 0, tfApplyGamma},
     {Le16({0, 0, 0, 32768})},
     1,
     0xFF,
     Bytes(4),
     {0, 0, 0, 127}},
    {"RgbTo16BitTargetWidens",
     {slRGB, 8, slBGR, 16},
     {{1, 2, 3}},
     1,
     0xFF,
     Bytes(6),
     {3, 3, 2, 2, 1, 1}},
    {"Gray16Floor",
     {slGray, 16, slGray, 8},
     {Le16({65535, 257, 256})},
     3,
     0xFF,
     Bytes(3),
     {255, 1, 0}},
    {"Gray16Swap", {slGray, 16, slGray, 8, sfSwapBytes}, {{0x00, 0xFF}}, 1, 0xFF, Bytes(1), {0}},
    {"Gray16NoSwap", {slGray, 16, slGray, 8}, {{0x00, 0xFF}}, 1, 0xFF, Bytes(1), {254}},
    {"Gray16To16KeepsBits",
     {slGray, 16, slGray, 16, sfSwapBytes},
     {{0x12, 0x34}},
     1,
     0xFF,
     Bytes(2),
     {0x34, 0x12}},
    {"GrayAlphaSkipsAlpha",
     {slGrayAlpha, 8, slGray, 8},
     {{7, 200, 9, 201}},
     2,
     0xFF,
     Bytes(2),
     {7, 9}},
    {"GrayAlphaNoGamma",
     {slGrayAlpha, 8, slGray, 8, 0, tfApplyGamma},
     {{128, 0}},
     1,
     0xFF,
     Bytes(1),
     {128}},
    {"Gray4To8Widens", {slGray, 4, slGray, 8}, {{0x0F, 0x80}}, 4, 0xFF, Bytes(4), {0, 255, 136, 0}},
    // 1-bit index 1 becomes 15 in the high nibble; the other nibble keeps its bits.
    {"Index1To4KeepsOtherBits",
     {slIndexed, 1, slIndexed, 4},
     {{0xA0}},
     3,
     0xFF,
     {0x55, 0x55},
     {0xF0, 0xF5}},
    {"IndexSameBitsCopiesWholeBytes",
     {slIndexed, 4, slIndexed, 4},
     {{0x12, 0x34, 0x56}},
     3,
     0xFF,
     {0, 0, 0xEE},
     {0x12, 0x34, 0xEE}},
    {"Index4To1Narrows", {slIndexed, 4, slIndexed, 1}, {{0xF0, 0xF7}}, 4, 0xFF, {0x00}, {0xA0}},
    {"Index12To8",
     {slIndexed, 12, slIndexed, 8},
     {{0xFF, 0xF0, 0x01}},
     2,
     0xFF,
     Bytes(2),
     {255, 0}},
    {"IndexFrom16",
     {slIndexed, 16, slIndexed, 8, sfSwapBytes},
     {Be16({65535, 256, 257})},
     3,
     0xFF,
     Bytes(3),
     {255, 0, 1}},
    {"IndexFrom16To2Bits",
     {slIndexed, 16, slIndexed, 2},
     {Le16({65535, 0, 43690, 21845})},
     4,
     0xFF,
     Bytes(1),
     {0xC9}},
    {"IndexTo16",
     {slIndexed, 4, slIndexed, 16},
     {{0xF1}},
     2,
     0xFF,
     Bytes(4),
     {0xFF, 0xFF, 0x11, 0x11}},
    {"IndexCopy16",
     {slIndexed, 16, slIndexed, 16, sfSwapBytes},
     {{0x01, 0x02}},
     1,
     0xFF,
     Bytes(2),
     {0x02, 0x01}},
    {"CmykWhite", {slCMYK, 8, slBGR, 8}, {{0, 0, 0, 0}}, 1, 0xFF, Bytes(3), {255, 255, 255}},
    {"CmykFullInkBlack", {slCMYK, 8, slBGR, 8}, {{255, 255, 255, 0}}, 1, 0xFF, Bytes(3), {0, 0, 0}},
    {"CmykKeyBlack", {slCMYK, 8, slBGR, 8}, {{0, 0, 0, 255}}, 1, 0xFF, Bytes(3), {0, 0, 0}},
    {"CmykCyanToBgr", {slCMYK, 8, slBGR, 8}, {{255, 0, 0, 0}}, 1, 0xFF, Bytes(3), {255, 255, 0}},
    {"CmykCyanToRgb", {slCMYK, 8, slRGB, 8}, {{255, 0, 0, 0}}, 1, 0xFF, Bytes(3), {0, 255, 255}},
    // 255 - (100 - 100 * 50 div 255 + 50) = 255 - (100 - 19 + 50) = 124
    {"CmykMixed", {slCMYK, 8, slRGB, 8}, {{100, 0, 255, 50}}, 1, 0xFF, Bytes(3), {124, 205, 0}},
    {"CmykPlanar",
     {slCMYK, 8, slRGB, 8},
     {{100}, {0}, {255}, {50}},
     1,
     0xFF,
     Bytes(3),
     {124, 205, 0}},
    {"Cmyk16", {slCMYK, 16, slRGB, 8}, {Le16({65535, 0, 0, 0})}, 1, 0xFF, Bytes(3), {0, 255, 255}},
    {"Cmyk16Swapped",
     {slCMYK, 16, slRGB, 8, sfSwapBytes},
     {Be16({65535, 0, 32768, 0})},
     1,
     0xFF,
     Bytes(3),
     {0, 255, 128}},
    {"YCbCrGrey", {slYCbCr, 8, slBGR, 8}, {{128, 128, 128}}, 1, 0xFF, Bytes(3), {128, 128, 128}},
    // cr = 1.402: 127 * cr = 178.05; cb = 1.772: -43 * cb = -76.2; green 76 + 15 - 91.
    {"YCbCrRed", {slYCbCr, 8, slRGB, 8}, {{76, 85, 255}}, 1, 0xFF, Bytes(3), {254, 0, 0}},
    {"PhotoYccNeutral",
     {slPhotoYCC, 8, slRGB, 8},
     {{100, 156, 137}},
     1,
     0xFF,
     Bytes(3),
     {100, 100, 100}},
    {"YCbCr16",
     {slYCbCr, 16, slBGR, 8},
     {Le16({65535, 32896, 32896})},
     1,
     0xFF,
     Bytes(3),
     {255, 255, 255}},
    {"LabWhite", {slCIELab, 8, slBGR, 8}, {{100, 0, 0}}, 1, 0xFF, Bytes(3), {255, 255, 255}},
    {"LabBlack", {slCIELab, 8, slBGR, 8}, {{0, 0, 0}}, 1, 0xFF, Bytes(3), {0, 0, 0}},
    // T = 66/116, Y = T^3 = 0.18419; 255 Y (0.999 for red) rounds to 47.
    {"LabMidGrey", {slCIELab, 8, slRGB, 8}, {{50, 0, 0}}, 1, 0xFF, Bytes(3), {47, 47, 47}},
    // Below L = 7.9996 the linear branch: Y = 5 / 903.3, 255 Y = 1.41.
    {"LabLinearBranch", {slCIELab, 8, slRGB, 8}, {{5, 0, 0}}, 1, 0xFF, Bytes(3), {1, 1, 1}},
    {"LabByteRangeAndOffset",
     {slCIELab, 8, slRGB, 8, sfLabByteRange | sfLabChromaOffset},
     {{255, 128, 128}},
     1,
     0xFF,
     Bytes(3),
     {255, 255, 255}},
    // a* = -128 read as a signed byte (0x80) pushes red below 0 and green up.
    {"LabSignedChroma", {slCIELab, 8, slRGB, 8}, {{60, 0x80, 0}}, 1, 0xFF, Bytes(3), {0, 125, 66}},
    // Depths a conversion does not handle write nothing.
    {"Rgb4WritesNothing",
     {slRGB, 4, slBGR, 8},
     {{0x12, 0x34, 0x56}},
     1,
     0xFF,
     {9, 9, 9},
     {9, 9, 9}},
};

// Lets failure messages print only the case name instead of the whole struct.
void PrintTo(const ConversionCase& c, std::ostream* os) {
  *os << c.name;
}
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class ConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, ConvertsRow) {
  const ConversionCase& c = GetParam();
  TColorManager cm;
  Configure(cm, c.setup);
  // Views over the vectors held in the case, which outlive the call.
  std::vector<std::span<const std::uint8_t>> planes(c.planes.begin(), c.planes.end());
  // A copy, so the shared table stays unchanged for the next instance.
  Bytes target = c.targetBefore;
  cm.ConvertLine(planes, target, c.count, c.mask);
  EXPECT_EQ(target, c.expected);
}

// The case name becomes the test name, so a failure names its row.
INSTANTIATE_TEST_SUITE_P(Rows, ConversionTest, testing::ValuesIn(kConversions),
                         [](const auto& info) { return std::string(info.param.name); });

// Pairs that Setup accepts but ConvertLine refuses at its first row. Grey or grey-alpha sources to
// colour targets and colour to indexed give kIndexedMismatch; the rest give kNoConversion.
const ErrorCase kLayoutErrors[] = {
    {"GrayToBgr", {slGray, 8, slBGR, 8}, color_msg::kIndexedMismatch},
    {"RgbToIndexed", {slRGB, 8, slIndexed, 8}, color_msg::kIndexedMismatch},
    {"GrayAlphaToRgb", {slGrayAlpha, 8, slRGB, 8}, color_msg::kIndexedMismatch},
    {"CmyHasNoConversion", {slCMY, 8, slBGR, 8}, color_msg::kNoConversion},
    {"UnknownHasNoConversion", {slUnknown, 8, slBGR, 8}, color_msg::kNoConversion},
    {"RgbToGrayAlpha", {slRGB, 8, slGrayAlpha, 8}, color_msg::kNoConversion},
    {"Gray16ToGray4", {slGray, 16, slGray, 4}, color_msg::kNoConversion},
    {"GrayAlpha4", {slGrayAlpha, 4, slGray, 8}, color_msg::kNoConversion},
    {"CmykToYCbCr", {slCMYK, 8, slYCbCr, 8}, color_msg::kNoConversion},
};

class LayoutErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(LayoutErrorTest, RaisedAtFirstRow) {
  TColorManager cm;
  Configure(cm, GetParam().setup);  // Setup does not check the layouts
  // Large enough for one pixel in every listed layout, so only the layout error can be raised.
  Bytes source(16), target(16);
  try {
    cm.ConvertLine({source}, target, 1);
    FAIL() << "no error";
  } catch (const EColorConversionError& e) {
    EXPECT_EQ(e.Message(), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutErrorTest, testing::ValuesIn(kLayoutErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs f and returns the message of an EColorConversionError, or "no error" if none was raised.
// Other exceptions pass through and fail the test.
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const EColorConversionError& e) {
    return e.Message();
  }
  return "no error";
}

TEST(ColorManagerSettings, SetupCheckedBeforeItIsTaken) {
  struct Row {
    const char* name;
    void (*change)(TColorSetup&);
    const char* message;
  };
  // Bits 0 and 17, sample counts 0 and 5, and the subsampling pairs 1 x 2, 3 x 1 and 4 x 0 are
  // refused. The last two rows show the order of checks: depth, then sample count, then
  // subsampling.
  const Row rows[] = {
      {"source bits 0", [](TColorSetup& s) { s.source.bits = 0; }, color_msg::kBitsInvalid},
      {"target bits 17", [](TColorSetup& s) { s.target.bits = 17; }, color_msg::kBitsInvalid},
      {"source samples 0", [](TColorSetup& s) { s.source.samples = 0; },
       color_msg::kSampleCountInvalid},
      {"target samples 5", [](TColorSetup& s) { s.target.samples = 5; },
       color_msg::kSampleCountInvalid},
      {"subsampling 1 x 2",
       [](TColorSetup& s) {
         s.source.horizontalSubsampling = 1;
         s.source.verticalSubsampling = 2;
       },
       color_msg::kVerticalSubsampling},
      {"subsampling 3 x 1", [](TColorSetup& s) { s.source.horizontalSubsampling = 3; },
       color_msg::kSubsamplingInvalid},
      {"subsampling 4 x 0",
       [](TColorSetup& s) {
         s.source.horizontalSubsampling = 4;
         s.source.verticalSubsampling = 0;
       },
       color_msg::kSubsamplingInvalid},
      // With several faults the depth is named first, then the sample count.
      {"bits and samples",
       [](TColorSetup& s) {
         s.target.samples = 0;
         s.source.bits = 0;
       },
       color_msg::kBitsInvalid},
      {"samples and subsampling",
       [](TColorSetup& s) {
         s.target.samples = 0;
         s.source.horizontalSubsampling = 3;
       },
       color_msg::kSampleCountInvalid},
  };
  // Indexed 4 bits on both sides with a byte swap, so the refused setups differ from it in layout
  // as well.
  TColorSetup before;
  before.source = {.layout = slIndexed, .bits = 4, .samples = 1, .flags = sfSwapBytes};
  before.target = {.layout = slIndexed, .bits = 4, .samples = 1};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TColorManager cm;
    cm.Setup(before);
    // One byte holds two 4-bit pixels, so a count of 2 fits.
    Bytes row{0x12}, target(1);
    cm.ConvertLine({row}, target, 2);  // makes the settings clean
    // Snapshot taken so a refused Setup can be shown not to have rebuilt the map.
    const auto map = cm.GammaMap();
    TColorSetup bad = before;
    bad.source.layout = slRGB;  // would mark the settings dirty if taken
    bad.target.gamma = 1.0f;    // would rebuild the gamma map if taken
    // Adds the row's fault on top of changes that would otherwise be taken.
    r.change(bad);
    EXPECT_EQ(ErrorOf([&] { cm.Setup(bad); }), r.message);
    // Nothing of a refused setup is taken.
    EXPECT_EQ(cm.CurrentSetup(), before);
    EXPECT_FALSE(cm.Dirty());
    EXPECT_EQ(cm.GammaMap(), map);
  }

  // Depths the message does not name still pass.
  TColorManager cm;
  // A 3-bit depth and 4 x 2 subsampling are not refused, and they are stored as given.
  TColorSetup odd;
  odd.source.bits = 3;
  odd.source.horizontalSubsampling = 4;
  odd.source.verticalSubsampling = 2;
  EXPECT_EQ(ErrorOf([&] { cm.Setup(odd); }), "no error");
  EXPECT_EQ(cm.CurrentSetup().source.bits, 3);
  EXPECT_EQ(cm.CurrentSetup().source.horizontalSubsampling, 4);
  EXPECT_EQ(cm.CurrentSetup().source.verticalSubsampling, 2);
}

TEST(ColorManagerSettings, RefusesBuffersThatCannotHoldTheCount) {
  TColorManager cm;  // RGB 8 to BGR 8
  Bytes six(6), five(5);
  // Two RGB pixels need 6 bytes on each side; five is too few whether it is the source or the
  // target.
  EXPECT_EQ(ErrorOf([&] { cm.ConvertLine({five}, six, 2); }), color_msg::kBufferTooSmall);
  EXPECT_EQ(ErrorOf([&] { cm.ConvertLine({six}, five, 2); }), color_msg::kBufferTooSmall);
  // An interleaved RGB source takes one plane, so passing two is a plane-count error.
  EXPECT_EQ(ErrorOf([&] { cm.ConvertLine({six, six}, six, 2); }), color_msg::kPlaneCount);
  Bytes one(1);
  // Planar input needs 2 bytes per plane for 2 pixels; the 1-byte planes are too short.
  EXPECT_EQ(ErrorOf([&] {
              cm.ConvertLine({one, one, Bytes(2)}, six, 2);
            }),
            color_msg::kBufferTooSmall);
  // A mask that selects one pixel of two needs one source pixel.
  Bytes three{1, 2, 3};
  // Only pixel 0 is selected, so 3 source bytes suffice even though the target holds two pixels.
  EXPECT_EQ(ErrorOf([&] { cm.ConvertLine({three}, six, 2, 0x80); }), "no error");
  // Indexed 4-bit on both sides; the fields not named take their defaults.
  cm.Setup(
      {.source = {.layout = slIndexed, .bits = 4}, .target = {.layout = slIndexed, .bits = 4}});
  // Copying 3 pixels of 4 bits needs 2 bytes on each side.
  EXPECT_EQ(ErrorOf([&] { cm.ConvertLine({one}, six, 3); }), color_msg::kBufferTooSmall);
}

TEST(ColorManagerSettings, NewWeightsWaitForTheNextChoice) {
  TColorManager cm;
  TColorSetup setup;
  setup.source.layout = slYCbCr;
  cm.Setup(setup);
  Bytes source{100, 128, 255}, target(3);
  cm.ConvertLine({source}, target, 1);
  const Bytes before = target;
  // Weight 0 drives the red-from-Cr factor: cr = 2 - 2 * 0.5 = 1.
  setup.source.lumaWeights[0] = 0.5f;
  cm.Setup(setup);
  // A change to the weights alone does not mark the settings dirty, so the old tables stay in use.
  EXPECT_FALSE(cm.Dirty());
  cm.ConvertLine({source}, target, 1);
  EXPECT_EQ(target, before);
  // Changing the depth and setting it back still marks the settings dirty, and the next row picks
  // up the new weights.
  setup.source.bits = 16;
  cm.Setup(setup);
  setup.source.bits = 8;
  cm.Setup(setup);  // any change marks the settings dirty
  EXPECT_TRUE(cm.Dirty());
  cm.ConvertLine({source}, target, 1);
  // Y = 100 and Cr = 255 - 128 = 127, times cr = 1, gives 227.
  EXPECT_EQ(target[2], 100 + 127);  // red from Cr with cr = 2 - 2 * 0.5 = 1
}

TEST(ColorManagerTables, YTablesFromTheWeights) {
  TColorManager cm;
  TColorSetup setup;
  setup.source.layout = slYCbCr;
  cm.Setup(setup);
  // Only triggers the table build; the converted pixel is not checked.
  Bytes source{0, 0, 0}, target(3);
  cm.ConvertLine({source}, target, 1);
  // cr = 1.402, cb = 1.772, gr = 0.714136, gb = 0.344136 (as 32-bit floats).
  EXPECT_EQ(cm.RedFromCr()[0], -179);     // -128 * 1.402 = -179.456
  EXPECT_EQ(cm.RedFromCr()[255], 178);    // 127 * 1.402 = 178.054
  EXPECT_EQ(cm.BlueFromCb()[0], -227);    // -226.8
  EXPECT_EQ(cm.GreenFromCr()[0], 91);     // -(-91.41)
  EXPECT_EQ(cm.GreenFromCb()[255], -44);  // -(43.705)
  // Index 128 is zero chroma for YCbCr, so no red is added.
  EXPECT_EQ(cm.RedFromCr()[128], 0);
  // PhotoYCC centres its chroma at 137 for Cr and 156 for Cb, as in the PhotoYccNeutral row.
  setup.source.layout = slPhotoYCC;
  cm.Setup(setup);
  cm.ConvertLine({source}, target, 1);
  EXPECT_EQ(cm.RedFromCr()[137], 0);
  EXPECT_EQ(cm.BlueFromCb()[156], 0);
}

TEST(ColorManagerTables, HostileWeightsStayDefined) {
  TColorManager cm;
  TColorSetup setup;
  setup.source.layout = slYCbCr;
  // NaN, zero and huge weights, so every factor derived from them is odd.
  setup.source.lumaWeights = {NAN, 0.0f, 1e30f};
  cm.Setup(setup);
  Bytes source{10, 20, 30}, target(3);
  cm.ConvertLine({source}, target, 1);  // green divides by a zero weight
  // NaN factors count as 0, infinite ones saturate before the clamp to 0..255.
  EXPECT_EQ(target, (Bytes{255, 0, 10}));
}

TEST(ColorManagerTables, GammaMap) {
  TColorManager cm;
  // Construction: round((i / 255)^(1 / 2.2) x 255).
  for (int i : {0, 1, 64, 128, 255})
    EXPECT_EQ(cm.GammaMap()[i], std::nearbyint(std::pow(i / 255.0, 1 / 2.2) * 255)) << i;
  // Under the default gammas, 128 maps to 186, the same value the GammaMapsColour row expects.
  EXPECT_EQ(cm.GammaMap()[128], 186);
  TColorSetup setup;
  setup.source.gamma = 0.0f;  // not above 0: the defaults
  setup.target.gamma = -1.0f;
  cm.Setup(setup);
  // A gamma not above 0 becomes 1.0 for the source and 2.2 for the target.
  EXPECT_FLOAT_EQ(cm.CurrentSetup().source.gamma, 1.0f);
  EXPECT_FLOAT_EQ(cm.CurrentSetup().target.gamma, 2.2f);
  setup.source.gamma = setup.target.gamma = 1.0f;
  cm.Setup(setup);
  // Equal gammas of 1 give the identity map.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(cm.GammaMap()[i], i);
  // A 4-bit target, with the gammas as they were: c = 255 for an 8-bit
  // source, m = 15.
  setup.target.bits = 4;
  cm.Setup(setup);
  // The map also rescales to the target depth: 255 maps to 15, and 17 maps to 17 * 15 / 255 = 1.
  EXPECT_EQ(cm.GammaMap()[255], 15);
  EXPECT_EQ(cm.GammaMap()[17], 1);
  // A shallow source with a deep target keeps the map inside its 256 entries.
  setup.source.bits = 4;
  setup.target.bits = 16;
  cm.Setup(setup);
  EXPECT_EQ(cm.GammaMap()[255], 255);
}

TEST(ColorManagerPalettes, GrayRamps) {
  TColorManager cm;
  TColorSetup setup;
  setup.target.samples = 1;
  cm.Setup(setup);
  // An 8-bit target ramp gives entry i the grey level i.
  const TPalette ramp8 = cm.MakeGrayPalette(false);
  ASSERT_EQ(ramp8.size(), 256u);
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(ramp8[i], (TPaletteEntry{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0}));
  // 4 bits give 16 entries in steps of 255 / 15 = 17.
  setup.target.bits = 4;
  cm.Setup(setup);
  const TPalette ramp4 = cm.MakeGrayPalette(false);
  ASSERT_EQ(ramp4.size(), 16u);
  EXPECT_EQ(ramp4[1].peRed, 17);
  EXPECT_EQ(ramp4[15].peGreen, 255);
  // Inverted ramps run from white at entry 0 down to black.
  const TPalette inverted = cm.MakeGrayPalette(true);
  EXPECT_EQ(inverted[0], (TPaletteEntry{255, 255, 255, 0}));
  EXPECT_EQ(inverted[15], (TPaletteEntry{0, 0, 0, 0}));
  setup.target.bits = 1;
  setup.target.samples = 3;  // 3 bits: 8 entries in steps of 36
  cm.Setup(setup);
  const TPalette ramp3 = cm.MakeGrayPalette(false);
  ASSERT_EQ(ramp3.size(), 8u);
  EXPECT_EQ(ramp3[7].peBlue, 252);
  setup.target.samples = 1;
  setup.target.bits = 8;
  // With tfApplyGamma the ramp passes through the gamma map, so entry 128 reads 186.
  setup.target.flags = tfApplyGamma;
  cm.Setup(setup);
  EXPECT_EQ(cm.MakeGrayPalette(false)[128].peRed, 186);
}

TEST(ColorManagerPalettes, WidenedIndicesMapBackToTheirColour) {
  TColorManager cm;
  // A 4-bit source widened to an 8-bit target, so the 16 source colours spread over 256 entries.
  cm.Setup({.source = {.bits = 4}, .target = {.bits = 8}});
  Bytes red(16), green(16), blue(16);
  for (int i = 0; i < 16; ++i)
    red[i] = std::uint8_t(i), green[i] = std::uint8_t(16 * i), blue[i] = 7;
  const TPalette palette = cm.MakeColorPalette({red, green, blue}, pdPlanar8x3, 16, false);
  ASSERT_EQ(palette.size(), 256u);
  for (int n = 0; n < 256; ++n) {
    // Entry n takes source colour n * 15 / 255 in integer division, e.g. n = 16 gives 0, 17 gives
    // 1 and 255 gives 15.
    const int from = n * 15 / 255;
    ASSERT_EQ(palette[n], (TPaletteEntry{std::uint8_t(from), std::uint8_t(16 * from), 7, 0})) << n;
  }
}

TEST(ColorManagerPalettes, RawForms) {
  TColorManager cm;
  TColorSetup setup;
  setup.source.bits = 8;
  setup.target.bits = 8;
  cm.Setup(setup);
  const Bytes interleaved{1, 2, 3, 4, 5, 6};
  // Entry 1 of a 3-byte interleaved palette is bytes 3 to 5. Passing true reverses them to blue,
  // green, red.
  EXPECT_EQ(cm.MakeColorPalette({interleaved}, pdInterleaved8x3, 2, false)[1],
            (TPaletteEntry{4, 5, 6, 0}));
  EXPECT_EQ(cm.MakeColorPalette({interleaved}, pdInterleaved8x3, 2, true)[1],
            (TPaletteEntry{6, 5, 4, 0}));
  // 4-byte entries use their first three bytes; one entry needs only 4 bytes.
  const TPalette four = cm.MakeColorPalette({interleaved}, pdInterleaved8x4, 1, true);
  ASSERT_EQ(four.size(), 1u);
  EXPECT_EQ(four[0], (TPaletteEntry{3, 2, 1, 0}));
  // 16-bit interleaved entries run the other way round.
  const Bytes deep = Le16({65535, 32768, 0});
  // 16-bit samples scale as floor(v * 255 / 65535), so 32768 gives 127.
  EXPECT_EQ(cm.MakeColorPalette({deep}, pdInterleaved16x3, 1, true)[0],
            (TPaletteEntry{255, 127, 0, 0}));
  EXPECT_EQ(cm.MakeColorPalette({deep}, pdInterleaved16x3, 1, false)[0],
            (TPaletteEntry{0, 127, 255, 0}));
  // The swap flag lets the big-endian planes below read correctly.
  setup.source.flags = sfSwapBytes;
  cm.Setup(setup);
  const Bytes r = Be16({65535}), g = Be16({257}), b = Be16({0});
  // 257 scales to 1 and 65535 to 255.
  EXPECT_EQ(cm.MakeColorPalette({r, g, b}, pdPlanar16x3, 1, false)[0],
            (TPaletteEntry{255, 1, 0, 0}));
  // More than 256 entries are cut to 256; fewer bytes than entries are refused.
  const Bytes many(3 * 300);
  EXPECT_EQ(cm.MakeColorPalette({many}, pdInterleaved8x3, 300, false).size(), 256u);
  // Three 3-byte entries need 9 bytes, but only 6 are given.
  EXPECT_EQ(ErrorOf([&] { cm.MakeColorPalette({interleaved}, pdInterleaved8x3, 3, false); }),
            color_msg::kBufferTooSmall);
  // The planar form needs three planes; one is given.
  EXPECT_EQ(ErrorOf([&] { cm.MakeColorPalette({interleaved}, pdPlanar8x3, 1, false); }),
            color_msg::kPlaneCount);
}

TEST(ColorManagerPalettes, SixteenBitSourceUsesOnlyFilledEntries) {
  TColorManager cm;
  cm.Setup({.source = {.bits = 16}, .target = {.bits = 8}});
  // Two entries are supplied. Entry 0 takes the first colour, and every other entry, including
  // entry 1, stays zero.
  const Bytes entries{9, 9, 9, 8, 8, 8};
  const TPalette palette = cm.MakeColorPalette({entries}, pdInterleaved8x3, 2, false);
  ASSERT_EQ(palette.size(), 256u);
  EXPECT_EQ(palette[0], (TPaletteEntry{9, 9, 9, 0}));
  for (int n = 1; n < 256; ++n) ASSERT_EQ(palette[n], TPaletteEntry{}) << n;
}

TEST(ColorManagerPixelFormat, Table) {
  struct Row {
    std::uint8_t samples, bits;
    TPixelFormat format;
  };
  // Each row pairs a sample count and depth with the pixel format it must give.
  const Row rows[] = {{1, 1, pf1bit},  {1, 2, pf4bit},   {1, 4, pf4bit},   {1, 5, pfCustom},
                      {1, 8, pf8bit},  {1, 16, pf8bit},  {3, 1, pf15bit},  {3, 5, pf15bit},
                      {3, 6, pf24bit}, {3, 16, pf24bit}, {4, 4, pfCustom}, {4, 8, pf32bit},
                      {2, 8, pfCustom}};
  TColorManager cm;
  TColorSetup setup;
  for (const Row& r : rows) {
    setup.target.samples = r.samples;
    setup.target.bits = r.bits;
    // Source samples deliberately differ from the target's, so PixelFormatFor(true) must read the
    // target side.
    setup.source.samples = r.samples == 4 ? 1 : 4;
    cm.Setup(setup);
    EXPECT_EQ(cm.PixelFormatFor(true), r.format) << int(r.samples) << " x " << int(r.bits);
    // The same values are then set on the source, and PixelFormatFor(false) must give the same
    // format.
    setup.source.samples = r.samples;
    setup.source.bits = r.bits;
    cm.Setup(setup);
    EXPECT_EQ(cm.PixelFormatFor(false), r.format) << int(r.samples) << " x " << int(r.bits);
  }
}

}  // namespace
}  // namespace pinchpic

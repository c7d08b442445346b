// The player behind the platform's TMetafile: our own copies keep their exact
// pixels, other metafiles are drawn, and the picture registry reaches both.
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "metafile/metafile_player.h"
#include "metafile_fixtures.h"
#include "platform/exceptions.h"
#include "platform/metafile.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "platform/warnings.h"

namespace pinchpic {
namespace {

std::unique_ptr<TMetafile> Load(const std::vector<std::uint8_t>& bytes) {
  // Installed before each load so every test gets the player whatever order the tests run in.
  InstallMetafilePlayer();
  auto metafile = std::make_unique<TMetafile>();
  TMemoryStream in(bytes);
  metafile->LoadFromStream(in);
  return metafile;
}

test::Rgb Played(TMetafile& metafile) {
  TBitmap played;
  // Sized to the metafile's own width and height so the pixel positions in the expectations match
  // the file's.
  played.SetSize(metafile.Width(), metafile.Height());
  played.Canvas().Draw(0, 0, metafile);
  return test::ToRgb(played);
}

TEST(MetafileGraphic, OwnCopiesKeepTheirExactPixels) {
  // A picture with every byte value in its channels, recorded as the output
  // step records copies, then scaled records that only the player can draw.
  TBitmap copy;
  copy.SetSize(97, 13);
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 97; ++x)
      copy.SetPixel(x, y,
                    RGB(static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(y * 19),
                        static_cast<std::uint8_t>(x ^ y * 3)));
  const auto bytes = WriteEmf(
      97, 13, {TMetafile::Drawing{0, 0, std::shared_ptr<TBitmap>(&copy, [](TBitmap*) {})}});
  auto metafile = Load(bytes);
  ASSERT_EQ(metafile->Width(), 97);
  ASSERT_EQ(metafile->Height(), 13);
  EXPECT_TRUE(metafile->Enhanced());
  // Every pixel must match exactly, not within a tolerance.
  EXPECT_EQ(Played(*metafile).pixels, test::ToRgb(copy).pixels);
}

TEST(MetafileGraphic, OtherMetafilesAreDrawnOnWhite) {
  // The stock black brush fills the 3 by 3 square at (2, 2), so (3, 3) turns black while (0, 0)
  // keeps the white background.
  const auto emf = test::EmfBuilder(12, 8).Select(0x80000004).PatBlt(2, 2, 3, 3).Finish();
  auto metafile = Load(emf);
  EXPECT_EQ(metafile->Width(), 12);
  EXPECT_EQ(metafile->Height(), 8);
  EXPECT_TRUE(metafile->Enhanced());
  auto rgb = Played(*metafile);
  EXPECT_EQ(rgb.at(3, 3), 0u);
  EXPECT_EQ(rgb.at(0, 0), 0xFFFFFFu);

  test::WmfBuilder w(24, 16);
  // PATBLT parameters in reverse: the raster code as two words, then height, width, y and x, so
  // this whitens the whole 24 by 16 box.
  w.Record(0x061D, {0x0062, 0x00FF, 16, 24, 0, 0});
  w.Record(0x061D, {0x0042, 0x0000, 4, 4, 0, 0});  // blackness in the top left corner
  metafile = Load(w.Finish());
  EXPECT_FALSE(metafile->Enhanced());
  EXPECT_EQ(metafile->Width(), 24);
  EXPECT_EQ(metafile->Height(), 16);
  rgb = Played(*metafile);
  EXPECT_EQ(rgb.at(1, 1), 0u);
  EXPECT_EQ(rgb.at(10, 10), 0xFFFFFFu);
}

TEST(MetafileGraphic, DamageReachesTheGraphic) {
  WarningCollector warnings;
  // Finish(false) leaves out the end record, so the file stops early.
  const auto cut = test::EmfBuilder(12, 8).Select(0x80000004).PatBlt(0, 0, 4, 4).Finish(false);
  auto metafile = Load(cut);
  EXPECT_TRUE(metafile->Incomplete());
  EXPECT_EQ(metafile->IncompleteReason(), "the file ends early");
  EXPECT_EQ(Played(*metafile).at(1, 1), 0u);  // what was drawn is kept

  // A header-type record whose size field claims 200 bytes in an 8-byte file.
  std::vector<std::uint8_t> garbage = {1, 0, 0, 0, 200, 0, 0, 0};
  InstallMetafilePlayer();
  TMetafile refused;
  TMemoryStream in(garbage);
  EXPECT_THROW(refused.LoadFromStream(in), EInvalidGraphic);
}

TEST(MetafileGraphic, LoadsThroughThePictureRegistry) {
  InstallMetafilePlayer();
  test::TempDir temp;
  const auto path = temp / "drawing.EMF";
  test::WriteFileBytes(path,
                       test::EmfBuilder(12, 8).Select(0x80000004).PatBlt(0, 0, 6, 8).Finish());
  TPicture picture;
  picture.LoadFromFile(path.string());
  ASSERT_NE(picture.Graphic(), nullptr);
  EXPECT_EQ(picture.Graphic()->ClassName(), "TMetafile");
  EXPECT_TRUE(picture.Graphic()->ConvertsByDrawing());
  EXPECT_EQ(picture.Graphic()->Width(), 12);
}

}  // namespace
}  // namespace pinchpic

#include "platform/picture.h"

#include <gtest/gtest.h>

#include "platform/bitmap.h"
#include "platform/exceptions.h"

namespace pinchpic {
namespace {

const TGraphicClass kOther{"TOther", [] { return std::make_unique<TBitmap>(); }};

TEST(FileFormats, LastRegistrationWinsWithoutRegardToCase) {
  TFileFormatsList list;
  list.Add("GIF", "first", TBitmap::ClassInfo());
  list.Add("gif", "second", kOther);
  EXPECT_EQ(list.FindExt("Gif"), &kOther);
  EXPECT_EQ(list.Entries()[0].extension, "gif");
  EXPECT_EQ(list.FindExt("png"), nullptr);
}

TEST(FileFormats, FilterTextWalksFromTheLastEntry) {
  TFileFormatsList list;
  list.Add("bmp", "Bitmaps", TBitmap::ClassInfo());
  EXPECT_EQ(list.GetFilterString(), "Bitmaps (*.bmp)|*.bmp");
  list.Add("", "ignored", kOther);
  list.Add("jpg", "JPEG Image File", kOther);
  EXPECT_EQ(list.GetFilterString(),
            "All (*.jpg;*.bmp)|*.jpg;*.bmp|JPEG Image File (*.jpg)|*.jpg|Bitmaps (*.bmp)|*.bmp");
}

TEST(Picture, UnknownExtensionIsReportedAsWritten) {
  TPicture picture;
  try {
    picture.LoadFromFile("/tmp/photo.JP");
    FAIL();
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), "Unknown picture file extension (.JP)");
  }
}

TEST(Picture, ExtensionIsTakenFromTheLastDotOfTheFileName) {
  EXPECT_EQ(ExtractFileExt("/a.b/c"), "");
  EXPECT_EQ(ExtractFileExt("/a/c.TIF"), ".TIF");
  EXPECT_EQ(ExtractFileExt("c."), ".");
  EXPECT_EQ(ExtractFileExt("a\\b.c"), ".c");
}

}  // namespace
}  // namespace pinchpic

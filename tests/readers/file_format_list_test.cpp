#include "readers/file_format_list.h"

#include <gtest/gtest.h>

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/picture.h"

namespace pinchpic {
namespace {

const TGraphicClass kFirst{"TFirstFake", [] { return std::make_unique<TBitmap>(); }};
const TGraphicClass kSecond{"TSecondFake", [] { return std::make_unique<TBitmap>(); }};

// The fake rows leave the process-wide registry again after each test, so the
// registry tests of this program see only the real rows.
class FileFormatList : public ::testing::Test {
 protected:
  void TearDown() override {
    TPicture::UnregisterGraphicClass(kFirst);
    TPicture::UnregisterGraphicClass(kSecond);
  }
};

// The picture registry rows appended since `before`.
std::vector<TFileFormat> NewRows(std::size_t before) {
  const auto& all = GetFileFormats().Entries();
  return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
}

TEST_F(FileFormatList, RecordsClassesAndForwardsRows) {
  TFileFormatList list;
  const std::size_t before = GetFileFormats().Entries().size();
  list.AddFormat("zz0", "", "", kFirst);  // no description known yet
  list.AddFormat("ZZ1", "Fake images", "", kFirst);
  list.AddFormat("zz2", "", "Second fake images", kFirst);
  list.AddFormat("zz3", "", "", kFirst);
  list.AddFormat("", "Ignored", "Ignored", kSecond);
  list.AddFormat("zz4", "Other images", "", kSecond);

  ASSERT_EQ(list.ClassEntries().size(), 2u);
  EXPECT_EQ(list.ClassEntries()[0].description, "Fake images");
  EXPECT_EQ(list.ClassEntries()[0].count, 4);
  EXPECT_EQ(list.ClassEntries()[1].count, 1);
  EXPECT_EQ(list.ExtensionEntries()[2].description, "Second fake images");
  EXPECT_EQ(list.ExtensionEntries()[4].classIndex, 1u);

  // Each row reaches the registry with its own description, else the class's
  // common description as it stood then; extensions are lower-cased there.
  const auto rows = NewRows(before);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].description, "");
  EXPECT_EQ(rows[1].extension, "zz1");
  EXPECT_EQ(rows[1].description, "Fake images");
  EXPECT_EQ(rows[2].description, "Second fake images");
  EXPECT_EQ(rows[3].description, "Fake images");
  EXPECT_EQ(rows[4].description, "Other images");
  EXPECT_EQ(rows[4].graphicClass, &kSecond);
  EXPECT_EQ(GetFileFormats().FindExt("ZZ4"), &kSecond);
}

TEST_F(FileFormatList, RefusesAnExtensionTwice) {
  TFileFormatList list;
  list.AddFormat("qq9", "Fake", "", kFirst);
  const std::size_t before = GetFileFormats().Entries().size();
  try {
    list.AddFormat("QQ9", "Fake", "", kSecond);
    FAIL() << "registered twice";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), "Attempt to register QQ9 twice.");
  }
  EXPECT_EQ(GetFileFormats().Entries().size(), before);
  EXPECT_EQ(list.IndexOfExtension("Qq9"), 0);
  EXPECT_EQ(list.IndexOfExtension("qq8"), -1);
  EXPECT_EQ(list.IndexOfClass(kFirst), 0);
  EXPECT_EQ(list.IndexOfClass(kSecond), -1);
}

}  // namespace
}  // namespace pinchpic

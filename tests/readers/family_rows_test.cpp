// The reader family's rows reach the picture registry with the common
// description carried from row to row, and an extension given twice is
// refused.
#include <gtest/gtest.h>

#include "formats/format_table.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/picture.h"

namespace pinchpic {
namespace {

const TGraphicClass& First() {
  static const TGraphicClass info{"TFirstFake", [] { return std::make_unique<TBitmap>(); }};
  return info;
}
const TGraphicClass& Second() {
  static const TGraphicClass info{"TSecondFake", [] { return std::make_unique<TBitmap>(); }};
  return info;
}

// The fake rows leave the process-wide registry again after each test, so the
// registry tests of this program see only the real rows.
class FamilyRows : public ::testing::Test {
 protected:
  void TearDown() override {
    TPicture::UnregisterGraphicClass(First());
    TPicture::UnregisterGraphicClass(Second());
  }
};

// The picture registry rows appended since `before`.
std::vector<TFileFormat> NewRows(std::size_t before) {
  const auto& all = GetFileFormats().Entries();
  return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
}

TEST_F(FamilyRows, CarryTheCommonDescriptionOfTheirClass) {
  const TFormatRow rows[] = {
      {"zz0", "", "", First},  // no description known yet
      {"ZZ1", "Fake images", "", First},
      {"zz2", "", "Second fake images", First},
      {"zz3", "", "", First},
      {"", "Ignored", "Ignored", Second},
      {"zz4", "Other images", "", Second},
  };
  const std::size_t before = GetFileFormats().Entries().size();
  RegisterFamilyRows(rows);

  // Each row reaches the registry with its own description, else the class's
  // common description as it stood then; extensions are lower-cased there.
  const auto added = NewRows(before);
  ASSERT_EQ(added.size(), 5u);
  EXPECT_EQ(added[0].description, "");
  EXPECT_EQ(added[1].extension, "zz1");
  EXPECT_EQ(added[1].description, "Fake images");
  EXPECT_EQ(added[2].description, "Second fake images");
  EXPECT_EQ(added[3].description, "Fake images");
  EXPECT_EQ(added[4].description, "Other images");
  EXPECT_EQ(added[4].graphicClass, &Second());
  EXPECT_EQ(GetFileFormats().FindExt("ZZ4"), &Second());
}

TEST_F(FamilyRows, RefuseAnExtensionTwice) {
  const TFormatRow rows[] = {
      {"qq9", "Fake", "", First},
      {"QQ9", "Fake", "", Second},
  };
  const std::size_t before = GetFileFormats().Entries().size();
  try {
    RegisterFamilyRows(rows);
    FAIL() << "registered twice";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), "Attempt to register QQ9 twice.");
  }
  // The first row went in; the second did not.
  const auto added = NewRows(before);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].graphicClass, &First());
}

}  // namespace
}  // namespace pinchpic

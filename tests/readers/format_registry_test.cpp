// The picture registry after start-up: order, descriptions, the class that
// reads each extension, and the filter text the extension test searches.
#include <gtest/gtest.h>

#include "platform/bitmap.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "readers/registration.h"

namespace pinchpic {
namespace {

struct Row {
  const char* extension;
  const char* description;
  const char* className;
};

// Registration order. The further raster readers' rows (Targa to the family's PNG
// class) come between "dib" and the codecs' rows as those readers are added.
const Row kRows[] = {
    {"wmf", "Metafiles", "TMetafile"},
    {"emf", "Enhanced Metafiles", "TMetafile"},
    {"ico", "Icons", "TIcon"},
    {"bmp", "Bitmaps", "TBitmap"},
    {"jpeg", "JPEG Image File", "TJPEGImage"},
    {"jpg", "JPEG Image File", "TJPEGImage"},
    {"bmp", "Windows bitmaps", "TBitmap"},
    {"ico", "Windows icons", "TIcon"},
    {"wmf", "Windows metafiles", "TMetafile"},
    {"emf", "Windows enhanced meta files", "TMetafile"},
    {"jfif", "JFIF images", "TJPEGImage"},
    {"jpg", "JPG images", "TJPEGImage"},
    {"jpe", "JPE images", "TJPEGImage"},
    {"jpeg", "JPEG images", "TJPEGImage"},
    {"rle", "Run length encoded Windows bitmaps", "TBitmap"},
    {"dib", "Device independant Windows bitmaps", "TBitmap"},
    {"rpf", "Alias/Wavefront images", "TRLAGraphic"},
    {"rla", "Alias/Wavefront images", "TRLAGraphic"},
    {"sgi", "SGI true color images", "TSGIGraphic"},
    {"rgba", "SGI true color images with alpha", "TSGIGraphic"},
    {"rgb", "SGI true color images", "TSGIGraphic"},
    {"bw", "SGI black/white images", "TSGIGraphic"},
    {"psd", "Photoshop images", "TPSDGraphic"},
    {"pdd", "Photoshop images", "TPSDGraphic"},
    {"cel", "Autodesk images", "TAutodeskGraphic"},
    {"pic", "Autodesk images", "TAutodeskGraphic"},
    {"pcd", "Kodak Photo-CD images", "TPCDGraphic"},
    {"gif", "CompuServe images", "TGIFGraphic"},
    {"cut", "Dr. Halo images", "TCUTGraphic"},
    {"psp", "Paintshop Pro images", "TPSPGraphic"},
    {"png", "Portable network graphic images", "TPNGGraphic"},
    {"gif", "GIF Image", "TGIFImage"},
    {"png", "Portable Network Graphics", "TPNGObject"},
    // Formats read through outside libraries, after the codecs.
    {"webp", "WebP images", "TWebPGraphic"},
    {"heic", "HEIF images", "THEIFGraphic"},
    {"heif", "HEIF images", "THEIFGraphic"},
    {"hif", "HEIF images", "THEIFGraphic"},
    {"avif", "AVIF images", "THEIFGraphic"},
    {"jxl", "JPEG XL images", "TJXLGraphic"},
};

TEST(FormatRegistry, RowsAreRegisteredInTheirFixedOrder) {
  RegisterAllFormats();
  RegisterAllFormats();  // a second call adds nothing
  const auto& entries = GetFileFormats().Entries();
  ASSERT_EQ(entries.size(), std::size(kRows));
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].extension, kRows[i].extension) << "row " << i + 1;
    EXPECT_EQ(entries[i].description, kRows[i].description) << "row " << i + 1;
    EXPECT_EQ(entries[i].graphicClass->name, kRows[i].className) << "row " << i + 1;
  }
}

TEST(FormatRegistry, LastRegistrationDecidesTheReader) {
  RegisterAllFormats();
  const auto& formats = GetFileFormats();
  EXPECT_EQ(formats.FindExt("GIF")->name, "TGIFImage");
  EXPECT_EQ(formats.FindExt("png")->name, "TPNGObject");
  EXPECT_EQ(formats.FindExt("JPG")->name, "TJPEGImage");
  EXPECT_EQ(formats.FindExt("dib")->name, "TBitmap");
  EXPECT_EQ(formats.FindExt("PDD")->name, "TPSDGraphic");
  EXPECT_EQ(formats.FindExt("psp")->name, "TPSPGraphic");
  EXPECT_EQ(formats.FindExt("pcd")->name, "TPCDGraphic");
  EXPECT_EQ(formats.FindExt("WEBP")->name, "TWebPGraphic");
  EXPECT_EQ(formats.FindExt("HEIC")->name, "THEIFGraphic");
  EXPECT_EQ(formats.FindExt("avif")->name, "THEIFGraphic");
  EXPECT_EQ(formats.FindExt("jxl")->name, "TJXLGraphic");
  EXPECT_EQ(formats.FindExt("jp"), nullptr);
}

TEST(FormatRegistry, FilterTextListsEveryRowFromTheLast) {
  RegisterAllFormats();
  const std::string filter = GetFileFormats().GetFilterString();
  EXPECT_EQ(filter.rfind("All (*.jxl;*.avif;*.hif;*.heif;*.heic;*.webp;"
                         "*.png;*.gif;*.png;*.psp;*.cut;*.gif;*.pcd;*.pic;*.cel;*.pdd;*.psd;"
                         "*.bw;*.rgb;*.rgba;*.sgi;*.rla;*.rpf;*.dib;*.rle;*.jpeg;*.jpe;*.jpg;*.jfif;"
                         "*.emf;*.wmf;*.ico;*.bmp;*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf)|"
                         "*.jxl;*.avif;*.hif;*.heif;*.heic;*.webp;*.png;*.gif;*.png;",
                         0),
            0u)
      << filter;
  EXPECT_NE(filter.find("|JPEG XL images (*.jxl)|*.jxl|AVIF images (*.avif)|*.avif|"
                        "HEIF images (*.hif)|*.hif|HEIF images (*.heif)|*.heif|"
                        "HEIF images (*.heic)|*.heic|WebP images (*.webp)|*.webp|"
                        "Portable Network Graphics (*.png)|*.png|GIF Image (*.gif)|*.gif|"
                        "Portable network graphic images (*.png)|*.png|"),
            std::string::npos);
  EXPECT_EQ(filter.substr(filter.size() - 24), "|Metafiles (*.wmf)|*.wmf");
  // The pipeline's extension test searches this text for ".ext".
  for (const char* ext :
       {"bmp", "rle", "dib", "ico", "wmf", "emf", "jpg", "jpeg", "jpe", "jfif", "gif", "png", "psd",
        "pdd", "pcd", "psp", "webp", "heic", "heif", "hif", "avif", "jxl"})
    EXPECT_NE(filter.find(std::string("*.") + ext), std::string::npos) << ext;
}

// Start-up gives the metafile class its player: a Windows metafile drawing
// (a placeable header, a black pattern fill of the whole box) loads.
TEST(FormatRegistry, MetafilesAreDrawnAfterStartUp) {
  RegisterAllFormats();
  const std::vector<std::uint8_t> wmf = {
      0xD7, 0xCD, 0xC6, 0x9A, 0,    0,    0,    0, 0, 0, 8, 0, 4, 0, 96, 0, 0, 0,
      0,    0,                                                                     // placeable
      0x7D, 0x57,                                                                  // checksum
      1,    0,    9,    0,    0,    3,    21,   0, 0, 0, 0, 0, 9, 0, 0,  0, 0, 0,  // header
      9,    0,    0,    0,    0x1D, 0x06, 0x42, 0, 0, 0, 4, 0, 8, 0, 0,  0, 0, 0,  // blackness
      3,    0,    0,    0,    0,    0};                                            // end
  auto graphic = GetFileFormats().FindExt("wmf")->create();
  TMemoryStream in(wmf);
  ASSERT_NO_THROW(graphic->LoadFromStream(in));
  ASSERT_EQ(graphic->Width(), 8);
  ASSERT_EQ(graphic->Height(), 4);
  TBitmap played;
  played.SetSize(8, 4);
  played.Canvas().Draw(0, 0, *graphic);
  EXPECT_EQ(played.GetPixel(5, 2), 0u);
}

}  // namespace
}  // namespace pinchpic

// The picture registry after start-up: order, descriptions, the class that
// reads each extension, and the filter text the extension test searches.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/bitmap.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "formats/format_table.h"

namespace pinchpic {
namespace {

// One expected registry row; the class is given by its name string and compared against the
// registered class's name field, so no class object needs to be linked into this test.
struct Row {
  const char* extension;
  const char* description;
  const char* className;
};

// All 48 rows in registration order: the platform's defaults, the platform
// JPEG rows, the reader family's rows, then the GIF and PNG codecs.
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
    {"win", "Truevision images", "TTargaGraphic"},
    {"vst", "Truevision images", "TTargaGraphic"},
    {"vda", "Truevision images", "TTargaGraphic"},
    {"tga", "Truevision images", "TTargaGraphic"},
    {"icb", "Truevision images", "TTargaGraphic"},
    {"tiff", "Macintosh TIFF images", "TTIFFGraphic"},
    {"tif", "PC TIF images", "TTIFFGraphic"},
    {"fax", "GFI fax images", "TTIFFGraphic"},
    {"eps", "Encapsulated Postscript images", "TEPSGraphic"},
    {"pcx", "ZSoft Paintbrush images", "TPCXGraphic"},
    {"pcc", "ZSoft Paintbrush images", "TPCXGraphic"},
    {"scr", "Word 5.x screen capture images", "TPCXGraphic"},
    {"rpf", "Alias/Wavefront images", "TRLAGraphic"},
    {"rla", "Alias/Wavefront images", "TRLAGraphic"},
    {"sgi", "SGI true color images", "TSGIGraphic"},
    {"rgba", "SGI true color images with alpha", "TSGIGraphic"},
    {"rgb", "SGI true color images", "TSGIGraphic"},
    {"bw", "SGI black/white images", "TSGIGraphic"},
    {"psd", "Photoshop images", "TPSDGraphic"},
    {"pdd", "Photoshop images", "TPSDGraphic"},
    {"ppm", "Portable pixel map images", "TPPMGraphic"},
    {"pgm", "Portable gray map images", "TPPMGraphic"},
    {"pbm", "Portable bitmap images", "TPPMGraphic"},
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

// The whole filter text: every row from the last to the first, patterns, then
// descriptions. The library formats come after the 48 rows of the fixed table, so
// they lead the text and the table's own part stays as it was. The pipeline's extension test searches it.
constexpr const char* kFilterText =
    "All (*.jxl;*.avif;*.hif;*.heif;*.heic;*.webp;*.png;*.gif;*.png;*.psp;*.cut;*.gif;*.pcd;*.pic;*.cel;*.pbm;*.pgm;*.ppm;*.pdd;"
    "*.psd;*.bw;*.rgb;*.rgba;*.sgi;*.rla;*.rpf;*.scr;*.pcc;*.pcx;*.eps;*.fax;*.tif;*.tiff;"
    "*.icb;*.tga;*.vda;*.vst;*.win;*.dib;*.rle;*.jpeg;*.jpe;*.jpg;*.jfif;*.emf;*.wmf;*.ico;"
    "*.bmp;*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf)|*.jxl;*.avif;*.hif;*.heif;*.heic;*.webp;"
    "*.png;*.gif;*.png;*.psp;*.cut;*.gif;*.pcd;"
    "*.pic;*.cel;*.pbm;*.pgm;*.ppm;*.pdd;*.psd;*.bw;*.rgb;*.rgba;*.sgi;*.rla;*.rpf;*.scr;"
    "*.pcc;*.pcx;*.eps;*.fax;*.tif;*.tiff;*.icb;*.tga;*.vda;*.vst;*.win;*.dib;*.rle;*.jpeg;"
    "*.jpe;*.jpg;*.jfif;*.emf;*.wmf;*.ico;*.bmp;*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf|"
    "JPEG XL images (*.jxl)|*.jxl|AVIF images (*.avif)|*.avif|HEIF images (*.hif)|*.hif|"
    "HEIF images (*.heif)|*.heif|HEIF images (*.heic)|*.heic|WebP images (*.webp)|*.webp|"
    "Portable Network Graphics (*.png)|*.png|GIF Image (*.gif)|*.gif|"
    "Portable network graphic images (*.png)|*.png|Paintshop Pro images (*.psp)|*.psp|"
    "Dr. Halo images (*.cut)|*.cut|CompuServe images (*.gif)|*.gif|"
    "Kodak Photo-CD images (*.pcd)|*.pcd|Autodesk images (*.pic)|*.pic|"
    "Autodesk images (*.cel)|*.cel|Portable bitmap images (*.pbm)|*.pbm|"
    "Portable gray map images (*.pgm)|*.pgm|Portable pixel map images (*.ppm)|*.ppm|"
    "Photoshop images (*.pdd)|*.pdd|Photoshop images (*.psd)|*.psd|"
    "SGI black/white images (*.bw)|*.bw|SGI true color images (*.rgb)|*.rgb|"
    "SGI true color images with alpha (*.rgba)|*.rgba|SGI true color images (*.sgi)|*.sgi|"
    "Alias/Wavefront images (*.rla)|*.rla|Alias/Wavefront images (*.rpf)|*.rpf|"
    "Word 5.x screen capture images (*.scr)|*.scr|ZSoft Paintbrush images (*.pcc)|*.pcc|"
    "ZSoft Paintbrush images (*.pcx)|*.pcx|Encapsulated Postscript images (*.eps)|*.eps|"
    "GFI fax images (*.fax)|*.fax|PC TIF images (*.tif)|*.tif|Macintosh TIFF images (*.tiff)|"
    "*.tiff|Truevision images (*.icb)|*.icb|Truevision images (*.tga)|*.tga|"
    "Truevision images (*.vda)|*.vda|Truevision images (*.vst)|*.vst|"
    "Truevision images (*.win)|*.win|Device independant Windows bitmaps (*.dib)|*.dib|"
    "Run length encoded Windows bitmaps (*.rle)|*.rle|JPEG images (*.jpeg)|*.jpeg|"
    "JPE images (*.jpe)|*.jpe|JPG images (*.jpg)|*.jpg|JFIF images (*.jfif)|*.jfif|"
    "Windows enhanced meta files (*.emf)|*.emf|Windows metafiles (*.wmf)|*.wmf|"
    "Windows icons (*.ico)|*.ico|Windows bitmaps (*.bmp)|*.bmp|JPEG Image File (*.jpg)|*.jpg|"
    "JPEG Image File (*.jpeg)|*.jpeg|Bitmaps (*.bmp)|*.bmp|Icons (*.ico)|*.ico|"
    "Enhanced Metafiles (*.emf)|*.emf|Metafiles (*.wmf)|*.wmf";

// The registry is process-wide and filled once, so calling the registration again must leave the
// count unchanged. The fake-row tests in this program unregister their classes in TearDown, so
// only real rows remain here. The size is checked against the array itself, so adding a row to the
// table and to kRows together keeps this passing.
TEST(FormatRegistry, RowsAreRegisteredInTheirFixedOrder) {
  RegisterAllFormats();
  RegisterAllFormats();  // a second call adds nothing
  const auto& entries = GetFileFormats().Entries();
  ASSERT_EQ(entries.size(), std::size(kRows));
  // Rows are compared by position because order matters: later rows override earlier ones in
  // lookup, and the filter text is built from that order.
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].extension, kRows[i].extension) << "row " << i + 1;
    EXPECT_EQ(entries[i].description, kRows[i].description) << "row " << i + 1;
    EXPECT_EQ(entries[i].graphicClass->name, kRows[i].className) << "row " << i + 1;
  }
}

// FindExt ignores case ("GIF", "FAX" and "PDD" match lower-case rows) and, where an extension
// appears in several rows, returns the class of the last one. For example, gif is registered for
// TGIFGraphic and later for TGIFImage, so TGIFImage wins.
TEST(FormatRegistry, LastRegistrationDecidesTheReader) {
  RegisterAllFormats();
  const auto& formats = GetFileFormats();
  EXPECT_EQ(formats.FindExt("GIF")->name, "TGIFImage");
  EXPECT_EQ(formats.FindExt("png")->name, "TPNGObject");
  EXPECT_EQ(formats.FindExt("JPG")->name, "TJPEGImage");
  EXPECT_EQ(formats.FindExt("dib")->name, "TBitmap");
  EXPECT_EQ(formats.FindExt("FAX")->name, "TTIFFGraphic");
  EXPECT_EQ(formats.FindExt("eps")->name, "TEPSGraphic");
  EXPECT_EQ(formats.FindExt("PDD")->name, "TPSDGraphic");
  EXPECT_EQ(formats.FindExt("psp")->name, "TPSPGraphic");
  EXPECT_EQ(formats.FindExt("pcd")->name, "TPCDGraphic");
  EXPECT_EQ(formats.FindExt("WEBP")->name, "TWebPGraphic");
  EXPECT_EQ(formats.FindExt("HEIC")->name, "THEIFGraphic");
  EXPECT_EQ(formats.FindExt("avif")->name, "THEIFGraphic");
  EXPECT_EQ(formats.FindExt("jxl")->name, "TJXLGraphic");
  // "jp" matches no row even though "jpg", "jpe" and "jpeg" exist, so lookup is by whole
  // extension, not by prefix.
  EXPECT_EQ(formats.FindExt("jp"), nullptr);
}

// The comparison is exact, so any change to a description, to the row order or to the separators
// breaks this test. Duplicate extensions such as *.png and *.gif appear once per row and are not
// merged.
TEST(FormatRegistry, FilterTextListsEveryRowFromTheLast) {
  RegisterAllFormats();
  EXPECT_EQ(GetFileFormats().GetFilterString(), kFilterText);
}

// Every row, including the earlier rows that a later one overrides, must still be found by its
// extension.
TEST(FormatRegistry, EveryExtensionOfTheTableAndTheLibrariesIsLoadable) {
  RegisterAllFormats();
  std::set<std::string> loadable;
  for (const TFileFormat& row : GetFileFormats().Entries())
    if (GetFileFormats().FindExt(row.extension)) loadable.insert(row.extension);
  // The set keeps each distinct extension once. The 54 rows collapse to 40 distinct table
  // extensions (wmf, emf, ico, bmp, jpeg, jpg, gif and png repeat) plus webp, heic, heif, hif,
  // avif and jxl. The count reaches 46 only if every one of them is found.
  EXPECT_EQ(loadable.size(), 46u);  // the table's 40 and six read by libraries
  // The family's own GIF and PNG classes are shadowed by the codecs.
  EXPECT_EQ(GetFileFormats().FindExt("gif")->name, "TGIFImage");
  EXPECT_EQ(GetFileFormats().FindExt("PNG")->name, "TPNGObject");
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
  // The last wmf row belongs to TMetafile, so create() gives a metafile object; this only works
  // after start-up has registered the rows.
  auto graphic = GetFileFormats().FindExt("wmf")->create();
  TMemoryStream in(wmf);
  // Loading must succeed, and the size read from the drawing's header must be the 8-by-4 box,
  // before drawing is attempted.
  ASSERT_NO_THROW(graphic->LoadFromStream(in));
  ASSERT_EQ(graphic->Width(), 8);
  ASSERT_EQ(graphic->Height(), 4);
  TBitmap played;
  played.SetSize(8, 4);
  // Drawing plays the metafile's records onto the fresh bitmap. A pixel inside the box that reads
  // 0 afterwards shows that the fill record was played and not skipped.
  played.Canvas().Draw(0, 0, *graphic);
  EXPECT_EQ(played.GetPixel(5, 2), 0u);
}

}  // namespace
}  // namespace pinchpic

// Adding a reader: the checklist.
//
//  1. The class. One file pair per format in src/readers/formats (targa.h/.cpp,
//     tiff.h/.cpp, ...): `class TXxxGraphic : public TReaderGraphic` with
//     `static const TGraphicClass& ClassInfo()`, `ClassName()`, a static
//     `RecognizesStream`, `ReadHeader` and `LoadFromStream`. List the .cpp in
//     src/readers/CMakeLists.txt.
//  2. Its rows. Add its rows to kFamilyRows below at their place in the table: the filter text is
//  built from the registration order and
//     the extension test searches that text, so order and descriptions are
//     part of the behaviour. The common description goes with the class's
//     first row; individual descriptions where the table has them.
//  3. The helpers to use (see readers/base/reader_graphic.h for the shape of a load):
//     - headers and records: ReadRecord(stream, n, ...) and ByteReader
//       (platform/byte_reader.h), never raw byte indexing or memcpy of structs;
//     - sizes: BeginLoad refuses pictures beyond the image limits; every other
//       declared size or count is checked with CheckedMul/CheckedAdd and
//       against what the stream still holds (RequireAvailable, ReadBlock,
//       ReadAtMost) before anything is allocated;
//     - decoding: the decoders of readers/decoders/decoders.h, which clip every run to their
//       buffers; zlib and libjpeg only through platform/zlib_stream.h and
//       platform/jpeg_library.h;
//     - colour: ColorManager() and SetupBitmap;
//     - progress: ProgressStage scopes and RowDone(y) after each row;
//     - damage: GraphicWarning for what can be stepped over, SetIncomplete
//       when the data ends before the picture; errors are the reader_msg texts.
//  4. Rows in order. Write each row whole into RowSpan(y) and call RowDone(y)
//     before the next one, never reading a finished row back: then the rows
//     can be handed on as they are made. A reader that must revisit rows
//     (rotations, planes merged over several passes) overrides StreamsRows().
//  5. Tests. tests/readers/<family>_test.cpp (the folder builds one test
//     program): small fixtures made in the test, the corpus compared with a
//     reference decoder (skipped with a message without the corpus), a table
//     of bad inputs with their messages, and truncation at every byte. Add the
//     rows to the table of tests/readers/format_registry_test.cpp.
//  6. Fuzzing. One line per extension in fuzz/formats/CMakeLists.txt; it
//     loads through TPicture like the program does and replays the seeds and
//     tests/data/regressions/<extension>.
//  7. README.md: the formats table.
#include "formats/format_table.h"

#include <map>
#include <string>

#include "gif/gif_image.h"
#include "imagelibs/image_module.h"
#include "metafile/metafile_player.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/icon.h"
#include "platform/jpeg_image.h"
#include "platform/metafile.h"
#include "platform/picture.h"
#include "png/png_image.h"
#include "readers/base/library_reader.h"
#include "readers/formats/autodesk.h"
#include "readers/formats/cut.h"
#include "readers/formats/heif.h"
#include "readers/formats/jxl.h"
#include "readers/formats/pcd.h"
#include "readers/formats/pcx.h"
#include "readers/formats/portable_map.h"
#include "readers/formats/psd.h"
#include "readers/formats/psp.h"
#include "readers/formats/rla.h"
#include "readers/formats/sgi.h"
#include "readers/formats/targa.h"
#include "readers/formats/tiff.h"
#include "readers/formats/webp.h"

namespace pinchpic {

namespace {

constexpr const char* kRegisteredTwice = "Attempt to register %s twice.";

// The reader family's own GIF and PNG classes. They carry the family's rows
// and descriptions for the two extensions; the codecs register the same
// extensions later, so these classes are never chosen. Loaded directly, they
// refuse the stream.
class TGIFGraphic : public TReaderGraphic {
 public:
  static const TGraphicClass& ClassInfo() {
    static const TGraphicClass info{"TGIFGraphic", [] { return std::make_unique<TGIFGraphic>(); }};
    return info;
  }
  std::string ClassName() const override { return "TGIFGraphic"; }
  void LoadFromStream(TStream& stream) override { const LoadScope load = BeginLoad(stream, "GIF"); }
};

class TPNGGraphic : public TReaderGraphic {
 public:
  static const TGraphicClass& ClassInfo() {
    static const TGraphicClass info{"TPNGGraphic", [] { return std::make_unique<TPNGGraphic>(); }};
    return info;
  }
  std::string ClassName() const override { return "TPNGGraphic"; }
  void LoadFromStream(TStream& stream) override { const LoadScope load = BeginLoad(stream, "PNG"); }
};

// Rows 7 to 46 of the registry: extension, common description, individual
// description, class.
constexpr TFormatRow kFamilyRows[] = {
    // Rows 7 to 16: the platform's own classes, under the family's descriptions.
    {"bmp", "Windows bitmaps", "", TBitmap::ClassInfo},
    {"ico", "Windows icons", "", TIcon::ClassInfo},
    {"wmf", "Windows metafiles", "", TMetafile::ClassInfo},
    {"emf", "", "Windows enhanced meta files", TMetafile::ClassInfo},
    {"jfif", "JPG images", "JFIF images", TJPEGImage::ClassInfo},
    {"jpg", "", "JPG images", TJPEGImage::ClassInfo},
    {"jpe", "", "JPE images", TJPEGImage::ClassInfo},
    {"jpeg", "", "JPEG images", TJPEGImage::ClassInfo},
    {"rle", "", "Run length encoded Windows bitmaps", TBitmap::ClassInfo},
    {"dib", "", "Device independant Windows bitmaps", TBitmap::ClassInfo},
    // Rows 17 to 21: Targa.
    {"win", "Truevision images", "", TTargaGraphic::ClassInfo},
    {"vst", "", "", TTargaGraphic::ClassInfo},
    {"vda", "", "", TTargaGraphic::ClassInfo},
    {"tga", "", "", TTargaGraphic::ClassInfo},
    {"icb", "", "", TTargaGraphic::ClassInfo},
    // Rows 22 to 25: TIFF, fax, EPS.
    {"tiff", "Tagged image file format images", "Macintosh TIFF images", TTIFFGraphic::ClassInfo},
    {"tif", "", "PC TIF images", TTIFFGraphic::ClassInfo},
    {"fax", "", "GFI fax images", TTIFFGraphic::ClassInfo},
    {"eps", "Encapsulated Postscript images", "", TEPSGraphic::ClassInfo},
    // Rows 26 to 28: PCX.
    {"pcx", "ZSoft Paintbrush images", "", TPCXGraphic::ClassInfo},
    {"pcc", "", "", TPCXGraphic::ClassInfo},
    {"scr", "", "Word 5.x screen capture images", TPCXGraphic::ClassInfo},
    // Rows 29 and 30: Wavefront RLA.
    {"rpf", "Alias/Wavefront images", "", TRLAGraphic::ClassInfo},
    {"rla", "", "", TRLAGraphic::ClassInfo},
    // Rows 31 to 34: SGI.
    {"sgi", "SGI images", "SGI true color images", TSGIGraphic::ClassInfo},
    {"rgba", "", "SGI true color images with alpha", TSGIGraphic::ClassInfo},
    {"rgb", "", "SGI true color images", TSGIGraphic::ClassInfo},
    {"bw", "", "SGI black/white images", TSGIGraphic::ClassInfo},
    // Rows 35 and 36: Photoshop.
    {"psd", "Photoshop images", "", TPSDGraphic::ClassInfo},
    {"pdd", "", "", TPSDGraphic::ClassInfo},
    // Rows 37 to 39: portable maps.
    {"ppm", "Portable map images", "Portable pixel map images", TPPMGraphic::ClassInfo},
    {"pgm", "", "Portable gray map images", TPPMGraphic::ClassInfo},
    {"pbm", "", "Portable bitmap images", TPPMGraphic::ClassInfo},
    // Rows 40 and 41: Autodesk.
    {"cel", "Autodesk images", "", TAutodeskGraphic::ClassInfo},
    {"pic", "", "", TAutodeskGraphic::ClassInfo},
    // Row 42: Photo-CD.
    {"pcd", "Kodak Photo-CD images", "", TPCDGraphic::ClassInfo},
    // Row 43: the family's GIF class (shadowed by the GIF codec's row 47).
    {"gif", "CompuServe images", "", TGIFGraphic::ClassInfo},
    // Row 44: Dr. Halo.
    {"cut", "Dr. Halo images", "", TCUTGraphic::ClassInfo},
    // Row 45: Paint Shop Pro.
    {"psp", "Paintshop Pro images", "", TPSPGraphic::ClassInfo},
    // Row 46: the family's PNG class (shadowed by the PNG codec's row 48).
    {"png", "Portable network graphic images", "", TPNGGraphic::ClassInfo},
};

// Formats read through outside libraries, after everything else, so that the
// filter text of the rows before them keeps its order.
struct TLibraryRow {
  const char* extension;
  const char* description;
  const TGraphicClass& (*graphicClass)();
};
constexpr TLibraryRow kLibraryRows[] = {
    {"webp", "WebP images", TWebPGraphic::ClassInfo},
    {"heic", "HEIF images", THEIFGraphic::ClassInfo},
    {"heif", "HEIF images", THEIFGraphic::ClassInfo},
    {"hif", "HEIF images", THEIFGraphic::ClassInfo},
    {"avif", "AVIF images", THEIFGraphic::ClassInfo},
    {"jxl", "JPEG XL images", TJXLGraphic::ClassInfo},
};

}  // namespace

void RegisterFamilyRows(std::span<const TFormatRow> rows) {
  std::map<std::string, bool> seen;                    // lower-cased extensions
  std::map<const TGraphicClass*, std::string> common;  // each class's common description
  for (const TFormatRow& row : rows) {
    const std::string extension = row.extension;
    if (extension.empty()) continue;
    if (!seen.emplace(LowerCase(extension), true).second)
      throw EInvalidGraphic(Fmt(kRegisteredTwice, extension.c_str()));
    const TGraphicClass& graphicClass = row.graphicClass();
    std::string& description = common[&graphicClass];
    if (*row.commonDescription != '\0') description = row.commonDescription;
    TPicture::RegisterFileFormat(
        extension, *row.individualDescription != '\0' ? row.individualDescription : description,
        graphicClass);
  }
}

void RegisterAllFormats() {
  static const bool registered = [] {
    GetFileFormats();      // rows 1 to 4: the platform's defaults
    RegisterJpegFormat();  // rows 5 and 6
    RegisterFamilyRows(kFamilyRows);
    RegisterGIFFormat();  // row 47
    RegisterPNGFormat();  // row 48
    for (const TLibraryRow& row : kLibraryRows)
      TPicture::RegisterFileFormat(row.extension, row.description, row.graphicClass());
    // The platform's metafile class (rows 1, 2, 9, 10) draws through the
    // player, and the library readers decode through their module: each is
    // the linked implementation or its on-demand loader.
    InstallMetafilePlayer();
    SetImageLibrariesProvider(&ImageLibraries);
    return true;
  }();
  (void)registered;
}

}  // namespace pinchpic

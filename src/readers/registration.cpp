// Adding a reader: the checklist.
//
//  1. The class. One file pair per reader family in src/readers (targa.h/.cpp,
//     tiff.h/.cpp, ...): `class TXxxGraphic : public TReaderGraphic` with
//     `static const TGraphicClass& ClassInfo()`, `ClassName()`, a static
//     `RecognizesStream`, `ReadHeader` and `LoadFromStream`. The folder's
//     CMakeLists picks up every .cpp by itself.
//  2. Its rows. Add its AddFormat lines below at the rows' place in the table,
//     in table order: the filter text is built from the registration order and
//     the extension test searches that text, so order and descriptions are
//     part of the behaviour. The common description goes with the class's
//     first row; individual descriptions where the table has them.
//  3. The helpers to use (see reader_graphic.h for the shape of a load):
//     - headers and records: ReadRecord(stream, n, ...) and ByteReader
//       (platform/byte_reader.h), never raw byte indexing or memcpy of structs;
//     - sizes: BeginLoad refuses pictures beyond the image limits; every other
//       declared size or count is checked with CheckedMul/CheckedAdd and
//       against what the stream still holds (RequireAvailable, ReadBlock,
//       ReadAtMost) before anything is allocated;
//     - decoding: the decoders of decoders.h, which clip every run to their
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
#include "readers/registration.h"

#include "platform/bitmap.h"
#include "platform/icon.h"
#include "platform/jpeg_image.h"
#include "platform/metafile.h"
#include "platform/picture.h"
#include "readers/autodesk.h"
#include "readers/cut.h"
#include "readers/family_codec_classes.h"
#include "readers/file_format_list.h"
#include "readers/heif.h"
#include "readers/jxl.h"
#include "readers/pcd.h"
#include "readers/pcx.h"
#include "readers/portable_map.h"
#include "readers/psd.h"
#include "readers/psp.h"
#include "readers/rla.h"
#include "readers/sgi.h"
#include "readers/targa.h"
#include "readers/tiff.h"
#include "readers/webp.h"

#ifdef PINCHPIC_HAVE_GIF
#include "gif/gif_image.h"
#endif
#ifdef PINCHPIC_HAVE_PNG
#include "png/png_image.h"
#endif
#ifdef PINCHPIC_HAVE_METAFILE
#include "metafile/metafile_player.h"
#endif

namespace pinchpic {

void RegisterReaderFormats() {
  TFileFormatList& list = FileFormatList();
  // Rows 7 to 16: the platform's own classes, under the reader family's descriptions.
  list.AddFormat("bmp", "Windows bitmaps", "", TBitmap::ClassInfo());
  list.AddFormat("ico", "Windows icons", "", TIcon::ClassInfo());
  list.AddFormat("wmf", "Windows metafiles", "", TMetafile::ClassInfo());
  list.AddFormat("emf", "", "Windows enhanced meta files", TMetafile::ClassInfo());
  list.AddFormat("jfif", "JPG images", "JFIF images", TJPEGImage::ClassInfo());
  list.AddFormat("jpg", "", "JPG images", TJPEGImage::ClassInfo());
  list.AddFormat("jpe", "", "JPE images", TJPEGImage::ClassInfo());
  list.AddFormat("jpeg", "", "JPEG images", TJPEGImage::ClassInfo());
  list.AddFormat("rle", "", "Run length encoded Windows bitmaps", TBitmap::ClassInfo());
  list.AddFormat("dib", "", "Device independant Windows bitmaps", TBitmap::ClassInfo());

  // Rows 17 to 21: Targa.
  list.AddFormat("win", "Truevision images", "", TTargaGraphic::ClassInfo());
  list.AddFormat("vst", "", "", TTargaGraphic::ClassInfo());
  list.AddFormat("vda", "", "", TTargaGraphic::ClassInfo());
  list.AddFormat("tga", "", "", TTargaGraphic::ClassInfo());
  list.AddFormat("icb", "", "", TTargaGraphic::ClassInfo());

  // Rows 22 to 25: TIFF, fax, EPS.
  list.AddFormat("tiff", "Tagged image file format images", "Macintosh TIFF images",
                 TTIFFGraphic::ClassInfo());
  list.AddFormat("tif", "", "PC TIF images", TTIFFGraphic::ClassInfo());
  list.AddFormat("fax", "", "GFI fax images", TTIFFGraphic::ClassInfo());
  list.AddFormat("eps", "Encapsulated Postscript images", "", TEPSGraphic::ClassInfo());

  // Rows 26 to 28: PCX.
  list.AddFormat("pcx", "ZSoft Paintbrush images", "", TPCXGraphic::ClassInfo());
  list.AddFormat("pcc", "", "", TPCXGraphic::ClassInfo());
  list.AddFormat("scr", "", "Word 5.x screen capture images", TPCXGraphic::ClassInfo());

  // Rows 29 and 30: Wavefront RLA.
  list.AddFormat("rpf", "Alias/Wavefront images", "", TRLAGraphic::ClassInfo());
  list.AddFormat("rla", "", "", TRLAGraphic::ClassInfo());

  // Rows 31 to 34: SGI.
  list.AddFormat("sgi", "SGI images", "SGI true color images", TSGIGraphic::ClassInfo());
  list.AddFormat("rgba", "", "SGI true color images with alpha", TSGIGraphic::ClassInfo());
  list.AddFormat("rgb", "", "SGI true color images", TSGIGraphic::ClassInfo());
  list.AddFormat("bw", "", "SGI black/white images", TSGIGraphic::ClassInfo());

  // Rows 35 and 36: Photoshop.
  list.AddFormat("psd", "Photoshop images", "", TPSDGraphic::ClassInfo());
  list.AddFormat("pdd", "", "", TPSDGraphic::ClassInfo());

  // Rows 37 to 39: portable maps.
  list.AddFormat("ppm", "Portable map images", "Portable pixel map images",
                 TPPMGraphic::ClassInfo());
  list.AddFormat("pgm", "", "Portable gray map images", TPPMGraphic::ClassInfo());
  list.AddFormat("pbm", "", "Portable bitmap images", TPPMGraphic::ClassInfo());

  // Rows 40 and 41: Autodesk.
  list.AddFormat("cel", "Autodesk images", "", TAutodeskGraphic::ClassInfo());
  list.AddFormat("pic", "", "", TAutodeskGraphic::ClassInfo());

  // Row 42: Photo-CD.
  list.AddFormat("pcd", "Kodak Photo-CD images", "", TPCDGraphic::ClassInfo());

  // Row 43: the family's GIF class.
  list.AddFormat("gif", "CompuServe images", "", TGIFGraphic::ClassInfo());

  // Row 44: Dr. Halo.
  list.AddFormat("cut", "Dr. Halo images", "", TCUTGraphic::ClassInfo());

  // Row 45: Paint Shop Pro.
  list.AddFormat("psp", "Paintshop Pro images", "", TPSPGraphic::ClassInfo());

  // Row 46: the family's PNG class.
  list.AddFormat("png", "Portable network graphic images", "", TPNGGraphic::ClassInfo());
}

void RegisterLibraryFormats() {
  // Not rows of the reader family: straight into the picture registry, after
  // everything else, so the filter text of the formats before them keeps its order.
  TPicture::RegisterFileFormat("webp", "WebP images", TWebPGraphic::ClassInfo());
  TPicture::RegisterFileFormat("heic", "HEIF images", THEIFGraphic::ClassInfo());
  TPicture::RegisterFileFormat("heif", "HEIF images", THEIFGraphic::ClassInfo());
  TPicture::RegisterFileFormat("hif", "HEIF images", THEIFGraphic::ClassInfo());
  TPicture::RegisterFileFormat("avif", "AVIF images", THEIFGraphic::ClassInfo());
  TPicture::RegisterFileFormat("jxl", "JPEG XL images", TJXLGraphic::ClassInfo());
}

void RegisterAllFormats() {
  static const bool registered = [] {
    GetFileFormats();      // rows 1 to 4: the platform's defaults
    RegisterJpegFormat();  // rows 5 and 6
    RegisterReaderFormats();
#ifdef PINCHPIC_HAVE_GIF
    RegisterGIFFormat();  // row 47
#endif
#ifdef PINCHPIC_HAVE_PNG
    RegisterPNGFormat();  // row 48
#endif
    RegisterLibraryFormats();  // after the codecs' rows
#ifdef PINCHPIC_HAVE_METAFILE
    // The platform's metafile class (rows 1, 2, 9, 10) draws through the player.
    InstallMetafilePlayer();
#endif
    return true;
  }();
  (void)registered;
}

}  // namespace pinchpic

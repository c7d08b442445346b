// TIFF images (tif, tiff, fax) and the TIFF previews of EPS files.
//
// TTIFFGraphic reads the first image of a TIFF file stored in strips:
// bilevel, grey (1 to 16 bits), palette, RGB and RGBA, CMYK, CIE L*a*b* and
// YCbCr (subsampled or not) images, with the samples of a pixel together or
// in separate planes, uncompressed or compressed with PackBits, LZW (with or
// without horizontal differencing), deflate, JPEG, ThunderScan or the CCITT
// one-dimensional fax codes. Fax files are TIFF files under another extension.
//
// TEPSGraphic loads the TIFF preview of an EPS file that has the DOS binary
// header; the PostScript itself is not drawn.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "readers/base/reader_graphic.h"
#include "readers/formats/tiff_directory.h"

namespace pinchpic {

namespace reader_msg {
inline constexpr const char* kTiledImages = "Tiled images are";
inline constexpr const char* kEPSWithoutPreview =
    "Cannot load image. The EPS file has no TIFF preview; only EPS files with a TIFF preview "
    "can be loaded.";
}  // namespace reader_msg

class TDecoder;

class TTIFFGraphic : public TReaderGraphic {
 public:
  TTIFFGraphic();
  ~TTIFFGraphic() override;

  static const TGraphicClass& ClassInfo();
  std::string ClassName() const override { return "TTIFFGraphic"; }

  // "II" or "MM", version 42 and a first directory inside the stream.
  static bool RecognizesStream(TStream& stream);
  bool ReadHeader(TStream& stream, unsigned imageIndex) override;
  void LoadFromStream(TStream& stream) override;

 protected:
  // Loads the TIFF image that starts at the stream's position; the format
  // name goes into the invalid-format message of an unrecognised header.
  void LoadTIFF(TStream& stream, const char* formatName);

 private:
  struct Plan;
  void PlanConversion(Plan& plan);
  void TransferStrips(Plan& plan, TDecoder* decoder);
  // Keeps the directory's orientation and colour profile in the notes.
  void NoteOrientationAndProfile();

  TTiffDirectory m_directory;   // the image's directory, from the header step
  std::int64_t m_tiffBase = 0;  // where the TIFF data starts; its offsets count from here
};

class TEPSGraphic : public TTIFFGraphic {
 public:
  static const TGraphicClass& ClassInfo();
  std::string ClassName() const override { return "TEPSGraphic"; }

  // The DOS binary EPS header with a TIFF preview after it.
  static bool RecognizesStream(TStream& stream);
  bool ReadHeader(TStream& stream, unsigned imageIndex) override;
  void LoadFromStream(TStream& stream) override;
};

}  // namespace pinchpic

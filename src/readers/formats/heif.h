// THEIFGraphic: HEIF images (.heic, .heif, .hif: HEVC-coded, as phones save
// them) and AVIF images (.avif: AV1-coded). The file's primary image, turned,
// mirrored and cropped as the file asks (imagelibs/heif_decoding.cpp).
#pragma once

#include "readers/base/library_reader.h"

namespace pinchpic {

class THEIFGraphic : public TLibraryReaderGraphic {
 public:
  THEIFGraphic();
  static const TGraphicClass& ClassInfo();
  std::string ClassName() const override { return "THEIFGraphic"; }

  // An "ftyp" box first whose major brand is one libheif reads: "heic",
  // "heix", "avif", or the general "mif1".
  static bool RecognizesStream(TStream& stream);
};

}  // namespace pinchpic

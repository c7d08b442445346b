// TWebPGraphic: WebP images (.webp): lossy and lossless, with or without
// alpha; of an animation, the first frame as it shows on the animation's
// canvas (imagelibs/webp_decoding.cpp).
#pragma once

#include "readers/base/library_reader.h"

namespace pinchpic {

class TWebPGraphic : public TLibraryReaderGraphic {
 public:
  TWebPGraphic();
  static const TGraphicClass& ClassInfo();
  std::string ClassName() const override { return "TWebPGraphic"; }

  // "RIFF", a length and "WEBP".
  static bool RecognizesStream(TStream& stream);
};

}  // namespace pinchpic

// TJXLGraphic: JPEG XL images (.jxl), bare codestreams and container files.
// Of an animation, the first frame as shown; the orientation from its header
// is applied (imagelibs/jxl_decoding.cpp).
#pragma once

#include "readers/base/library_reader.h"

namespace pinchpic {

class TJXLGraphic : public TLibraryReaderGraphic {
 public:
  TJXLGraphic();
  static const TGraphicClass& ClassInfo();
  std::string ClassName() const override { return "TJXLGraphic"; }

  // The codestream signature (FF 0A) or the container's signature box.
  static bool RecognizesStream(TStream& stream);
};

}  // namespace pinchpic

// TJXLGraphic: JPEG XL images (.jxl), bare codestreams and container files,
// through libjxl. Of an animation, the first frame as shown; the picture's
// orientation from its header is applied (libjxl's default).
#pragma once

#include "readers/library_reader.h"

namespace pinchpic {

namespace reader_msg {
inline constexpr const char* kFormatJXL = "JPEG XL";
}

class TJXLGraphic : public TLibraryReaderGraphic {
 public:
  static const TGraphicClass& ClassInfo();
  std::string ClassName() const override { return "TJXLGraphic"; }

  // The codestream signature (FF 0A) or the container's signature box.
  static bool RecognizesStream(TStream& stream);
  // Takes the rest of the stream and reads the basic information: size
  // (after orientation) and alpha. False without a JPEG XL signature; a file
  // that ends before its basic information raises kLibraryNoPixels, a
  // damaged one kLibraryDecodeError.
  bool ReadHeader(TStream& stream, unsigned imageIndex) override;
  // A 24-bit bitmap, alpha blended over white. Data that ends inside the
  // first frame gives what libjxl can show of it so far and marks the picture
  // incomplete; it raises kLibraryNoPixels when libjxl can show nothing.
  void LoadFromStream(TStream& stream) override;

 private:
  bool m_alpha = false;
};

}  // namespace pinchpic

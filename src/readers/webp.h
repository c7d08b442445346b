// TWebPGraphic: WebP images (.webp) through libwebp: lossy and lossless,
// with or without alpha; of an animation, the first frame as it shows on the
// animation's canvas.
#pragma once

#include <cstdint>

#include "readers/library_reader.h"

namespace pinchpic {

namespace reader_msg {
inline constexpr const char* kFormatWebP = "WebP";
}

class TWebPGraphic : public TLibraryReaderGraphic {
 public:
  static const TGraphicClass& ClassInfo();
  std::string ClassName() const override { return "TWebPGraphic"; }

  // "RIFF", a length and "WEBP".
  static bool RecognizesStream(TStream& stream);
  // Takes the rest of the stream and asks libwebp for the picture's (or the
  // animation canvas's) size and whether it has alpha. False when libwebp
  // does not know the data as WebP; a file that ends inside its header
  // raises kLibraryNoPixels.
  bool ReadHeader(TStream& stream, unsigned imageIndex) override;
  // A 24-bit bitmap, alpha blended over white. Data that ends inside the
  // (first) picture gives the rows decoded so far, the rest white, and marks
  // the picture incomplete; it raises kLibraryNoPixels when not one row came
  // out. A damaged bitstream raises kLibraryDecodeError with libwebp's cause.
  void LoadFromStream(TStream& stream) override;

 private:
  bool m_animated = false;
  bool m_alpha = false;
};

}  // namespace pinchpic

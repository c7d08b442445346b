// TAutodeskGraphic: Autodesk Animator cels and pictures (.cel, .pic): a
// 32-byte header, a palette of 256 six-bit colours and 8-bit rows, top first.
#pragma once

#include <string>

#include "readers/base/reader_graphic.h"

namespace pinchpic {

class TAutodeskGraphic : public TReaderGraphic {
 public:
  static const TGraphicClass& ClassInfo();
  std::string ClassName() const override { return "TAutodeskGraphic"; }

  // True for a header with the magic 9119h, 8 bits per pixel and no compression.
  static bool RecognizesStream(TStream& stream);
  // False unless the magic is 9119h. A header cut short reads as zeros.
  bool ReadHeader(TStream& stream, unsigned imageIndex) override;
  // An 8-bit indexed bitmap with the file's palette (each level times 4).
  // Raises the invalid-format message for a wrong magic and the read error
  // when the file does not hold every pixel.
  void LoadFromStream(TStream& stream) override;
};

}  // namespace pinchpic

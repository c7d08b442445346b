// The reader family's own GIF and PNG classes. They carry the family's
// registry rows and filter descriptions for the two extensions; the GIF and
// PNG codecs register the same extensions later, so files are always loaded
// by the codecs and these classes are never chosen. Loaded directly, they
// recognise nothing and refuse the stream.
#pragma once

#include "readers/reader_graphic.h"

namespace pinchpic {

class TGIFGraphic : public TReaderGraphic {
 public:
  static const TGraphicClass& ClassInfo();
  std::string ClassName() const override { return "TGIFGraphic"; }
  // Raises the invalid-format message; the GIF codec reads these files.
  void LoadFromStream(TStream& stream) override;
};

class TPNGGraphic : public TReaderGraphic {
 public:
  static const TGraphicClass& ClassInfo();
  std::string ClassName() const override { return "TPNGGraphic"; }
  // Raises the invalid-format message; the PNG codec reads these files.
  void LoadFromStream(TStream& stream) override;
};

}  // namespace pinchpic

// TPCXGraphic: ZSoft Paintbrush images and the screen captures of the same
// layout (pcx, pcc, scr): 1, 2, 4 and 8-bit indexed or grey pictures in one
// plane, 2 to 4 planes of 1 bit (16 colours), and 24-bit (32-bit with alpha)
// pictures stored as three (four) 8-bit planes per row; uncompressed or
// run-length compressed. Rows are decoded one at a time, top row first.
#pragma once

#include <string>

#include "platform/graphic.h"
#include "readers/base/reader_graphic.h"

namespace pinchpic {

class TPCXGraphic : public TReaderGraphic {
 public:
  static const TGraphicClass& ClassInfo();
  std::string ClassName() const override { return "TPCXGraphic"; }

  // True when more than the 128 header bytes remain, the first byte is 10
  // (PCX) or 205 (screen capture), the version 0, 2, 3 or 5 and the encoding
  // 0 or 1.
  static bool RecognizesStream(TStream& stream);

  // Fills the record from the 128-byte header; false (the load then leaves
  // the bitmap empty) when fewer bytes remain or the first byte is neither
  // 10 nor 205.
  bool ReadHeader(TStream& stream, unsigned imageIndex) override;

  void LoadFromStream(TStream& stream) override;
};

}  // namespace pinchpic

// TTargaGraphic: Truevision Targa images (tga, win, vst, vda, icb):
// colour-mapped, true-colour (15/16, 24 and 32 bits) and grey, uncompressed
// or run-length compressed, rows stored bottom first or top first. The file's
// pixels already have the bitmap's layout, so rows are read or decoded
// straight into the bitmap rows; only 16-bit grey (grey and alpha) goes
// through the colour manager.
#pragma once

#include <string>

#include "platform/graphic.h"
#include "readers/base/reader_graphic.h"

namespace pinchpic {

class TTargaGraphic : public TReaderGraphic {
 public:
  static const TGraphicClass& ClassInfo();
  std::string ClassName() const override { return "TTargaGraphic"; }

  // True when more than the 18 header bytes remain and the header names a
  // known image type (1 to 3, 9 to 11), colour map type (0, 1), colour map
  // entry size (15, 16, 24, 32) and pixel size (8, 15, 16, 24, 32).
  static bool RecognizesStream(TStream& stream);

  // Fills the record from the 18-byte header. False (the load then leaves
  // the bitmap empty) when fewer than 18 bytes remain or the image type holds
  // no picture this reader can transfer.
  bool ReadHeader(TStream& stream, unsigned imageIndex) override;

  void LoadFromStream(TStream& stream) override;

  // Rows stored bottom first are finished from the bottom up; only top-first
  // files hand their rows on in order. Answers for the header read last.
  bool StreamsRows() const override { return m_topDown; }

 private:
  bool m_topDown = false;
};

}  // namespace pinchpic

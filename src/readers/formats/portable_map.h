// TPPMGraphic: the portable bitmap, graymap and pixmap formats (ppm, pgm,
// pbm), plain (P1 to P3, samples as decimal numbers) and raw (P4 to P6,
// samples as bytes, or as 16-bit big-endian words when the maximum value is
// above 255). Samples are scaled from 0..maximum to 0..255. Bitmaps become
// 1-bit pictures (index 0 white), graymaps 8-bit grey, pixmaps 24-bit.
#pragma once

#include <cstdint>
#include <string>

#include "platform/graphic.h"
#include "readers/base/reader_graphic.h"

namespace pinchpic {

class TPPMGraphic : public TReaderGraphic {
 public:
  static const TGraphicClass& ClassInfo();
  std::string ClassName() const override { return "TPPMGraphic"; }

  // True when more than 10 bytes remain and they start with "P1" to "P6".
  static bool RecognizesStream(TStream& stream);

  // Reads the magic number and the header's numbers (width, height and,
  // except for bitmaps, the maximum value). False for anything but "P1" to
  // "P6"; a header number that is not a number, or a maximum value outside
  // 1..65535, raises the invalid-format message.
  bool ReadHeader(TStream& stream, unsigned imageIndex) override;

  void LoadFromStream(TStream& stream) override;

  // The header's maximum value (1 for bitmaps), from the header read last.
  std::uint32_t MaxValue() const { return m_maxValue; }

 private:
  unsigned m_type = 0;  // the digit after "P"
  std::uint32_t m_maxValue = 0;
};

}  // namespace pinchpic

// TSGIGraphic: Silicon Graphics images (.sgi, .rgb, .rgba, .bw): 8 or 16 bits
// per sample, 1 to 4 channels, stored verbatim or run-length encoded, channel
// after channel with the bottom row first.
#pragma once

#include <string>

#include "readers/base/reader_graphic.h"

namespace pinchpic {

class TSGIGraphic : public TReaderGraphic {
 public:
  static const TGraphicClass& ClassInfo();
  std::string ClassName() const override { return "TSGIGraphic"; }

  // True for a 512-byte header with the magic 474, 1 or 2 bytes per sample
  // and a dimension of 1 to 3.
  static bool RecognizesStream(TStream& stream);
  // False unless the magic is 474. Raises the platform's read error when the
  // 512 header bytes are not all there.
  bool ReadHeader(TStream& stream, unsigned imageIndex) override;
  // One channel loads as grey (a two-channel file as its grey channel, the
  // second being alpha), three as RGB, four as RGB with alpha; 16-bit samples
  // are reduced to 8 bits by the colour manager. Raises the invalid-format
  // message for a wrong magic, the colour manager's messages for other depths
  // and channel counts, and the read error for verbatim data that is not all
  // there; a run-length image whose rows end early loads incomplete.
  void LoadFromStream(TStream& stream) override;
};

}  // namespace pinchpic

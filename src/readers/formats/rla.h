// TRLAGraphic: Wavefront RLA images (.rla, .rpf): a 740-byte header, a table
// of row offsets and run-length rows holding red, green, blue and matte
// channels one after another.
#pragma once

#include <string>

#include "readers/base/reader_graphic.h"

namespace pinchpic {

class TRLAGraphic : public TReaderGraphic {
 public:
  static const TGraphicClass& ClassInfo();
  std::string ClassName() const override { return "TRLAGraphic"; }

  // True for revision FFFEh and the channel type "rgb" or "xyz" (any case).
  static bool RecognizesStream(TStream& stream);
  // False for the channel type "xyz". Raises the platform's read error when
  // the 740 header bytes are not all there.
  bool ReadHeader(TStream& stream, unsigned imageIndex) override;
  // Three colour channels, with the matte as alpha when the file has one
  // matte channel; samples of 1 to 16 bits become 8-bit ones (16-bit
  // samples through the colour manager, other depths scaled to 0..255), and
  // a positive file gamma other than 1 is applied for a 2.2 display. An
  // "xyz" image leaves the bitmap empty. Raises the read error when the row
  // offsets or the channel data are cut short, "Invalid color format in RLA
  // file." for other than three colour channels, and the colour manager's
  // messages for unknown channel types and depths.
  void LoadFromStream(TStream& stream) override;
};

}  // namespace pinchpic

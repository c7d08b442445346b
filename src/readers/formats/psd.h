// Photoshop reader (psd, pdd): the merged image that Photoshop stores after
// the layers.
#pragma once

#include <cstdint>
#include <vector>

#include "readers/base/reader_graphic.h"

namespace pinchpic {

// Photoshop files, big-endian: a 26-byte header, three length-prefixed
// sections (colour mode data, image resources, layers and masks), then the
// merged image, channel after channel, raw or PackBits-compressed.
class TPSDGraphic : public TReaderGraphic {
 public:
  static const TGraphicClass& ClassInfo();
  std::string ClassName() const override { return "TPSDGraphic"; }

  // More than 26 bytes, "8BPS" (any letter case) and version 1.
  static bool RecognizesStream(TStream& stream);
  // Fills the record from the header, skips the three sections and reads the
  // merged image's compression value. False unless the signature is "8BPS"
  // and the version 1; sections that run past the end raise the read error.
  bool ReadHeader(TStream& stream, unsigned imageIndex) override;
  void LoadFromStream(TStream& stream) override;

 private:
  std::uint16_t m_channelCount = 0;  // the header's, not capped like the record's
  std::uint16_t m_depth = 0;
  std::uint16_t m_colorMode = 0;
};

}  // namespace pinchpic

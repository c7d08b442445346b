// Paint Shop Pro reader (psp): the first raster layer of the file.
#pragma once

#include <cstdint>

#include "readers/base/reader_graphic.h"

namespace pinchpic {

// Paint Shop Pro files, little-endian: a 36-byte file header, then blocks
// ("~BK" marker, identifier, lengths). Version 3 and version 4 on differ in
// the block header and in the chunk lengths that lead several blocks.
class TPSPGraphic : public TReaderGraphic {
 public:
  static const TGraphicClass& ClassInfo();
  std::string ClassName() const override { return "TPSPGraphic"; }

  // More than 36 bytes, "Paint Shop Pro Image File" (any letter case) and a
  // major version of at least 3.
  static bool RecognizesStream(TStream& stream);
  // Reads the file header and the image attributes block; leaves the stream
  // at the end of that block.
  bool ReadHeader(TStream& stream, unsigned imageIndex) override;
  void LoadFromStream(TStream& stream) override;

 private:
  std::uint16_t m_bitDepth = 0;
  std::uint16_t m_fileCompression = 0;
};

}  // namespace pinchpic

// Kodak Photo-CD reader (pcd): the Base resolution (768 x 512) of an image
// pack, its half-resolution chroma planes doubled, converted from Photo YCC
// and turned by the pack's quarter-turn rotation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "readers/base/reader_graphic.h"

namespace pinchpic {

class TPCDGraphic : public TReaderGraphic {
 public:
  static const TGraphicClass& ClassInfo();
  std::string ClassName() const override { return "TPCDGraphic"; }

  // More than 6144 bytes, and "PCD_OPA" at the start (overview pack) or
  // "PCD" at byte 2048 (image pack).
  static bool RecognizesStream(TStream& stream);
  // imageIndex selects the resolution: 0 Base/16, 1 Base/4, 2 Base (values
  // above 5 count as 5). False without either signature.
  bool ReadHeader(TStream& stream, unsigned imageIndex) override;
  // Leaves the bitmap empty for a stream without a Photo-CD signature.
  void LoadFromStream(TStream& stream) override;
  // Rotated packs fill the bitmap column by column.
  bool StreamsRows() const override { return false; }
};

// Doubles a width x height plane stored at the given row stride to 2 x width
// by 2 x height in place: samples between two given ones are their rounded
// mean (four neighbours in the odd rows' odd columns), the last column and the
// last row repeat the one before. The plane must hold 2 x height rows of at
// least 2 x width samples.
void DoubleChromaPlane(std::span<std::uint8_t> plane, std::size_t width, std::size_t height,
                       std::size_t stride);

}  // namespace pinchpic

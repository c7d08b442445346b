/*
 * Gives the GIF and PNG classes their registry entries, each made once on first call, and loaders
 * that only open a load scope named for the format.
 */
#include "readers/family_codec_classes.h"

namespace pinchpic {

const TGraphicClass& TGIFGraphic::ClassInfo() {
  // Only a name and a factory are given; no stream test is passed here.
  static const TGraphicClass info{"TGIFGraphic", [] { return std::make_unique<TGIFGraphic>(); }};
  return info;
}

void TGIFGraphic::LoadFromStream(TStream& stream) {
  const LoadScope load = BeginLoad(stream, "GIF");
}

const TGraphicClass& TPNGGraphic::ClassInfo() {
  static const TGraphicClass info{"TPNGGraphic", [] { return std::make_unique<TPNGGraphic>(); }};
  return info;
}

void TPNGGraphic::LoadFromStream(TStream& stream) {
  const LoadScope load = BeginLoad(stream, "PNG");
}

}  // namespace pinchpic

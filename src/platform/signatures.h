// Signature tests of the formats the platform and the two codecs read, for
// TGraphicClass::recognizes. Each looks at the first bytes from the stream's
// position and leaves the position where it was; data too short for the
// signature is not recognised.
#pragma once

namespace pinchpic {

class TStream;

bool RecognizesBmpStream(TStream& stream);
bool RecognizesIconStream(TStream& stream);
bool RecognizesJpegStream(TStream& stream);
bool RecognizesGifStream(TStream& stream);
bool RecognizesPngStream(TStream& stream);
// Enhanced metafiles and Windows metafiles (placeable or plain).
bool RecognizesMetafileStream(TStream& stream);

}  // namespace pinchpic

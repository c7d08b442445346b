// The upright copy: the reduced copy turned and mirrored as the picture's
// Exif orientation says it is to be shown.
#pragma once

#include <memory>

namespace pinchpic {

class TBitmap;

// copy shown as orientation (1..8) asks: 2 mirrored left to right, 3 turned
// half round, 4 mirrored top to bottom, 5 mirrored along the main diagonal,
// 6 turned a quarter clockwise, 7 mirrored along the other diagonal, 8 turned
// a quarter anticlockwise. 5 to 8 swap width and height. Orientation 1 (or
// any other value) gives copy itself.
//
// The pipeline turns the finished copy, framed and boosted: the result is by
// construction the unturned copy turned, and turning a few hundred pixels a
// side costs next to nothing. The copy has the turned size, since TargetRect
// treats both sides alike. Turning any earlier would not give the same bytes:
// the frame resamples the copy once more into its inner rectangle, and the
// two passes of a resampling round in an order that turning swaps.
std::unique_ptr<TBitmap> Upright(std::unique_ptr<TBitmap> copy, int orientation);

}  // namespace pinchpic

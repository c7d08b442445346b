// Working bitmaps (24-bit, white when new), the conversion of a loaded graphic
// into one, the two wrappers through which the pipeline and the frame call the
// resampler, and the finishing steps: frame and contrast boost.
#pragma once

#include <memory>

#include "platform/bitmap.h"
#include "platform/graphic.h"
#include "platform/types.h"
#include "resample/resample.h"

namespace pinchpic {

// A new white working bitmap: pixel format 24 bits first, then the width, then
// the height. A negative size raises "Invalid bitmap size".
std::unique_ptr<TBitmap> NewBitmap24(int width, int height);

// (0, 0, graphic width, graphic height).
TRect GraphicRect(TGraphic& graphic);

// NewBitmap24(rect.right, rect.bottom); left and top are ignored.
std::unique_ptr<TBitmap> NewBitmapForRect(const TRect& rect);

// A new working bitmap holding the graphic at full size; the graphic is left
// unchanged. Icons and metafiles (ConvertsByDrawing) are drawn onto the white
// bitmap, so their transparent parts stay white; every other graphic is
// assigned and may leave the bitmap in its own pixel format (the resampler
// converts it). Transparency flag and palette are copied. Errors of the
// graphic's own conversion propagate unchanged.
std::unique_ptr<TBitmap> GraphicToBitmap(TGraphic& graphic);

// A new working bitmap of width x height holding source resampled with the
// filter at its default radius; it carries the source's palette. The source is
// converted to 24 bits in place.
std::unique_ptr<TBitmap> ResampleBitmap(TBitmap& source, int width, int height,
                                        ResamplingFilterKind filter);

// ResampleBitmap(source, rect.right, rect.bottom, filter); left and top are ignored.
std::unique_ptr<TBitmap> ResampleToRect(TBitmap& source, const TRect& rect,
                                        ResamplingFilterKind filter);

// Replaces the picture by itself resampled to (W - 2b) x (H - 2b) inside a
// margin of b pixels of the fill colour, same overall size; a non-zero pen
// colour also draws a one-pixel outline along the outermost pixels. When 2b
// exceeds a side the bitmap layer raises "Invalid bitmap size" and the bitmap
// keeps its unframed contents.
void AddFrame(TBitmap& bitmap, TColor fill, TColor pen, int frameWidth);

// Fills the whole bitmap with one colour.
void FillBitmap(TBitmap& bitmap, TColor colour);

// Fills the whole bitmap with fill and draws its outermost ring of pixels in pen.
void FillAndOutlineBitmap(TBitmap& bitmap, TColor fill, TColor pen);

// Spreads every colour byte away from 127 by amount percent (0..100; the
// pipeline passes 15): v > 127 becomes v + (v - 127) * k / 255, other values
// v - (127 - v) * k / 255, clamped, with k = Trunc(amount / 100 * 255) (255 for
// 100). Converts the bitmap to 24 bits first; row padding is left alone.
void BoostContrast(TBitmap& bitmap, int amount);

// value clamped to 0..255.
int ClampToByte(int value);

}  // namespace pinchpic

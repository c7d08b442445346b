// The colour-true copy: pixels taken from the picture's embedded ICC profile
// to sRGB before the copy is made.
#pragma once

namespace pinchpic {

class TGraphic;
class TBitmap;

// Converts working (the 24-bit full-size picture of graphic) from the profile
// graphic's load noted to sRGB, row by row. CMYK JPEGs with a CMYK profile are
// decoded again from their ink amounts, which the plain conversion to RGB has
// lost. Without a profile nothing happens; a profile that is damaged or does
// not fit the picture leaves working as it is and raises one GraphicWarning.
void ConvertToSrgb(TGraphic& graphic, TBitmap& working);

}  // namespace pinchpic

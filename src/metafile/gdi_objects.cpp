/*
 * Maps a stock object number to the object it stands for. Each case starts from a default pen,
 * brush or font and changes only the fields that differ. So 7 and 19 both give the default pen,
 * and 0 and 18 give the same white brush.
 */
#include "metafile/gdi_objects.h"

namespace pinchpic::metafile {

std::optional<GdiObject> StockObject(std::uint32_t number) {
  PenObject pen;
  BrushObject brush;
  FontObject font;
  switch (number) {
    case 0:
      brush.color = clWhite;
      return brush;
    case 1:
      brush.color = RGB(192, 192, 192);
      return brush;
    case 2:
      brush.color = RGB(128, 128, 128);
      return brush;
    case 3:
      brush.color = RGB(64, 64, 64);
      return brush;
    case 4:
      brush.color = clBlack;
      return brush;
    case 5:
      brush.style = BS_NULL;
      return brush;
    case 6:
      pen.color = clWhite;
      return pen;
    case 7:
      return pen;
    case 8:
      pen.style = PS_NULL;
      return pen;
    case 10:
    case 11:
    case 16:
      font.face = "Courier New";
      return font;
    case 12:
    case 13:
    case 14:
    case 17:
      font.face = "Arial";
      return font;
    case 15:
      return PaletteObject{};
    case 18:
      brush.color = clWhite;
      return brush;
    case 19:
      return pen;
    // Number 9 lands here, as does every number above 19, so the caller gets no object.
    default:
      return std::nullopt;
  }
}

}  // namespace pinchpic::metafile

// The drawing objects a metafile creates, keeps in its object table and
// selects into the device context (pens, brushes, fonts, palettes, regions),
// apart from the device context itself, so that the players, the text
// drawing and the device context share one definition of each.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "metafile/cairo_handles.h"
#include "platform/types.h"

namespace pinchpic::metafile {

// Pen styles (low nibble), end caps and joins.
enum : int {
  PS_SOLID = 0,
  PS_DASH,
  PS_DOT,
  PS_DASHDOT,
  PS_DASHDOTDOT,
  PS_NULL,
  PS_INSIDEFRAME,
  PS_USERSTYLE,
  PS_ALTERNATE
};
inline constexpr int PS_STYLE_MASK = 0x0F;
inline constexpr int PS_ENDCAP_MASK = 0x0F00, PS_ENDCAP_SQUARE = 0x100, PS_ENDCAP_FLAT = 0x200;
inline constexpr int PS_JOIN_MASK = 0xF000, PS_JOIN_BEVEL = 0x1000, PS_JOIN_MITER = 0x2000;
inline constexpr int PS_GEOMETRIC = 0x10000;
// Brush styles and hatches.
enum : int { BS_SOLID = 0, BS_NULL = 1, BS_HATCHED = 2, BS_PATTERN = 3, BS_DIBPATTERN = 5 };

struct PenObject {
  int style = PS_SOLID;  // style, cap, join and type bits
  double width = 0;      // logical units; 0 = one pixel
  TColor color = clBlack;
  std::vector<double> dashes;  // PS_USERSTYLE lengths
};

struct BrushObject {
  int style = BS_SOLID;
  TColor color = clWhite;
  int hatch = 0;
  std::shared_ptr<const Image> pattern;  // BS_PATTERN / BS_DIBPATTERN
  // A monochrome pattern whose set bits take the background colour and clear
  // bits the text colour, at the time it is used.
  bool monochrome = false;
};

struct FontObject {
  double height = 0, width = 0;  // logical units, LOGFONT conventions
  int escapement = 0;            // tenths of a degree, counter-clockwise
  int weight = 400;
  bool italic = false, underline = false, strikeOut = false;
  int charset = 0;
  std::string face;  // UTF-8
};

struct PaletteObject {
  std::vector<TColor> colors;
};

// A region as device-space rectangles (right and bottom exclusive).
struct RegionObject {
  struct Box {
    double left, top, right, bottom;
  };
  std::vector<Box> boxes;
};

using GdiObject =
    std::variant<std::monostate, PenObject, BrushObject, FontObject, PaletteObject, RegionObject>;

// The stock object `number` (0 for the white brush up to 19 for the
// device-context pen) that every device context has without creating it, or
// nothing for a number that names none.
std::optional<GdiObject> StockObject(std::uint32_t number);

}  // namespace pinchpic::metafile

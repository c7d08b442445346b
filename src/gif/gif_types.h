// Settings types of the GIF codec: how true-colour pictures are reduced to a
// palette, how they are dithered, which encoder writes the pixels, and the
// rendering options.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace pinchpic {

class TPersistent;

// Stored values; keep the numbers.
enum TReductionMethod : std::uint8_t {
  redNone = 0,          // exact colours, at most 256
  redStockWindows = 1,  // the 20 static colours
  redHalftone = 2,      // the halftone palette
  redWindowsGrays = 3,  // grays 0, 128, 192, 255
  redBlackWhite = 4,    // black and white
  redGrayRamp = 5,      // 256 grays
  redColorCube = 6,     // 216-colour cube
  redOctree = 7,        // octree, 2^QuantizeBits colours
  redOctreeSystem = 8,  // octree, 236 colours inside the 20 static colours
  redGivenPalette = 9,  // a palette supplied by the caller
};

enum TDitherMethod : std::uint8_t {
  dtNearest = 0,
  dtFloydSteinberg = 1,
  dtStucki = 2,
  dtSierra = 3,
  dtJaJuNi = 4,
  dtSteveArche = 5,
  dtBurkes = 6,
};

enum TEncoderKind : std::uint8_t { ekLZW = 0, ekRunLength = 1 };

// RenderOptions bits. Bits 0 to 8 only steer drawing and animating on a canvas.
using TGIFRenderOptions = std::uint16_t;
inline constexpr TGIFRenderOptions roDither = 1u << 9;  // render dithered to the 216-colour cube
inline constexpr TGIFRenderOptions roAutoDither = 1u << 10;  // ... only on palette displays
inline constexpr TGIFRenderOptions kDefaultRenderOptions = 0x068F;

// Severity of a codec warning; recoverable damage is reported as gsWarning.
inline constexpr int gsWarning = 1;

// Receives the codec's warnings: (sender, severity, message).
using TGIFWarningEvent =
    std::function<void(TPersistent* sender, int severity, const std::string& message)>;

// The display is never a palette device here (more than 8 bits per pixel).
inline constexpr bool kDisplayIsPaletteDevice = false;

}  // namespace pinchpic

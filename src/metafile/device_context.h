// The drawing state machine behind both metafile formats: a device context
// with mapping modes, world transform, selected objects, clipping, paths and
// raster operations, drawing with cairo onto a band of the output picture.
// The record players (emf_player.cpp, wmf_player.cpp) read the records and
// call it in logical units; it never sees file bytes. Its code is kept in
// three files by role: device_context_state.cpp (mapping, saved states,
// conversions), device_context_shapes.cpp (shapes, paths and how they are
// painted), device_context_clip_blit_text.cpp (clipping, regions, bit-block
// transfers, text).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "metafile/cairo_handles.h"
#include "metafile/gdi_objects.h"
#include "metafile/geometry.h"
#include "platform/types.h"

namespace pinchpic::metafile {

class ImageCache;

// Mapping modes.
enum : int {
  MM_TEXT = 1,
  MM_LOMETRIC,
  MM_HIMETRIC,
  MM_LOENGLISH,
  MM_HIENGLISH,
  MM_TWIPS,
  MM_ISOTROPIC,
  MM_ANISOTROPIC
};
// Background modes, fill modes, arc directions, graphics modes.
enum : int { TRANSPARENT = 1, OPAQUE = 2 };
enum : int { ALTERNATE = 1, WINDING = 2 };
enum : int { AD_COUNTERCLOCKWISE = 1, AD_CLOCKWISE = 2 };
enum : int { GM_COMPATIBLE = 1, GM_ADVANCED = 2 };
// Text alignment flags.
inline constexpr int TA_UPDATECP = 1, TA_RIGHT = 2, TA_CENTER = 6, TA_BOTTOM = 8, TA_BASELINE = 24;
// Region combination modes.
enum : int { RGN_AND = 1, RGN_OR, RGN_XOR, RGN_DIFF, RGN_COPY };
// ROP2 codes.
inline constexpr int R2_COPYPEN = 13, R2_NOP = 11;
// Raster operations (the ternary code in bits 16..23).
inline constexpr std::uint32_t SRCCOPY = 0x00CC0020, PATCOPY = 0x00F00021;

// A run of text to draw, in logical units.
struct TextRun {
  Point reference;
  std::u32string text;
  std::vector<double> dx;  // advance per character, or empty
  bool dxHasY = false;     // EMF ETO_PDY: dx holds (x, y) pairs
  std::uint32_t options = 0;
  std::optional<std::pair<Point, Point>> rect;  // ETO_OPAQUE / ETO_CLIPPED rectangle
};
inline constexpr std::uint32_t ETO_OPAQUE = 2, ETO_CLIPPED = 4, ETO_GLYPH_INDEX = 0x10,
                               ETO_PDY = 0x2000;

// A bit-block transfer: an optional source picture onto a logical rectangle.
struct Blit {
  Point dest;  // logical top left
  double destWidth = 0, destHeight = 0;
  std::shared_ptr<const Image> source;  // null: pattern/destination-only operation
  double srcX = 0, srcY = 0, srcWidth = 0, srcHeight = 0;
  std::uint32_t rop = SRCCOPY;
  double alpha = 1;  // constant opacity of a copy
};

struct RenderOptions {
  bool antialias = true;
};

class DeviceContext {
 public:
  // target: the band being drawn (not owned), whose device offset places it in
  // the output picture. deviceToOutput maps continuous device coordinates to
  // output pixels; pixelsPerMm is the reference device's resolution, for the
  // metric mapping modes.
  DeviceContext(cairo_surface_t* target, const Affine& deviceToOutput, double pixelsPerMmX,
                double pixelsPerMmY, const RenderOptions& options);
  ~DeviceContext();
  DeviceContext(const DeviceContext&) = delete;
  DeviceContext& operator=(const DeviceContext&) = delete;

  struct State {
    int mapMode = MM_TEXT;
    Point windowOrg{0, 0}, windowExt{1, 1}, viewportOrg{0, 0}, viewportExt{1, 1};
    Affine world;
    int graphicsMode = GM_COMPATIBLE;
    PenObject pen;
    BrushObject brush;
    FontObject font;
    TColor textColor = clBlack, bkColor = clWhite;
    int bkMode = OPAQUE;
    int textAlign = 0;
    int polyFillMode = ALTERNATE;
    int rop2 = R2_COPYPEN;
    int arcDirection = AD_COUNTERCLOCKWISE;
    double charExtra = 0;
    double miterLimit = 10;
    Point position{0, 0};
    Point brushOrigin{0, 0};
    // Clipping: output-space paths that all apply (intersection), each with
    // its fill rule. Empty means no clipping.
    struct ClipItem {
      Path path;
      bool evenOdd = false;
    };
    std::vector<ClipItem> clip;
  };
  State& S() { return m_state; }

  // --- state
  void SetMapMode(int mode);
  void SetWindowOrg(Point p) { m_state.windowOrg = p; }
  void SetWindowExt(Point p);
  void SetViewportOrg(Point p) { m_state.viewportOrg = p; }
  void SetViewportExt(Point p);
  void ScaleWindowExt(double xNum, double xDen, double yNum, double yDen);
  void ScaleViewportExt(double xNum, double xDen, double yNum, double yDen);
  void SetWorldTransform(const Affine& t);
  // mode: 1 identity, 2 left multiply, 3 right multiply, 4 set.
  void ModifyWorldTransform(const Affine& t, int mode);
  void SaveDC();
  // Negative: relative to the current level; positive: absolute level.
  void RestoreDC(int which);
  // The logical-to-device transform.
  Affine LogicalToDevice() const;
  // A region of logical-unit boxes in device units (the mapping must keep axes).
  RegionObject RegionToDevice(const RegionObject& region) const;

  // --- shapes (logical coordinates)
  void MoveTo(Point p);
  void LineTo(Point p);
  void Polyline(const std::vector<Point>& points);
  void PolylineTo(const std::vector<Point>& points);
  void Polygon(const std::vector<Point>& points);
  void PolyPolygon(const std::vector<std::vector<Point>>& polygons);
  void PolyPolyline(const std::vector<std::vector<Point>>& lines);
  void PolyBezier(const std::vector<Point>& points);
  void PolyBezierTo(const std::vector<Point>& points);
  // types: PT_MOVETO 6, PT_LINETO 2, PT_BEZIERTO 4, | PT_CLOSEFIGURE 1.
  void PolyDraw(const std::vector<Point>& points, const std::vector<std::uint8_t>& types);
  void Rectangle(Point a, Point b);
  void RoundRect(Point a, Point b, double cornerWidth, double cornerHeight);
  void Ellipse(Point a, Point b);
  enum class ArcKind { Arc, ArcTo, Chord, Pie };
  void Arc(Point a, Point b, Point start, Point end, ArcKind kind);
  void AngleArc(Point centre, double radius, double startDegrees, double sweepDegrees);
  void SetPixel(Point p, TColor colour);
  // Fills a logical rectangle (right and bottom exclusive) with a colour or the brush.
  void FillRectangle(Point a, Point b, const BrushObject& brush);

  // --- paths
  void BeginPath();
  void EndPath() { m_inPath = false; }
  void AbortPath();
  void CloseFigure();
  void FillPath();
  void StrokePath();
  void StrokeAndFillPath();
  void SelectClipPath(int mode);

  // --- clipping and regions
  void IntersectClipRect(Point a, Point b);
  void ExcludeClipRect(Point a, Point b);
  void OffsetClip(double dx, double dy);  // logical units
  // rects in device units; empty with RGN_COPY resets the clipping.
  void SelectClipRegion(const RegionObject& region, int mode);
  void FillRegion(const RegionObject& region, const BrushObject& brush);
  void FrameRegion(const RegionObject& region, const BrushObject& brush, double w, double h);
  void InvertRegion(const RegionObject& region);

  // --- text and bitmaps
  void DrawText(const TextRun& run);
  void BitBlt(const Blit& blit);

  // True once anything was drawn.
  bool DrewSomething() const { return m_drew; }

  // Decoded bitmaps shared by the tiles of one picture (not owned; may be null).
  void SetImageCache(ImageCache* cache) { m_imageCache = cache; }
  ImageCache* Images() const { return m_imageCache; }

 private:
  void AddOrDraw(Path&& path, bool fill, bool stroke);
  // Open figures (line-to and arc-to drawings) continue the open path figure.
  void ContinueOrDraw(Path&& path);
  void DrawPath(const Path& outputPath, bool fill, bool stroke, bool evenOdd);
  // useRop2: whether the current ROP2 mode applies (shapes) or not (rectangle
  // fills, text backgrounds).
  void FillWith(const Path& outputPath, const BrushObject& brush, bool evenOdd, bool useRop2);
  void StrokeWith(const Path& outputPath, const PenObject& pen);
  double PenWidthOutput(const PenObject& pen) const;
  // Sum of the width and height of the path's control box.
  static double PathSpan(const Path& outputPath);
  // Keeps a point within cairo's reach around the tile being drawn.
  Point ClampPoint(Point p) const;
  void ApplyClip(cairo_t* cr) const;
  void SetPathOnContext(cairo_t* cr, const Path& outputPath) const;
  PatternPtr BrushPattern(const BrushObject& brush) const;
  // Sets the shape with `coverage` (a fill or, with stroke, a stroke), and
  // combines pattern, source and destination under a ternary raster operation
  // wherever the shape covers a pixel within the clipping.
  void RasterOp(const std::function<void(cairo_t*)>& coverage, bool stroke,
                cairo_pattern_t* pattern, cairo_pattern_t* source, std::uint8_t rop);
  // An exclusive logical rectangle as an output-space path.
  Path EdgeRectPath(Point a, Point b) const;
  // Device-space box of a shape's bounding rectangle (false when the mapping
  // rotates or shears, which leaves the shape in logical space).
  bool DeviceBox(Point a, Point b, Point& lo, Point& hi) const;
  Path RegionPath(const RegionObject& region) const;
  void ClipToOutputPath(Path&& outputPath, bool evenOdd, int mode);
  Affine PointToOutput() const;
  Affine EdgeToOutput() const;
  Affine DevicePointToOutput() const;
  double OutputPixelsPerDevicePixel() const;

  // Anything further than this from the tile being drawn is as good as
  // infinitely far; keeping coordinates finite and moderate keeps cairo's
  // fixed-point arithmetic (24.8 bits) sane.
  static constexpr double kFar = 1e6;

  cairo_surface_t* m_target;  // not owned
  ContextPtr m_cr;
  Affine m_deviceToOutput;
  double m_pixelsPerMmX, m_pixelsPerMmY;
  RenderOptions m_options;
  State m_state;
  std::vector<State> m_saved;
  bool m_inPath = false;
  Path m_path;  // output space
  bool m_drew = false;
  // Drawing onto a recording surface to measure the picture: raster
  // operations become plain fills there.
  bool m_measuring = false;
  Point m_centre{0, 0};                // the tile's centre in output pixels
  ImageCache* m_imageCache = nullptr;  // not owned
};

}  // namespace pinchpic::metafile

// The device context's shapes and paths, and how a shape is painted: pens
// stroked, brushes filled, both under the current ROP2 mode.
#include "metafile/device_context.h"

#include <algorithm>
#include <cmath>

#include "metafile/raster_ops.h"

namespace pinchpic::metafile {

namespace {

// Each channel of the colour is scaled from 0–255 to cairo's 0–1 range, and the source is always
// opaque.
void SetSourceColour(cairo_t* cr, TColor c) {
  cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

// Packs the colour as an opaque pixel in cairo's native-endian ARGB32 layout, with alpha in the
// top byte. For example, pure red gives 0xFFFF0000.
std::uint32_t CairoPixel(TColor c) {
  return 0xFF000000u | std::uint32_t{GetRValue(c)} << 16 | std::uint32_t{GetGValue(c)} << 8 |
         GetBValue(c);
}

// The 8 x 8 hatch patterns, one byte per row, most significant bit leftmost.
constexpr std::uint8_t kHatches[6][8] = {
    {0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00},  // horizontal
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},  // vertical
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // forward diagonal
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // backward diagonal
    {0x08, 0x08, 0x08, 0x08, 0xFF, 0x08, 0x08, 0x08},  // cross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // diagonal cross
};

// Adds the figure through points (at least one), each mapped by t.
void AddFigure(Path& path, const Affine& t, const std::vector<Point>& points) {
  // The caller must pass a non-empty list, since points[0] is read unchecked. Each later point
  // becomes a straight segment.
  path.MoveTo(t.Apply(points[0]));
  for (std::size_t i = 1; i < points.size(); ++i) path.LineTo(t.Apply(points[i]));
}

// The figures through each list of points, closed or open; a list of fewer
// than two points draws nothing.
Path Figures(const Affine& t, const std::vector<std::vector<Point>>& lists, bool closed) {
  Path path;
  for (const auto& points : lists) {
    // A one-point list is skipped rather than left as a bare move, so it adds no figure and no
    // Close.
    if (points.size() < 2) continue;
    AddFigure(path, t, points);
    if (closed) path.Close();
  }
  return path;
}

}  // namespace

// --- painting ----------------------------------------------------------------

Point DeviceContext::ClampPoint(Point p) const {
  // A coordinate that is NaN or infinite snaps to the centre. Any other coordinate is held within
  // kFar of the centre on its own axis, so every point handed to cairo is finite and bounded.
  auto clamp = [](double v, double centre) {
    return std::isfinite(v) ? std::clamp(v, centre - kFar, centre + kFar) : centre;
  };
  return {clamp(p.x, m_centre.x), clamp(p.y, m_centre.y)};
}

// The path's points are passed through ClampPoint on their way into cairo. The stored Path itself
// is left unchanged.
void DeviceContext::SetPathOnContext(cairo_t* cr, const Path& path) const {
  for (const auto& el : path.Elements()) {
    switch (el.op) {
      case Path::Op::Move: {
        const Point p = ClampPoint(el.p[0]);
        cairo_move_to(cr, p.x, p.y);
        break;
      }
      case Path::Op::Line: {
        const Point p = ClampPoint(el.p[0]);
        // If a line comes first with no current point, it starts the figure instead of drawing
        // from an undefined position.
        if (!cairo_has_current_point(cr))
          cairo_move_to(cr, p.x, p.y);
        else
          cairo_line_to(cr, p.x, p.y);
        break;
      }
      case Path::Op::Curve: {
        const Point a = ClampPoint(el.p[0]), b = ClampPoint(el.p[1]), c = ClampPoint(el.p[2]);
        // With no current point, a curve starts at its own first control point.
        if (!cairo_has_current_point(cr)) cairo_move_to(cr, a.x, a.y);
        cairo_curve_to(cr, a.x, a.y, b.x, b.y, c.x, c.y);
        break;
      }
      case Path::Op::Close:
        cairo_close_path(cr);
        break;
    }
  }
}

PatternPtr DeviceContext::BrushPattern(const BrushObject& brush) const {
  // A hatched brush is built as an 8 × 8 tile that repeats over the whole fill.
  if (brush.style == BS_HATCHED) {
    SurfacePtr tile(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8));
    // Cairo needs a flush before the pixel data is written directly, and mark_dirty afterwards, so
    // it sees the new contents.
    cairo_surface_flush(tile.get());
    auto* data = cairo_image_surface_get_data(tile.get());
    const int stride = cairo_image_surface_get_stride(tile.get());
    // The hatch index is clamped to the six rows of kHatches, so an out-of-range value from a file
    // cannot read past the table.
    const std::uint8_t* rows = kHatches[std::clamp(brush.hatch, 0, 5)];
    const std::uint32_t ink = CairoPixel(brush.color);
    // Under a transparent background mode, clear bits become 0, which is a fully transparent pixel
    // in ARGB32.
    const std::uint32_t paper = m_state.bkMode == OPAQUE ? CairoPixel(m_state.bkColor) : 0;
    for (int y = 0; y < 8; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
      // Bit 7 − x of the row byte selects ink or paper. For example, a row byte with only its top
      // bit set inks x = 0 and leaves x = 1..7 as paper.
      for (int x = 0; x < 8; ++x) row[x] = (rows[y] >> (7 - x)) & 1 ? ink : paper;
    }
    cairo_surface_mark_dirty(tile.get());
    PatternPtr pattern(cairo_pattern_create_for_surface(tile.get()));
    cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_NEAREST);
    return pattern;
  }
  // A pattern brush with no bitmap attached falls through to the solid colour below.
  if ((brush.style == BS_PATTERN || brush.style == BS_DIBPATTERN) && brush.pattern) {
    SurfacePtr tile;
    cairo_surface_t* surface = brush.pattern->Surface();
    if (brush.monochrome) {
      // Clear bits take the text colour, set bits the background colour.
      const int w = brush.pattern->Width(), h = brush.pattern->Height();
      // The recoloured copy is an RGB24 surface of the same size as the bitmap. The bitmap's own
      // surface is left untouched.
      tile.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
      cairo_surface_flush(tile.get());
      const int srcStride = cairo_image_surface_get_stride(surface);
      const int dstStride = cairo_image_surface_get_stride(tile.get());
      const auto* src = cairo_image_surface_get_data(surface);
      auto* dst = cairo_image_surface_get_data(tile.get());
      for (int y = 0; y < h; ++y) {
        const auto* s = reinterpret_cast<const std::uint32_t*>(src + y * srcStride);
        auto* d = reinterpret_cast<std::uint32_t*>(dst + y * dstStride);
        for (int x = 0; x < w; ++x)
          d[x] =
              (s[x] & 0xFFFFFF) == 0 ? CairoPixel(m_state.textColor) : CairoPixel(m_state.bkColor);
      }
      cairo_surface_mark_dirty(tile.get());
      surface = tile.get();
    }
    PatternPtr pattern(cairo_pattern_create_for_surface(surface));
    cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_NEAREST);
    // Patterns are laid out in device pixels.
    const double s = OutputPixelsPerDevicePixel();
    // The pattern matrix maps user space to pattern space, so scaling it by 1/s stretches each
    // tile pixel over s output pixels. For example, at s = 2 an 8-pixel tile covers 16 output
    // pixels.
    if (s > 0) {
      cairo_matrix_t m;
      cairo_matrix_init_scale(&m, 1 / s, 1 / s);
      cairo_pattern_set_matrix(pattern.get(), &m);
    }
    return pattern;
  }
  // Every other style, including a pattern brush with no bitmap, fills with the brush colour.
  return PatternPtr(cairo_pattern_create_rgb(GetRValue(brush.color) / 255.0,
                                             GetGValue(brush.color) / 255.0,
                                             GetBValue(brush.color) / 255.0));
}

void DeviceContext::FillWith(const Path& path, const BrushObject& brush, bool evenOdd,
                             bool useRop2) {
  // A null brush or an empty path returns before m_drew is set, so it does not count as a drawing.
  if (brush.style == BS_NULL || path.Empty()) return;
  m_drew = true;
  // When useRop2 is false, as in SetPixel and FillRectangle, the fill always copies, whatever mix
  // mode is current.
  const int rop2 = useRop2 ? m_state.rop2 : R2_COPYPEN;
  // The R2_NOP return comes after m_drew is set, so a shape drawn under R2_NOP still marks the
  // context as drawn.
  if (rop2 == R2_NOP) return;
  PatternPtr pattern = BrushPattern(brush);
  cairo_t* cr = m_cr.get();
  // A non-image target (measuring) always takes this plain path, so mix modes are only carried out
  // on image surfaces.
  if (rop2 == R2_COPYPEN || m_measuring) {
    cairo_save(cr);
    ApplyClip(cr);
    SetPathOnContext(cr, path);
    // Even-odd is used when the caller asks for it, which is how DrawPath passes the ALTERNATE
    // fill mode. Otherwise the nonzero winding rule applies.
    cairo_set_fill_rule(cr, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_set_source(cr, pattern.get());
    cairo_fill(cr);
    cairo_restore(cr);
    return;
  }
  // Every other mix mode goes through RasterOp. The lambda rebuilds the path on the context it is
  // given, the pattern is the source, and the flag is false here but true in StrokeWith.
  RasterOp(
      [&](cairo_t* c) {
        SetPathOnContext(c, path);
        cairo_set_fill_rule(c, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
      },
      false, pattern.get(), nullptr, Rop2ToRop3(rop2));
}

double DeviceContext::PathSpan(const Path& path) {
  // The bounds are seeded from the first point met, so a path with no points yields 0.
  double lo[2] = {0, 0}, hi[2] = {0, 0};
  bool any = false;
  for (const auto& el : path.Elements())
    for (int i = 0; i < (el.op == Path::Op::Curve ? 3 : el.op == Path::Op::Close ? 0 : 1); ++i) {
      const Point p = el.p[i];
      if (!any) lo[0] = hi[0] = p.x, lo[1] = hi[1] = p.y, any = true;
      lo[0] = std::min(lo[0], p.x), hi[0] = std::max(hi[0], p.x);
      lo[1] = std::min(lo[1], p.y), hi[1] = std::max(hi[1], p.y);
    }
  // The result is the bounding box width plus its height. For example, points (0,0) and (10,5)
  // give 10 + 5 = 15.
  const double span = (hi[0] - lo[0]) + (hi[1] - lo[1]);
  // An infinite or NaN sum is reported as 1e300, so callers comparing spans still get an ordered
  // number.
  return std::isfinite(span) ? span : 1e300;
}

double DeviceContext::PenWidthOutput(const PenObject& pen) const {
  // A pen with zero or negative width draws one output pixel wide.
  if (pen.width <= 0) return 1;
  const Affine l2d = LogicalToDevice();
  // The square root of the determinant is the mean linear scale of the mapping. For example, width
  // 3 under a uniform scale of 2 gives 3 × √4 = 6 device pixels.
  const double device = pen.width * std::sqrt(std::fabs(l2d.Determinant()));
  const double width = device * OutputPixelsPerDevicePixel();
  // The width is kept between one output pixel and kFar; a non-finite result falls back to 1.
  return std::isfinite(width) ? std::clamp(width, 1.0, kFar) : 1.0;
}

void DeviceContext::StrokeWith(const Path& path, const PenObject& pen) {
  // Only the style bits are compared here. The end cap and join bits are read separately inside
  // setup.
  const int style = pen.style & PS_STYLE_MASK;
  if (style == PS_NULL || path.Empty()) return;
  m_drew = true;
  if (m_state.rop2 == R2_NOP) return;
  const double width = PenWidthOutput(pen);
  // Both drawing routes call setup: directly on m_cr, or on RasterOp's context.
  auto setup = [&](cairo_t* c) {
    SetPathOnContext(c, path);
    cairo_set_line_width(c, width);
    // Thin lines leave out their last pixel, as the system's line drawing does.
    if (width <= 1.5) {
      cairo_set_line_cap(c, CAIRO_LINE_CAP_BUTT);
      cairo_set_line_join(c, CAIRO_LINE_JOIN_MITER);
    } else {
      const int cap = pen.style & PS_ENDCAP_MASK, join = pen.style & PS_JOIN_MASK;
      // Any cap value other than flat or square is drawn round, and any join other than bevel or
      // miter is drawn round.
      cairo_set_line_cap(c, cap == PS_ENDCAP_FLAT     ? CAIRO_LINE_CAP_BUTT
                            : cap == PS_ENDCAP_SQUARE ? CAIRO_LINE_CAP_SQUARE
                                                      : CAIRO_LINE_CAP_ROUND);
      cairo_set_line_join(c, join == PS_JOIN_BEVEL   ? CAIRO_LINE_JOIN_BEVEL
                             : join == PS_JOIN_MITER ? CAIRO_LINE_JOIN_MITER
                                                     : CAIRO_LINE_JOIN_ROUND);
    }
    // The miter limit is held within 1 to 100, whatever the state holds.
    cairo_set_miter_limit(c, std::clamp(m_state.miterLimit, 1.0, 100.0));
    std::vector<double> dashes;
    // Dash lengths are multiples of the pen width, with a floor of 1. For example, PS_DASH at
    // width 4 gives 72 on and 24 off.
    const double unit = std::max(1.0, width);
    switch (style) {
      case PS_DASH:
        dashes = {18, 6};
        break;
      case PS_DOT:
        dashes = {3, 3};
        break;
      case PS_DASHDOT:
        dashes = {9, 6, 3, 6};
        break;
      case PS_DASHDOTDOT:
        dashes = {9, 3, 3, 3, 3, 3};
        break;
      case PS_ALTERNATE:
        dashes = {1, 1};
        break;
      case PS_USERSTYLE:
        // User styles take the pen's own dash list, clamped below like the built-in ones.
        dashes = pen.dashes;
        break;
      default:
        break;
    }
    double total = 0;
    for (double& d : dashes) {
      // Each entry is clamped to 0..10000 units, which turns a negative length into 0.
      d = std::clamp(d, 0.0, 1e4) * unit;
      total += d;
    }
    // An empty list or one whose entries are all zero leaves the line solid, because cairo rejects
    // a dash array that sums to zero.
    if (!dashes.empty() && total > 0)
      cairo_set_dash(c, dashes.data(), static_cast<int>(dashes.size()), 0);
  };
  cairo_t* cr = m_cr.get();
  if (m_state.rop2 == R2_COPYPEN || m_measuring) {
    cairo_save(cr);
    ApplyClip(cr);
    setup(cr);
    SetSourceColour(cr, pen.color);
    cairo_stroke(cr);
    cairo_restore(cr);
    return;
  }
  // Under RasterOp, the pen colour is passed as a solid pattern, in the same way a brush is passed
  // in FillWith.
  PatternPtr colour(cairo_pattern_create_rgb(
      GetRValue(pen.color) / 255.0, GetGValue(pen.color) / 255.0, GetBValue(pen.color) / 255.0));
  RasterOp(setup, true, colour.get(), nullptr, Rop2ToRop3(m_state.rop2));
}

void DeviceContext::DrawPath(const Path& path, bool fill, bool stroke, bool evenOdd) {
  // The fill runs before the stroke, so the outline paints over the fill's edge.
  if (fill) FillWith(path, m_state.brush, evenOdd, true);
  if (stroke) StrokeWith(path, m_state.pen);
}

void DeviceContext::ContinueOrDraw(Path&& path) {
  const auto& els = m_path.Elements();
  // The path is extended only while one is being recorded and its last figure is still open.
  // Otherwise the new path goes through AddOrDraw as a stroked, unfilled shape.
  if (m_inPath && !els.empty() && els.back().op != Path::Op::Close) {
    // The open figure goes on from the current position: drop the move there.
    for (std::size_t i = 1; i < path.Elements().size(); ++i) {
      const auto& el = path.Elements()[i];
      if (el.op == Path::Op::Line) m_path.LineTo(el.p[0]);
      if (el.op == Path::Op::Curve) m_path.CurveTo(el.p[0], el.p[1], el.p[2]);
      if (el.op == Path::Op::Move) m_path.MoveTo(el.p[0]);
      if (el.op == Path::Op::Close) m_path.Close();
    }
    return;
  }
  AddOrDraw(std::move(path), false, true);
}

void DeviceContext::AddOrDraw(Path&& path, bool fill, bool stroke) {
  // While a path is being recorded, shapes are only collected, and the fill and stroke flags are
  // not used.
  if (m_inPath) {
    m_path.Append(path);
    return;
  }
  // The fill rule comes from the current polygon fill mode: ALTERNATE gives even-odd, and any
  // other mode gives winding.
  DrawPath(path, fill, stroke, m_state.polyFillMode == ALTERNATE);
}

// --- shapes ----------------------------------------------------------------

void DeviceContext::MoveTo(Point p) {
  m_state.position = p;
  // The point is stored in the path already mapped to output space. m_state.position stays in
  // logical units.
  if (m_inPath) m_path.MoveTo(PointToOutput().Apply(p));
}

void DeviceContext::LineTo(Point p) {
  const Affine t = PointToOutput();
  if (m_inPath) {
    // A line that begins a path, or that follows a closed figure, starts from the current
    // position.
    if (m_path.Empty() || m_path.Elements().back().op == Path::Op::Close)
      m_path.MoveTo(t.Apply(m_state.position));
    m_path.LineTo(t.Apply(p));
  } else {
    Path path;
    path.MoveTo(t.Apply(m_state.position));
    path.LineTo(t.Apply(p));
    StrokeWith(path, m_state.pen);
  }
  // The current position moves to p in both branches, whether the line was recorded or drawn.
  m_state.position = p;
}

void DeviceContext::Polyline(const std::vector<Point>& points) {
  // A single point draws nothing and is not added to the path.
  if (points.size() < 2) return;
  Path path;
  AddFigure(path, PointToOutput(), points);
  AddOrDraw(std::move(path), false, true);
}

void DeviceContext::PolylineTo(const std::vector<Point>& points) {
  if (points.empty()) return;
  const Affine t = PointToOutput();
  Path path;
  // The first segment runs from the current position, which then moves to the last point.
  path.MoveTo(t.Apply(m_state.position));
  for (const Point& p : points) path.LineTo(t.Apply(p));
  m_state.position = points.back();
  ContinueOrDraw(std::move(path));
}

void DeviceContext::Polygon(const std::vector<Point>& points) {
  // A polygon needs at least two points. It is closed, filled and stroked.
  if (points.size() < 2) return;
  Path path;
  AddFigure(path, PointToOutput(), points);
  path.Close();
  AddOrDraw(std::move(path), true, true);
}

void DeviceContext::PolyPolygon(const std::vector<std::vector<Point>>& polygons) {
  // Lists of fewer than two points are dropped inside Figures. The remaining polygons form one
  // path, so the fill rule settles where they overlap.
  AddOrDraw(Figures(PointToOutput(), polygons, true), true, true);
}

void DeviceContext::PolyPolyline(const std::vector<std::vector<Point>>& lines) {
  AddOrDraw(Figures(PointToOutput(), lines, false), false, true);
}

void DeviceContext::PolyBezier(const std::vector<Point>& points) {
  // Four points make one curve, and each further three points add another. Points beyond the last
  // full group are ignored; for example, six points draw one curve and drop the last two.
  if (points.size() < 4) return;
  const Affine t = PointToOutput();
  Path path;
  path.MoveTo(t.Apply(points[0]));
  // The loop condition i + 2 < size keeps every CurveTo inside the array.
  for (std::size_t i = 1; i + 2 < points.size(); i += 3)
    path.CurveTo(t.Apply(points[i]), t.Apply(points[i + 1]), t.Apply(points[i + 2]));
  AddOrDraw(std::move(path), false, true);
}

void DeviceContext::PolyBezierTo(const std::vector<Point>& points) {
  if (points.size() < 3) return;
  const Affine t = PointToOutput();
  Path path;
  path.MoveTo(t.Apply(m_state.position));
  std::size_t i = 0;
  for (; i + 2 < points.size(); i += 3)
    path.CurveTo(t.Apply(points[i]), t.Apply(points[i + 1]), t.Apply(points[i + 2]));
  // i stops just past the last full group of three, so points[i − 1] is the last curve's end
  // point. For example, five points give i = 3 and a position of points[2].
  m_state.position = points[i - 1];
  ContinueOrDraw(std::move(path));
}

void DeviceContext::PolyDraw(const std::vector<Point>& points,
                             const std::vector<std::uint8_t>& types) {
  const Affine t = PointToOutput();
  Path path;
  // When a recorded path already has elements, no leading move is added, and the points extend the
  // path as it stands.
  if (!m_inPath || m_path.Empty()) path.MoveTo(t.Apply(m_state.position));
  for (std::size_t i = 0; i < points.size() && i < types.size(); ++i) {
    // Bit 0 is the close flag. The remaining bits pick move (6), line (2) or curve (4).
    const std::uint8_t type = types[i] & ~1;
    if (type == 6) {
      path.MoveTo(t.Apply(points[i]));
    } else if (type == 2) {
      path.LineTo(t.Apply(points[i]));
    } else if (type == 4 && i + 2 < points.size()) {
      path.CurveTo(t.Apply(points[i]), t.Apply(points[i + 1]), t.Apply(points[i + 2]));
      // The index moves to the curve's third point. That point's type supplies the close flag, and
      // that point becomes the current position.
      i += 2;
    } else {
      // Whatever was built before the bad entry is still drawn or added.
      break;  // a bad type ends the drawing, as the system does
    }
    m_state.position = points[i];
    if (types[i] & 1) path.Close();
  }
  AddOrDraw(std::move(path), false, true);
}

bool DeviceContext::DeviceBox(Point a, Point b, Point& lo, Point& hi) const {
  const Affine l2d = LogicalToDevice();
  // Returning false for a rotated or sheared mapping makes callers build the shape in logical
  // space with PointToOutput.
  if (!l2d.AxisAligned()) return false;
  const Point da = l2d.Apply(a), db = l2d.Apply(b);
  lo = {std::min(da.x, db.x), std::min(da.y, db.y)};
  // The corners are normalised, so a flipped axis, as in the metric map modes, still gives lo ≤
  // hi.
  hi = {std::max(da.x, db.x), std::max(da.y, db.y)};
  // In the compatible graphics mode shapes leave out their right and bottom edge.
  if (m_state.graphicsMode == GM_COMPATIBLE) {
    // hi never drops below lo. For example, a device box from 10 to 20 keeps 10 to 19, while one
    // from 10 to 10.5 keeps 10 to 10.
    hi.x = std::max(lo.x, hi.x - 1);
    hi.y = std::max(lo.y, hi.y - 1);
  }
  return true;
}

void DeviceContext::Rectangle(Point a, Point b) {
  // Without an axis-aligned box, the logical corners are used as given and mapped with the logical
  // transform.
  Point lo = a, hi = b;
  Affine t = PointToOutput();
  if (DeviceBox(a, b, lo, hi)) t = DevicePointToOutput();
  Path path;
  path.Rectangle(lo, hi);
  path.Transform(t);
  AddOrDraw(std::move(path), true, true);
}

void DeviceContext::RoundRect(Point a, Point b, double cornerWidth, double cornerHeight) {
  Point lo{std::min(a.x, b.x), std::min(a.y, b.y)}, hi{std::max(a.x, b.x), std::max(a.y, b.y)};
  Affine t = PointToOutput();
  // The corner sizes are full ellipse widths and heights, so they are halved to radii. For
  // example, 20 × 10 gives rx = 10 and ry = 5.
  double rx = std::fabs(cornerWidth) / 2, ry = std::fabs(cornerHeight) / 2;
  Point dlo, dhi;
  if (DeviceBox(a, b, dlo, dhi)) {
    const Affine l2d = LogicalToDevice();
    // In device space, the radii are scaled by the mapping's own x and y factors.
    rx *= std::fabs(l2d.a), ry *= std::fabs(l2d.d);
    lo = dlo, hi = dhi, t = DevicePointToOutput();
  }
  // The radii are capped at half the box. For example, rx = 10 on a box 10 wide becomes 5, so the
  // corner arcs meet.
  rx = std::min(rx, (hi.x - lo.x) / 2), ry = std::min(ry, (hi.y - lo.y) / 2);
  Path path;
  // The four quarter arcs run from the top-right corner around through bottom-right, bottom-left
  // and top-left, with y pointing down.
  path.ArcTo({hi.x - rx, lo.y + ry}, rx, ry, -M_PI / 2, M_PI / 2, true);
  path.ArcTo({hi.x - rx, hi.y - ry}, rx, ry, 0, M_PI / 2, false);
  path.ArcTo({lo.x + rx, hi.y - ry}, rx, ry, M_PI / 2, M_PI / 2, false);
  path.ArcTo({lo.x + rx, lo.y + ry}, rx, ry, M_PI, M_PI / 2, false);
  path.Close();
  path.Transform(t);
  AddOrDraw(std::move(path), true, true);
}

void DeviceContext::Ellipse(Point a, Point b) {
  Point lo{std::min(a.x, b.x), std::min(a.y, b.y)}, hi{std::max(a.x, b.x), std::max(a.y, b.y)};
  Affine t = PointToOutput();
  Point dlo, dhi;
  // An ellipse follows the same rule as a rectangle: it is built in device space when the mapping
  // is axis-aligned, and in logical space otherwise.
  if (DeviceBox(a, b, dlo, dhi)) lo = dlo, hi = dhi, t = DevicePointToOutput();
  Path path;
  path.Ellipse({(lo.x + hi.x) / 2, (lo.y + hi.y) / 2}, (hi.x - lo.x) / 2, (hi.y - lo.y) / 2);
  path.Transform(t);
  AddOrDraw(std::move(path), true, true);
}

void DeviceContext::Arc(Point a, Point b, Point start, Point end, ArcKind kind) {
  // Arcs are worked out in device space (y down), where counter-clockwise as
  // seen on the picture means decreasing angles.
  const Affine l2d = LogicalToDevice();
  Point lo, hi;
  Affine t = DevicePointToOutput();
  Point ds = l2d.Apply(start), de = l2d.Apply(end);
  // In the logical-space case the start and end points stay logical, so the angles are measured in
  // the same space as the box.
  if (!DeviceBox(a, b, lo, hi)) {
    lo = {std::min(a.x, b.x), std::min(a.y, b.y)};
    hi = {std::max(a.x, b.x), std::max(a.y, b.y)};
    ds = start, de = end, t = PointToOutput();
  }
  const Point c{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2};
  const double rx = (hi.x - lo.x) / 2, ry = (hi.y - lo.y) / 2;
  // A box with no width or no height draws nothing and leaves the current position unchanged.
  if (rx <= 0 || ry <= 0) return;
  // Dividing by the radii measures the angle on the ellipse stretched to a unit circle, so a point
  // on a ray from the centre gives the angle the arc is cut at.
  const double t0 = std::atan2((ds.y - c.y) / ry, (ds.x - c.x) / rx);
  const double t1 = std::atan2((de.y - c.y) / ry, (de.x - c.x) / rx);
  double sweep = t1 - t0;
  // Counter-clockwise forces the sweep negative, and clockwise forces it positive. For example, t0
  // = 0 and t1 = π/2 give −3π/2 when counter-clockwise, and equal angles give a full turn.
  if (m_state.arcDirection == AD_COUNTERCLOCKWISE) {
    while (sweep >= 0) sweep -= 2 * M_PI;
  } else {
    while (sweep <= 0) sweep += 2 * M_PI;
  }
  Path path;
  if (kind == ArcKind::ArcTo) {
    // For ArcTo, a line runs from the current position to the arc's start, and the current
    // position then moves to the logical end point.
    path.MoveTo(PointToOutput().Apply(m_state.position));
    Path arc;
    arc.ArcTo(c, rx, ry, t0, sweep, false);
    arc.Transform(t);
    path.Append(arc);
    m_state.position = end;
    ContinueOrDraw(std::move(path));
    return;
  }
  // The figure opens with the arc itself. A pie then adds a line to the centre, and both pie and
  // chord are closed and filled.
  path.ArcTo(c, rx, ry, t0, sweep, true);
  if (kind == ArcKind::Pie) path.LineTo(c);
  if (kind != ArcKind::Arc) path.Close();
  path.Transform(t);
  AddOrDraw(std::move(path), kind != ArcKind::Arc, true);
}

void DeviceContext::AngleArc(Point centre, double radius, double startDegrees,
                             double sweepDegrees) {
  // A non-finite angle or a negative radius draws nothing and leaves the current position where it
  // was.
  if (!std::isfinite(startDegrees) || !std::isfinite(sweepDegrees) || radius < 0) return;
  // The sweep is limited to ten full turns either way.
  sweepDegrees = std::clamp(sweepDegrees, -3600.0, 3600.0);
  const double s = startDegrees * M_PI / 180, w = sweepDegrees * M_PI / 180;
  Path arc;
  arc.MoveTo(m_state.position);
  // Both angles are negated, so positive degrees turn counter-clockwise on the logical y-up axes.
  // The leading move makes a line from the current position to the arc's start.
  arc.ArcTo(centre, radius, radius, -s, -w, false);
  // The new position is the arc's end. For example, centre (0,0), radius 10, start 0° and sweep
  // 90° give (0, −10).
  m_state.position = {centre.x + radius * std::cos(s + w), centre.y - radius * std::sin(s + w)};
  arc.Transform(PointToOutput());
  ContinueOrDraw(std::move(arc));
}

void DeviceContext::SetPixel(Point p, TColor colour) {
  const Point d = LogicalToDevice().Apply(p);
  // The device point is rounded to the nearest pixel, and a 1 × 1 device square from that corner
  // is filled.
  const Point x{std::floor(d.x + 0.5), std::floor(d.y + 0.5)};
  Path path;
  path.Rectangle(x, {x.x + 1, x.y + 1});
  path.Transform(m_deviceToOutput);
  BrushObject brush;
  brush.color = colour;
  // The pixel is painted with a brush built only from the colour, and the current mix mode is
  // ignored.
  FillWith(path, brush, false, false);
}

void DeviceContext::FillRectangle(Point a, Point b, const BrushObject& brush) {
  // The rectangle takes no half-pixel shift and ignores the current mix mode.
  FillWith(EdgeRectPath(a, b), brush, false, false);
}

// --- paths -----------------------------------------------------------------

void DeviceContext::BeginPath() {
  m_inPath = true;
  // Any path recorded earlier is thrown away.
  m_path.Clear();
}

void DeviceContext::AbortPath() {
  m_inPath = false;
  m_path.Clear();
}

void DeviceContext::CloseFigure() {
  // Closing an empty path is ignored, so a Close never comes first.
  if (m_inPath && !m_path.Empty()) m_path.Close();
}

void DeviceContext::FillPath() {
  // Recording stops before drawing, so the shapes in the path are drawn rather than added again.
  m_inPath = false;
  DrawPath(m_path, true, false, m_state.polyFillMode == ALTERNATE);
  m_path.Clear();
}

void DeviceContext::StrokePath() {
  m_inPath = false;
  // The fill rule does not apply to a stroke, so false is passed whatever the fill mode.
  DrawPath(m_path, false, true, false);
  m_path.Clear();
}

void DeviceContext::StrokeAndFillPath() {
  m_inPath = false;
  DrawPath(m_path, true, true, m_state.polyFillMode == ALTERNATE);
  m_path.Clear();
}

void DeviceContext::SelectClipPath(int mode) {
  m_inPath = false;
  // The recorded path moves into the clip, and m_path is cleared so it is left empty.
  Path path = std::move(m_path);
  m_path.Clear();
  ClipToOutputPath(std::move(path), m_state.polyFillMode == ALTERNATE, mode);
}

}  // namespace pinchpic::metafile

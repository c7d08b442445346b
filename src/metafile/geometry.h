// Plane geometry for metafile playback: affine transforms and paths made of
// lines and cubic Bezier curves. Coordinates are doubles; file coordinates are
// integers, but mapping modes and world transforms scale them.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace pinchpic::metafile {

struct Point {
  double x = 0, y = 0;
};

// x' = a x + c y + e, y' = b x + d y + f (the order of the metafile's XFORM: eM11,
// eM12, eM21, eM22, eDx, eDy).
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  Point Apply(Point p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  Point ApplyLinear(Point p) const { return {a * p.x + c * p.y, b * p.x + d * p.y}; }
  // The transform that applies `first`, then this one.
  Affine After(const Affine& first) const {
    return {a * first.a + c * first.b,     b * first.a + d * first.b,
            a * first.c + c * first.d,     b * first.c + d * first.d,
            a * first.e + c * first.f + e, b * first.e + d * first.f + f};
  }
  double Determinant() const { return a * d - b * c; }
  bool AxisAligned() const { return b == 0 && c == 0; }
  bool Finite() const {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) &&
           std::isfinite(e) && std::isfinite(f);
  }
  static Affine Translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static Affine Scale(double x, double y) { return {x, 0, 0, y, 0, 0}; }
  static Affine Rotate(double radians) {
    const double s = std::sin(radians), co = std::cos(radians);
    return {co, s, -s, co, 0, 0};
  }
};

// A path of figures, each a start point followed by lines and curves.
class Path {
 public:
  enum class Op { Move, Line, Curve, Close };
  struct Element {
    Op op;
    Point p[3];
  };

  void MoveTo(Point p) { m_elements.push_back({Op::Move, {p, {}, {}}}); }
  void LineTo(Point p) { m_elements.push_back({Op::Line, {p, {}, {}}}); }
  void CurveTo(Point c1, Point c2, Point p) { m_elements.push_back({Op::Curve, {c1, c2, p}}); }
  void Close() { m_elements.push_back({Op::Close, {}}); }
  void Append(const Path& other) {
    m_elements.insert(m_elements.end(), other.m_elements.begin(), other.m_elements.end());
  }
  void Clear() { m_elements.clear(); }
  bool Empty() const { return m_elements.empty(); }
  std::size_t Size() const { return m_elements.size(); }
  const std::vector<Element>& Elements() const { return m_elements; }

  // Applies t to every point (affine maps keep Bezier curves exact).
  void Transform(const Affine& t) {
    for (auto& el : m_elements)
      for (auto& p : el.p) p = t.Apply(p);
  }
  // Adds an elliptical arc of the ellipse (centre, radii) from parameter angle
  // `start` by `sweep` radians (positive sweeps run from +x towards +y), as
  // Bezier curves. Moves to the arc's start when `move` is true, else draws a
  // line to it.
  void ArcTo(Point centre, double rx, double ry, double start, double sweep, bool move);
  void Ellipse(Point centre, double rx, double ry) {
    ArcTo(centre, rx, ry, 0, 2 * M_PI, true);
    Close();
  }
  // Adds the rectangle with opposite corners a and b as a closed figure
  // through a, (b.x, a.y), b, (a.x, b.y): the order sets its winding, which
  // the fill rules count.
  void Rectangle(Point a, Point b) {
    MoveTo(a);
    LineTo({b.x, a.y});
    LineTo(b);
    LineTo({a.x, b.y});
    Close();
  }

 private:
  std::vector<Element> m_elements;
};

inline void Path::ArcTo(Point centre, double rx, double ry, double start, double sweep, bool move) {
  const Point first{centre.x + rx * std::cos(start), centre.y + ry * std::sin(start)};
  if (move)
    MoveTo(first);
  else
    LineTo(first);
  const int segments =
      std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (M_PI / 2) - 1e-9)));
  const double step = sweep / segments;
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  double angle = start;
  for (int i = 0; i < segments; ++i) {
    const double a0 = angle, a1 = angle + step;
    const double c0 = std::cos(a0), s0 = std::sin(a0), c1 = std::cos(a1), s1 = std::sin(a1);
    CurveTo({centre.x + rx * (c0 - k * s0), centre.y + ry * (s0 + k * c0)},
            {centre.x + rx * (c1 + k * s1), centre.y + ry * (s1 - k * c1)},
            {centre.x + rx * c1, centre.y + ry * s1});
    angle = a1;
  }
}

}  // namespace pinchpic::metafile

// Owners for cairo objects, so that every surface, context and pattern is
// released on every path, exceptions included.
#pragma once

#include <cairo.h>

#include <memory>

namespace pinchpic::metafile {

struct SurfaceRelease {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextRelease {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct PatternRelease {
  void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
struct FontFaceRelease {
  void operator()(cairo_font_face_t* f) const { cairo_font_face_destroy(f); }
};
struct ScaledFontRelease {
  void operator()(cairo_scaled_font_t* f) const { cairo_scaled_font_destroy(f); }
};

struct FontOptionsRelease {
  void operator()(cairo_font_options_t* o) const { cairo_font_options_destroy(o); }
};

using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceRelease>;
using ContextPtr = std::unique_ptr<cairo_t, ContextRelease>;
using PatternPtr = std::unique_ptr<cairo_pattern_t, PatternRelease>;
using FontFacePtr = std::unique_ptr<cairo_font_face_t, FontFaceRelease>;
using ScaledFontPtr = std::unique_ptr<cairo_scaled_font_t, ScaledFontRelease>;
using FontOptionsPtr = std::unique_ptr<cairo_font_options_t, FontOptionsRelease>;

// A shared, immutable picture (a decoded DIB or a brush pattern) in cairo's
// 32-bit layout.
class Image {
 public:
  explicit Image(SurfacePtr surface) : m_surface(std::move(surface)) {}
  cairo_surface_t* Surface() const { return m_surface.get(); }
  int Width() const { return cairo_image_surface_get_width(m_surface.get()); }
  int Height() const { return cairo_image_surface_get_height(m_surface.get()); }

 private:
  SurfacePtr m_surface;
};

}  // namespace pinchpic::metafile

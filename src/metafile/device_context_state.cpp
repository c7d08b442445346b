// The device context's state: construction, mapping modes, window and
// viewport, world transform, saved states, and the conversions from logical
// units to device units and output pixels that every drawing goes through.
#include "metafile/device_context.h"

#include <algorithm>
#include <cmath>

namespace pinchpic::metafile {

namespace {

// Saved states beyond this depth are dropped: a file cannot make us keep an
// unbounded stack of them.
constexpr std::size_t kMaxSavedStates = 4096;

}  // namespace

// The antialias option covers every drawing made through m_cr.
DeviceContext::DeviceContext(cairo_surface_t* target, const Affine& deviceToOutput,
                             double pixelsPerMmX, double pixelsPerMmY, const RenderOptions& options)
    : m_target(target),
      m_cr(cairo_create(target)),
      m_deviceToOutput(deviceToOutput),
      m_pixelsPerMmX(pixelsPerMmX),
      m_pixelsPerMmY(pixelsPerMmY),
      m_options(options) {
  cairo_set_antialias(m_cr.get(),
                      options.antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  // Any target that is not an image surface is treated as measuring, and drawing skips mix modes
  // there.
  m_measuring = cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE;
  if (!m_measuring) {
    double ox = 0, oy = 0;
    cairo_surface_get_device_offset(target, &ox, &oy);
    // The centre is the middle of the image in user coordinates after the device offset. For
    // example, an 800 × 600 surface with no offset gives (400, 300).
    m_centre = {cairo_image_surface_get_width(target) / 2.0 - ox,
                cairo_image_surface_get_height(target) / 2.0 - oy};
  }
}

DeviceContext::~DeviceContext() = default;

// --- mapping ---------------------------------------------------------------

void DeviceContext::SetMapMode(int mode) {
  // A map mode outside the known range leaves the current one in place.
  if (mode < MM_TEXT || mode > MM_ANISOTROPIC) return;
  m_state.mapMode = mode;
}

void DeviceContext::SetWindowExt(Point p) {
  // A zero extent would cause a division by zero in LogicalToDevice's isotropic and anisotropic
  // scales.
  if (p.x == 0 || p.y == 0) return;  // refused, as the system does
  m_state.windowExt = p;
}

void DeviceContext::SetViewportExt(Point p) {
  if (p.x == 0 || p.y == 0) return;
  m_state.viewportExt = p;
}

void DeviceContext::ScaleWindowExt(double xNum, double xDen, double yNum, double yDen) {
  // A scaled result of zero still passes through SetWindowExt, which refuses it.
  if (xDen == 0 || yDen == 0) return;
  SetWindowExt({m_state.windowExt.x * xNum / xDen, m_state.windowExt.y * yNum / yDen});
}

void DeviceContext::ScaleViewportExt(double xNum, double xDen, double yNum, double yDen) {
  if (xDen == 0 || yDen == 0) return;
  SetViewportExt({m_state.viewportExt.x * xNum / xDen, m_state.viewportExt.y * yNum / yDen});
}

void DeviceContext::SetWorldTransform(const Affine& t) {
  // A non-finite or singular transform is refused, which keeps the world transform invertible.
  if (!t.Finite() || t.Determinant() == 0) return;
  m_state.world = t;
}

void DeviceContext::ModifyWorldTransform(const Affine& t, int mode) {
  switch (mode) {
    case 1:
      m_state.world = Affine{};
      break;
    case 2:  // the new transform applies first
      // Mode 3 applies the current world first and t after it. Mode 1 resets to identity, mode 4
      // replaces, and any other mode is ignored.
      if (t.Finite()) SetWorldTransform(m_state.world.After(t));
      break;
    case 3:
      SetWorldTransform(t.After(m_state.world));
      break;
    case 4:
      SetWorldTransform(t);
      break;
    default:
      break;
  }
}

Affine DeviceContext::LogicalToDevice() const {
  const State& s = m_state;
  double sx = 1, sy = 1;
  switch (s.mapMode) {
    case MM_LOMETRIC:
      // The metric and English modes scale from millimetres and flip y to point up. For example,
      // at 4 pixels per mm, MM_LOMETRIC maps 100 units to 40 device pixels and −40 in y.
      sx = m_pixelsPerMmX * 0.1, sy = -m_pixelsPerMmY * 0.1;
      break;
    case MM_HIMETRIC:
      sx = m_pixelsPerMmX * 0.01, sy = -m_pixelsPerMmY * 0.01;
      break;
    case MM_LOENGLISH:
      sx = m_pixelsPerMmX * 0.254, sy = -m_pixelsPerMmY * 0.254;
      break;
    case MM_HIENGLISH:
      sx = m_pixelsPerMmX * 0.0254, sy = -m_pixelsPerMmY * 0.0254;
      break;
    case MM_TWIPS:
      sx = m_pixelsPerMmX * 25.4 / 1440, sy = -m_pixelsPerMmY * 25.4 / 1440;
      break;
    case MM_ISOTROPIC:
    case MM_ANISOTROPIC:
      sx = s.viewportExt.x / s.windowExt.x;
      sy = s.viewportExt.y / s.windowExt.y;
      if (s.mapMode == MM_ISOTROPIC) {
        // Isotropic keeps the smaller magnitude on both axes and each axis's own sign. For
        // example, scales 2 and −1 become 1 and −1.
        const double m = std::min(std::fabs(sx), std::fabs(sy));
        sx = std::copysign(m, sx), sy = std::copysign(m, sy);
      }
      break;
    default:
      break;
  }
  // A logical point goes through the world transform first, then loses the window origin, then is
  // scaled, then gains the viewport origin.
  const Affine page = Affine::Translate(s.viewportOrg.x, s.viewportOrg.y)
                          .After(Affine::Scale(sx, sy))
                          .After(Affine::Translate(-s.windowOrg.x, -s.windowOrg.y));
  return page.After(s.world);
}

// --- conversions -------------------------------------------------------------

Affine DeviceContext::PointToOutput() const {
  // The half-pixel shift puts integer device coordinates at pixel centres. EdgeToOutput leaves it
  // out and lands on pixel edges.
  return m_deviceToOutput.After(Affine::Translate(0.5, 0.5)).After(LogicalToDevice());
}

Affine DeviceContext::EdgeToOutput() const {
  return m_deviceToOutput.After(LogicalToDevice());
}

double DeviceContext::OutputPixelsPerDevicePixel() const {
  // This is the mean linear scale. For example, scales of 2 and 3 give √6, about 2.45.
  return std::sqrt(std::fabs(m_deviceToOutput.Determinant()));
}

Affine DeviceContext::DevicePointToOutput() const {
  return m_deviceToOutput.After(Affine::Translate(0.5, 0.5));
}

RegionObject DeviceContext::RegionToDevice(const RegionObject& region) const {
  const Affine t = LogicalToDevice();
  RegionObject out;
  for (const auto& b : region.boxes) {
    const Point a = t.Apply({b.left, b.top}), c = t.Apply({b.right, b.bottom});
    out.boxes.push_back(
        {std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)});
  }
  return out;
}

Path DeviceContext::EdgeRectPath(Point a, Point b) const {
  Path path;
  path.Rectangle(a, b);
  path.Transform(EdgeToOutput());
  return path;
}

// --- saved states ------------------------------------------------------------

void DeviceContext::SaveDC() {
  // Past kMaxSavedStates, further saves are dropped, so a later restore reaches an earlier state.
  if (m_saved.size() < kMaxSavedStates) m_saved.push_back(m_state);
}

void DeviceContext::RestoreDC(int which) {
  std::size_t keep;
  if (which < 0) {
    // The value is widened before it is negated, so the most negative int does not overflow. For
    // example, −1 keeps size − 1 states and restores the newest.
    const std::size_t back = static_cast<std::size_t>(-static_cast<std::int64_t>(which));
    if (back > m_saved.size()) return;
    keep = m_saved.size() - back;
  } else {
    if (which == 0 || static_cast<std::size_t>(which) > m_saved.size()) return;
    // A positive number counts from the oldest state, starting at 1. Restoring state 1 empties the
    // stack, and a number that is too large is ignored.
    keep = static_cast<std::size_t>(which) - 1;
  }
  m_state = std::move(m_saved[keep]);
  m_saved.resize(keep);
}

}  // namespace pinchpic::metafile

// The device context's clipping and regions, bit-block transfers with their
// raster operations, and text.
#include "metafile/device_context.h"

#include <algorithm>
#include <cmath>

#include "metafile/raster_ops.h"
#include "metafile/text_drawing.h"

namespace pinchpic::metafile {

// --- clipping and regions --------------------------------------------------

void DeviceContext::ApplyClip(cairo_t* cr) const {
  // Each cairo_clip intersects with the clip already on the context, so setting the items one
  // after another gives their intersection; the fill rule is set per item because cairo_clip uses
  // whichever rule is current.
  for (const auto& item : m_state.clip) {
    cairo_new_path(cr);
    SetPathOnContext(cr, item.path);
    cairo_set_fill_rule(cr, item.evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr);
  }
  // Leaves no current path even when the list is empty, so the caller's shape starts from nothing.
  cairo_new_path(cr);
}

// The path is already in output space; m_state.clip changes here and is saved and restored with
// the rest of State.
void DeviceContext::ClipToOutputPath(Path&& path, bool evenOdd, int mode) {
  auto& clip = m_state.clip;
  switch (mode) {
    case RGN_COPY:
      clip.clear();
      [[fallthrough]];
    case RGN_AND:
      clip.push_back({std::move(path), evenOdd});
      break;
    // Path and frame are filled even-odd. With kFar 1e6 and a centre of (500, 300), the frame runs
    // from (-999500, -999700) to (1000500, 1000300), far past any band.
    case RGN_DIFF: {
      // Everything but the path: a frame far outside the picture around it.
      Path inverse;
      const Point c = m_centre;
      inverse.Rectangle({c.x - kFar, c.y - kFar}, {c.x + kFar, c.y + kFar});
      inverse.Append(path);
      clip.push_back({std::move(inverse), true});
      break;
    }
    // With an empty list or several items the clipping is left as it is; only a single item is
    // widened.
    case RGN_OR:
    case RGN_XOR:
      // A union with "no clipping" is still no clipping; a union with one
      // area joins the two outlines.
      if (clip.size() == 1) {
        clip[0].path.Append(path);
        clip[0].evenOdd = mode == RGN_XOR;
      }
      break;
    default:
      break;
  }
  // Very many clip items would make every drawing slow; the oldest ones give way.
  if (clip.size() > 64)
    clip.erase(clip.begin(), clip.begin() + static_cast<long>(clip.size() - 64));
}

void DeviceContext::IntersectClipRect(Point a, Point b) {
  ClipToOutputPath(EdgeRectPath(a, b), false, RGN_AND);
}

void DeviceContext::ExcludeClipRect(Point a, Point b) {
  ClipToOutputPath(EdgeRectPath(a, b), false, RGN_DIFF);
}

// The offset is a displacement, so only the linear part of the mapping applies. Clip paths are in
// output space, so they are moved in output units.
void DeviceContext::OffsetClip(double dx, double dy) {
  const Point d = EdgeToOutput().ApplyLinear({dx, dy});
  for (auto& item : m_state.clip) item.path.Transform(Affine::Translate(d.x, d.y));
}

// Region boxes are in device units and go straight through m_deviceToOutput, bypassing the logical
// mapping.
Path DeviceContext::RegionPath(const RegionObject& region) const {
  Path path;
  for (const auto& box : region.boxes) path.Rectangle({box.left, box.top}, {box.right, box.bottom});
  path.Transform(m_deviceToOutput);
  return path;
}

// An empty region resets the clipping under RGN_COPY; under any other mode it leaves the clipping
// unchanged.
void DeviceContext::SelectClipRegion(const RegionObject& region, int mode) {
  if (region.boxes.empty()) {
    if (mode == RGN_COPY) m_state.clip.clear();
    return;
  }
  ClipToOutputPath(RegionPath(region), false, mode);
}

// Region fills ignore the ROP2 mode (useRop2 false).
void DeviceContext::FillRegion(const RegionObject& region, const BrushObject& brush) {
  FillWith(RegionPath(region), brush, false, false);
}

void DeviceContext::FrameRegion(const RegionObject& region, const BrushObject& brush, double w,
                                double h) {
  // Each box's border band of w x h device pixels.
  RegionObject frame;
  for (const auto& b : region.boxes) {
    // The band is capped at half the box, so opposite bands meet rather than cross: a box 10 wide
    // with w = 8 gets side bands 5 wide. The side bands fit between the top and bottom bands, so
    // no pixel is covered twice.
    const double fw = std::min(w, (b.right - b.left) / 2), fh = std::min(h, (b.bottom - b.top) / 2);
    frame.boxes.push_back({b.left, b.top, b.right, b.top + fh});
    frame.boxes.push_back({b.left, b.bottom - fh, b.right, b.bottom});
    frame.boxes.push_back({b.left, b.top + fh, b.left + fw, b.bottom - fh});
    frame.boxes.push_back({b.right - fw, b.top + fh, b.right, b.bottom - fh});
  }
  FillRegion(frame, brush);
}

void DeviceContext::InvertRegion(const RegionObject& region) {
  const Path path = RegionPath(region);
  // 0x55 is the complement of the destination's code 0xAA, so neither a pattern nor a source is
  // needed.
  RasterOp([&](cairo_t* c) { SetPathOnContext(c, path); }, false, nullptr, nullptr, 0x55);
}

// --- bitmaps ---------------------------------------------------------------

void DeviceContext::RasterOp(const std::function<void(cairo_t*)>& coverage, bool stroke,
                             cairo_pattern_t* pattern, cairo_pattern_t* source, std::uint8_t rop) {
  m_drew = true;
  cairo_t* cr = m_cr.get();
  // On a recording surface only the covered area matters, so the shape is drawn with whatever
  // source the context holds.
  if (m_measuring) {
    cairo_save(cr);
    coverage(cr);
    if (stroke)
      cairo_stroke(cr);
    else
      cairo_fill(cr);
    cairo_restore(cr);
    return;
  }
  // The area touched, in band pixels.
  double ox = 0, oy = 0;
  // Extents come back in output pixels; adding the device offset gives band pixels. A band whose
  // device offset is (0, -256) maps output row 300 to band row 44.
  cairo_surface_get_device_offset(m_target, &ox, &oy);
  const int bandWidth = cairo_image_surface_get_width(m_target);
  const int bandHeight = cairo_image_surface_get_height(m_target);
  double x1, y1, x2, y2;
  cairo_save(cr);
  coverage(cr);
  if (stroke)
    cairo_stroke_extents(cr, &x1, &y1, &x2, &y2);
  else
    cairo_fill_extents(cr, &x1, &y1, &x2, &y2);
  cairo_new_path(cr);
  cairo_restore(cr);
  // floor and ceil take in partly covered pixels; the result is clamped to the band, since the
  // extents ignore the clipping.
  const int left = std::max(0, static_cast<int>(std::floor(x1 + ox)));
  const int top = std::max(0, static_cast<int>(std::floor(y1 + oy)));
  const int right = std::min(bandWidth, static_cast<int>(std::ceil(x2 + ox)));
  const int bottom = std::min(bandHeight, static_cast<int>(std::ceil(y2 + oy)));
  if (right <= left || bottom <= top) return;
  const int w = right - left, h = bottom - top;

  // Coverage mask: the shape within the clipping, without antialiasing (a
  // raster operation either happens at a pixel or not).
  SurfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A8, w, h));
  // This offset puts band pixel (left, top) at the mask's (0, 0), so output-space paths land in
  // the right place. The pattern and source surfaces below use the same offset.
  cairo_surface_set_device_offset(mask.get(), ox - left, oy - top);
  {
    ContextPtr mc(cairo_create(mask.get()));
    cairo_set_antialias(mc.get(), CAIRO_ANTIALIAS_NONE);
    // The clipping goes into the mask, so pixels outside it keep their destination value.
    ApplyClip(mc.get());
    coverage(mc.get());
    cairo_set_source_rgba(mc.get(), 0, 0, 0, 1);
    if (stroke)
      cairo_stroke(mc.get());
    else
      cairo_fill(mc.get());
  }
  cairo_surface_flush(mask.get());
  // cairo clears a new image surface to zeros, so a null pattern reads as black in the
  // combination.
  auto paint = [&](cairo_pattern_t* p) {
    SurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
    cairo_surface_set_device_offset(s.get(), ox - left, oy - top);
    if (p) {
      ContextPtr c(cairo_create(s.get()));
      cairo_set_source(c.get(), p);
      cairo_paint(c.get());
    }
    cairo_surface_flush(s.get());
    return s;
  };
  // Both surfaces have the same format and width, so the source rows are walked with the pattern's
  // stride.
  SurfacePtr pat = paint(pattern), src = paint(source);
  // The target's bytes are changed directly: flushing first makes pending drawing visible, and
  // marking the rectangle dirty afterwards makes cairo read the new bytes.
  cairo_surface_flush(m_target);
  auto* dst = cairo_image_surface_get_data(m_target);
  const int dstStride = cairo_image_surface_get_stride(m_target);
  const auto* m = cairo_image_surface_get_data(mask.get());
  const int mStride = cairo_image_surface_get_stride(mask.get());
  const auto* p = cairo_image_surface_get_data(pat.get());
  const auto* s = cairo_image_surface_get_data(src.get());
  const int pStride = cairo_image_surface_get_stride(pat.get());
  for (int y = 0; y < h; ++y) {
    auto* d = reinterpret_cast<std::uint32_t*>(dst + (top + y) * dstStride) + left;
    const auto* pr = reinterpret_cast<const std::uint32_t*>(p + y * pStride);
    const auto* sr = reinterpret_cast<const std::uint32_t*>(s + y * pStride);
    // The mask is drawn without antialiasing, so its values sit at either end of the range. The
    // top byte of each combined pixel is cleared.
    for (int x = 0; x < w; ++x)
      if (m[y * mStride + x] >= 128) d[x] = ApplyRop3(rop, pr[x], sr[x], d[x]) & 0xFFFFFF;
  }
  cairo_surface_mark_dirty_rectangle(m_target, left, top, w, h);
}

void DeviceContext::BitBlt(const Blit& blit) {
  // The ternary code is bits 16..23 of the raster operation.
  const std::uint8_t rop = static_cast<std::uint8_t>(blit.rop >> 16);
  if (rop == 0xAA) return;  // the destination unchanged
  const Affine t = EdgeToOutput();
  const Point o = blit.dest;
  Path area;
  area.Rectangle(o, {o.x + blit.destWidth, o.y + blit.destHeight});
  area.Transform(t);

  // A code uses the source when flipping the source bit changes the result. For SRCCOPY 0xCC:
  // (0x33 ^ 0xCC) & 0x33 = 0x33 uses the source, and (0x0C ^ 0xCC) & 0x0F = 0 uses no pattern.
  const bool usesSource = ((rop >> 2) ^ rop) & 0x33;
  const bool usesPattern = ((rop >> 4) ^ rop) & 0x0F;
  PatternPtr source;
  if (usesSource) {
    // A raster operation that needs a source draws nothing when there is none or it has no size.
    if (!blit.source || blit.srcWidth == 0 || blit.srcHeight == 0) return;
    // Source pixel (u, v) lands at dest + ((u - srcX) * destWidth / srcWidth, ...).
    const double kx = blit.destWidth / blit.srcWidth, ky = blit.destHeight / blit.srcHeight;
    const Affine srcToLogical{kx, 0, 0, ky, o.x - blit.srcX * kx, o.y - blit.srcY * ky};
    Affine srcToOutput = t.After(srcToLogical);
    if (!srcToOutput.Finite() || srcToOutput.Determinant() == 0) return;
    // A bitmap that lands within half a pixel of its own size is copied pixel
    // for pixel: no resampling blur, and the fast copy.
    if (srcToOutput.AxisAligned() && srcToOutput.a > 0 && srcToOutput.d > 0 &&
        std::fabs(srcToOutput.a - 1) * std::fabs(blit.srcWidth) < 0.5 &&
        std::fabs(srcToOutput.d - 1) * std::fabs(blit.srcHeight) < 0.5) {
      srcToOutput = Affine::Translate(std::nearbyint(srcToOutput.e), std::nearbyint(srcToOutput.f));
      const Point a = srcToOutput.Apply({blit.srcX, blit.srcY});
      const Point b = srcToOutput.Apply({blit.srcX + blit.srcWidth, blit.srcY + blit.srcHeight});
      area.Clear();
      area.Rectangle(a, b);
    }
    source.reset(cairo_pattern_create_for_surface(blit.source->Surface()));
    cairo_matrix_t m;
    cairo_matrix_init(&m, srcToOutput.a, srcToOutput.b, srcToOutput.c, srcToOutput.d, srcToOutput.e,
                      srcToOutput.f);
    // A cairo pattern matrix maps user space to pattern space, hence the inverse.
    if (cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS) return;
    cairo_pattern_set_matrix(source.get(), &m);
    // PAD repeats the edge pixels, so resampling at the border does not blend in transparency.
    cairo_pattern_set_extend(source.get(), CAIRO_EXTEND_PAD);
    // Smoothing is used only when the picture shrinks; enlarged pictures keep hard pixel edges.
    const bool shrinks = std::fabs(srcToOutput.Determinant()) < 1;
    cairo_pattern_set_filter(
        source.get(), m_options.antialias && shrinks ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
  }
  m_drew = true;
  cairo_t* cr = m_cr.get();
  // A plain copy, or any source operation while measuring, is a cairo paint. Constant opacity
  // below 1 needs the area as a clip for paint_with_alpha.
  if ((rop == 0xCC || m_measuring) && source) {
    cairo_save(cr);
    ApplyClip(cr);
    SetPathOnContext(cr, area);
    cairo_set_source(cr, source.get());
    if (blit.alpha < 1) {
      cairo_clip(cr);
      cairo_paint_with_alpha(cr, std::max(0.0, blit.alpha));
    } else {
      cairo_fill(cr);
    }
    cairo_restore(cr);
    return;
  }
  BrushObject solid;
  // Black, white and the plain brush copy are ordinary fills, which skip the per-pixel pass.
  if (rop == 0x00 || rop == 0xFF) {
    solid.color = rop ? clWhite : clBlack;
    FillWith(area, solid, false, false);
    return;
  }
  if (rop == 0xF0) {
    FillWith(area, m_state.brush, false, false);
    return;
  }
  PatternPtr pattern;
  // Without a pattern, the pattern surface stays black.
  if (usesPattern && m_state.brush.style != BS_NULL) pattern = BrushPattern(m_state.brush);
  RasterOp([&](cairo_t* c) { SetPathOnContext(c, area); }, false, pattern.get(), source.get(), rop);
}

// --- text ------------------------------------------------------------------

void DeviceContext::DrawText(const TextRun& run) {
  // While measuring, a run with no text and no rectangle leaves no mark.
  if (m_measuring && run.text.empty() && !run.rect) return;
  const bool updateCp = (m_state.textAlign & TA_UPDATECP) != 0;
  TextRun r = run;
  if (updateCp) r.reference = m_state.position;
  // When the opaque rectangle is filled here, the glyph background is switched off below so the
  // text is not painted over twice.
  if (r.rect && (r.options & ETO_OPAQUE)) {
    BrushObject bk;
    bk.color = m_state.bkColor;
    FillWith(EdgeRectPath(r.rect->first, r.rect->second), bk, false, false);
  }
  if (r.text.empty()) return;
  m_drew = true;
  cairo_t* cr = m_cr.get();
  cairo_save(cr);
  ApplyClip(cr);
  // The ETO_CLIPPED rectangle is clipped inside save/restore, so it never enters the state's clip
  // list.
  if (r.rect && (r.options & ETO_CLIPPED)) {
    SetPathOnContext(cr, EdgeRectPath(r.rect->first, r.rect->second));
    cairo_clip(cr);
  }
  TextPlacement placement;
  placement.logicalToDevice = LogicalToDevice();
  placement.deviceToOutput = DevicePointToOutput();
  placement.textAlign = m_state.textAlign;
  placement.charExtra = m_state.charExtra;
  placement.opaqueBackground = m_state.bkMode == OPAQUE && !(r.options & ETO_OPAQUE);
  placement.textColor = m_state.textColor;
  placement.bkColor = m_state.bkColor;
  placement.antialias = m_options.antialias;
  const double advance = DrawTextRun(cr, m_state.font, r, placement);
  cairo_restore(cr);
  // With TA_UPDATECP the run starts at the current position, and the advance DrawTextRun returns
  // moves that position along x.
  if (updateCp) m_state.position.x += advance;
}

}  // namespace pinchpic::metafile

#include "metafile/metafile_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "metafile/device_context.h"
#include "metafile/metafile_errors.h"
#include "metafile/record_players.h"
#include "platform/checked_math.h"
#include "platform/exceptions.h"
#include "platform/metafile.h"
#include "platform/warnings.h"

namespace pinchpic {

using namespace metafile;

namespace {

constexpr std::uint32_t EMR_HEADER = 1;
// Pictures are drawn in tiles of about this many pixels (16 MB of surface).
constexpr std::int64_t kTilePixels = std::int64_t{1} << 22;
constexpr std::int64_t kTileWidth = 8192;

// How a file's device space becomes the picture.
struct Setup {
  bool enhanced = false;
  EmfHeader emf;
  WmfHeader wmf;
  // The picture's area in continuous device coordinates.
  double left = 0, top = 0, width = 1, height = 1;
  double pixelsPerMmX = 96 / 25.4, pixelsPerMmY = 96 / 25.4;
  std::int64_t naturalWidth = 0, naturalHeight = 0;
  // Windows metafiles start with the window and viewport set to this box.
  bool wmfWindow = false;
  double winLeft = 0, winTop = 0, winWidth = 1, winHeight = 1;
  double box[4] = {0, 0, 1, 1};  // the window's box in device units
};

// Units to pixels at 96 dpi, rounded to nearest.
std::int64_t To96Dpi(double units, double unitsPerInch) {
  return std::llround(units * 96 / unitsPerInch);
}

void InitialState(const Setup& setup, DeviceContext& dc) {
  if (setup.enhanced || !setup.wmfWindow) return;
  // The window the file sets is stretched over this box; until it sets one,
  // logical units are device units.
  dc.SetMapMode(MM_ANISOTROPIC);
  dc.SetWindowOrg({setup.box[0], setup.box[1]});
  dc.SetWindowExt({setup.box[2], setup.box[3]});
  dc.SetViewportOrg({setup.box[0], setup.box[1]});
  dc.SetViewportExt({setup.box[2], setup.box[3]});
}

void Play(std::span<const std::uint8_t> data, const Setup& setup, DeviceContext& dc,
          PlaybackReport& report) {
  InitialState(setup, dc);
  if (setup.enhanced)
    PlayEmf(data, setup.emf, dc, report);
  else
    PlayWmf(data, setup.wmf, dc, report);
}

// The box of what a Windows metafile draws, in device units (its logical
// units when it sets no window). False when it draws nothing.
bool InkBox(std::span<const std::uint8_t> data, const Setup& setup, double box[4]) {
  SurfacePtr recording(cairo_recording_surface_create(CAIRO_CONTENT_COLOR, nullptr));
  PlaybackReport report;
  {
    DeviceContext dc(recording.get(), Affine{}, setup.pixelsPerMmX, setup.pixelsPerMmY,
                     RenderOptions{});
    Play(data, setup, dc, report);
  }
  double x, y, w, h;
  cairo_recording_surface_ink_extents(recording.get(), &x, &y, &w, &h);
  if (!(w >= 1 && h >= 1) || !std::isfinite(w) || !std::isfinite(h)) return false;
  box[0] = std::floor(x), box[1] = std::floor(y);
  box[2] = std::ceil(x + w) - box[0], box[3] = std::ceil(y + h) - box[1];
  return true;
}

// A Windows metafile with neither a placeable header nor a window: the
// picture is what it draws, one logical unit per pixel.
bool MeasureDrawing(std::span<const std::uint8_t> data, Setup& setup) {
  double box[4];
  if (!InkBox(data, setup, box)) return false;
  setup.left = box[0], setup.top = box[1], setup.width = box[2], setup.height = box[3];
  setup.naturalWidth = static_cast<std::int64_t>(setup.width);
  setup.naturalHeight = static_cast<std::int64_t>(setup.height);
  return true;
}

// A Windows metafile shows what it draws: the extent of its drawing fills
// the picture, as other players of these files show them. (Boxes and windows
// are often set loosely, or wrongly, by the programs that write them.)
void FitToDrawing(std::span<const std::uint8_t> data, Setup& setup) {
  double ink[4];
  if (!InkBox(data, setup, ink)) return;
  setup.left = ink[0], setup.top = ink[1], setup.width = ink[2], setup.height = ink[3];
}

Setup ReadSetup(std::span<const std::uint8_t> data) {
  Setup s;
  if (data.size() < 4) InvalidMetafile("the file is too short");
  const std::uint32_t first =
      data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  if (first == EMR_HEADER) {
    s.enhanced = true;
    s.emf = ReadEmfHeader(data);
    const EmfHeader& h = s.emf;
    s.pixelsPerMmX = h.devicePixels[0] / h.deviceMm[0];
    s.pixelsPerMmY = h.devicePixels[1] / h.deviceMm[1];
    const double fw = static_cast<double>(h.frame[2]) - h.frame[0];
    const double fh = static_cast<double>(h.frame[3]) - h.frame[1];
    if (fw > 0 && fh > 0) {
      s.left = h.frame[0] / 100.0 * s.pixelsPerMmX;
      s.top = h.frame[1] / 100.0 * s.pixelsPerMmY;
      s.width = fw / 100.0 * s.pixelsPerMmX;
      s.height = fh / 100.0 * s.pixelsPerMmY;
      s.naturalWidth = To96Dpi(fw, 2540);
      s.naturalHeight = To96Dpi(fh, 2540);
    } else {
      // No frame: the bounds, inclusive device pixels.
      s.left = h.bounds[0], s.top = h.bounds[1];
      s.width = static_cast<double>(h.bounds[2]) - h.bounds[0] + 1;
      s.height = static_cast<double>(h.bounds[3]) - h.bounds[1] + 1;
      s.naturalWidth = To96Dpi(s.width, s.pixelsPerMmX * 25.4);
      s.naturalHeight = To96Dpi(s.height, s.pixelsPerMmY * 25.4);
    }
  } else {
    s.wmf = ReadWmfHeader(data);
    const WmfHeader& h = s.wmf;
    if (h.placeable) {
      const double l = h.bbox[0], t = h.bbox[1], r = h.bbox[2], b = h.bbox[3];
      s.wmfWindow = true;
      s.winLeft = l, s.winTop = t, s.winWidth = r - l, s.winHeight = b - t;
      s.pixelsPerMmX = s.pixelsPerMmY = h.unitsPerInch / 25.4;
      s.naturalWidth = To96Dpi(std::fabs(r - l), h.unitsPerInch);
      s.naturalHeight = To96Dpi(std::fabs(b - t), h.unitsPerInch);
    } else if (FindWmfWindow(data, h, s.winLeft, s.winTop, s.winWidth, s.winHeight)) {
      s.wmfWindow = true;
      s.naturalWidth = static_cast<std::int64_t>(std::fabs(s.winWidth));
      s.naturalHeight = static_cast<std::int64_t>(std::fabs(s.winHeight));
    } else {
      if (!MeasureDrawing(data, s)) InvalidMetafile("it gives no picture size and draws nothing");
    }
    if (s.wmfWindow) {
      s.left = std::min(s.winLeft, s.winLeft + s.winWidth);
      s.top = std::min(s.winTop, s.winTop + s.winHeight);
      s.width = std::fabs(s.winWidth), s.height = std::fabs(s.winHeight);
      s.box[0] = s.left, s.box[1] = s.top, s.box[2] = s.width, s.box[3] = s.height;
    }
    if (s.wmfWindow) FitToDrawing(data, s);
  }
  if (!ImageSizeAllowed(s.naturalWidth, s.naturalHeight))
    InvalidMetafile(Fmt("a picture of %lld x %lld pixels is beyond the size limit",
                        static_cast<long long>(s.naturalWidth),
                        static_cast<long long>(s.naturalHeight)));
  return s;
}

void Report(const PlaybackReport& report, bool drew, TGraphic* owner) {
  if (!report.skippedTypes.empty()) {
    std::string types;
    for (unsigned t : report.skippedTypes) {
      if (!types.empty()) types += ", ";
      types += std::to_string(t);
    }
    GraphicWarning(Fmt(kMetafileSkippedRecords, types.c_str()));
  }
  if (report.glyphIndexText) GraphicWarning(kMetafileGlyphNumbers);
  if (report.damagedRecords)
    GraphicWarning(Fmt(kMetafileDamagedRecords, report.damagedRecords, report.firstDamage.c_str()));
  if (!report.incomplete.empty()) {
    if (owner)
      owner->SetIncomplete(report.incomplete);
    else
      GraphicWarning(Fmt(kMetafileEndsEarly, report.incomplete.c_str()));
  }
  // A file cut off before its first drawing is explained by its mark alone.
  if (!drew && report.incomplete.empty()) GraphicWarning(kMetafileNothingDrawn);
}

}  // namespace

MetafileSize MetafilePictureSize(std::span<const std::uint8_t> data) {
  const Setup s = ReadSetup(data);
  return {static_cast<int>(s.naturalWidth), static_cast<int>(s.naturalHeight)};
}

std::unique_ptr<TBitmap> RenderMetafile(std::span<const std::uint8_t> data,
                                        const MetafileRenderOptions& options, TGraphic* owner) {
  const Setup setup = ReadSetup(data);
  const std::int64_t width = options.width > 0 ? options.width : setup.naturalWidth;
  const std::int64_t height = options.height > 0 ? options.height : setup.naturalHeight;
  if (!ImageSizeAllowed(width, height))
    InvalidMetafile(Fmt("a picture of %lld x %lld pixels is beyond the size limit",
                        static_cast<long long>(width), static_cast<long long>(height)));
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf24bit);
  bitmap->SetSize(static_cast<int>(width), static_cast<int>(height));

  // Device space to picture pixels: the picture's area fills the bitmap.
  const Affine deviceToOutput = Affine::Scale(width / setup.width, height / setup.height)
                                    .After(Affine::Translate(-setup.left, -setup.top));
  RenderOptions renderOptions;
  renderOptions.antialias = options.antialias;
  // Tiles of at most kTileWidth columns and about kTilePixels pixels (cairo
  // surfaces are limited to 32767 pixels a side, and a large picture never
  // needs a second full-size copy). Every tile plays the whole file; the
  // first tile's findings are reported.
  const int tileWidth = static_cast<int>(std::min<std::int64_t>(width, kTileWidth));
  const int tileRows =
      static_cast<int>(std::clamp<std::int64_t>(kTilePixels / tileWidth, 1, height));
  PlaybackReport report;
  ImageCache images;
  bool drew = false, first = true;
  // One surface serves every tile of full size (fresh memory costs more than
  // painting it white again).
  SurfacePtr fullTile;
  for (int top = 0; top < height; top += tileRows) {
    const int rows = static_cast<int>(std::min<std::int64_t>(tileRows, height - top));
    for (int left = 0; left < width; left += tileWidth) {
      const int columns = static_cast<int>(std::min<std::int64_t>(tileWidth, width - left));
      SurfacePtr partial;
      cairo_surface_t* tile;
      if (columns == tileWidth && rows == tileRows) {
        if (!fullTile)
          fullTile.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, columns, rows));
        tile = fullTile.get();
      } else {
        partial.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, columns, rows));
        tile = partial.get();
      }
      if (cairo_surface_status(tile) != CAIRO_STATUS_SUCCESS) throw EOutOfMemory();
      cairo_surface_set_device_offset(tile, 0, 0);
      {
        ContextPtr white(cairo_create(tile));
        cairo_set_source_rgb(white.get(), 1, 1, 1);
        cairo_paint(white.get());
      }
      cairo_surface_set_device_offset(tile, -left, -top);
      PlaybackReport tileReport;
      {
        DeviceContext dc(tile, deviceToOutput, setup.pixelsPerMmX, setup.pixelsPerMmY,
                         renderOptions);
        dc.SetImageCache(&images);
        Play(data, setup, dc, tileReport);
        drew = drew || dc.DrewSomething();
      }
      if (first) report = std::move(tileReport), first = false;
      cairo_surface_flush(tile);
      const auto* pixels = cairo_image_surface_get_data(tile);
      const int stride = cairo_image_surface_get_stride(tile);
      for (int y = 0; y < rows; ++y) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(
            pixels + static_cast<std::ptrdiff_t>(y) * stride);
        std::uint8_t* out = bitmap->ScanLine(top + y) + 3 * static_cast<std::size_t>(left);
        for (int x = 0; x < columns; ++x) {
          const std::uint32_t p = in[x];
          out[3 * x] = static_cast<std::uint8_t>(p);
          out[3 * x + 1] = static_cast<std::uint8_t>(p >> 8);
          out[3 * x + 2] = static_cast<std::uint8_t>(p >> 16);
        }
      }
    }
  }
  Report(report, drew, owner);
  return bitmap;
}

}  // namespace pinchpic

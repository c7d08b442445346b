// Windows metafile records. Most have an enhanced counterpart; they drive the
// same device context with 16-bit coordinates, which the records list in
// reverse order (y before x, bottom-right before top-left).
#include <string>

#include "metafile/record_players.h"
#include "metafile/text_drawing.h"
#include "platform/byte_reader.h"

namespace pinchpic::metafile {

namespace {

// Record function codes, compared with the 16-bit function word that follows the size in each
// record header; DibBlt also uses the high byte of its bitmap codes to tell their two record
// layouts apart.
enum : std::uint16_t {
  META_EOF = 0x0000,
  META_SAVEDC = 0x001E,
  META_REALIZEPALETTE = 0x0035,
  META_SETPALENTRIES = 0x0037,
  META_CREATEPALETTE = 0x00F7,
  META_SETBKMODE = 0x0102,
  META_SETMAPMODE = 0x0103,
  META_SETROP2 = 0x0104,
  META_SETRELABS = 0x0105,
  META_SETPOLYFILLMODE = 0x0106,
  META_SETSTRETCHBLTMODE = 0x0107,
  META_SETTEXTCHAREXTRA = 0x0108,
  META_RESTOREDC = 0x0127,
  META_INVERTREGION = 0x012A,
  META_PAINTREGION = 0x012B,
  META_SELECTCLIPREGION = 0x012C,
  META_SELECTOBJECT = 0x012D,
  META_SETTEXTALIGN = 0x012E,
  META_RESIZEPALETTE = 0x0139,
  META_DIBCREATEPATTERNBRUSH = 0x0142,
  META_SETLAYOUT = 0x0149,
  META_DELETEOBJECT = 0x01F0,
  META_CREATEPATTERNBRUSH = 0x01F9,
  META_SETBKCOLOR = 0x0201,
  META_SETTEXTCOLOR = 0x0209,
  META_SETTEXTJUSTIFICATION = 0x020A,
  META_SETWINDOWORG = 0x020B,
  META_SETWINDOWEXT = 0x020C,
  META_SETVIEWPORTORG = 0x020D,
  META_SETVIEWPORTEXT = 0x020E,
  META_OFFSETWINDOWORG = 0x020F,
  META_OFFSETVIEWPORTORG = 0x0211,
  META_LINETO = 0x0213,
  META_MOVETO = 0x0214,
  META_OFFSETCLIPRGN = 0x0220,
  META_FILLREGION = 0x0228,
  META_SETMAPPERFLAGS = 0x0231,
  META_SELECTPALETTE = 0x0234,
  META_CREATEPENINDIRECT = 0x02FA,
  META_CREATEFONTINDIRECT = 0x02FB,
  META_CREATEBRUSHINDIRECT = 0x02FC,
  META_POLYGON = 0x0324,
  META_POLYLINE = 0x0325,
  META_SCALEWINDOWEXT = 0x0410,
  META_SCALEVIEWPORTEXT = 0x0412,
  META_EXCLUDECLIPRECT = 0x0415,
  META_INTERSECTCLIPRECT = 0x0416,
  META_ELLIPSE = 0x0418,
  META_FLOODFILL = 0x0419,
  META_RECTANGLE = 0x041B,
  META_SETPIXEL = 0x041F,
  META_FRAMEREGION = 0x0429,
  META_ANIMATEPALETTE = 0x0436,
  META_TEXTOUT = 0x0521,
  META_POLYPOLYGON = 0x0538,
  META_EXTFLOODFILL = 0x0548,
  META_ROUNDRECT = 0x061C,
  META_PATBLT = 0x061D,
  META_ESCAPE = 0x0626,
  META_CREATEREGION = 0x06FF,
  META_ARC = 0x0817,
  META_PIE = 0x081A,
  META_CHORD = 0x0830,
  META_BITBLT = 0x0922,
  META_DIBBITBLT = 0x0940,
  META_EXTTEXTOUT = 0x0A32,
  META_STRETCHBLT = 0x0B23,
  META_DIBSTRETCHBLT = 0x0B41,
  META_SETDIBTODEV = 0x0D33,
  META_STRETCHDIB = 0x0F43,
};

// A first 32-bit word equal to this marks the 22-byte placeable header (key, handle, four bounds,
// units per inch, reserved and checksum) that ReadWmfHeader reads before the standard header.
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;

// Records that change nothing this player shows: skipped without a warning.
constexpr std::uint32_t kHarmless[] = {
    META_REALIZEPALETTE,
    META_SETPALENTRIES,
    META_SETRELABS,
    META_SETSTRETCHBLTMODE,
    META_RESIZEPALETTE,
    META_SETLAYOUT,
    META_SETTEXTJUSTIFICATION,
    META_SETMAPPERFLAGS,
    META_SELECTPALETTE,
    META_ANIMATEPALETTE,
    META_ESCAPE,
    META_SETVIEWPORTORG,
    META_SETVIEWPORTEXT,
    META_OFFSETVIEWPORTORG,
    META_SCALEVIEWPORTEXT,
};

// Signed 16-bit little-endian value widened to double, so a stored 0xFFFF arrives as -1, not
// 65535.
double I16(ByteReader& r) {
  return r.i16le();
}

// A rectangle stored bottom, right, top, left.
void ReadReversedRect(ByteReader& r, Point& a, Point& b) {
  // The comma operator sequences the four reads left to right: stored words 40, 30, 10, 5 give a
  // from (5, 10) to b at (30, 40).
  b.y = I16(r), b.x = I16(r), a.y = I16(r), a.x = I16(r);
}

// Turns records into calls on the device context and keeps the metafile's own object table.
// Created objects take the first free slot, and later records name objects by slot, so each create
// record adds one entry even when it is damaged, or every later index would point at the wrong
// object.
class WmfPlayer {
 public:
  // The table is sized to ObjectTable::kMaxObjects up front, not to the object count in the
  // header.
  explicit WmfPlayer(DeviceContext& dc) : m_dc(dc), m_objects(ObjectTable::kMaxObjects) {}
  bool Play(std::uint16_t function, std::span<const std::uint8_t> record, PlaybackReport& report);

 private:
  const GdiObject& Object(std::uint32_t index) { return m_objects.At(index); }
  void Create(GdiObject object) {
    // A full table makes the create record a damaged record rather than dropping the object
    // silently.
    if (!m_objects.PutFirstFree(std::move(object))) Damaged("the object table is full");
  }
  void CreateRegion(ByteReader& r);
  void CreatePatternBrush(ByteReader& r);
  void TextOut(ByteReader& r, bool extended);
  void DibBlt(ByteReader& r, std::uint16_t function, std::size_t recordWords);

  DeviceContext& m_dc;
  ObjectTable m_objects;
};

void WmfPlayer::CreateRegion(ByteReader& r) {
  r.skip(2 + 2 + 4 + 2);  // next in chain, object type, object count, region size
  const std::uint16_t scans = r.u16le();
  r.skip(2 + 8);  // largest scan, bounds
  RegionObject region;
  // Each scan is a horizontal band: a value count, its top and bottom, count / 2 left-right pairs
  // that each become one box, and the count repeated.
  for (std::uint32_t i = 0; i < scans; ++i) {
    const std::uint16_t count = r.u16le();
    const double top = I16(r), bottom = I16(r);
    // Each pair takes 4 bytes, so a count of 6 needs at least 12 bytes left; the check runs before
    // any box of the scan is pushed.
    if (count / 2 > r.remaining() / 4) Damaged("a region scan is longer than the record");
    for (std::uint16_t k = 0; k < count / 2; ++k) {
      const double left = I16(r), right = I16(r);
      region.boxes.push_back({left, top, right, bottom});
    }
    r.skip(2);  // the count again
  }
  Create(region);
}

void WmfPlayer::CreatePatternBrush(ByteReader& r) {
  // A 14-byte bitmap header, 18 reserved bytes, then the rows.
  r.skip(2);
  const std::int16_t width = r.i16le(), height = r.i16le(), widthBytes = r.i16le();
  const std::uint8_t planes = r.u8(), bitsPixel = r.u8();
  r.skip(4 + 18);
  BrushObject brush;
  // Only one-plane, one-bit bitmaps whose rows are long enough are accepted: a width of 10 needs
  // widthBytes of at least 2.
  if (width <= 0 || height <= 0 || widthBytes <= 0 || planes != 1 || bitsPixel != 1 ||
      widthBytes < (width + 7) / 8) {
    Create(brush);  // kept as a plain brush so later object indices stay right
    Damaged("only monochrome pattern bitmaps are drawn");
  }
  // Both sides are widened to size_t before multiplying, so two 16-bit values cannot overflow int.
  if (static_cast<std::size_t>(widthBytes) * static_cast<std::size_t>(height) > r.remaining())
    Damaged("the pattern is larger than the record");
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  // Flushing before writing the data directly and marking the surface dirty afterwards is what
  // cairo needs around direct pixel access.
  cairo_surface_flush(surface.get());
  auto* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  // Each row consumes widthBytes bytes, so padding past the visible bits is skipped; bits are read
  // most significant first, a set bit giving opaque white and a clear bit opaque black.
  for (int y = 0; y < height; ++y) {
    const auto row = r.bytes(static_cast<std::size_t>(widthBytes));
    auto* out = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < width; ++x)
      out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 0xFFFFFFFF : 0xFF000000;
  }
  cairo_surface_mark_dirty(surface.get());
  brush.style = BS_PATTERN;
  brush.pattern = std::make_shared<const Image>(std::move(surface));
  brush.monochrome = true;
  Create(brush);
}

void WmfPlayer::TextOut(ByteReader& r, bool extended) {
  TextRun run;
  std::uint16_t count;
  std::string text;
  if (!extended) {
    count = r.u16le();
    text.assign(reinterpret_cast<const char*>(r.bytes(count).data()), count);
    // The string is padded to whole 16-bit words, so an odd count is followed by one filler byte
    // before y and x.
    if (count & 1) r.skip(1);
    const double y = I16(r);
    run.reference = {I16(r), y};
  } else {
    // The extended record stores y and x first, then count, options, an optional rectangle and the
    // string.
    const double y = I16(r);
    run.reference = {I16(r), y};
    count = r.u16le();
    run.options = r.u16le();
    // The rectangle is present only with the opaque or clipped option, and its corners are stored
    // x before y, not reversed.
    if (run.options & (ETO_OPAQUE | ETO_CLIPPED)) {
      Point a, b;
      a.x = I16(r), a.y = I16(r), b.x = I16(r), b.y = I16(r);
      run.rect = std::make_pair(a, b);
    }
    text.assign(reinterpret_cast<const char*>(r.bytes(count).data()), count);
    if ((count & 1) && r.remaining() > 0) r.skip(1);
    // Advances are optional: some writers leave them out.
    if (r.remaining() >= std::size_t{count} * 2) {
      // One advance per byte of text, read only if all of them fit; otherwise dx stays empty.
      for (std::uint16_t i = 0; i < count; ++i) run.dx.push_back(I16(r));
    }
  }
  // Decoding depends on the font currently selected in the device context, which picks the
  // character set.
  run.text = DecodeAnsiText(text, m_dc.S().font);
  m_dc.DrawText(run);
}

// The bitmap records: with a DIB (or, for the old forms, a device bitmap,
// which is not drawn) or without one (a pattern operation).
void WmfPlayer::DibBlt(ByteReader& r, std::uint16_t function, std::size_t recordWords) {
  // Without a bitmap a record has exactly (function >> 8) + 3 words.
  const bool hasBitmap = recordWords != static_cast<std::size_t>(function >> 8) + 3;
  // META_BITBLT is 0x0922, so a BitBlt without a bitmap is 9 + 3 = 12 words long; any other length
  // is read as carrying a bitmap.
  Blit blit;
  std::uint32_t usage = 0;
  switch (function) {
    case META_DIBBITBLT:
    case META_BITBLT:
      blit.rop = r.u32le();
      blit.srcY = I16(r), blit.srcX = I16(r);
      // Only the bitmap-less form has this extra word between the source position and the
      // destination size.
      if (!hasBitmap) r.skip(2);
      blit.destHeight = I16(r), blit.destWidth = I16(r);
      blit.dest.y = I16(r), blit.dest.x = I16(r);
      // BitBlt does not scale, so the source size is set equal to the destination size.
      blit.srcWidth = blit.destWidth, blit.srcHeight = blit.destHeight;
      break;
    case META_DIBSTRETCHBLT:
    case META_STRETCHBLT:
      blit.rop = r.u32le();
      blit.srcHeight = I16(r), blit.srcWidth = I16(r);
      blit.srcY = I16(r), blit.srcX = I16(r);
      if (!hasBitmap) r.skip(2);
      blit.destHeight = I16(r), blit.destWidth = I16(r);
      blit.dest.y = I16(r), blit.dest.x = I16(r);
      break;
    case META_STRETCHDIB:
      blit.rop = r.u32le();
      usage = r.u16le();
      blit.srcHeight = I16(r), blit.srcWidth = I16(r);
      blit.srcY = I16(r), blit.srcX = I16(r);
      blit.destHeight = I16(r), blit.destWidth = I16(r);
      blit.dest.y = I16(r), blit.dest.x = I16(r);
      break;
    case META_SETDIBTODEV:
      usage = r.u16le();
      r.skip(4);  // scan count, start scan
      blit.srcY = I16(r), blit.srcX = I16(r);
      // One height and one width serve both source and destination, since this record draws
      // unscaled.
      blit.srcHeight = blit.destHeight = I16(r);
      blit.srcWidth = blit.destWidth = I16(r);
      blit.dest.y = I16(r), blit.dest.x = I16(r);
      break;
    default:
      return;
  }
  if (hasBitmap) {
    if (function == META_BITBLT || function == META_STRETCHBLT)
      Damaged("device-dependent bitmaps are not drawn");
    // r.rest() is everything after the fixed fields: the DIB with its header, colours and bits,
    // read together with the usage word.
    SetBlitSource(blit, m_dc.Images(), r.rest(), {}, usage, true);
  }
  // Without a bitmap the same call is made with only the raster operation and the rectangles
  // filled in, as PATBLT does.
  m_dc.BitBlt(blit);
}

bool WmfPlayer::Play(std::uint16_t function, std::span<const std::uint8_t> record,
                     PlaybackReport& report) {
  ByteReader r = RecordReader(record);
  // Passes the 32-bit size and the 16-bit function, which the caller has already read.
  r.skip(6);
  auto& s = m_dc.S();
  switch (function) {
    case META_EOF:
      // Returning false is how PlayWmf learns that the end record was reached, and stops without
      // marking the file incomplete.
      return false;
    case META_SETBKMODE:
      s.bkMode = r.u16le() == TRANSPARENT ? TRANSPARENT : OPAQUE;
      break;
    case META_SETMAPMODE:
      m_dc.SetMapMode(r.u16le());
      break;
    case META_SETROP2: {
      const std::uint16_t rop2 = r.u16le();
      // Codes outside 1 to 16 leave the current mode unchanged.
      if (rop2 >= 1 && rop2 <= 16) s.rop2 = rop2;
      break;
    }
    case META_SETPOLYFILLMODE:
      s.polyFillMode = r.u16le() == WINDING ? WINDING : ALTERNATE;
      break;
    case META_SETTEXTCHAREXTRA:
      s.charExtra = I16(r);
      break;
    case META_SETTEXTALIGN:
      s.textAlign = r.u16le() & 0x1F;
      break;
    case META_SETBKCOLOR:
      s.bkColor = ReadColour(r);
      break;
    case META_SETTEXTCOLOR:
      s.textColor = ReadColour(r);
      break;
    case META_SAVEDC:
      m_dc.SaveDC();
      break;
    case META_RESTOREDC:
      m_dc.RestoreDC(r.i16le());
      break;
    case META_SETWINDOWORG: {
      const double y = I16(r);
      // Like the other point records, y is stored before x, so y goes into a local first; a braced
      // list evaluates left to right, so the I16 inside it reads x.
      m_dc.SetWindowOrg({I16(r), y});
      break;
    }
    case META_SETWINDOWEXT: {
      const double y = I16(r);
      m_dc.SetWindowExt({I16(r), y});
      break;
    }
    case META_OFFSETWINDOWORG: {
      const double y = I16(r), x = I16(r);
      // The offset is added to the origin held in the state and goes through SetWindowOrg, taking
      // the same path as an absolute origin.
      m_dc.SetWindowOrg({s.windowOrg.x + x, s.windowOrg.y + y});
      break;
    }
    case META_SCALEWINDOWEXT: {
      // Stored as y denominator, y numerator, x denominator, x numerator; the call takes them x
      // first.
      const double yDen = I16(r), yNum = I16(r), xDen = I16(r), xNum = I16(r);
      m_dc.ScaleWindowExt(xNum, xDen, yNum, yDen);
      break;
    }
    case META_MOVETO:
    case META_LINETO: {
      const double y = I16(r);
      const Point p{I16(r), y};
      if (function == META_MOVETO)
        m_dc.MoveTo(p);
      else
        m_dc.LineTo(p);
      break;
    }
    case META_POLYGON:
    case META_POLYLINE: {
      const auto points = ReadPoints(r, r.u16le(), true);
      if (function == META_POLYGON)
        m_dc.Polygon(points);
      else
        m_dc.Polyline(points);
      break;
    }
    case META_POLYPOLYGON: {
      const std::uint16_t polygons = r.u16le();
      // Each count is 2 bytes, so this check keeps a bogus count from sizing the vector beyond
      // what the record could hold.
      if (polygons > r.remaining() / 2) Damaged("more polygons than the record holds");
      std::vector<std::uint16_t> counts(polygons);
      for (auto& c : counts) c = r.u16le();
      std::vector<std::vector<Point>> all;
      all.reserve(polygons);
      // The points follow all of the counts and are read polygon by polygon in the same order.
      for (auto c : counts) all.push_back(ReadPoints(r, c, true));
      m_dc.PolyPolygon(all);
      break;
    }
    case META_RECTANGLE:
    case META_ELLIPSE: {
      Point a, b;
      ReadReversedRect(r, a, b);
      if (function == META_RECTANGLE)
        m_dc.Rectangle(a, b);
      else
        m_dc.Ellipse(a, b);
      break;
    }
    case META_ROUNDRECT: {
      // The corner height and width come before the reversed rectangle.
      const double h = I16(r), w = I16(r);
      Point a, b;
      ReadReversedRect(r, a, b);
      m_dc.RoundRect(a, b, w, h);
      break;
    }
    case META_ARC:
    case META_PIE:
    case META_CHORD: {
      Point start, end, a, b;
      // The end point is stored before the start point, each y first.
      end.y = I16(r), end.x = I16(r), start.y = I16(r), start.x = I16(r);
      ReadReversedRect(r, a, b);
      m_dc.Arc(a, b, start, end,
               function == META_ARC   ? DeviceContext::ArcKind::Arc
               : function == META_PIE ? DeviceContext::ArcKind::Pie
                                      : DeviceContext::ArcKind::Chord);
      break;
    }
    case META_SETPIXEL: {
      // Here the colour comes before the coordinates.
      const TColor c = ReadColour(r);
      const double y = I16(r);
      m_dc.SetPixel({I16(r), y}, c);
      break;
    }
    case META_INTERSECTCLIPRECT:
    case META_EXCLUDECLIPRECT: {
      Point a, b;
      ReadReversedRect(r, a, b);
      if (function == META_INTERSECTCLIPRECT)
        m_dc.IntersectClipRect(a, b);
      else
        m_dc.ExcludeClipRect(a, b);
      break;
    }
    case META_OFFSETCLIPRGN: {
      const double y = I16(r), x = I16(r);
      m_dc.OffsetClip(x, y);
      break;
    }
    case META_SELECTCLIPREGION: {
      const std::uint16_t index = r.u16le();
      // Index 0 without a region there selects no clipping at all.
      const GdiObject* object = m_objects.Get(index);
      const auto* region = object ? std::get_if<RegionObject>(object) : nullptr;
      if (!region) {
        m_dc.SelectClipRegion(RegionObject{}, RGN_COPY);
        break;
      }
      // The region is turned into device coordinates before it replaces the clip, as are the
      // regions painted below.
      m_dc.SelectClipRegion(m_dc.RegionToDevice(*region), RGN_COPY);
      break;
    }
    case META_FILLREGION:
    case META_FRAMEREGION:
    case META_PAINTREGION:
    case META_INVERTREGION: {
      // The region index comes first; fill and frame records then carry a brush index, and frame
      // records finally the frame height and width.
      const auto* region = std::get_if<RegionObject>(&Object(r.u16le()));
      if (!region) Damaged("the object is not a region");
      const RegionObject device = m_dc.RegionToDevice(*region);
      if (function == META_INVERTREGION) {
        m_dc.InvertRegion(device);
      } else if (function == META_PAINTREGION) {
        m_dc.FillRegion(device, s.brush);
      } else {
        const auto* brush = std::get_if<BrushObject>(&Object(r.u16le()));
        if (!brush) Damaged("the object is not a brush");
        if (function == META_FILLREGION) {
          m_dc.FillRegion(device, *brush);
        } else {
          const double h = I16(r), w = I16(r);
          const Affine t = m_dc.LogicalToDevice();
          // The frame size is scaled by the x and y factors of the logical-to-device transform and
          // kept at least one device unit: w = 2 with t.a = 0.25 gives 0.5, raised to 1.
          m_dc.FrameRegion(device, *brush, std::max(1.0, std::fabs(w * t.a)),
                           std::max(1.0, std::fabs(h * t.d)));
        }
      }
      break;
    }
    case META_SELECTOBJECT:
      SelectInto(m_dc, Object(r.u16le()));
      break;
    case META_DELETEOBJECT:
      // The freed slot is taken by the next create record, since creates fill the first free slot.
      m_objects.Delete(r.u16le());
      break;
    case META_CREATEPENINDIRECT: {
      PenObject pen;
      pen.style = r.u16le();
      // Negative widths are made positive; the word after the width is skipped unread.
      pen.width = std::fabs(I16(r));
      r.skip(2);
      pen.color = ReadColour(r);
      if (pen.width <= 1) pen.width = 0;
      Create(pen);
      break;
    }
    case META_CREATEBRUSHINDIRECT:
      Create(ReadLogBrush(r, true));
      break;
    case META_CREATEFONTINDIRECT: {
      FontObject font = ReadLogFont(r, true);
      // The face name runs to its terminating zero, the record's end, or 32 bytes.
      for (int i = 0; i < 32 && !r.atEnd(); ++i) {
        const char c = static_cast<char>(r.u8());
        if (c == 0) break;
        font.face += c;
      }
      Create(font);
      break;
    }
    case META_CREATEPALETTE:
      // Palettes are stored empty; they only take a slot so later indices match.
      Create(PaletteObject{});
      break;
    case META_CREATEREGION: {
      // A damaged region still takes its place in the table.
      try {
        CreateRegion(r);
      } catch (const RecordDamaged&) {
        Create(RegionObject{});
        // The rethrow still reaches PlayWmf, which reports the record as damaged after the empty
        // region has taken its slot.
        throw;
      }
      break;
    }
    case META_DIBCREATEPATTERNBRUSH: {
      r.skip(2);  // style
      const std::uint16_t usage = r.u16le();
      BrushObject brush;
      brush.style = BS_DIBPATTERN;
      try {
        brush.pattern = CachedDib(m_dc.Images(), r.rest(), {}, usage, nullptr, true);
      } catch (const RecordDamaged&) {
        // A damaged DIB leaves a solid brush in the slot, again keeping later indices aligned.
        brush.style = BS_SOLID;
        Create(brush);
        throw;
      }
      Create(brush);
      break;
    }
    case META_CREATEPATTERNBRUSH:
      CreatePatternBrush(r);
      break;
    case META_TEXTOUT:
      TextOut(r, false);
      break;
    case META_EXTTEXTOUT:
      TextOut(r, true);
      break;
    case META_PATBLT: {
      Blit blit;
      blit.rop = r.u32le();
      // With no source, only the raster operation and the destination are read, height before
      // width and y before x.
      blit.destHeight = I16(r), blit.destWidth = I16(r);
      blit.dest.y = I16(r), blit.dest.x = I16(r);
      m_dc.BitBlt(blit);
      break;
    }
    case META_BITBLT:
    case META_DIBBITBLT:
    case META_STRETCHBLT:
    case META_DIBSTRETCHBLT:
    case META_STRETCHDIB:
    case META_SETDIBTODEV:
      // The record length in 16-bit words is what lets DibBlt tell whether a bitmap is attached.
      DibBlt(r, function, record.size() / 2);
      break;
    default:
      // Unhandled codes go to the report together with the harmless list, which keeps skipped
      // state records from raising warnings.
      report.NotPlayed(function, kHarmless);
      break;
  }
  return true;
}

}  // namespace

WmfHeader ReadWmfHeader(std::span<const std::uint8_t> data) {
  ByteReader in = HeaderReader(data);
  WmfHeader h;
  // Without the key, reading restarts at offset 0 and the standard header is read from there.
  if (in.u32le() == kPlaceableKey) {
    h.placeable = true;
    in.skip(2);  // handle
    for (auto& v : h.bbox) v = in.i16le();
    h.unitsPerInch = in.u16le();
    in.skip(4 + 2);  // reserved, checksum
    if (h.unitsPerInch == 0) InvalidMetafile("the units per inch are zero");
    // Equal opposite bounds (index 2 against 0, 3 against 1) mean a box with no area.
    if (h.bbox[2] == h.bbox[0] || h.bbox[3] == h.bbox[1])
      InvalidMetafile("the bounding box is empty");
  } else {
    in.seek(0);
  }
  const std::size_t start = in.position();
  const std::uint16_t type = in.u16le(), headerWords = in.u16le();
  // Only types 1 and 2 with a header of exactly 9 words are accepted.
  if ((type != 1 && type != 2) || headerWords != 9)
    InvalidMetafile("the Windows metafile header is not valid");
  in.skip(2 + 4);  // version, size
  h.objects = in.u16le();
  in.skip(4 + 2);  // largest record, unused
  // Records begin right after the 18-byte standard header, measured from where it started: byte 18
  // in a plain file, byte 40 after a placeable header.
  h.recordsStart = start + 18;
  return h;
}

bool FindWmfWindow(std::span<const std::uint8_t> data, const WmfHeader& header, double& left,
                   double& top, double& width, double& height) {
  bool haveExt = false;
  left = top = 0;
  std::size_t pos = header.recordsStart;
  while (pos + 6 <= data.size()) {
    ByteReader r(data.subspan(pos));
    const std::uint32_t words = r.u32le();
    const std::uint16_t function = r.u16le();
    // The scan stops at the end record, or at a size below the 3-word header or running past the
    // data.
    if (words < 3 || words > (data.size() - pos) / 2 || function == META_EOF) break;
    if (function == META_SETWINDOWORG && words >= 5) {
      // y is stored before x here too.
      top = r.i16le(), left = r.i16le();
    } else if (function == META_SETWINDOWEXT && words >= 5) {
      height = r.i16le(), width = r.i16le();
      // An extent counts only when both sides are nonzero; a later zero extent clears it again.
      haveExt = width != 0 && height != 0;
    } else if (function != META_SETMAPMODE && function != META_SETBKMODE &&
               !(function == META_SAVEDC)) {
      // Only the set-up before the first drawing or object counts.
      if (haveExt) break;
    }
    // Sizes are in 16-bit words, so 5 words advance 10 bytes.
    pos += std::size_t{words} * 2;
  }
  return haveExt;
}

void PlayWmf(std::span<const std::uint8_t> data, const WmfHeader& header, DeviceContext& dc,
             PlaybackReport& report) {
  WmfPlayer player(dc);
  std::size_t pos = header.recordsStart;
  // Ordinal of the record, counted from 1, given to the report with any damage.
  std::size_t number = 1;
  // Every record is at least 6 bytes long, so the loop ends within the file.
  while (pos + 6 <= data.size()) {
    ByteReader head(data.subspan(pos, 6));
    const std::uint32_t words = head.u32le();
    const std::uint16_t function = head.u16le();
    if (words < 3) {
      report.incomplete = "a record has an impossible size";
      return;
    }
    // A record whose stated size runs past the data ends playback there.
    if (words > (data.size() - pos) / 2) {
      // The end record is often written short; nothing is lost then.
      if (function != META_EOF) report.incomplete = "the file ends early";
      return;
    }
    const std::size_t size = std::size_t{words} * 2;
    try {
      if (!player.Play(function, data.subspan(pos, size), report)) return;
    } catch (const RecordDamaged& damage) {
      report.Damaged(number, function, damage.what);
    }
    pos += size;
    ++number;
  }
  // Reaching this point means the data ran out with no end record.
  report.incomplete = "the file ends early";
}

}  // namespace pinchpic::metafile

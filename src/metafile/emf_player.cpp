// Enhanced metafile records.
#include <cmath>
#include <string>

#include "metafile/record_players.h"
#include "metafile/text_drawing.h"
#include "platform/byte_reader.h"

namespace pinchpic::metafile {

namespace {

// Plays enhanced metafile records onto a DeviceContext. ReadEmfHeader checks the fixed header and
// returns an EmfHeader; PlayEmf must be given that header, because it starts reading at its
// headerSize and sizes the player's object table from its handle count. PlayEmf checks each
// record's 8-byte type and size prefix and hands the whole record to EmfPlayer::Play, which
// dispatches on the type to drawing calls, device state changes, object creation and selection,
// and bitmap copies. A RecordDamaged thrown while one record plays is reported with that record's
// number, and playback goes on with the next record. An impossible size or a cut-short file stops
// playback and sets report.incomplete.
enum : std::uint32_t {
  EMR_HEADER = 1,
  EMR_POLYBEZIER = 2,
  EMR_POLYGON = 3,
  EMR_POLYLINE = 4,
  EMR_POLYBEZIERTO = 5,
  EMR_POLYLINETO = 6,
  EMR_POLYPOLYLINE = 7,
  EMR_POLYPOLYGON = 8,
  EMR_SETWINDOWEXTEX = 9,
  EMR_SETWINDOWORGEX = 10,
  EMR_SETVIEWPORTEXTEX = 11,
  EMR_SETVIEWPORTORGEX = 12,
  EMR_SETBRUSHORGEX = 13,
  EMR_EOF = 14,
  EMR_SETPIXELV = 15,
  EMR_SETMAPPERFLAGS = 16,
  EMR_SETMAPMODE = 17,
  EMR_SETBKMODE = 18,
  EMR_SETPOLYFILLMODE = 19,
  EMR_SETROP2 = 20,
  EMR_SETSTRETCHBLTMODE = 21,
  EMR_SETTEXTALIGN = 22,
  EMR_SETCOLORADJUSTMENT = 23,
  EMR_SETTEXTCOLOR = 24,
  EMR_SETBKCOLOR = 25,
  EMR_OFFSETCLIPRGN = 26,
  EMR_MOVETOEX = 27,
  EMR_SETMETARGN = 28,
  EMR_EXCLUDECLIPRECT = 29,
  EMR_INTERSECTCLIPRECT = 30,
  EMR_SCALEVIEWPORTEXTEX = 31,
  EMR_SCALEWINDOWEXTEX = 32,
  EMR_SAVEDC = 33,
  EMR_RESTOREDC = 34,
  EMR_SETWORLDTRANSFORM = 35,
  EMR_MODIFYWORLDTRANSFORM = 36,
  EMR_SELECTOBJECT = 37,
  EMR_CREATEPEN = 38,
  EMR_CREATEBRUSHINDIRECT = 39,
  EMR_DELETEOBJECT = 40,
  EMR_ANGLEARC = 41,
  EMR_ELLIPSE = 42,
  EMR_RECTANGLE = 43,
  EMR_ROUNDRECT = 44,
  EMR_ARC = 45,
  EMR_CHORD = 46,
  EMR_PIE = 47,
  EMR_SELECTPALETTE = 48,
  EMR_CREATEPALETTE = 49,
  EMR_SETPALETTEENTRIES = 50,
  EMR_RESIZEPALETTE = 51,
  EMR_REALIZEPALETTE = 52,
  EMR_EXTFLOODFILL = 53,
  EMR_LINETO = 54,
  EMR_ARCTO = 55,
  EMR_POLYDRAW = 56,
  EMR_SETARCDIRECTION = 57,
  EMR_SETMITERLIMIT = 58,
  EMR_BEGINPATH = 59,
  EMR_ENDPATH = 60,
  EMR_CLOSEFIGURE = 61,
  EMR_FILLPATH = 62,
  EMR_STROKEANDFILLPATH = 63,
  EMR_STROKEPATH = 64,
  EMR_FLATTENPATH = 65,
  EMR_WIDENPATH = 66,
  EMR_SELECTCLIPPATH = 67,
  EMR_ABORTPATH = 68,
  EMR_GDICOMMENT = 70,
  EMR_FILLRGN = 71,
  EMR_FRAMERGN = 72,
  EMR_INVERTRGN = 73,
  EMR_PAINTRGN = 74,
  EMR_EXTSELECTCLIPRGN = 75,
  EMR_BITBLT = 76,
  EMR_STRETCHBLT = 77,
  EMR_MASKBLT = 78,
  EMR_PLGBLT = 79,
  EMR_SETDIBITSTODEVICE = 80,
  EMR_STRETCHDIBITS = 81,
  EMR_EXTCREATEFONTINDIRECTW = 82,
  EMR_EXTTEXTOUTA = 83,
  EMR_EXTTEXTOUTW = 84,
  EMR_POLYBEZIER16 = 85,
  EMR_POLYGON16 = 86,
  EMR_POLYLINE16 = 87,
  EMR_POLYBEZIERTO16 = 88,
  EMR_POLYLINETO16 = 89,
  EMR_POLYPOLYLINE16 = 90,
  EMR_POLYPOLYGON16 = 91,
  EMR_POLYDRAW16 = 92,
  EMR_CREATEMONOBRUSH = 93,
  EMR_CREATEDIBPATTERNBRUSHPT = 94,
  EMR_EXTCREATEPEN = 95,
  EMR_SETICMMODE = 98,
  EMR_CREATECOLORSPACE = 99,
  EMR_SETCOLORSPACE = 100,
  EMR_DELETECOLORSPACE = 101,
  EMR_PIXELFORMAT = 104,
  EMR_SETICMPROFILEA = 112,
  EMR_SETICMPROFILEW = 113,
  EMR_ALPHABLEND = 114,
  EMR_SETLAYOUT = 115,
  EMR_TRANSPARENTBLT = 116,
  EMR_GRADIENTFILL = 118,
  EMR_SETTEXTJUSTIFICATION = 120,
  EMR_COLORMATCHTOTARGETW = 121,
  EMR_CREATECOLORSPACEW = 122,
};

constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"
// An object index with this high bit set names a stock object instead of a table slot: Object()
// looks it up with the bit cleared, and EMR_DELETEOBJECT ignores such indices.
constexpr std::uint32_t kStockObject = 0x80000000;

// Records that change nothing this player shows: skipped without a warning.
constexpr std::uint32_t kHarmless[] = {
    EMR_SETMAPPERFLAGS,       EMR_SETSTRETCHBLTMODE,   EMR_SETCOLORADJUSTMENT, EMR_SETMETARGN,
    EMR_SELECTPALETTE,        EMR_CREATEPALETTE,       EMR_SETPALETTEENTRIES,  EMR_RESIZEPALETTE,
    EMR_REALIZEPALETTE,       EMR_FLATTENPATH,         EMR_WIDENPATH,          EMR_GDICOMMENT,
    EMR_SETICMMODE,           EMR_CREATECOLORSPACE,    EMR_SETCOLORSPACE,      EMR_DELETECOLORSPACE,
    EMR_PIXELFORMAT,          EMR_SETICMPROFILEA,      EMR_SETICMPROFILEW,     EMR_SETLAYOUT,
    EMR_SETTEXTJUSTIFICATION, EMR_COLORMATCHTOTARGETW, EMR_CREATECOLORSPACEW,
};

// Point counts per figure followed by all the points.
std::vector<std::vector<Point>> ReadPolyPoly(ByteReader& r, bool small) {
  // Layout after the 8-byte record head: a 16-byte bounds rectangle, the figure count, the total
  // point count, one 32-bit count per figure, then all points.
  r.skip(16);  // bounds
  const std::uint32_t figures = r.u32le();
  const std::uint32_t total = r.u32le();
  // Each figure's count takes 4 bytes, so a figure count above remaining/4 cannot fit; checking
  // before sizing counts keeps a huge stored count from allocating a huge vector.
  if (figures > r.remaining() / 4) Damaged("more figures than the record holds");
  std::vector<std::uint32_t> counts(figures);
  // The sum is 64-bit so adding 32-bit counts cannot wrap: counts 0xFFFFFFFF and 1 add up to 2^32
  // rather than 0, and so fail the comparison with total.
  std::uint64_t sum = 0;
  for (auto& c : counts) sum += (c = r.u32le());
  if (sum != total) Damaged("the figures' point counts do not add up");
  // small is true for the 16-bit record forms, as Play passes it for the *16 record types.
  const std::vector<Point> all = ReadPoints(r, total, small);
  std::vector<std::vector<Point>> out(figures);
  std::size_t at = 0;
  // Since the counts add up to total, each slice ends within the points read: counts {3, 2} give
  // figure 0 points [0, 3) and figure 1 points [3, 5).
  for (std::size_t i = 0; i < figures; ++i) {
    out[i].assign(all.begin() + static_cast<std::ptrdiff_t>(at),
                  all.begin() + static_cast<std::ptrdiff_t>(at + counts[i]));
    at += counts[i];
  }
  return out;
}

// The six floats are stored in order and map to a through f.
Affine ReadXform(ByteReader& r) {
  Affine t;
  t.a = r.f32le(), t.b = r.f32le(), t.c = r.f32le(), t.d = r.f32le(), t.e = r.f32le(),
  t.f = r.f32le();
  return t;
}

// The part [offset, offset + size) of the record, checked against it.
std::span<const std::uint8_t> Part(std::span<const std::uint8_t> record, std::uint32_t offset,
                                   std::uint32_t size) {
  // The second test subtracts instead of adding offset + size, which could wrap in 32 bits: offset
  // 0xFFFFFFF0 with size 0x20 would add up to 0x10 and seem to fit. A size of 0 at offset
  // record.size() gives an empty span.
  if (offset > record.size() || size > record.size() - offset)
    Damaged("a bitmap lies outside its record");
  return record.subspan(offset, size);
}

// A region's rectangles (RGNDATA: 32-byte header, then count rectangles).
RegionObject ReadRegion(ByteReader& r, std::uint32_t size) {
  // The region reader is limited to the region's own bytes, so reading rectangles cannot run into
  // whatever follows in the record.
  if (size > r.remaining()) Damaged("the region is larger than the record");
  ByteReader data = r.sub(size);
  RegionObject region;
  // A region size of 0 gives a region with no rectangles instead of an error.
  if (size == 0) return region;
  // The header begins with its own size, a type that is not used here, and the rectangle count.
  const std::uint32_t headerSize = data.u32le();
  data.skip(4);  // type
  const std::uint32_t count = data.u32le();
  // The header must hold at least the 32 bytes read as its header and must lie within the region;
  // seeking to headerSize then skips any extra header bytes.
  if (headerSize < 32 || headerSize > size) Damaged("the region header is not valid");
  data.seek(headerSize);
  // Each rectangle takes 16 bytes (left, top, right, bottom), so the count is checked before
  // reserving space for it.
  if (count > data.remaining() / 16) Damaged("the region holds more rectangles than its data");
  region.boxes.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const double l = data.i32le(), t = data.i32le(), rr = data.i32le(), b = data.i32le();
    region.boxes.push_back({l, t, rr, b});
  }
  return region;
}

// Holds what lasts from one record to the next during one PlayEmf call: the target device context
// and the table of objects that create records fill and later records select.
class EmfPlayer {
 public:
  // The table gets at least one slot even when the header gives 0 handles.
  EmfPlayer(const EmfHeader& header, DeviceContext& dc)
      : m_dc(dc), m_objects(std::max<std::size_t>(header.handles, 1)) {}

  // Plays one record; false at the end record.
  bool Play(std::uint32_t type, std::span<const std::uint8_t> record, PlaybackReport& report);

 private:
  const GdiObject& Object(std::uint32_t index);
  void SelectObject(std::uint32_t index);
  void CreatePen(ByteReader& r);
  void ExtCreatePen(ByteReader& r);
  void CreateBrush(ByteReader& r);
  void CreatePatternBrush(ByteReader& r, std::span<const std::uint8_t> record, bool mono);
  void CreateFont(ByteReader& r);
  void TextOut(ByteReader& r, std::span<const std::uint8_t> record, bool wide,
               PlaybackReport& report);
  void BitBlt(ByteReader& r, std::span<const std::uint8_t> record, bool stretch);
  void StretchDIBits(ByteReader& r, std::span<const std::uint8_t> record);
  void SetDIBitsToDevice(ByteReader& r, std::span<const std::uint8_t> record);
  void BlendedBlt(ByteReader& r, std::span<const std::uint8_t> record, bool alpha);
  void Put(std::uint32_t index, GdiObject object);

  DeviceContext& m_dc;
  ObjectTable m_objects;
  // The reference Object() returns for a stock index points here, so it stays valid only until the
  // next Object() call for a stock index; callers copy or use it at once.
  GdiObject m_stock;  // the stock object Object() handed out last
};

const GdiObject& EmfPlayer::Object(std::uint32_t index) {
  // Stock indices never touch the table: the low 31 bits pick the stock object, and an unknown one
  // is damage.
  if (index & kStockObject) {
    auto stock = StockObject(index & 0x7FFFFFFF);
    if (!stock) Damaged("no such stock object");
    return m_stock = std::move(*stock);
  }
  return m_objects.At(index);
}

void EmfPlayer::SelectObject(std::uint32_t index) {
  SelectInto(m_dc, Object(index));
}

// A failed Put on the table, as for an out-of-range index, is also reported as damage, so the
// record is skipped.
void EmfPlayer::Put(std::uint32_t index, GdiObject object) {
  // Index 0 stands for the metafile itself and is never an object.
  if (index == 0 || !m_objects.Put(index, std::move(object)))
    Damaged("the object index is out of range");
}

void EmfPlayer::CreatePen(ByteReader& r) {
  const std::uint32_t index = r.u32le();
  PenObject pen;
  // The pen's width is stored as a point, and only its x is used.
  pen.style = static_cast<int>(r.u32le());
  pen.width = r.i32le();
  r.skip(4);  // the width's unused y
  pen.color = ReadColour(r);
  // A width of 0 marks a cosmetic pen, as ExtCreatePen does, so widths 0 and 1 draw the same.
  if (pen.width <= 1) pen.width = 0;
  Put(index, pen);
}

// Layout after the index: bitmap offsets and sizes, style, width, brush style, colour, hatch, then
// the count of user dash entries and the entries.
void EmfPlayer::ExtCreatePen(ByteReader& r) {
  const std::uint32_t index = r.u32le();
  r.skip(16);  // bitmap offsets and sizes: pattern pens are drawn solid
  PenObject pen;
  pen.style = static_cast<int>(r.u32le());
  pen.width = r.u32le();
  const std::uint32_t brushStyle = r.u32le();
  pen.color = ReadColour(r);
  r.skip(4);  // hatch
  const std::uint32_t entries = r.u32le();
  // Dash entries are read only for user-styled pens; for any other style they are left unread.
  if ((pen.style & PS_STYLE_MASK) == PS_USERSTYLE) {
    // Each dash entry is 4 bytes; at most the first 16 entries are kept, and the rest of the
    // record is ignored.
    if (entries > r.remaining() / 4) Damaged("more dash entries than the record holds");
    for (std::uint32_t i = 0; i < entries && i < 16; ++i) pen.dashes.push_back(r.u32le());
    // A cosmetic pen's dashes are raised to at least 1 so no dash or gap has zero length.
    if (!(pen.style & PS_GEOMETRIC))
      for (double& d : pen.dashes) d = std::max(d, 1.0);
  }
  // A pen whose brush is BS_NULL draws nothing: its line style becomes PS_NULL while its other
  // style bits are kept.
  if (brushStyle == BS_NULL) pen.style = (pen.style & ~PS_STYLE_MASK) | PS_NULL;
  // Only geometric pens wider than 1 keep their width; all others become cosmetic, with width 0.
  if (!(pen.style & PS_GEOMETRIC) || pen.width <= 1) pen.width = 0;  // cosmetic
  Put(index, pen);
}

void EmfPlayer::CreateBrush(ByteReader& r) {
  const std::uint32_t index = r.u32le();
  Put(index, ReadLogBrush(r, false));
}

void EmfPlayer::CreatePatternBrush(ByteReader& r, std::span<const std::uint8_t> record, bool mono) {
  const std::uint32_t index = r.u32le();
  // Usage is passed to CachedDib with the bitmap; the offsets count from the start of the record,
  // including its 8-byte head, which is why Part checks them against the whole record.
  const std::uint32_t usage = r.u32le();
  const std::uint32_t offBmi = r.u32le(), cbBmi = r.u32le(), offBits = r.u32le(),
                      cbBits = r.u32le();
  BrushObject brush;
  brush.style = BS_DIBPATTERN;
  brush.pattern = CachedDib(m_dc.Images(), Part(record, offBmi, cbBmi),
                            Part(record, offBits, cbBits), usage, nullptr, false);
  // Only EMR_CREATEMONOBRUSH records set monochrome.
  brush.monochrome = mono;
  Put(index, brush);
}

void EmfPlayer::CreateFont(ByteReader& r) {
  const std::uint32_t index = r.u32le();
  FontObject font = ReadLogFont(r, false);
  // The face name is at most 32 UTF-16 units and ends early at the first NUL.
  std::u16string face;
  for (int i = 0; i < 32; ++i) {
    const char16_t c = r.u16le();
    if (c == 0) break;
    face += c;
  }
  std::string utf8;
  // The decoded face keeps only its ASCII characters: any character at or above 0x80 is dropped,
  // not replaced.
  for (char32_t c : DecodeWideText(face, FontObject{})) {
    if (c < 0x80) utf8 += static_cast<char>(c);
  }
  font.face = utf8;
  Put(index, font);
}

void EmfPlayer::TextOut(ByteReader& r, std::span<const std::uint8_t> record, bool wide,
                        PlaybackReport& report) {
  // The text record repeats its bounds and graphics mode and scales; the run needs only what
  // follows.
  r.skip(16);  // bounds
  r.skip(12);  // graphics mode, x and y scales
  TextRun run;
  run.reference = ReadPointL(r);
  const std::uint32_t chars = r.u32le();
  const std::uint32_t offString = r.u32le();
  run.options = r.u32le();
  const Point a = ReadPointL(r), b = ReadPointL(r);
  const std::uint32_t offDx = r.u32le();
  // The rectangle is kept only when the options ask for an opaque background or for clipping.
  if (run.options & (ETO_OPAQUE | ETO_CLIPPED)) run.rect = std::make_pair(a, b);
  if (run.options & ETO_GLYPH_INDEX) {
    // Glyph numbers of the recording system's font mean nothing in another
    // font: the background is drawn, the text is reported as left out.
    report.glyphIndexText = true;
    // The run still goes to DrawText with empty text so that an opaque rectangle is drawn.
    run.text.clear();
    m_dc.DrawText(run);
    return;
  }
  // The byte count is 64-bit so chars * 2 cannot wrap, and the range check subtracts for the same
  // reason as Part.
  const std::uint64_t bytes = std::uint64_t{chars} * (wide ? 2 : 1);
  if (offString > record.size() || bytes > record.size() - offString)
    Damaged("the text lies outside its record");
  ByteReader text(record.subspan(offString, static_cast<std::size_t>(bytes)));
  if (wide) {
    std::u16string s;
    for (std::uint32_t i = 0; i < chars; ++i) s += static_cast<char16_t>(text.u16le());
    // Both forms decode with the selected font, which DecodeWideText and DecodeAnsiText receive
    // with the text.
    run.text = DecodeWideText(s, m_dc.S().font);
  } else {
    std::string s;
    for (std::uint32_t i = 0; i < chars; ++i) s += static_cast<char>(text.u8());
    run.text = DecodeAnsiText(s, m_dc.S().font);
  }
  // With ETO_PDY each character has an x and a y advance, so the array holds two values per
  // character.
  run.dxHasY = (run.options & ETO_PDY) != 0;
  const std::uint64_t dxCount = std::uint64_t{chars} * (run.dxHasY ? 2 : 1);
  // Unlike the text, a missing or out-of-range advance array is not damage: the run is drawn
  // without advances. With 5 characters and ETO_PDY, 10 values (40 bytes) must fit after offDx.
  if (offDx != 0 && chars > 0 && offDx <= record.size() && dxCount * 4 <= record.size() - offDx) {
    ByteReader dx(record.subspan(offDx, static_cast<std::size_t>(dxCount * 4)));
    run.dx.reserve(static_cast<std::size_t>(dxCount));
    for (std::uint64_t i = 0; i < dxCount; ++i) run.dx.push_back(dx.i32le());
  }
  m_dc.DrawText(run);
}

// Layout: bounds, destination point and size, raster operation, source origin, source transform,
// background colour, usage, bitmap offsets and sizes, then for StretchBlt only the source size.
void EmfPlayer::BitBlt(ByteReader& r, std::span<const std::uint8_t> record, bool stretch) {
  r.skip(16);  // bounds
  Blit blit;
  blit.dest = ReadPointL(r);
  blit.destWidth = r.i32le();
  blit.destHeight = r.i32le();
  blit.rop = r.u32le();
  blit.srcX = r.i32le();
  blit.srcY = r.i32le();
  r.skip(24 + 4);  // source transform (the rectangles place the bitmap), background colour
  const std::uint32_t usage = r.u32le();
  const std::uint32_t offBmi = r.u32le(), cbBmi = r.u32le(), offBits = r.u32le(),
                      cbBits = r.u32le();
  // A plain BitBlt copies at one-to-one scale, so the source size equals the destination size
  // unless the StretchBlt fields replace it.
  blit.srcWidth = blit.destWidth, blit.srcHeight = blit.destHeight;
  if (stretch) {
    blit.srcWidth = r.i32le();
    blit.srcHeight = r.i32le();
  }
  // Source coordinates count from the bitmap's top row, as in a memory device.
  if (cbBmi != 0) {
    blit.source = CachedDib(m_dc.Images(), Part(record, offBmi, cbBmi),
                            Part(record, offBits, cbBits), usage, nullptr, false);
  }
  m_dc.BitBlt(blit);
}

// The fields come in a different order than in BitBlt: source rectangle, bitmap offsets and sizes,
// usage and raster operation, and the destination size last.
void EmfPlayer::StretchDIBits(ByteReader& r, std::span<const std::uint8_t> record) {
  r.skip(16);  // bounds
  Blit blit;
  blit.dest = ReadPointL(r);
  blit.srcX = r.i32le();
  blit.srcY = r.i32le();
  blit.srcWidth = r.i32le();
  blit.srcHeight = r.i32le();
  const std::uint32_t offBmi = r.u32le(), cbBmi = r.u32le(), offBits = r.u32le(),
                      cbBits = r.u32le();
  const std::uint32_t usage = r.u32le();
  blit.rop = r.u32le();
  blit.destWidth = r.i32le();
  blit.destHeight = r.i32le();
  // As in BitBlt, a record without a bitmap still blits with its raster operation.
  if (cbBmi != 0)
    SetBlitSource(blit, m_dc.Images(), Part(record, offBmi, cbBmi), Part(record, offBits, cbBits),
                  usage, false);
  m_dc.BitBlt(blit);
}

void EmfPlayer::SetDIBitsToDevice(ByteReader& r, std::span<const std::uint8_t> record) {
  r.skip(16);  // bounds
  Blit blit;
  blit.dest = ReadPointL(r);
  blit.srcX = r.i32le();
  blit.srcY = r.i32le();
  // This record cannot stretch, so one stored size serves as both source and destination size.
  blit.srcWidth = blit.destWidth = r.i32le();
  blit.srcHeight = blit.destHeight = r.i32le();
  const std::uint32_t offBmi = r.u32le(), cbBmi = r.u32le(), offBits = r.u32le(),
                      cbBits = r.u32le();
  const std::uint32_t usage = r.u32le();
  r.skip(8);  // first scan and scan count: the bits hold the rows drawn
  // Without a bitmap this record has nothing to copy and draws nothing.
  if (cbBmi == 0) return;
  SetBlitSource(blit, m_dc.Images(), Part(record, offBmi, cbBmi), Part(record, offBits, cbBits),
                usage, false);
  // The record stores no raster operation, so the copy is always a plain SRCCOPY.
  blit.rop = SRCCOPY;
  m_dc.BitBlt(blit);
}

// Alpha blending (a constant alpha and, with AC_SRC_ALPHA, the bitmap's own
// premultiplied alpha) and transparent copies (a key colour left out) share
// one layout; the 4 bytes after the destination say which blend or key.
void EmfPlayer::BlendedBlt(ByteReader& r, std::span<const std::uint8_t> record, bool alpha) {
  r.skip(16);
  Blit blit;
  blit.dest = ReadPointL(r);
  blit.destWidth = r.i32le();
  blit.destHeight = r.i32le();
  // For alpha blending the third byte is the constant alpha and bit 0 of the fourth byte is
  // AC_SRC_ALPHA; for a transparent copy the low 24 bits are the key colour.
  const std::uint32_t blend = r.u32le();
  blit.srcX = r.i32le();
  blit.srcY = r.i32le();
  r.skip(24);  // source transform
  r.skip(4);   // source background colour
  const std::uint32_t usage = r.u32le();
  const std::uint32_t offBmi = r.u32le(), cbBmi = r.u32le(), offBits = r.u32le(),
                      cbBits = r.u32le();
  blit.srcWidth = r.i32le();
  blit.srcHeight = r.i32le();
  if (cbBmi == 0) return;
  const auto info = Part(record, offBmi, cbBmi);
  const auto bits = Part(record, offBits, cbBits);
  SetBlitSource(blit, m_dc.Images(), info, bits, usage, false);
  if (alpha) {
    // 0x00800000 gives a constant alpha of 128/255, about 0.5; 0xFF in that byte gives 1.0.
    blit.alpha = (blend >> 16 & 0xFF) / 255.0;
    if (blend >> 24 & 1)  // AC_SRC_ALPHA
      if (auto withAlpha = DibWithAlpha(info, bits)) blit.source = std::move(withAlpha);
  } else {
    blit.source = WithColourKey(*blit.source, blend & 0xFFFFFF);
  }
  // The blend or key has already been folded into the source, so the copy itself is a plain
  // SRCCOPY.
  blit.rop = SRCCOPY;
  m_dc.BitBlt(blit);
}

bool EmfPlayer::Play(std::uint32_t type, std::span<const std::uint8_t> record,
                     PlaybackReport& report) {
  // Every handler reads after the 8 bytes of type and size; record is also passed on whole so that
  // offsets in it can be resolved.
  ByteReader r = RecordReader(record);
  r.skip(8);
  // s is the device's current state, which the simple setter records change in place.
  auto& s = m_dc.S();
  switch (type) {
    case EMR_EOF:
      return false;
    case EMR_HEADER:
      break;
    case EMR_POLYBEZIER:
    case EMR_POLYGON:
    case EMR_POLYLINE:
    case EMR_POLYBEZIERTO:
    case EMR_POLYLINETO:
    case EMR_POLYBEZIER16:
    case EMR_POLYGON16:
    case EMR_POLYLINE16:
    case EMR_POLYBEZIERTO16:
    case EMR_POLYLINETO16: {
      // The 16-bit forms are numbered above all the 32-bit ones, so one comparison picks the
      // coordinate size.
      const bool small = type >= EMR_POLYBEZIER16;
      r.skip(16);  // bounds
      const auto points = ReadPoints(r, r.u32le(), small);
      // The 16-bit types map onto their 32-bit twins by offset: EMR_POLYLINE16 (87) - 85 + 2 gives
      // EMR_POLYLINE (4). The default branch is PolylineTo.
      switch (small ? type - EMR_POLYBEZIER16 + EMR_POLYBEZIER : type) {
        case EMR_POLYBEZIER:
          m_dc.PolyBezier(points);
          break;
        case EMR_POLYGON:
          m_dc.Polygon(points);
          break;
        case EMR_POLYLINE:
          m_dc.Polyline(points);
          break;
        case EMR_POLYBEZIERTO:
          m_dc.PolyBezierTo(points);
          break;
        default:
          m_dc.PolylineTo(points);
          break;
      }
      break;
    }
    case EMR_POLYPOLYLINE:
      m_dc.PolyPolyline(ReadPolyPoly(r, false));
      break;
    case EMR_POLYPOLYGON:
      m_dc.PolyPolygon(ReadPolyPoly(r, false));
      break;
    case EMR_POLYPOLYLINE16:
      m_dc.PolyPolyline(ReadPolyPoly(r, true));
      break;
    case EMR_POLYPOLYGON16:
      m_dc.PolyPolygon(ReadPolyPoly(r, true));
      break;
    case EMR_POLYDRAW:
    case EMR_POLYDRAW16: {
      r.skip(16);
      const std::uint32_t count = r.u32le();
      const auto points = ReadPoints(r, count, type == EMR_POLYDRAW16);
      // Polydraw records store one type byte per point after all the points.
      if (count > r.remaining()) Damaged("more point types than the record holds");
      const auto types = r.bytes(count);
      m_dc.PolyDraw(points, std::vector<std::uint8_t>(types.begin(), types.end()));
      break;
    }
    case EMR_SETWINDOWEXTEX:
      m_dc.SetWindowExt(ReadPointL(r));
      break;
    case EMR_SETWINDOWORGEX:
      m_dc.SetWindowOrg(ReadPointL(r));
      break;
    case EMR_SETVIEWPORTEXTEX:
      m_dc.SetViewportExt(ReadPointL(r));
      break;
    case EMR_SETVIEWPORTORGEX:
      m_dc.SetViewportOrg(ReadPointL(r));
      break;
    case EMR_SETBRUSHORGEX:
      s.brushOrigin = ReadPointL(r);
      break;
    case EMR_SETPIXELV: {
      const Point p = ReadPointL(r);
      m_dc.SetPixel(p, ReadColour(r));
      break;
    }
    case EMR_SETMAPMODE:
      m_dc.SetMapMode(static_cast<int>(r.u32le()));
      break;
    case EMR_SETBKMODE:
      // Any mode other than TRANSPARENT becomes OPAQUE, so the state never holds an unknown mode;
      // fill modes work the same way.
      s.bkMode = static_cast<int>(r.u32le()) == TRANSPARENT ? TRANSPARENT : OPAQUE;
      break;
    case EMR_SETPOLYFILLMODE:
      s.polyFillMode = r.u32le() == WINDING ? WINDING : ALTERNATE;
      break;
    case EMR_SETROP2: {
      const std::uint32_t rop2 = r.u32le();
      // Only the 16 defined drawing modes are taken; any other value keeps the current mode.
      if (rop2 >= 1 && rop2 <= 16) s.rop2 = static_cast<int>(rop2);
      break;
    }
    case EMR_SETTEXTALIGN:
      // The mask keeps only the update, horizontal and vertical alignment bits and drops higher
      // flags such as right-to-left reading (256).
      s.textAlign = static_cast<int>(r.u32le() & 0x1F);
      break;
    case EMR_SETTEXTCOLOR:
      s.textColor = ReadColour(r);
      break;
    case EMR_SETBKCOLOR:
      s.bkColor = ReadColour(r);
      break;
    case EMR_OFFSETCLIPRGN: {
      const Point d = ReadPointL(r);
      m_dc.OffsetClip(d.x, d.y);
      break;
    }
    case EMR_MOVETOEX:
      m_dc.MoveTo(ReadPointL(r));
      break;
    case EMR_EXCLUDECLIPRECT:
    case EMR_INTERSECTCLIPRECT: {
      const Point a = ReadPointL(r), b = ReadPointL(r);
      if (type == EMR_EXCLUDECLIPRECT)
        m_dc.ExcludeClipRect(a, b);
      else
        m_dc.IntersectClipRect(a, b);
      break;
    }
    case EMR_SCALEVIEWPORTEXTEX:
    case EMR_SCALEWINDOWEXTEX: {
      // The numerators and denominators become doubles so the device divides them without integer
      // rounding.
      const double xn = r.i32le(), xd = r.i32le(), yn = r.i32le(), yd = r.i32le();
      if (type == EMR_SCALEWINDOWEXTEX)
        m_dc.ScaleWindowExt(xn, xd, yn, yd);
      else
        m_dc.ScaleViewportExt(xn, xd, yn, yd);
      break;
    }
    case EMR_SAVEDC:
      m_dc.SaveDC();
      break;
    case EMR_RESTOREDC:
      m_dc.RestoreDC(r.i32le());
      break;
    case EMR_SETWORLDTRANSFORM:
      // A world transform only means something in advanced graphics mode, so setting or modifying
      // one turns that mode on.
      s.graphicsMode = GM_ADVANCED;
      m_dc.SetWorldTransform(ReadXform(r));
      break;
    case EMR_MODIFYWORLDTRANSFORM: {
      const Affine t = ReadXform(r);
      s.graphicsMode = GM_ADVANCED;
      // The transform comes first in the record, then the mode saying how to combine it with the
      // current one.
      m_dc.ModifyWorldTransform(t, static_cast<int>(r.u32le()));
      break;
    }
    case EMR_SELECTOBJECT:
      SelectObject(r.u32le());
      break;
    case EMR_CREATEPEN:
      CreatePen(r);
      break;
    case EMR_EXTCREATEPEN:
      ExtCreatePen(r);
      break;
    case EMR_CREATEBRUSHINDIRECT:
      CreateBrush(r);
      break;
    case EMR_CREATEDIBPATTERNBRUSHPT:
      CreatePatternBrush(r, record, false);
      break;
    case EMR_CREATEMONOBRUSH:
      CreatePatternBrush(r, record, true);
      break;
    case EMR_EXTCREATEFONTINDIRECTW:
      CreateFont(r);
      break;
    case EMR_DELETEOBJECT: {
      const std::uint32_t index = r.u32le();
      // Stock objects are never deleted; any other index is cleared from the table.
      if (!(index & kStockObject)) m_objects.Delete(index);
      break;
    }
    case EMR_ANGLEARC: {
      const Point c = ReadPointL(r);
      // The radius is unsigned; the start and sweep angles are floats.
      const double radius = r.u32le();
      const double start = r.f32le();
      m_dc.AngleArc(c, radius, start, r.f32le());
      break;
    }
    case EMR_ELLIPSE:
    case EMR_RECTANGLE: {
      const Point a = ReadPointL(r), b = ReadPointL(r);
      if (type == EMR_ELLIPSE)
        m_dc.Ellipse(a, b);
      else
        m_dc.Rectangle(a, b);
      break;
    }
    case EMR_ROUNDRECT: {
      const Point a = ReadPointL(r), b = ReadPointL(r), corner = ReadPointL(r);
      m_dc.RoundRect(a, b, corner.x, corner.y);
      break;
    }
    case EMR_ARC:
    case EMR_CHORD:
    case EMR_PIE:
    case EMR_ARCTO: {
      // The bounding box, then the points that fix where the arc starts and ends.
      const Point a = ReadPointL(r), b = ReadPointL(r), start = ReadPointL(r), end = ReadPointL(r);
      const auto kind = type == EMR_ARC     ? DeviceContext::ArcKind::Arc
                        : type == EMR_CHORD ? DeviceContext::ArcKind::Chord
                        : type == EMR_PIE   ? DeviceContext::ArcKind::Pie
                                            : DeviceContext::ArcKind::ArcTo;
      m_dc.Arc(a, b, start, end, kind);
      break;
    }
    case EMR_LINETO:
      m_dc.LineTo(ReadPointL(r));
      break;
    case EMR_SETARCDIRECTION:
      s.arcDirection = r.u32le() == AD_CLOCKWISE ? AD_CLOCKWISE : AD_COUNTERCLOCKWISE;
      break;
    case EMR_SETMITERLIMIT: {
      // Written as an integer by some programs and as a float by others.
      const std::uint32_t v = r.u32le();
      const float f = std::bit_cast<float>(v);
      // Values below 0x10000 are taken as integers and larger ones as float bits: integer 10 gives
      // 10, and 10.0f (bits 0x41200000) gives 10.0. A non-finite float falls back to 10.
      s.miterLimit = v < 0x10000 ? static_cast<double>(v) : std::isfinite(f) ? f : 10.0;
      break;
    }
    case EMR_BEGINPATH:
      m_dc.BeginPath();
      break;
    case EMR_ENDPATH:
      m_dc.EndPath();
      break;
    case EMR_CLOSEFIGURE:
      m_dc.CloseFigure();
      break;
    case EMR_FILLPATH:
      m_dc.FillPath();
      break;
    case EMR_STROKEANDFILLPATH:
      m_dc.StrokeAndFillPath();
      break;
    case EMR_STROKEPATH:
      m_dc.StrokePath();
      break;
    case EMR_SELECTCLIPPATH:
      m_dc.SelectClipPath(static_cast<int>(r.u32le()));
      break;
    case EMR_ABORTPATH:
      m_dc.AbortPath();
      break;
    case EMR_EXTSELECTCLIPRGN: {
      // The region's byte count and the combine mode come before the region data.
      const std::uint32_t size = r.u32le();
      const int mode = static_cast<int>(r.u32le());
      m_dc.SelectClipRegion(ReadRegion(r, size), mode);
      break;
    }
    case EMR_FILLRGN:
    case EMR_FRAMERGN:
    case EMR_INVERTRGN:
    case EMR_PAINTRGN: {
      r.skip(16);  // bounds
      const std::uint32_t size = r.u32le();
      // Painting and inverting use the selected brush; filling and framing name their own brush by
      // index.
      BrushObject brush = s.brush;
      double w = 1, h = 1;
      if (type == EMR_FILLRGN || type == EMR_FRAMERGN) {
        const GdiObject& object = Object(r.u32le());
        const auto* b = std::get_if<BrushObject>(&object);
        // Only a brush can fill or frame; any other object is damage. The brush is copied at once,
        // before Object() can be called again.
        if (!b) Damaged("the object is not a brush");
        brush = *b;
      }
      if (type == EMR_FRAMERGN) {
        w = r.i32le();
        // The frame's width and height are raised to at least 1 before drawing.
        h = r.i32le();
      }
      // The region's rectangles are turned into device coordinates before any region is drawn.
      const RegionObject region = m_dc.RegionToDevice(ReadRegion(r, size));
      if (type == EMR_INVERTRGN)
        m_dc.InvertRegion(region);
      else if (type == EMR_FRAMERGN)
        m_dc.FrameRegion(region, brush, std::max(1.0, w), std::max(1.0, h));
      else
        m_dc.FillRegion(region, brush);
      break;
    }
    case EMR_BITBLT:
      BitBlt(r, record, false);
      break;
    case EMR_STRETCHBLT:
      BitBlt(r, record, true);
      break;
    case EMR_STRETCHDIBITS:
      StretchDIBits(r, record);
      break;
    case EMR_SETDIBITSTODEVICE:
      SetDIBitsToDevice(r, record);
      break;
    case EMR_ALPHABLEND:
      BlendedBlt(r, record, true);
      break;
    case EMR_TRANSPARENTBLT:
      BlendedBlt(r, record, false);
      break;
    case EMR_EXTTEXTOUTA:
      TextOut(r, record, false, report);
      break;
    case EMR_EXTTEXTOUTW:
      TextOut(r, record, true, report);
      break;
    default:
      // Unknown types and the harmless ones go to the report; kHarmless lets it tell which are
      // skipped quietly.
      report.NotPlayed(type, kHarmless);
      break;
  }
  return true;
}

}  // namespace

EmfHeader ReadEmfHeader(std::span<const std::uint8_t> data) {
  ByteReader in = HeaderReader(data);
  EmfHeader h;
  // The file must open with a header record.
  if (in.u32le() != EMR_HEADER) InvalidMetafile("the header is missing");
  h.headerSize = in.u32le();
  // 88 bytes is the shortest header read here, and like every record its size is a multiple of 4.
  if (h.headerSize < 88 || h.headerSize % 4 != 0) InvalidMetafile("the header size is not valid");
  if (h.headerSize > data.size()) InvalidMetafile("the header is cut short");
  for (auto& v : h.bounds) v = in.i32le();
  for (auto& v : h.frame) v = in.i32le();
  if (in.u32le() != kEmfSignature) InvalidMetafile("the enhanced metafile signature is missing");
  in.skip(8);  // version, file size
  h.records = in.u32le();
  // The handle count sizes the player's object table.
  h.handles = in.u16le();
  in.skip(2 + 4 + 4 + 4);  // reserved, description, palette
  h.devicePixels[0] = in.i32le();
  h.devicePixels[1] = in.i32le();
  h.deviceMm[0] = in.i32le();
  h.deviceMm[1] = in.i32le();
  // Newer headers give the device size in micrometres, more exactly.
  if (h.headerSize >= 108) {
    in.seek(100);
    const double umX = in.i32le(), umY = in.i32le();
    if (umX > 0 && umY > 0 && std::fabs(umX / 1000 - h.deviceMm[0]) <= 1 &&
        std::fabs(umY / 1000 - h.deviceMm[1]) <= 1)
      h.deviceMm[0] = umX / 1000, h.deviceMm[1] = umY / 1000;
  }
  // All four device sizes must be positive, whichever source they came from.
  if (h.devicePixels[0] <= 0 || h.devicePixels[1] <= 0 || h.deviceMm[0] <= 0 || h.deviceMm[1] <= 0)
    InvalidMetafile("the reference device size is not valid");
  return h;
}

void PlayEmf(std::span<const std::uint8_t> data, const EmfHeader& header, DeviceContext& dc,
             PlaybackReport& report) {
  EmfPlayer player(header, dc);
  // Records start right after the header, whose stored size was checked against the file.
  std::size_t pos = header.headerSize;
  // Records are numbered from 1, the first after the header; the number is what damage reports
  // give.
  std::size_t number = 1;
  bool ended = false;
  // Every record is at least 8 bytes long, so the loop ends within the file.
  while (pos + 8 <= data.size()) {
    ByteReader head(data.subspan(pos, 8));
    const std::uint32_t type = head.u32le();
    const std::uint32_t size = head.u32le();
    // A size below 8 or not a multiple of 4 means the rest of the file cannot be split into
    // records, so playback stops.
    if (size < 8 || size % 4 != 0) {
      report.incomplete = "a record has an impossible size";
      return;
    }
    // The test subtracts because pos is already within the file, so pos + size cannot wrap.
    if (size > data.size() - pos) {
      report.incomplete = "the file ends early";
      return;
    }
    try {
      // Play returns false only for the end record, which ends playback normally.
      if (!player.Play(type, data.subspan(pos, size), report)) {
        ended = true;
        break;
      }
    } catch (const RecordDamaged& damage) {
      // The damaged record is reported and skipped; objects and state set before the damage stay
      // as they are.
      report.Damaged(number, type, damage.what);
    }
    pos += size;
    ++number;
  }
  // Running out of data before an end record marks the playback as incomplete.
  if (!ended) report.incomplete = "the file ends early";
}

}  // namespace pinchpic::metafile

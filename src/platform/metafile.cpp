/*
 * Writes and reads enhanced metafiles whose only drawings are unscaled 24-bit bitmaps, and reads
 * just the size of placeable Windows metafiles. WriteEmf lays out a header, one StretchDIBits
 * record per drawing and an end record. It computes every size first so the whole file fits in one
 * reserved buffer. LoadFromStream chooses between LoadEmf, which only accepts files of that shape
 * recorded at 96 dpi, and the process-wide player set by SetMetafilePlayer, which renders any
 * other file into one bitmap. TMetafileCanvas collects Draw calls as bitmap copies and gives them
 * to its metafile when destroyed.
 */
#include "platform/metafile.h"

#include <cmath>
#include <cstring>

#include "platform/bmp_codec.h"
#include "platform/byte_reader.h"
#include "platform/checked_math.h"
#include "platform/exceptions.h"
#include "platform/signatures.h"
#include "platform/streams.h"

namespace pinchpic {

namespace {

// Enhanced metafile record types and constants used here.
constexpr std::uint32_t EMR_HEADER = 1;
constexpr std::uint32_t EMR_EOF = 14;
constexpr std::uint32_t EMR_STRETCHDIBITS = 81;
constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr std::uint32_t kEmfVersion = 0x00010000;
constexpr std::uint32_t SRCCOPY = 0x00CC0020;
constexpr std::uint32_t DIB_RGB_COLORS = 0;
// The 88-byte base header plus the pixel format size, pixel format offset, OpenGL flag and
// micrometre size.
constexpr std::uint32_t kHeaderSize = 108;          // with the pixel format and micrometre fields
// Type, size, bounds, destination, source rectangle, the four offsets and sizes, usage, raster
// operation and destination size: 8 + 16 + 8 + 16 + 16 + 8 + 8 = 80 bytes.
constexpr std::uint32_t kStretchDibFixedSize = 80;  // record fields before the BITMAPINFOHEADER
constexpr std::uint32_t kEofSize = 20;
constexpr std::uint32_t kBitmapInfoSize = 40;

// The screen the drawings are recorded against: exactly 96 dots per inch.
constexpr std::int32_t kDevicePixelsX = 1920, kDevicePixelsY = 1440;
// 1920 pixels over 508 mm (20 inches) and 1440 over 381 mm (15 inches) both give 96 dpi, which
// LoadEmf's near96 test accepts.
constexpr std::int32_t kDeviceMillimetresX = 508, kDeviceMillimetresY = 381;

// Windows metafiles.
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;

// Thrown for any structural fault. Each ByteReader below is built with a handler that calls it.
[[noreturn]] void Invalid() {
  throw EInvalidGraphic(kMetafileInvalid);
}

// Pixels at 96 dpi to 0.01 mm, rounded to nearest (halves away from zero).
std::int64_t PixelsToHundredthsMm(std::int64_t pixels) {
  // At 96 dpi, 100 pixels give (508000 + 96) / 192 = 2646, the nearest hundredth to 2645.83.
  return (pixels * 2540 * 2 + kMetafileDpi) / (2 * kMetafileDpi);
}
std::int64_t HundredthsMmToPixels(std::int64_t hmm) {
  // The inverse of the function above: 2646 gives (508032 + 2540) / 5080 = 100, so a written frame
  // reads back as the same pixel count.
  return (hmm * kMetafileDpi * 2 + 2540) / (2 * 2540);
}

// Appends little-endian fields to one byte vector. WriteEmf reserves the file's exact size up
// front.
class EmfWriter {
 public:
  explicit EmfWriter(std::size_t reserve) { m_bytes.reserve(reserve); }
  void u16(std::uint32_t v) {
    m_bytes.push_back(static_cast<std::uint8_t>(v));
    m_bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  // The value is first narrowed to a signed 32-bit value, so negative coordinates are stored in
  // two's complement.
  void i32(std::int64_t v) { u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(v))); }
  void bytes(const std::uint8_t* p, std::size_t n) { m_bytes.insert(m_bytes.end(), p, p + n); }
  void zeros(std::size_t n) { m_bytes.insert(m_bytes.end(), n, 0); }
  std::vector<std::uint8_t>& out() { return m_bytes; }

 private:
  std::vector<std::uint8_t> m_bytes;
};

// Must match the bytes WriteEmf puts in each drawing's record: the fixed fields, the info header
// and the padded 24-bit rows. Both the file size and each record's size field use it.
std::uint64_t StretchDibRecordSize(TBitmap& image) {
  const std::uint64_t stride = PaddedRowBytes(static_cast<std::uint64_t>(image.Width()), 24);
  return kStretchDibFixedSize + kBitmapInfoSize +
         stride * static_cast<std::uint64_t>(image.Height());
}

}  // namespace

// ---------------------------------------------------------------------------

std::vector<std::uint8_t> WriteEmf(int width, int height,
                                   const std::vector<TMetafile::Drawing>& drawings) {
  if (width < 0 || height < 0) throw EInvalidGraphicOperation(msg::kInvalidBitmapSize);
  // Header, end record and every drawing's record, summed in 64 bits so the 32-bit limit can be
  // checked before anything is written.
  std::uint64_t total = kHeaderSize + kEofSize;
  for (const auto& d : drawings) total += StretchDibRecordSize(*d.image);
  // Record sizes and the file size are 32-bit fields.
  if (total > 0xFFFFFFFFu) throw EWriteError();

  EmfWriter w(static_cast<std::size_t>(total));
  // Header. Bounds are inclusive device pixels; the frame (0.01 mm) is the picture's
  // size, as recording programs give it when they create a metafile.
  w.u32(EMR_HEADER);
  w.u32(kHeaderSize);
  // Inclusive bounds: a 100 x 50 picture gives 0, 0, 99, 49.
  w.i32(0), w.i32(0), w.i32(width - 1), w.i32(height - 1);
  w.i32(0), w.i32(0);
  // The frame is exclusive and measured in 0.01 mm. LoadEmf turns its width back into pixels with
  // HundredthsMmToPixels.
  w.i32(PixelsToHundredthsMm(width)), w.i32(PixelsToHundredthsMm(height));
  w.u32(kEmfSignature);
  w.u32(kEmfVersion);
  w.u32(static_cast<std::uint32_t>(total));
  w.u32(static_cast<std::uint32_t>(drawings.size() + 2));  // records
  w.u16(1);                                                // handles: index 0 is reserved
  w.u16(0);
  w.u32(0), w.u32(0);  // no description
  w.u32(0);            // no palette
  w.i32(kDevicePixelsX), w.i32(kDevicePixelsY);
  w.i32(kDeviceMillimetresX), w.i32(kDeviceMillimetresY);
  w.u32(0), w.u32(0), w.u32(0);  // no pixel format, no OpenGL
  // The device size again, in micrometres, filling the last field of the 108-byte header.
  w.i32(kDeviceMillimetresX * 1000), w.i32(kDeviceMillimetresY * 1000);

  for (const auto& d : drawings) {
    TBitmap& image = *d.image;
    const int iw = image.Width(), ih = image.Height();
    const std::uint64_t stride = PaddedRowBytes(static_cast<std::uint64_t>(iw), 24);
    const std::uint64_t bitsSize = stride * static_cast<std::uint64_t>(ih);
    w.u32(EMR_STRETCHDIBITS);
    w.u32(static_cast<std::uint32_t>(StretchDibRecordSize(image)));
    // Bounds are the drawing's inclusive pixels, computed in 64 bits before the 32-bit store.
    w.i32(d.x), w.i32(d.y), w.i32(std::int64_t{d.x} + iw - 1), w.i32(std::int64_t{d.y} + ih - 1);
    w.i32(d.x), w.i32(d.y);                    // destination
    // The source covers the whole bitmap and equals the destination size, which is the shape
    // LoadEmf requires.
    w.i32(0), w.i32(0), w.i32(iw), w.i32(ih);  // source rectangle
    // The info header follows the 80 fixed bytes directly, and the bits follow it at offset 120.
    w.u32(kStretchDibFixedSize);
    w.u32(kBitmapInfoSize);
    w.u32(kStretchDibFixedSize + kBitmapInfoSize);
    w.u32(static_cast<std::uint32_t>(bitsSize));
    w.u32(DIB_RGB_COLORS);
    w.u32(SRCCOPY);
    w.i32(iw), w.i32(ih);  // destination size: unscaled
    // BITMAPINFOHEADER: 24 bits, bottom-up, no colour table.
    w.u32(kBitmapInfoSize);
    w.i32(iw), w.i32(ih);
    w.u16(1), w.u16(24);
    w.u32(0);
    w.u32(static_cast<std::uint32_t>(bitsSize));
    // 3780 pixels per metre is 96 dpi (96 / 0.0254 = 3779.5, rounded).
    w.i32(3780), w.i32(3780);
    w.u32(0), w.u32(0);
    // Only bitmaps that are not 24-bit need a colour buffer: their rows are read as TColor and
    // reordered to blue, green, red.
    std::vector<TColor> colours(image.PixelFormat() == pf24bit ? 0 : static_cast<std::size_t>(iw));
    // Bytes past 3 * iw are never written, so the row padding stays zero in every row.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(stride), 0);
    // Rows go out bottom first because the positive height marks the DIB as bottom-up.
    for (int y = ih - 1; y >= 0; --y) {
      if (image.PixelFormat() == pf24bit) {
        // A 24-bit scan line is copied as is, already in blue, green, red order.
        std::memcpy(row.data(), image.ScanLine(y), 3 * static_cast<std::size_t>(iw));
      } else {
        image.ReadRowColors(y, colours.data());
        for (int x = 0; x < iw; ++x) {
          row[3 * x] = GetBValue(colours[x]);
          row[3 * x + 1] = GetGValue(colours[x]);
          row[3 * x + 2] = GetRValue(colours[x]);
        }
      }
      w.bytes(row.data(), row.size());
    }
  }

  w.u32(EMR_EOF);
  w.u32(kEofSize);
  w.u32(0);   // no palette entries
  // 16 is the offset from the record start: type, size and the two palette fields come first.
  w.u32(16);  // offset the palette would have
  w.u32(kEofSize);
  return std::move(w.out());
}

// ---------------------------------------------------------------------------
// TMetafile

namespace {

TMetafilePlayer& Player() {
  // One player for the whole process, built on first use and empty until SetMetafilePlayer
  // supplies one.
  static TMetafilePlayer player;
  return player;
}

}  // namespace

void SetMetafilePlayer(TMetafilePlayer player) {
  // Affects every later LoadFromStream. Metafiles already loaded keep their drawings.
  Player() = std::move(player);
}

TMetafile::TMetafile() = default;
TMetafile::~TMetafile() = default;

const TGraphicClass& TMetafile::ClassInfo() {
  static const TGraphicClass info{"TMetafile", [] { return std::make_unique<TMetafile>(); },
                                  &RecognizesMetafileStream};
  return info;
}

void TMetafile::SetWidth(int value) {
  // Negative sizes throw, and an unchanged value does not notify.
  if (value < 0) throw EInvalidGraphicOperation(msg::kInvalidBitmapSize);
  if (value == m_width) return;
  m_width = value;
  Changed();
}

void TMetafile::SetHeight(int value) {
  if (value < 0) throw EInvalidGraphicOperation(msg::kInvalidBitmapSize);
  if (value == m_height) return;
  m_height = value;
  Changed();
}

int TMetafile::MMWidth() const {
  // In 0.01 mm at 96 dpi, rounded as PixelsToHundredthsMm does.
  return static_cast<int>(PixelsToHundredthsMm(m_width));
}
int TMetafile::MMHeight() const {
  return static_cast<int>(PixelsToHundredthsMm(m_height));
}

void TMetafile::Clear() {
  // Also drops every drawing. m_enhanced keeps its value.
  m_width = m_height = 0;
  m_drawings.clear();
  Changed();
}

void TMetafile::Draw(TCanvas& canvas, const TRect& rect) {
  for (const auto& d : m_drawings) {
    // Each drawing keeps its own size at its offset from rect's top-left. Rect's width and height
    // are not used, so nothing is stretched.
    const int left = rect.left + d.x, top = rect.top + d.y;
    d.image->Draw(canvas, Rect(left, top, left + d.image->Width(), top + d.image->Height()));
  }
}

void TMetafile::SaveToStream(TStream& stream) {
  // Only enhanced files can be written, since WriteEmf is the only writer. A file loaded as a
  // Windows metafile cannot be saved.
  if (!m_enhanced) throw EInvalidGraphicOperation(kMetafileWmfWrite);
  stream.WriteBuffer(WriteEmf(m_width, m_height, m_drawings));
}

void TMetafile::LoadFromStream(TStream& stream) {
  // The whole remainder is read. Its first 32 bits must exist and tell an enhanced file (record
  // type 1) from a Windows metafile.
  const std::vector<std::uint8_t> data = stream.ReadRemaining();
  ByteReader probe(data, [] { Invalid(); });
  const std::uint32_t first = probe.u32le();
  const TMetafilePlayer& player = Player();
  m_enhanced = first == EMR_HEADER;
  if (m_enhanced) {
    // Without a player, an enhanced file must be one LoadEmf accepts, or the load fails.
    if (!player) {
      LoadEmf(data);
    } else {
      // Our own files (unscaled bitmap drawings) keep their exact pixels; all
      // the others, and damaged ones, go to the player.
      try {
        LoadEmf(data);
      } catch (const EInvalidGraphic&) {
        LoadWithPlayer(data, player);
      }
    }
  } else if (player) {
    LoadWithPlayer(data, player);
  } else {
    LoadWmf(data);
  }
  // Reached only after a load succeeded, so a load that throws sends no notification.
  Changed();
}

void TMetafile::LoadWithPlayer(std::span<const std::uint8_t> data, const TMetafilePlayer& player) {
  // The player's bitmap sets the size and becomes the only drawing, placed at the origin.
  std::shared_ptr<TBitmap> image = player(data, *this);
  m_width = image->Width();
  m_height = image->Height();
  m_drawings.clear();
  m_drawings.push_back(Drawing{0, 0, std::move(image)});
}

void TMetafile::LoadEmf(std::span<const std::uint8_t> data) {
  ByteReader in(data, [] { Invalid(); });
  in.skip(4);  // type
  const std::uint32_t headerSize = in.u32le();
  // 88 bytes covers the header through the millimetre size, the last field read here. headerSize
  // also fixes where the first record starts.
  if (headerSize < 88 || headerSize % 4 != 0 || headerSize > data.size()) Invalid();
  in.skip(16);  // bounds
  const std::int64_t frameLeft = in.i32le(), frameTop = in.i32le();
  const std::int64_t frameRight = in.i32le(), frameBottom = in.i32le();
  if (in.u32le() != kEmfSignature) Invalid();
  // 28 bytes: version, file size, record count, handles, reserved, description length and offset,
  // and palette entries.
  in.skip(4 + 4 + 4 + 2 + 2 + 4 + 4 +
          4);  // version, bytes, records, handles, reserved, description, palette
  const std::int64_t deviceX = in.i32le(), deviceY = in.i32le();
  const std::int64_t millimetresX = in.i32le(), millimetresY = in.i32le();
  // A zero reference size would divide by zero in the origin computation below.
  if (deviceX <= 0 || deviceY <= 0 || millimetresX <= 0 || millimetresY <= 0) Invalid();

  // Whether a writer took the frame as inclusive or not changes it by 0.04 pixels.
  const std::int64_t width = HundredthsMmToPixels(frameRight - frameLeft);
  const std::int64_t height = HundredthsMmToPixels(frameBottom - frameTop);
  // The size is checked before any record is read.
  if (!ImageSizeAllowed(width, height)) Invalid();

  // Device pixels become our pixels unscaled only when the reference device has
  // (within 1 %) our 96 dpi.
  auto near96 = [](std::int64_t pixels, std::int64_t mm) {
    // Compares pixels x 25.4 with millimetres x 96, both scaled by ten: 1920 pixels over 508 mm
    // gives 487680 on each side, so the difference is 0.
    const std::int64_t scaled = pixels * 254;  // 10 x dots per inch x mm
    const std::int64_t wanted = mm * kMetafileDpi * 10;
    return std::llabs(scaled - wanted) * 100 <= wanted;
  };
  const bool unscaled = near96(deviceX, millimetresX) && near96(deviceY, millimetresY);
  // The frame's top left, in device pixels, is the picture's origin.
  const std::int64_t originX = frameLeft * deviceX / (millimetresX * 100);
  const std::int64_t originY = frameTop * deviceY / (millimetresY * 100);

  std::vector<Drawing> drawings;
  std::size_t pos = headerSize;
  // Records follow the header back to back. A file without an end record is read to its end, and
  // bytes after the end record are ignored.
  while (pos < data.size()) {
    ByteReader rec(data.subspan(pos), [] { Invalid(); });
    const std::uint32_t type = rec.u32le();
    const std::uint32_t size = rec.u32le();
    // A size of at least 8 keeps pos moving. Comparing against data.size() - pos cannot overflow.
    if (size < 8 || size % 4 != 0 || size > data.size() - pos) Invalid();
    if (type == EMR_EOF) break;
    if (type != EMR_STRETCHDIBITS) throw EInvalidGraphic(Fmt(kMetafileRecordUnsupported, type));
    // The reference device is checked only once a drawing record appears, so a header followed by
    // just an end record loads at any resolution.
    if (!unscaled) throw EInvalidGraphic(kMetafileScaledUnsupported);
    // This reader is limited to the record, so fields past its declared size refuse the file.
    ByteReader r(data.subspan(pos, size), [] { Invalid(); });
    r.skip(8 + 16);
    const std::int64_t xDest = r.i32le(), yDest = r.i32le();
    const std::int32_t xSrc = r.i32le(), ySrc = r.i32le(), cxSrc = r.i32le(), cySrc = r.i32le();
    const std::uint32_t offBmi = r.u32le(), cbBmi = r.u32le(), offBits = r.u32le(),
                        cbBits = r.u32le();
    const std::uint32_t usage = r.u32le(), rop = r.u32le();
    const std::int32_t cxDest = r.i32le(), cyDest = r.i32le();
    // Only straight copies at the source's own size are kept. Scaled drawings and palette-index
    // colours are left to the player.
    if (usage != DIB_RGB_COLORS || rop != SRCCOPY || xSrc != 0 || ySrc != 0 || cxSrc != cxDest ||
        cySrc != cyDest)
      throw EInvalidGraphic(kMetafileScaledUnsupported);
    // Each offset and length is checked against the record without adding them, so the sums cannot
    // wrap.
    if (offBmi > size || cbBmi > size - offBmi || offBits > size || cbBits > size - offBits)
      Invalid();
    // The info header and the bits may lie apart; DecodeDib wants them in one block.
    std::vector<std::uint8_t> dib(data.begin() + static_cast<std::ptrdiff_t>(pos + offBmi),
                                  data.begin() + static_cast<std::ptrdiff_t>(pos + offBmi + cbBmi));
    dib.insert(dib.end(), data.begin() + static_cast<std::ptrdiff_t>(pos + offBits),
               data.begin() + static_cast<std::ptrdiff_t>(pos + offBits + cbBits));
    auto image = std::make_shared<TBitmap>();
    DibOptions options;
    // Tells DecodeDib that the bits start right after the info header in the joined block.
    options.bitsOffset = cbBmi;
    DecodeDib(dib, *image, options);
    // The decoded size must equal the source rectangle, so the drawing covers exactly what the
    // record names.
    if (image->Width() != cxSrc || image->Height() != cySrc)
      throw EInvalidGraphic(kMetafileScaledUnsupported);
    image->SetPixelFormat(pf24bit);
    // Positions are taken relative to the frame's origin, so a file written with its frame at 0
    // keeps its records' positions.
    drawings.push_back(Drawing{static_cast<int>(xDest - originX), static_cast<int>(yDest - originY),
                               std::move(image)});
    pos += size;
  }
  // The members change only after every record was accepted, so a refused file leaves the earlier
  // size and drawings in place.
  m_width = static_cast<int>(width);
  m_height = static_cast<int>(height);
  m_drawings = std::move(drawings);
}

void TMetafile::LoadWmf(std::span<const std::uint8_t> data) {
  ByteReader in(data, [] { Invalid(); });
  std::int64_t width = 0, height = 0;
  // A placeable header starts with the key and carries the bounding box and units per inch.
  // Without it the size stays 0 x 0.
  if (in.u32le() == kPlaceableKey) {
    in.skip(2);  // handle
    const std::int64_t left = in.i16le(), top = in.i16le(), right = in.i16le(), bottom = in.i16le();
    const std::int64_t unitsPerInch = in.u16le();
    in.skip(4 + 2);  // reserved, checksum
    if (unitsPerInch == 0) Invalid();
    // Rounded to the nearest pixel at 96 dpi: 1440 units at 1440 per inch gives (276480 + 1440) /
    // 2880 = 96.
    width = ((right - left) * kMetafileDpi * 2 + unitsPerInch) / (2 * unitsPerInch);
    height = ((bottom - top) * kMetafileDpi * 2 + unitsPerInch) / (2 * unitsPerInch);
  } else {
    // With no placeable header, the standard header starts at byte 0.
    in.seek(0);
  }
  // Standard header: type 1 (memory) or 2 (disk), header size 9 words, version.
  const std::uint16_t type = in.u16le(), headerWords = in.u16le();
  if ((type != 1 && type != 2) || headerWords != 9) Invalid();
  in.skip(2 + 4 + 2 + 4 + 2);  // version, size, objects, largest record, unused
  // Records: size in 16-bit words, function number. None of the drawing records
  // are played yet, so any record before the end record refuses the file.
  while (true) {
    // Each record starts with its size in words and its function number. Function 0 ends the file.
    const std::uint32_t words = in.u32le();
    const std::uint16_t function = in.u16le();
    if (function == 0) break;  // end of file
    (void)words;
    throw EInvalidGraphic(Fmt(kMetafileRecordUnsupported, static_cast<unsigned>(function)));
  }
  if (!ImageSizeAllowed(width, height)) Invalid();
  m_width = static_cast<int>(width);
  m_height = static_cast<int>(height);
  // A Windows metafile loaded here holds no drawings, only its size.
  m_drawings.clear();
}

// ---------------------------------------------------------------------------
// TMetafileCanvas

TMetafileCanvas::TMetafileCanvas(TMetafile& metafile, int /*referenceDevice*/)
    : TCanvas(nullptr), m_metafile(metafile) {}

// The recorded drawings replace the metafile's only when the canvas is destroyed. The metafile's
// width and height stay as they were.
TMetafileCanvas::~TMetafileCanvas() {
  m_metafile.m_drawings = std::move(m_recorded);
  m_metafile.Changed();
}

void TMetafileCanvas::Draw(int x, int y, TGraphic& graphic) {
  // Each drawing is its own 24-bit copy, so later changes to graphic do not reach the metafile.
  auto image = std::make_shared<TBitmap>();
  // Graphics whose ConvertsByDrawing is true are painted onto a bitmap of their own size. The
  // others are assigned, then made 24-bit.
  if (graphic.ConvertsByDrawing()) {
    image->SetPixelFormat(pf24bit);
    image->SetSize(graphic.Width(), graphic.Height());
    image->Canvas().Draw(0, 0, graphic);
  } else {
    image->Assign(&graphic);
    image->SetPixelFormat(pf24bit);
  }
  m_recorded.push_back(TMetafile::Drawing{x, y, std::move(image)});
}

void TMetafileCanvas::FillRect(const TRect&) {
  // Only whole graphics can be recorded, as bitmaps, so drawing shapes throws.
  throw EInvalidGraphicOperation(kMetafileCanvasDraw);
}

void TMetafileCanvas::Rectangle(const TRect&) {
  throw EInvalidGraphicOperation(kMetafileCanvasDraw);
}

}  // namespace pinchpic

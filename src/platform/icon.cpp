/*
 * Reads a Windows .ico file, picks one entry to draw, and keeps the whole file so it can be
 * written back unchanged. LoadFromStream walks the directory, measures each entry from its own
 * header with ProbeEntry, and passes the chosen entry to one of two loaders. LoadPngEntry hands
 * PNG entries to the registered png class. LoadDibEntry decodes the colour bitmap and builds a
 * per-pixel coverage array from alpha or from the AND mask. Draw then either forwards to the png
 * graphic or composites the colour pixels onto the canvas bitmap according to m_transparency and
 * m_coverage.
 */
#include "platform/icon.h"

#include <algorithm>

#include "platform/bmp_codec.h"
#include "platform/byte_reader.h"
#include "platform/checked_math.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "platform/signatures.h"
#include "platform/streams.h"

namespace pinchpic {

namespace {

constexpr std::uint32_t BI_RGB = 0, BI_BITFIELDS = 3;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Every parse failure in this file ends here, and it is also the callback handed to each
// ByteReader, so a malformed file surfaces as EInvalidGraphic with the icon message.
[[noreturn]] void Invalid() {
  throw EInvalidGraphic(kIconInvalid);
}

bool IsPng(std::span<const std::uint8_t> entry) {
  return entry.size() >= 8 && std::equal(entry.begin(), entry.begin() + 8, kPngSignature);
}

// What an entry holds, read from its own data (the directory's bytes are often wrong).
struct EntryInfo {
  std::span<const std::uint8_t> data;
  std::uint64_t pixels = 0;
  unsigned depth = 0;  // bits per pixel
};

// Returns false rather than throwing for entries that are too short or have a non-positive size,
// so LoadFromStream skips them and tries the others. For PNG, the IHDR width, height, bit depth
// and colour type sit at fixed offsets 16 to 25. Depth is bit depth times channels: colour type 6
// at 8 bits gives 32, and palette or grey types count one channel. For a DIB, the stored height
// covers image and mask, so it is halved.
bool ProbeEntry(std::span<const std::uint8_t> data, EntryInfo& info) {
  ByteReader in(data, [] { Invalid(); });
  info.data = data;
  if (IsPng(data)) {
    if (data.size() < 26) return false;
    in.seek(16);  // signature, IHDR length and type
    const std::uint64_t w = in.u32be(), h = in.u32be();
    const unsigned bitDepth = in.u8(), colourType = in.u8();
    const unsigned channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    info.pixels = w * h;
    info.depth = bitDepth * channels;
    return true;
  }
  if (data.size() < 40) return false;
  const std::uint32_t headerSize = in.u32le();
  if (headerSize < 40) return false;
  const std::int64_t w = in.i32le(), h = in.i32le() / 2;
  in.skip(2);
  info.depth = in.u16le();
  if (w <= 0 || h <= 0) return false;
  info.pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  return true;
}

// Composites colour over the canvas pixel with the given coverage (0..255).
TColor Blend(TColor colour, TColor under, unsigned alpha) {
  // Rounded mix of the two channels: colour 200 over 100 at alpha 128 gives (200 * 128 + 100 * 127
  // + 127) / 255 = 150.
  auto mix = [&](unsigned c, unsigned u) {
    return static_cast<std::uint8_t>((c * alpha + u * (255 - alpha) + 127) / 255);
  };
  return RGB(mix(GetRValue(colour), GetRValue(under)), mix(GetGValue(colour), GetGValue(under)),
             mix(GetBValue(colour), GetBValue(under)));
}

}  // namespace

TIcon::TIcon() {
  m_transparent = true;
}
TIcon::~TIcon() = default;

// Registry entry holding the class name, a factory that makes an empty TIcon, and
// RecognizesIconStream to detect icon data; the function-local static is built once.
const TGraphicClass& TIcon::ClassInfo() {
  static const TGraphicClass info{"TIcon", [] { return std::make_unique<TIcon>(); },
                                  &RecognizesIconStream};
  return info;
}

int TIcon::GetWidth() {
  // A PNG entry takes precedence; an icon with neither entry loaded reports 0 by 0.
  return m_png ? m_png->Width() : m_colours ? m_colours->Width() : 0;
}
int TIcon::GetHeight() {
  return m_png ? m_png->Height() : m_colours ? m_colours->Height() : 0;
}
bool TIcon::GetEmpty() {
  return !m_png && !m_colours;
}

void TIcon::SetWidth(int) {
  throw EInvalidGraphicOperation(kIconSizeFixed);
}
void TIcon::SetHeight(int) {
  throw EInvalidGraphicOperation(kIconSizeFixed);
}

// The directory is read as a reserved word, the type, the count, then count 16-byte records. Every
// check runs and the best entry is chosen before any member is reset, so a file rejected at this
// stage leaves the previous icon in place.
void TIcon::LoadFromStream(TStream& stream) {
  std::vector<std::uint8_t> file = stream.ReadRemaining();
  ByteReader in(file, [] { Invalid(); });
  // The || short-circuits, so a non-zero reserved word fails without reading the type.
  if (in.u16le() != 0 || in.u16le() != 1) Invalid();  // reserved, type 1 = icon
  const unsigned count = in.u16le();
  if (count == 0) Invalid();
  // Pick the largest entry, then the deepest; the first of equals wins.
  EntryInfo best;
  bool found = false;
  for (unsigned i = 0; i < count; ++i) {
    ByteReader entry = in.sub(16);
    entry.skip(8);  // width, height, colours, reserved, planes, bit count
    const std::uint32_t size = entry.u32le(), offset = entry.u32le();
    // Written as two comparisons so offset + size cannot overflow. For example, offset 100 and
    // size 50 in a 120-byte file fail because 50 > 20.
    if (offset > file.size() || size > file.size() - offset) continue;  // entry outside the file
    EntryInfo info;
    if (!ProbeEntry(std::span<const std::uint8_t>(file).subspan(offset, size), info)) continue;
    // Strict > keeps the earlier entry on ties. The directory's own width, height and bit count
    // were skipped above in favour of the probed values.
    if (!found || info.pixels > best.pixels ||
        (info.pixels == best.pixels && info.depth > best.depth)) {
      best = info;
      found = true;
    }
  }
  if (!found) Invalid();

  m_colours.reset();
  m_png.reset();
  m_coverage.clear();
  if (IsPng(best.data))
    LoadPngEntry(best.data);
  else
    LoadDibEntry(best.data);
  // m_file is replaced only after the entry decoded, so SaveToStream writes the file the current
  // image came from.
  m_file = std::move(file);
  Changed();
}

void TIcon::LoadPngEntry(std::span<const std::uint8_t> entry) {
  // The png class is looked up in the format registry at load time. Without one registered,
  // PNG-compressed entries raise kIconNeedsPng, while BMP entries still load.
  const TGraphicClass* png = GetFileFormats().FindExt("png");
  if (png == nullptr) throw EInvalidGraphic(kIconNeedsPng);
  std::unique_ptr<TGraphic> graphic = png->create();
  TSpanStream stream(entry);
  graphic->LoadFromStream(stream);
  m_png = std::move(graphic);
}

void TIcon::LoadDibEntry(std::span<const std::uint8_t> entry) {
  ByteReader in(entry, [] { Invalid(); });
  // Fields are read at fixed BITMAPINFOHEADER offsets: size, width, doubled height, planes, bit
  // count, compression, then 12 skipped bytes before the colours-used count.
  const std::uint32_t headerSize = in.u32le();
  const std::int64_t width = in.i32le(), doubledHeight = in.i32le();
  in.skip(2);  // planes
  const unsigned bpp = in.u16le();
  const std::uint32_t compression = in.u32le();
  in.skip(12);
  const std::uint32_t coloursUsed = in.u32le();
  // Icons store the colour image and the mask one above the other, bottom-up.
  const std::int64_t height = doubledHeight / 2;
  if (!ImageSizeAllowed(width, height)) Invalid();
  if (compression != BI_RGB && compression != BI_BITFIELDS) Invalid();
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) Invalid();
  // Refusing more than 256 entries also bounds the colour-table size added to bitsOffset below.
  if (coloursUsed > 256) Invalid();

  // Where the colour bits start: after the header, bit-field masks and colour table.
  std::uint64_t bitsOffset = headerSize;
  // A 40-byte header with BI_BITFIELDS is followed by three 4-byte masks. For example, header 40,
  // 4 bits per pixel and coloursUsed 0 give 40 + 4 * 16 = 104.
  if (compression == BI_BITFIELDS && headerSize == 40) bitsOffset += 12;
  if (bpp <= 8) bitsOffset += 4 * std::uint64_t{coloursUsed ? coloursUsed : 1u << bpp};
  const std::uint64_t xorStride = PaddedRowBytes(static_cast<std::uint64_t>(width), bpp);
  const std::uint64_t xorSize = xorStride * static_cast<std::uint64_t>(height);
  // Confirms the colour bits lie inside the entry before DecodeDib or the alpha scan reads them;
  // the subtraction form avoids overflow.
  if (bitsOffset > entry.size() || xorSize > entry.size() - bitsOffset) Invalid();

  auto colours = std::make_unique<TBitmap>();
  DibOptions options;
  options.bitsOffset = static_cast<std::size_t>(bitsOffset);
  options.halfHeight = true;
  DecodeDib(entry, *colours, options);
  // Guards the indexing below, which uses the width and height taken from the header.
  if (colours->Width() != width || colours->Height() != height) Invalid();
  // Converted to 24 bits so Draw can read every pixel as three bytes, blue, green, red.
  colours->SetPixelFormat(pf24bit);

  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  std::vector<std::uint8_t> coverage(w * h, 255);
  Transparency mode = Transparency::kOpaque;
  // 32-bit entries with any alpha use it; the others (and all-zero alpha) use the mask.
  if (bpp == 32 && compression == BI_RGB) {
    const std::uint8_t* bits = entry.data() + bitsOffset;
    bool anyAlpha = false;
    for (std::size_t y = 0; y < h; ++y) {
      // Rows are stored bottom-up, so canvas row y is file row h - 1 - y. Byte 3 of each 4-byte
      // pixel is alpha.
      const std::uint8_t* row = bits + xorStride * (h - 1 - y);
      for (std::size_t x = 0; x < w; ++x) {
        coverage[y * w + x] = row[4 * x + 3];
        anyAlpha |= row[4 * x + 3] != 0;
      }
    }
    // All-zero alpha is treated as absent, so coverage goes back to opaque and the mask decides.
    if (anyAlpha)
      mode = Transparency::kAlpha;
    else
      std::fill(coverage.begin(), coverage.end(), 255);
  }
  if (mode != Transparency::kAlpha) {
    // maskStride is the byte count of one 1-bit mask row, and the mask follows directly after the
    // colour bits.
    const std::uint64_t maskStride = PaddedRowBytes(w, 1);
    const std::uint64_t maskOffset = bitsOffset + xorSize;
    // A missing mask leaves the icon opaque rather than refusing it.
    if (maskOffset <= entry.size() && maskStride * h <= entry.size() - maskOffset) {
      const std::uint8_t* mask = entry.data() + maskOffset;
      for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* row = mask + maskStride * (h - 1 - y);
        // Bit 7 of each byte is the leftmost pixel, so pixel 10 is bit 0x20 of byte 1. A set bit
        // marks a transparent pixel.
        for (std::size_t x = 0; x < w; ++x)
          if (row[x >> 3] & (0x80 >> (x & 7))) coverage[y * w + x] = 0;
      }
      // kMask is set only when a mask was present and read.
      mode = Transparency::kMask;
    }
  }
  m_colours = std::move(colours);
  m_coverage = std::move(coverage);
  m_transparency = mode;
}

// Clips to both the icon and the target. x0 and y0 skip columns left of or above the canvas, so
// rect.left = -5 starts at x = 5, drawn at 0. x1 and y1 stop at the canvas edge. Only a canvas
// backed by a bitmap is drawn on.
void TIcon::Draw(TCanvas& canvas, const TRect& rect) {
  if (m_png) {
    m_png->Draw(canvas, rect);
    return;
  }
  TBitmap* target = canvas.Bitmap();
  if (!m_colours || !target) return;
  const int w = std::min(m_colours->Width(), rect.Width());
  const int h = std::min(m_colours->Height(), rect.Height());
  const int x0 = std::max(0, -rect.left), y0 = std::max(0, -rect.top);
  const int x1 = std::min(w, target->Width() - rect.left);
  const int y1 = std::min(h, target->Height() - rect.top);
  // m_coverage rows span the icon's full width, whatever part of it is drawn.
  const std::size_t stride = static_cast<std::size_t>(m_colours->Width());
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* row = m_colours->ScanLine(y);
    for (int x = x0; x < x1; ++x) {
      const TColor colour = RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
      const unsigned coverage = m_coverage[static_cast<std::size_t>(y) * stride + x];
      const int tx = rect.left + x, ty = rect.top + y;
      TColor out = colour;
      if (m_transparency == Transparency::kAlpha) {
        // Full coverage skips reading back the canvas pixel; kOpaque pixels are written as they
        // are.
        if (coverage == 255)
          out = colour;
        else
          out = Blend(colour, target->GetPixel(tx, ty), coverage);
      } else if (m_transparency == Transparency::kMask && coverage == 0) {
        // Masked pixels are transparent whatever colour lies under the mask. (A
        // screen would invert its pixel for a non-black one; many icon editors
        // leave the background colour there, and a copy must not show it inverted.)
        continue;
      }
      target->SetPixel(tx, ty, out);
    }
  }
}

void TIcon::SaveToStream(TStream& stream) {
  // Writes the bytes kept by the last load, whatever entry was chosen.
  stream.WriteBuffer(m_file);
}

}  // namespace pinchpic

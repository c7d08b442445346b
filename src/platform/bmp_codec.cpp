/*
 * Decodes BMP and DIB data into a TBitmap and writes a TBitmap back out as a 24-bit BMP. DecodeDib
 * parses the header through ReadHeader and reads the colour table. It checks that the pixel data
 * is large enough, then takes one of three paths: RLE rows through DecodeRle, rows converted to
 * blue-green-red and handed to a TRowSink, or rows copied straight into the bitmap. ReadBmp strips
 * the 14-byte file header and rebases the pixel offset onto the DIB span. Every malformed input
 * ends in Invalid, which raises EInvalidGraphic.
 */
#include "platform/bmp_codec.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/bitmap.h"
#include "platform/byte_reader.h"
#include "platform/checked_math.h"
#include "platform/exceptions.h"
#include "platform/graphic.h"
#include "platform/streams.h"

namespace pinchpic {

namespace {

// Values of the header's compression field that the decoder tells apart.
constexpr std::uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3,
                        BI_ALPHABITFIELDS = 6;

// Each ByteReader here is built with a lambda that calls this, so reading past the end of the data
// raises the same error as a failed check.
[[noreturn]] void Invalid() {
  throw EInvalidGraphic(kBmpInvalid);
}

// Parsed header. height is always stored positive, with topDown recording the sign. Colour-table
// entries are 3 bytes for 12-byte headers and 4 otherwise.
struct DibHeader {
  std::uint32_t headerSize = 0;
  std::int64_t width = 0, height = 0;
  bool topDown = false;
  unsigned bitCount = 0;
  std::uint32_t compression = BI_RGB;
  std::uint32_t colorsUsed = 0;
  std::uint32_t masks[3] = {0, 0, 0};
  bool hasMasks = false;
  std::size_t paletteEntrySize = 4;
};

// One channel given by a bit mask, expanded to 8 bits by replicating its top bits.
struct Channel {
  // shift is the position of the mask's lowest set bit, and bits is the length of the run of ones
  // starting there. A zero mask leaves both at 0, so Get returns 0.
  unsigned shift = 0, bits = 0;
  explicit Channel(std::uint32_t mask) {
    if (mask == 0) return;
    while (!(mask & 1)) mask >>= 1, ++shift;
    while (mask & 1) mask >>= 1, ++bits;
  }
  std::uint8_t Get(std::uint32_t pixel) const {
    if (bits == 0) return 0;
    // Isolates the channel's value. A full 32-bit mask avoids shifting 1u by 32.
    std::uint32_t v = (pixel >> shift) & ((bits >= 32) ? 0xFFFFFFFFu : ((1u << bits) - 1));
    // Wide channels keep only their top 8 bits.
    if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
    // Replicate: v << (8 - bits) | v >> (2 * bits - 8) ..., done generally.
    std::uint32_t out = 0;
    int filled = 0;
    // Repeats v until at least 8 bits are filled, then keeps the top 8. For a 5-bit v = 22
    // (10110), out becomes 22 and then 22<<5|22 = 726 with filled 10, and 726>>2 gives 181
    // (10110101).
    while (filled < 8) {
      out = (out << bits) | v;
      filled += static_cast<int>(bits);
    }
    return static_cast<std::uint8_t>(out >> (filled - 8));
  }
};

DibHeader ReadHeader(ByteReader& in) {
  DibHeader h;
  h.headerSize = in.u32le();
  // 12-byte core header: 16-bit unsigned sizes and no compression field, so compression stays
  // BI_RGB and rows are bottom-up.
  if (h.headerSize == 12) {
    h.width = in.u16le();
    h.height = in.u16le();
    if (in.u16le() != 1) Invalid();  // planes
    h.bitCount = in.u16le();
    h.paletteEntrySize = 3;
    return h;
  }
  if (h.headerSize < 40 || h.headerSize > 4096) Invalid();
  // header is a second view starting after the size field. Fields are read from it while in jumps
  // past the whole header, which raises if the data is shorter than headerSize.
  ByteReader header = ByteReader(in.data().subspan(in.position()), [] { Invalid(); });
  in.skip(h.headerSize - 4);
  h.width = header.i32le();
  const std::int32_t height = header.i32le();
  if (header.u16le() != 1) Invalid();  // planes
  h.bitCount = header.u16le();
  h.compression = header.u32le();
  header.skip(12);  // image size, resolutions
  h.colorsUsed = header.u32le();
  header.skip(4);  // important colours
  // INT32_MIN cannot be negated in 32 bits, so it is rejected before the sign is taken.
  if (height == INT32_MIN) Invalid();
  h.topDown = height < 0;
  h.height = height < 0 ? -static_cast<std::int64_t>(height) : height;
  if (h.compression == BI_BITFIELDS || h.compression == BI_ALPHABITFIELDS) {
    h.hasMasks = true;
    // Version 3 headers keep the masks after the header; later versions inside it.
    ByteReader& masks = h.headerSize >= 52 ? header : in;
    for (auto& m : h.masks) m = masks.u32le();
    // A short header with BI_ALPHABITFIELDS is followed by a fourth (alpha) mask, which is skipped
    // unread.
    if (h.compression == BI_ALPHABITFIELDS && h.headerSize < 56) in.skip(4);
  }
  return h;
}

void CheckSize(const DibHeader& h) {
  if (!ImageSizeAllowed(h.width, h.height)) Invalid();
}

// Encoded runs give at most 255 pixels for two bytes; skips (end of line,
// delta, end of bitmap) give more, and pictures of up to kPixelsWithoutData
// are let through for them.
constexpr PixelsPerByte kRleDensity{255, 2};

// RLE8 / RLE4 straight into the bitmap's rows (palette indices); pixels the
// data does not reach stay 0.
void DecodeRle(ByteReader in, const DibHeader& h, TBitmap& bitmap) {
  const std::size_t w = static_cast<std::size_t>(h.width), ht = static_cast<std::size_t>(h.height);
  const bool four = h.compression == BI_RLE4;
  const unsigned bits = four ? 4 : 8;
  // Every row is zeroed first, because end-of-line, delta and end-of-bitmap codes can leave pixels
  // unwritten and the bitmap's new pixels would otherwise be white.
  for (std::size_t y = 0; y < ht; ++y)
    std::memset(bitmap.ScanLine(static_cast<int>(y)), 0, bitmap.Stride());
  std::size_t x = 0, y = 0;  // y counts bottom-up rows
  // RLE data starts at the bottom image row, so count y maps to scan line ht-1-y. row becomes null
  // once y reaches ht, and the loop test stops before it is used.
  std::uint8_t* row = ht > 0 ? bitmap.ScanLine(static_cast<int>(ht - 1)) : nullptr;
  auto nextRow = [&](std::size_t rows) {
    y += rows;
    row = y < ht ? bitmap.ScanLine(static_cast<int>(ht - 1 - y)) : nullptr;
  };
  auto put = [&](unsigned index) {
    // Pixels past the width are dropped, but x still advances, so later runs on the same row stay
    // clipped.
    if (x < w) PutPackedIndex(row, static_cast<std::uint32_t>(x), bits, index);
    ++x;
  };
  while (!in.atEnd() && y < ht) {
    const std::uint8_t count = in.u8();
    const std::uint8_t value = in.u8();
    if (count > 0) {
      // Runs past the row's end are clipped, not wrapped.
      const unsigned n = x < w ? static_cast<unsigned>(std::min<std::size_t>(count, w - x)) : 0;
      // With w = 10, x = 8 and count = 5, two pixels are written and x ends at 13. In RLE4 the
      // nibbles alternate from high to low, so value 0x12 gives 1, 2, 1, 2, 1.
      for (unsigned i = 0; i < n; ++i) put(four ? ((i & 1) ? value & 15u : value >> 4u) : value);
      x += count - n;
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      nextRow(1);
    } else if (value == 1) {  // end of bitmap
      break;
    } else if (value == 2) {  // delta
      // Delta moves right by its first byte and down by its second. A dy of 0 stays on the current
      // row.
      x += in.u8();
      const std::uint8_t dy = in.u8();
      if (dy) nextRow(dy);
    } else {  // absolute run, padded to 16 bits
      const unsigned n = value;
      // An RLE4 absolute run of n pixels takes (n+1)/2 bytes. The byte count is padded to even, so
      // n = 5 reads 3 bytes and skips 1.
      const std::size_t bytes = four ? (n + 1) / 2 : n;
      auto run = in.bytes(bytes);
      for (unsigned i = 0; i < n; ++i)
        put(four ? ((i & 1) ? run[i / 2] & 15u : run[i / 2] >> 4u) : run[i]);
      if (bytes & 1) in.skip(1);
    }
  }
}

}  // namespace

// Returns true only when rows went to options.sink. The bitmap then keeps the 0 x 0 size from
// ReleaseImage, with only its format and palette set.
bool DecodeDib(std::span<const std::uint8_t> dib, TBitmap& bitmap, const DibOptions& options) {
  ByteReader in(dib, [] { Invalid(); });
  DibHeader h = ReadHeader(in);
  if (options.halfHeight) h.height /= 2;
  CheckSize(h);
  const unsigned bpp = h.bitCount;
  const bool indexed = bpp == 1 || bpp == 4 || bpp == 8;
  if (!indexed && bpp != 16 && bpp != 24 && bpp != 32) Invalid();
  if ((h.compression == BI_RLE8 && bpp != 8) || (h.compression == BI_RLE4 && bpp != 4)) Invalid();
  const bool rle = h.compression == BI_RLE8 || h.compression == BI_RLE4;
  // RLE data must be stored bottom-up.
  if (rle && h.topDown) Invalid();
  // BI_RGB is accepted at any supported depth, while bit-field compression is accepted only at 16
  // or 32 bits.
  if (!rle && h.compression != BI_RGB &&
      !((h.compression == BI_BITFIELDS || h.compression == BI_ALPHABITFIELDS) &&
        (bpp == 16 || bpp == 32)))
    Invalid();

  TPalette palette;
  if (indexed) {
    // colorsUsed 0 means a full table of 2^bpp entries. Larger counts are trimmed, so colorsUsed
    // 200 at 4 bits reads 16 entries.
    std::size_t count = h.colorsUsed ? h.colorsUsed : (std::size_t{1} << bpp);
    if (count > 256) Invalid();  // more entries than any index can reach
    count = std::min(count, std::size_t{1} << bpp);
    for (std::size_t i = 0; i < count; ++i) {
      auto e = in.bytes(h.paletteEntrySize);
      // File entries are stored blue, green, red and are reordered into the entry's red, green,
      // blue fields.
      palette.push_back(TPaletteEntry{e[2], e[1], e[0], 0});
    }
  }
  // An offset of 0 means the pixels follow the colour table directly.
  std::size_t bitsOffset = options.bitsOffset ? options.bitsOffset : in.position();
  if (bitsOffset > dib.size()) Invalid();
  ByteReader bits(dib.subspan(bitsOffset), [] { Invalid(); });

  const int width = static_cast<int>(h.width), height = static_cast<int>(h.height);
  // The old pixels are dropped first, so the format and palette changes below have nothing to
  // convert.
  bitmap.ReleaseImage();
  if (indexed) {
    bitmap.SetPixelFormat(bpp == 1 ? pf1bit : bpp == 4 ? pf4bit : pf8bit);
    bitmap.SetPalette(palette);
  } else {
    bitmap.SetPixelFormat(pf24bit);
  }
  const std::uint64_t fileStride = PaddedRowBytes(static_cast<std::uint64_t>(width), bpp);
  if (!rle) {
    // The rows must all be present before anything is allocated.
    std::uint64_t need = 0;
    // The overflow-checked product of stride and height must fit the remaining bytes, so truncated
    // data fails before SetSize allocates.
    if (!CheckedMul(fileStride, static_cast<std::uint64_t>(height), need) ||
        need > bits.remaining())
      Invalid();
  } else if (!DataCanHoldImage(static_cast<std::uint64_t>(width),
                               static_cast<std::uint64_t>(height), bits.remaining(), kRleDensity)) {
    // A few bytes ending in "end of bitmap" can claim any size.
    throw EInvalidGraphic(Fmt(msg::kImageDataTooSmall, static_cast<long long>(width),
                              static_cast<long long>(height),
                              static_cast<long long>(bits.remaining())));
  }
  // Streaming needs a sink, uncompressed data and a non-empty image. In every other case the
  // bitmap itself is sized.
  const bool streaming = options.sink != nullptr && !rle && width > 0 && height > 0;
  if (!streaming) bitmap.SetSize(width, height);

  if (rle) {
    DecodeRle(bits, h, bitmap);
    return false;
  }

  const auto data = bits.rest();
  Channel red(0), green(0), blue(0);
  bool useMasks = false;
  if (bpp == 16 || bpp == 32) {
    if (h.hasMasks) {
      red = Channel(h.masks[0]), green = Channel(h.masks[1]), blue = Channel(h.masks[2]);
    } else if (bpp == 16) {
      // Without masks, 16-bit pixels are 5-5-5 and 32-bit pixels use their low three bytes, with
      // the top byte ignored.
      red = Channel(0x7C00), green = Channel(0x03E0), blue = Channel(0x001F);
    } else {
      red = Channel(0xFF0000), green = Channel(0x00FF00), blue = Channel(0x0000FF);
    }
    useMasks = true;
  }
  // Bytes a row actually uses, unpadded. This is also the packed layout of the bitmap's own 24-bit
  // and indexed rows.
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * bpp + 7) / 8;
  // Masked pixels of one file row into blue, green, red.
  auto unmask = [&](const std::uint8_t* src, std::uint8_t* row) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t p;
      if (bpp == 16) {
        // Pixels are little-endian in the file.
        p = src[2 * x] | std::uint32_t{src[2 * x + 1]} << 8;
      } else {
        p = src[4 * x] | std::uint32_t{src[4 * x + 1]} << 8 | std::uint32_t{src[4 * x + 2]} << 16 |
            std::uint32_t{src[4 * x + 3]} << 24;
      }
      row[3 * x] = blue.Get(p);
      row[3 * x + 1] = green.Get(p);
      row[3 * x + 2] = red.Get(p);
    }
  };
  if (streaming) {
    // The colours the bitmap's conversion to 24 bits would give each index:
    // its palette (cut to the format's size), black beyond.
    const TPalette& kept = bitmap.Palette();
    // Zero-initialised, so indices past the palette come out black.
    std::uint8_t byIndex[256][3] = {};
    if (indexed)
      for (std::size_t i = 0; i < kept.size() && i < 256; ++i)
        byIndex[i][0] = kept[i].peBlue, byIndex[i][1] = kept[i].peGreen,
        byIndex[i][2] = kept[i].peRed;
    options.sink->BeginRows(width, height);
    options.sink->SetRowsPalette(kept);
    std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(width));
    for (int fileRow = 0; fileRow < height; ++fileRow) {
      const std::uint8_t* src = data.data() + fileStride * static_cast<std::size_t>(fileRow);
      if (useMasks)
        unmask(src, row.data());
      else if (indexed)
        for (int x = 0; x < width; ++x)
          std::memcpy(&row[3 * static_cast<std::size_t>(x)],
                      byIndex[PackedIndexAt(src, static_cast<std::uint32_t>(x), bpp)], 3);
      else
        std::memcpy(row.data(), src, rowBytes);
      // Rows reach the sink in file order, each with its index counted from the top.
      options.sink->PutRow(h.topDown ? fileRow : height - 1 - fileRow, row.data());
    }
    return true;
  }
  for (int y = 0; y < height; ++y) {
    // Bottom-up files store the last image row first.
    const int fileRow = h.topDown ? y : height - 1 - y;
    const std::uint8_t* src = data.data() + fileStride * static_cast<std::size_t>(fileRow);
    std::uint8_t* row = bitmap.ScanLine(y);
    if (useMasks)
      unmask(src, row);
    else
      std::memcpy(row, src, rowBytes);
  }
  // Indexed pixels beyond the colour table would read as black; clamp nothing,
  // TBitmap already maps them so.
  return false;
}

// Loads the whole remaining stream. The file header's pixel offset counts from the file start, so
// 14 is subtracted to make it relative to the DIB span.
bool ReadBmp(TStream& stream, TBitmap& bitmap, TRowSink* sink) {
  const std::vector<std::uint8_t> file = stream.ReadRemaining();
  ByteReader in(file, [] { Invalid(); });
  if (in.u8() != 'B' || in.u8() != 'M') Invalid();
  in.skip(8);  // file size, reserved
  const std::uint32_t bitsOffset = in.u32le();
  if (bitsOffset < 14 || bitsOffset > file.size()) Invalid();
  DibOptions options;
  options.bitsOffset = bitsOffset - 14;
  options.sink = sink;
  return DecodeDib(std::span<const std::uint8_t>(file).subspan(14), bitmap, options);
}

void WriteBmp24(TStream& stream, TBitmap& bitmap) {
  const int width = bitmap.Width(), height = bitmap.Height();
  const std::uint64_t stride = PaddedRowBytes(static_cast<std::uint64_t>(width), 24);
  const std::uint64_t imageSize = stride * static_cast<std::uint64_t>(height);
  // Total file size must fit the header's 32-bit field, otherwise EWriteError is raised before
  // anything is written.
  if (imageSize + 54 > 0xFFFFFFFFu) throw EWriteError();
  std::vector<std::uint8_t> header(54, 0);
  auto put16 = [&](std::size_t at, std::uint32_t v) {
    header[at] = static_cast<std::uint8_t>(v), header[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  // Little-endian, written as two 16-bit halves.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  header[0] = 'B', header[1] = 'M';
  put32(2, static_cast<std::uint32_t>(54 + imageSize));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(width));
  put32(22, static_cast<std::uint32_t>(height));
  put16(26, 1);
  put16(28, 24);
  put32(30, BI_RGB);
  put32(34, static_cast<std::uint32_t>(imageSize));
  put32(38, 3780);
  put32(42, 3780);
  stream.WriteBuffer(header.data(), 54);
  // Zeroed once. Only the first 3*width bytes are rewritten per row, so the padding stays zero.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(stride), 0);
  std::vector<TColor> colours(static_cast<std::size_t>(width));
  // Rows are written bottom-up to match the positive height in the header.
  for (int y = height - 1; y >= 0; --y) {
    // 24-bit rows already hold blue, green, red and are copied. Other formats go through
    // ReadRowColors.
    if (bitmap.PixelFormat() == pf24bit) {
      std::memcpy(row.data(), bitmap.ScanLine(y), static_cast<std::size_t>(width) * 3);
    } else {
      bitmap.ReadRowColors(y, colours.data());
      for (int x = 0; x < width; ++x) {
        row[3 * x] = GetBValue(colours[x]);
        row[3 * x + 1] = GetGValue(colours[x]);
        row[3 * x + 2] = GetRValue(colours[x]);
      }
    }
    stream.WriteBuffer(row.data(), static_cast<std::int64_t>(stride));
  }
}

}  // namespace pinchpic

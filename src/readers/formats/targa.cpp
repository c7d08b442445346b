#include "readers/formats/targa.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/checked_math.h"
#include "readers/base/stream_window.h"
#include "readers/decoders/rle_decoders.h"

namespace pinchpic {

namespace {

constexpr std::size_t kHeaderSize = 18;

enum : std::uint8_t {
  kColorMapped = 1,
  kTrueColor = 2,
  kGray = 3,
  kColorMappedRLE = 9,
  kTrueColorRLE = 10,
  kGrayRLE = 11,
};

struct TargaHeader {
  std::uint8_t idLength = 0;
  std::uint8_t colorMapType = 0;
  std::uint8_t imageType = 0;
  std::uint16_t colorMapLength = 0;
  std::uint8_t colorMapEntryBits = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t pixelBits = 0;
  std::uint8_t descriptor = 0;

  bool Compressed() const { return imageType >= kColorMappedRLE; }
  bool Gray() const { return imageType == kGray || imageType == kGrayRLE; }
  bool TopDown() const { return (descriptor & 0x20) != 0; }
  // 15-bit pixels and colour map entries take two bytes, like 16-bit ones.
  unsigned PixelBytes() const { return (pixelBits + 7u) / 8u; }
  unsigned EntryBytes() const { return (colorMapEntryBits + 7u) / 8u; }
};

TargaHeader ParseHeader(std::span<const std::uint8_t> bytes) {
  ByteReader r(bytes);
  TargaHeader h;
  h.idLength = r.u8();
  h.colorMapType = r.u8();
  h.imageType = r.u8();
  r.skip(2);  // first colour map entry
  h.colorMapLength = r.u16le();
  h.colorMapEntryBits = r.u8();
  r.skip(4);  // x and y origin
  h.width = r.u16le();
  h.height = r.u16le();
  h.pixelBits = r.u8();
  h.descriptor = r.u8();
  return h;
}

bool KnownImageType(std::uint8_t type) {
  return (type >= kColorMapped && type <= kGray) || (type >= kColorMappedRLE && type <= kGrayRLE);
}

bool KnownPixelBits(unsigned bits) {
  return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// The palette of a colour map of `count` entries. 24- and 32-bit entries are
// blue, green, red (and an unused byte); 15- and 16-bit entries are 5-5-5
// words whose channels are shifted to the top of their bytes. Other entry
// sizes give no palette. At most 256 entries are kept.
TPalette ColorMapPalette(TColorManager& cm, std::span<const std::uint8_t> map, unsigned count,
                         unsigned entryBits) {
  switch (entryBits) {
    case 24:
      return cm.MakeColorPalette({map}, pdInterleaved8x3, count, true);
    case 32:
      return cm.MakeColorPalette({map}, pdInterleaved8x4, count, true);
    case 15:
    case 16: {
      ByteReader words(map);
      TPalette palette(std::min(count, 256u));
      for (TPaletteEntry& e : palette) {
        const std::uint16_t w = words.u16le();
        e.peRed = static_cast<std::uint8_t>((w & 0x7C00) >> 7);
        e.peGreen = static_cast<std::uint8_t>((w & 0x03E0) >> 2);
        e.peBlue = static_cast<std::uint8_t>((w & 0x1F) << 3);
      }
      return palette;
    }
    default:
      return {};
  }
}

}  // namespace

const TGraphicClass& TTargaGraphic::ClassInfo() {
  static const TGraphicClass info{"TTargaGraphic", [] { return std::make_unique<TTargaGraphic>(); },
                                  &TTargaGraphic::RecognizesStream};
  return info;
}

bool TTargaGraphic::RecognizesStream(TStream& stream) {
  return TestSignature(stream, kHeaderSize, [](std::span<const std::uint8_t> block) {
    const TargaHeader h = ParseHeader(block);
    const unsigned e = h.colorMapEntryBits;
    return KnownImageType(h.imageType) && h.colorMapType < 2 &&
           (e == 15 || e == 16 || e == 24 || e == 32) && KnownPixelBits(h.pixelBits);
  });
}

bool TTargaGraphic::ReadHeader(TStream& stream, unsigned imageIndex) {
  TReaderGraphic::ReadHeader(stream, imageIndex);
  m_topDown = false;
  if (stream.Remaining() < static_cast<std::int64_t>(kHeaderSize)) return false;
  const ByteRecord record = ReadRecord(stream, kHeaderSize);
  const TargaHeader h = ParseHeader(record.data());
  // Other image types (0: no image data) hold nothing to transfer; a white
  // picture of the header's size would pass off a failure as a picture.
  if (!KnownImageType(h.imageType)) return false;
  m_topDown = h.TopDown();

  TImageProperties& p = ImageProperties();
  p.Width = h.width;
  p.Height = h.height;
  p.BitsPerSample = 8;
  switch (h.pixelBits) {
    case 8:
      p.Layout = h.Gray() ? slGray : slIndexed;
      p.SamplesPerPixel = 1;
      break;
    case 15:
    case 16:
      if (h.Gray() && h.pixelBits == 16) {
        // Grey with alpha, a byte each: read as grey, not as 5-5-5 colour.
        p.Layout = slGrayAlpha;
        p.SamplesPerPixel = 2;
      } else {
        p.Layout = slRGB;
        p.BitsPerSample = 5;
        p.SamplesPerPixel = 3;
      }
      break;
    case 24:
      p.Layout = slRGB;
      p.SamplesPerPixel = 3;
      break;
    case 32:
      p.Layout = slRGBA;
      p.SamplesPerPixel = 4;
      break;
    default:
      p.Layout = slUnknown;
      p.SamplesPerPixel = 0;  // refused by the colour manager when the load sets it up
      break;
  }
  p.BitsPerPixel = static_cast<std::uint8_t>(p.BitsPerSample * p.SamplesPerPixel);
  p.Compression = h.Compressed() ? ctRLE : ctNone;
  return true;
}

void TTargaGraphic::LoadFromStream(TStream& stream) {
  const LoadScope load = BeginLoad(stream, reader_msg::kFormatTarga, true);
  if (!load) return;
  const TImageProperties& p = ImageProperties();
  auto readError = [] { ReadError(reader_msg::kFormatTarga); };

  TargaHeader h;
  std::uint64_t rowBytes = 0;  // bytes of one stored row
  bool grayAlpha = false;
  {
    ProgressStage preparing(*this, reader_msg::kPreparing);
    const ByteRecord record = ReadRecord(stream, kHeaderSize, readError);
    h = ParseHeader(record.data());
    RequireAvailable(stream, h.idLength, reader_msg::kFormatTarga);
    stream.Seek(h.idLength, TSeekOrigin::soCurrent);

    TColorManager& cm = ColorManager();
    grayAlpha = p.Layout == slGrayAlpha;
    // Unknown pixel sizes have 0 samples per pixel: refused here. Grey with
    // alpha drops its alpha.
    cm.Setup({.source = {.layout = p.Layout, .bits = p.BitsPerSample, .samples = p.SamplesPerPixel},
              .target = {.layout = grayAlpha ? slGray : slBGR,
                         .bits = p.BitsPerSample,
                         .samples = grayAlpha ? std::uint8_t{1} : p.SamplesPerPixel}});

    // A colour map is read whole even where the picture has no use for it
    // (true colour, grey), to reach the pixels behind it.
    std::vector<std::uint8_t> map;
    if (h.colorMapType == 1)
      map = ReadBlock(stream, std::uint64_t{h.colorMapLength} * h.EntryBytes(),
                      reader_msg::kFormatTarga);
    TPalette palette;
    if (h.Gray())
      palette = cm.MakeGrayPalette(false);
    else if (h.colorMapType == 1)
      palette = ColorMapPalette(cm, map, h.colorMapLength, h.colorMapEntryBits);
    // Indices without a usable colour map show what any new 8-bit bitmap
    // shows, not the colours of an earlier load.
    if (palette.empty() && p.Layout == slIndexed) palette = HalftonePalette();

    // The pixel data must be able to fill the picture before it is allocated:
    // stored rows for raw data, and for run-length data one run packet (a
    // header and one pixel value) per 128 pixels at least.
    const std::uint64_t pixels = std::uint64_t(p.Width) * std::uint64_t(p.Height);
    rowBytes = std::uint64_t{h.width} * h.PixelBytes();
    const std::uint64_t needed = h.Compressed() ? (pixels + 127) / 128 * (1 + h.PixelBytes())
                                                : rowBytes * std::uint64_t{h.height};
    RequireAvailable(stream, needed, reader_msg::kFormatTarga);
    SetupBitmap(palette);
  }

  ProgressStage transfer(*this, reader_msg::kTransfering);
  const int height = p.Height;
  const auto rowSize = static_cast<std::size_t>(rowBytes);
  // Grey with alpha is gathered in a row of its own and converted to grey.
  std::vector<std::uint8_t> gathered(grayAlpha ? rowSize : 0);
  auto rowTarget = [&](int y) -> std::span<std::uint8_t> {
    return grayAlpha ? std::span<std::uint8_t>(gathered) : RowSpan(y).first(rowSize);
  };
  auto finishRow = [&](int y) {
    if (grayAlpha)
      ColorManager().ConvertLine({std::span<const std::uint8_t>(gathered)}, RowSpan(y),
                                 static_cast<std::uint32_t>(p.Width));
  };
  auto bitmapRow = [&](int r) { return h.TopDown() ? r : height - 1 - r; };

  if (!h.Compressed()) {
    StreamWindow data(stream, rowBytes * std::uint64_t{h.height});
    for (int r = 0; r < height; ++r) {
      const int y = bitmapRow(r);
      if (data.Read(rowTarget(y)) != rowSize) readError();
      finishRow(y);
      RowDone(r);
    }
    return;
  }

  // Run-length data: packets may run on from one row into the next, and the
  // packed bytes come through a window of bounded size.
  TTargaRLEDecoder decoder(h.pixelBits);
  decoder.StartUnpacking();
  StreamWindow data(stream,
                    static_cast<std::uint64_t>(std::max<std::int64_t>(0, stream.Remaining())));
  bool dataLeft = true;
  for (int r = 0; r < height && dataLeft; ++r) {
    const int y = bitmapRow(r);
    std::span<std::uint8_t> target = rowTarget(y);
    if (grayAlpha) std::fill(gathered.begin(), gathered.end(), std::uint8_t{0xFF});
    while (!target.empty()) {
      std::span<const std::uint8_t> source = data.Data();
      const std::size_t before = target.size();
      decoder.Unpack(source, target);
      data.Consume(data.Data().size() - source.size());
      if (target.empty()) break;
      // The decoder stopped for want of data: more of it, or the end.
      if ((target.size() == before || source.empty()) && !data.Refill()) {
        dataLeft = false;
        SetIncomplete(reader_msg::kEndsEarly);
        break;
      }
    }
    finishRow(y);
    RowDone(r);
  }
  data.ReturnUnconsumed();
  decoder.FinishUnpacking();
}

}  // namespace pinchpic

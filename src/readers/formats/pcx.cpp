#include "readers/formats/pcx.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "platform/checked_math.h"
#include "readers/base/stream_window.h"
#include "readers/decoders/rle_decoders.h"

namespace pinchpic {

namespace {

constexpr std::size_t kHeaderSize = 128;
constexpr std::int64_t kPaletteBlock = 769;  // marker byte 12 and 256 red, green, blue triples
constexpr std::uint8_t kPaletteMarker = 12;

struct PcxHeader {
  std::uint8_t manufacturer = 0;
  std::uint8_t version = 0;
  std::uint8_t encoding = 0;
  std::uint8_t bits = 0;  // per pixel and plane
  std::int32_t width = 0, height = 0;
  std::uint16_t xResolution = 0, yResolution = 0;
  std::array<std::uint8_t, 48> palette{};  // 16 red, green, blue triples
  std::uint8_t planes = 0;
  std::uint16_t bytesPerLine = 0;  // per plane
  std::uint16_t paletteInfo = 0;   // 2: grey

  unsigned BitsPerPixel() const { return unsigned{bits} * planes; }
};

PcxHeader ParseHeader(std::span<const std::uint8_t> bytes) {
  ByteReader r(bytes);
  PcxHeader h;
  h.manufacturer = r.u8();
  h.version = r.u8();
  h.encoding = r.u8();
  h.bits = r.u8();
  const std::int32_t xMin = r.u16le(), yMin = r.u16le();
  const std::int32_t xMax = r.u16le(), yMax = r.u16le();
  h.width = xMax - xMin + 1;
  h.height = yMax - yMin + 1;
  h.xResolution = r.u16le();
  h.yResolution = r.u16le();
  r.read(h.palette.data(), h.palette.size());
  r.skip(1);
  h.planes = r.u8();
  h.bytesPerLine = r.u16le();
  h.paletteInfo = r.u16le();
  return h;
}

// How the planes of a row become a bitmap row.
enum class RowKind {
  Packed,        // one plane of 1, 2, 4 or 8-bit indices
  BitPlanes,     // 2 to 4 planes of 1 bit, merged into 4-bit indices
  ColourPlanes,  // 3 (red, green, blue) or 4 (and alpha) planes of 8 bits
};

// Merges `planes` planes of 1 bit into 4-bit indices: plane k gives bit k.
void MergeBitPlanes(std::span<const std::uint8_t> row, std::size_t bytesPerLine, unsigned planes,
                    std::uint32_t width, std::span<std::uint8_t> target) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::size_t byte = x >> 3;
    const auto mask = static_cast<std::uint8_t>(0x80 >> (x & 7));
    unsigned index = 0;
    for (unsigned k = 0; k < planes; ++k)
      if (row[k * bytesPerLine + byte] & mask) index |= 1u << k;
    PutPackedIndex(target.data(), x, 4, index);
  }
}

}  // namespace

const TGraphicClass& TPCXGraphic::ClassInfo() {
  static const TGraphicClass info{"TPCXGraphic", [] { return std::make_unique<TPCXGraphic>(); },
                                  &TPCXGraphic::RecognizesStream};
  return info;
}

bool TPCXGraphic::RecognizesStream(TStream& stream) {
  return TestSignature(stream, kHeaderSize, [](std::span<const std::uint8_t> block) {
    const PcxHeader h = ParseHeader(block);
    return (h.manufacturer == 10 || h.manufacturer == 205) &&
           (h.version == 0 || h.version == 2 || h.version == 3 || h.version == 5) &&
           h.encoding <= 1;
  });
}

bool TPCXGraphic::ReadHeader(TStream& stream, unsigned imageIndex) {
  TReaderGraphic::ReadHeader(stream, imageIndex);
  if (stream.Remaining() < static_cast<std::int64_t>(kHeaderSize)) return false;
  const ByteRecord record = ReadRecord(stream, kHeaderSize);
  const PcxHeader h = ParseHeader(record.data());
  if (h.manufacturer != 10 && h.manufacturer != 205) return false;
  TImageProperties& p = ImageProperties();
  p.Width = h.width;
  p.Height = h.height;
  p.SamplesPerPixel = h.planes;
  p.BitsPerSample = h.bits;
  p.BitsPerPixel = static_cast<std::uint8_t>(h.BitsPerPixel());
  p.Layout = h.BitsPerPixel() > 8 ? slRGB : slIndexed;
  p.Compression = h.encoding == 1 ? ctRLE : ctNone;
  p.XResolution = h.xResolution;
  p.YResolution = h.yResolution;
  return true;
}

void TPCXGraphic::LoadFromStream(TStream& stream) {
  const LoadScope load = BeginLoad(stream, reader_msg::kFormatPCX, true);
  if (!load) return;
  const TImageProperties& p = ImageProperties();
  constexpr const char* kFormat = reader_msg::kFormatPCX;

  PcxHeader h;
  RowKind kind = RowKind::Packed;
  std::uint64_t dataBytes = 0;
  std::size_t lineBytes = 0;  // all planes of one row
  {
    ProgressStage preparing(*this, reader_msg::kPreparing);
    const ByteRecord record = ReadRecord(stream, kHeaderSize, [] { ReadError(kFormat); });
    h = ParseHeader(record.data());
    const std::int64_t dataStart = stream.Position();
    dataBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(0, stream.Size() - dataStart));

    // The plane and depth combinations that make a bitmap. Others (two 8-bit
    // planes, 16-bit samples, 3 planes of 4 bits ...) have no bitmap format.
    const unsigned bits = h.bits, planes = h.planes;
    if (planes == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8))
      kind = RowKind::Packed;
    else if (bits == 1 && planes >= 2 && planes <= 4)
      kind = RowKind::BitPlanes;
    else if (bits == 8 && (planes == 3 || planes == 4))
      kind = RowKind::ColourPlanes;
    else
      InvalidColorFormatError(kFormat);

    TColorManager& cm = ColorManager();
    TColorSetup setup{.source = {.layout = slIndexed, .bits = h.bits, .samples = h.planes},
                      .target = {.layout = slIndexed, .bits = h.bits, .samples = h.planes}};
    // Indices keep their depth, but 2-bit ones are widened to 4 bits (the
    // palette is resampled to match). Bit planes are merged here, not by the
    // colour manager.
    if (kind == RowKind::ColourPlanes) {
      setup.source.layout = planes == 4 ? slRGBA : slRGB;
      setup.target.layout = planes == 4 ? slBGRA : slBGR;
      setup.target.bits = 8;
    } else if (kind == RowKind::Packed && bits == 2) {
      setup.target.bits = 4;
    }
    cm.Setup(setup);
    const TPixelFormat format = kind == RowKind::BitPlanes ? pf4bit : cm.PixelFormatFor(true);

    // The 256-colour palette sits in the last 769 bytes, after the image data.
    TPalette palette;
    bool trailingPalette = false;
    if (format == pf8bit && dataBytes >= static_cast<std::uint64_t>(kPaletteBlock)) {
      const std::int64_t back = stream.Position();
      stream.SetPosition(stream.Size() - kPaletteBlock);
      const ByteRecord block = ReadRecord(stream, kPaletteBlock, [] { ReadError(kFormat); });
      stream.SetPosition(back);
      if (block.data()[0] == kPaletteMarker) {
        trailingPalette = true;
        palette = cm.MakeColorPalette({block.data().subspan(1)}, pdInterleaved8x3, 256, false);
      }
    }
    // Without its marker the block is image data like the rest.
    if (trailingPalette) dataBytes -= kPaletteBlock;

    if (format != pf24bit && format != pf32bit) {
      if (h.version == 3 && format != pf1bit)
        palette = VgaPalette();  // version 3 files carry no palette
      else if (format == pf1bit)
        palette = cm.MakeGrayPalette(false);
      else if (format == pf4bit)
        palette = h.paletteInfo == 2
                      ? cm.MakeGrayPalette(false)
                      : cm.MakeColorPalette({h.palette}, pdInterleaved8x3, 16, false);
      else if (!trailingPalette && h.paletteInfo == 2)
        palette = cm.MakeGrayPalette(false);
      else if (!trailingPalette)
        palette = HalftonePalette();  // what any new 8-bit bitmap shows
    }

    // Each plane's line must hold the width, and the data must be able to
    // fill the picture before anything is allocated: every stored byte when
    // uncompressed, two bytes (a run) per 63 bytes when compressed.
    if (std::uint64_t{h.bytesPerLine} * 8 < std::uint64_t(p.Width) * h.bits)
      InvalidFormatError(kFormat);
    lineBytes = std::size_t{h.bytesPerLine} * h.planes;
    const std::uint64_t imageBytes = std::uint64_t{lineBytes} * std::uint64_t(p.Height);
    const std::uint64_t needed = h.encoding == 1 ? (imageBytes * 2 + 62) / 63 : imageBytes;
    if (dataBytes < needed) ReadError(kFormat);

    SetPixelFormat(format);
    if (!palette.empty()) SetPalette(palette);
    SetSize(p.Width, p.Height);
    ProgressRect().right = p.Width;
  }

  ProgressStage transfer(*this, reader_msg::kTransfering);
  const auto width = static_cast<std::uint32_t>(p.Width);
  std::vector<std::uint8_t> line(lineBytes);
  auto convertRow = [&](int y) {
    const std::span<const std::uint8_t> row(line);
    const std::size_t bpl = h.bytesPerLine;
    switch (kind) {
      case RowKind::BitPlanes:
        MergeBitPlanes(row, bpl, h.planes, width, RowSpan(y));
        break;
      case RowKind::ColourPlanes:
        if (h.planes == 4)
          ColorManager().ConvertLine({row.first(bpl), row.subspan(bpl, bpl),
                                      row.subspan(2 * bpl, bpl), row.subspan(3 * bpl, bpl)},
                                     RowSpan(y), width);
        else
          ColorManager().ConvertLine(
              {row.first(bpl), row.subspan(bpl, bpl), row.subspan(2 * bpl, bpl)}, RowSpan(y),
              width);
        break;
      case RowKind::Packed:
        ColorManager().ConvertLine({row}, RowSpan(y), width);
        break;
    }
  };

  StreamWindow data(stream, dataBytes);
  if (h.encoding != 1) {
    for (int y = 0; y < p.Height; ++y) {
      if (data.Read(line) != line.size()) ReadError(kFormat);
      convertRow(y);
      RowDone(y);
    }
    return;
  }

  // Runs may cross planes and rows; the decoder carries them on.
  TPCXRLEDecoder decoder;
  decoder.StartUnpacking();
  for (int y = 0; y < p.Height; ++y) {
    std::span<std::uint8_t> target(line);
    bool complete = true;
    while (!target.empty()) {
      std::span<const std::uint8_t> source = data.Data();
      const std::size_t before = target.size();
      decoder.Unpack(source, target);
      data.Consume(data.Data().size() - source.size());
      if (target.empty()) break;
      if ((target.size() == before || source.empty()) && !data.Refill()) {
        complete = false;
        break;
      }
    }
    if (!complete) {
      // The rest of the row shows index 0 (black); later rows stay white.
      std::fill(target.begin(), target.end(), std::uint8_t{0});
      convertRow(y);
      RowDone(y);
      SetIncomplete(reader_msg::kEndsEarly);
      break;
    }
    convertRow(y);
    RowDone(y);
  }
  decoder.FinishUnpacking();
}

}  // namespace pinchpic

#include "readers/formats/psp.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "platform/checked_math.h"
#include "readers/decoders/lz77_decoder.h"
#include "readers/decoders/rle_decoders.h"

namespace pinchpic {

namespace {

constexpr const char* kFormat = reader_msg::kFormatPSP;
constexpr const char* kSignature = "Paint Shop Pro Image File";
constexpr std::size_t kFileHeaderSize = 36;
constexpr std::size_t kAttributesSize = 38;  // up to the layer count
constexpr std::size_t kLayerNameSize = 256;  // version 3
constexpr std::size_t kLayerInfoSize = 115;

// Block identifiers.
enum : std::uint16_t {
  blImageAttributes = 0,
  blColorPalette = 2,
  blLayerBank = 3,
  blLayer = 4,
  blChannel = 5,
};

// Compression values of the image attributes.
enum : std::uint16_t { pcNone = 0, pcRLE = 1, pcDeflate = 2, pcJPEG = 3 };

// What one byte of packed data can become at most: a run-length pair gives
// 127 bytes for 2, deflate about 1032 for 1. Buffers for decoded channels are
// never larger than their packed data can fill.
constexpr std::uint64_t kRLEMaxExpansion = 64;
constexpr std::uint64_t kDeflateMaxExpansion = 1032;

[[noreturn]] void Truncated() {
  TReaderGraphic::ReadError(kFormat);
}

struct BlockHeader {
  bool valid = false;  // the marker starts with "~"
  std::uint16_t id = 0;
  std::int64_t end = 0;  // stream position just past the block's data
};

// Bytes of a block header: version 3 adds an initial-data length.
std::int64_t BlockHeaderSize(unsigned version) {
  return version == 3 ? 14 : 10;
}

// Reads a block header at the current position: marker, identifier, for
// version 3 the initial-data length, and the total length.
BlockHeader ReadBlockHeader(TStream& stream, unsigned version) {
  ByteRecord r = ReadRecord(stream, static_cast<std::size_t>(BlockHeaderSize(version)), Truncated);
  BlockHeader header;
  header.valid = r.u8() == '~';
  r.skip(3);
  header.id = r.u16le();
  if (version == 3) r.skip(4);
  header.end = stream.Position() + std::int64_t{r.u32le()};
  return header;
}

// Moves to a position the file declares, which must lie within the stream.
void SeekTo(TStream& stream, std::int64_t position) {
  if (position < 0 || position > stream.Size()) Truncated();
  stream.SetPosition(position);
}

bool HasSignature(std::span<const std::uint8_t> header) {
  for (std::size_t i = 0; i < std::strlen(kSignature); ++i)
    if (std::toupper(header[i]) != std::toupper(static_cast<unsigned char>(kSignature[i])))
      return false;
  return true;
}

// A decoded channel: its bytes (fewer than the picture needs when the layer
// data is short, the rest counting as zero).
using Channel = std::vector<std::uint8_t>;

}  // namespace

const TGraphicClass& TPSPGraphic::ClassInfo() {
  static const TGraphicClass info{"TPSPGraphic", [] { return std::make_unique<TPSPGraphic>(); },
                                  &TPSPGraphic::RecognizesStream};
  return info;
}

bool TPSPGraphic::RecognizesStream(TStream& stream) {
  return TestSignature(stream, kFileHeaderSize, [](std::span<const std::uint8_t> block) {
    return HasSignature(block) && ByteReader(block.subspan(32)).u16le() >= 3;
  });
}

bool TPSPGraphic::ReadHeader(TStream& stream, unsigned imageIndex) {
  TReaderGraphic::ReadHeader(stream, imageIndex);
  if (stream.Remaining() < static_cast<std::int64_t>(kFileHeaderSize)) return false;
  ByteRecord file = ReadRecord(stream, kFileHeaderSize, Truncated);
  if (!HasSignature(file.data())) return false;
  file.seek(32);
  const std::uint16_t major = file.u16le();
  if (major < 3) return false;

  TImageProperties& p = ImageProperties();
  p.Version = major;
  const BlockHeader block = ReadBlockHeader(stream, major);
  const std::int64_t start = stream.Position();
  if (major >= 4) {
    ByteRecord chunk = ReadRecord(stream, 4, Truncated);
    (void)chunk;  // the attributes follow the chunk length directly
  }
  ByteRecord a = ReadRecord(stream, kAttributesSize, Truncated);
  const std::uint32_t width = a.u32le(), height = a.u32le();
  const double resolution = a.f64le();
  const std::uint8_t unit = a.u8();
  m_fileCompression = a.u16le();
  m_bitDepth = a.u16le();
  a.skip(2 + 4);  // plane count, colour count
  const bool gray = a.u8() != 0;

  p.Width = width > 0x7FFFFFFF ? -1 : static_cast<std::int32_t>(width);
  p.Height = height > 0x7FFFFFFF ? -1 : static_cast<std::int32_t>(height);
  if (m_bitDepth == 24) {
    p.Layout = slRGB;
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 3;
  } else {
    p.Layout = gray ? slGray : slIndexed;
    p.BitsPerSample = static_cast<std::uint8_t>(std::min<std::uint16_t>(m_bitDepth, 255));
    p.SamplesPerPixel = 1;
  }
  p.BitsPerPixel = static_cast<std::uint8_t>(p.BitsPerSample * p.SamplesPerPixel);
  switch (m_fileCompression) {
    case pcNone:
      p.Compression = ctNone;
      break;
    case pcRLE:
      p.Compression = ctRLE;
      break;
    case pcDeflate:
      p.Compression = ctLZ77;
      break;
    case pcJPEG:
      p.Compression = ctJPEG;
      break;
    default:
      p.Compression = ctUnknown;
      break;
  }
  const float ppi = static_cast<float>(unit == 2 ? resolution * 2.54 : resolution);
  p.XResolution = p.YResolution = ppi;
  // The block may be longer than the fields read (version 4 adds a contents
  // field); the caller continues at its end.
  SeekTo(stream, std::max(block.end, start));
  return true;
}

void TPSPGraphic::LoadFromStream(TStream& stream) {
  const LoadScope load = BeginLoad(stream, kFormat);
  ReadHeader(stream, 0);  // positions the stream after the attributes block
  const TImageProperties& p = ImageProperties();
  const unsigned version = p.Version;
  const std::uint32_t width = static_cast<std::uint32_t>(p.Width);
  const std::uint32_t height = static_cast<std::uint32_t>(p.Height);

  std::uint64_t rowLength = 0;
  switch (m_bitDepth) {
    case 1:
      rowLength = (std::uint64_t{width} + 7) / 8;
      break;
    case 4:
      rowLength = width / 2 + 1;
      break;
    case 8:
    case 24:
      rowLength = width;
      break;
    default:
      InvalidColorFormatError(kFormat);
  }
  std::uint64_t expansion = 1;
  switch (m_fileCompression) {
    case pcNone:
      break;
    case pcRLE:
      expansion = kRLEMaxExpansion;
      break;
    case pcDeflate:
      expansion = kDeflateMaxExpansion;
      break;
    default:
      // JPEG channels have no decoder here, and other values name none.
      CompressionNotSupportedError(kFormat);
  }
  const std::uint64_t channelBytes = rowLength * height;  // within the image limit
  // Nothing is made for a picture that the rest of the file cannot fill.
  std::uint64_t fillable = 0;
  if (!CheckedMul(static_cast<std::uint64_t>(std::max<std::int64_t>(0, stream.Remaining())),
                  expansion, fillable))
    fillable = UINT64_MAX;
  if (fillable < channelBytes) Truncated();

  TColorManager& cm = ColorManager();
  TColorSetup setup{
      .source = {.layout = p.Layout, .bits = p.BitsPerSample, .samples = p.SamplesPerPixel},
      .target = {.layout = p.Layout == slRGB ? slBGR : p.Layout,
                 .bits = p.BitsPerSample,
                 .samples = p.SamplesPerPixel}};
  TPalette palette;
  {
    ProgressStage preparing(*this, reader_msg::kPreparing);
    cm.Setup(setup);
    if (p.Layout == slGray) palette = cm.MakeGrayPalette(false);
  }

  // Channels by type: 0 composite or transparency mask, 1 red, 2 green, 3 blue.
  std::array<Channel, 4> channels;
  std::array<bool, 4> present{};
  bool layerRead = false, endsEarly = false;

  // Reads one channel sub-block's data into its buffer.
  auto readChannel = [&](std::int64_t end) {
    const std::int64_t chunkStart = stream.Position();
    std::uint32_t chunkLength = 0;
    if (version >= 4) chunkLength = ReadRecord(stream, 4, Truncated).u32le();
    ByteRecord c = ReadRecord(stream, 12, Truncated);
    const std::uint32_t compressed = c.u32le(), uncompressed = c.u32le();
    c.skip(2);  // bitmap type
    const std::uint16_t type = c.u16le();
    if (version >= 4 && chunkLength >= 16) SeekTo(stream, chunkStart + chunkLength);
    if (type > 3) return;

    // Packed bytes that are there; a channel that runs past the end of the
    // file is decoded as far as it goes.
    const std::int64_t available =
        std::max<std::int64_t>(0, std::min(stream.Remaining(), end - stream.Position()));
    if (static_cast<std::uint64_t>(available) < compressed) endsEarly = true;
    const std::uint64_t wanted = std::min<std::uint64_t>(uncompressed, channelBytes);
    Channel& channel = channels[type];
    present[type] = true;
    if (m_fileCompression == pcNone) {
      // Only what both lengths allow, and no more than the picture uses.
      channel = ReadAtMost(
          stream, std::min<std::uint64_t>(std::min<std::uint64_t>(compressed, wanted), available));
      return;
    }
    const std::vector<std::uint8_t> packed =
        ReadAtMost(stream, std::min<std::uint64_t>(compressed, available));
    channel.assign(std::min(wanted, packed.size() * expansion), 0);
    std::span<const std::uint8_t> in(packed);
    std::span<std::uint8_t> out(channel);
    if (m_fileCompression == pcRLE) {
      TPSPRLEDecoder decoder;
      decoder.Unpack(in, out);
    } else {
      TLZ77Decoder decoder(4, false);
      decoder.StartUnpacking();
      decoder.Unpack(in, out);
      decoder.FinishUnpacking();
      channel.resize(channel.size() - out.size());  // what inflate produced
    }
  };

  // Reads the layer bank's sub-blocks until the first raster layer is read.
  auto readLayerBank = [&](std::int64_t bankEnd) {
    ProgressStage loading(*this, reader_msg::kLoadingData);
    while (!layerRead && stream.Position() < bankEnd && stream.Remaining() > 0) {
      const BlockHeader layer = ReadBlockHeader(stream, version);
      if (!layer.valid || layer.id != blLayer) return;
      std::uint8_t type = 0;
      if (version == 3) {
        ByteRecord info = ReadRecord(stream, kLayerNameSize + kLayerInfoSize, Truncated);
        info.skip(kLayerNameSize);
        type = info.u8();
      } else {
        const std::int64_t chunkStart = stream.Position();
        ByteRecord chunk = ReadRecord(stream, 6, Truncated);
        const std::uint32_t chunkLength = chunk.u32le();
        stream.Seek(chunk.u16le(), TSeekOrigin::soCurrent);  // the name
        type = ReadRecord(stream, 1, Truncated).u8();
        SeekTo(stream, chunkStart + chunkLength);
      }
      // Version 3 knows one raster type (0); later versions call it 1 and
      // keep 0 for undefined.
      if (version == 3 ? type != 0 : type >= 2) {
        SeekTo(stream, layer.end);
        continue;
      }
      unsigned channelCount = 0;
      if (version == 3) {
        ByteRecord counts = ReadRecord(stream, 4, Truncated);
        counts.skip(2);  // bitmap count
        channelCount = counts.u16le();
      } else {
        const std::int64_t chunkStart = stream.Position();
        ByteRecord chunk = ReadRecord(stream, 8, Truncated);
        const std::uint32_t chunkLength = chunk.u32le();
        chunk.skip(2);  // bitmap count
        channelCount = chunk.u16le();
        SeekTo(stream, chunkStart + chunkLength);
      }
      layerRead = true;
      for (unsigned i = 0; i < channelCount && stream.Remaining() >= BlockHeaderSize(version);
           ++i) {
        const BlockHeader sub = ReadBlockHeader(stream, version);
        if (!sub.valid || sub.id != blChannel) break;
        readChannel(sub.end);
        if (sub.end > stream.Size()) {
          endsEarly = true;  // the channel's data was cut short
          break;
        }
        stream.SetPosition(sub.end);
      }
    }
  };

  // The block loop: palette and layer bank; other blocks are stepped over.
  while (stream.Remaining() >= BlockHeaderSize(version) && !layerRead) {
    const BlockHeader block = ReadBlockHeader(stream, version);
    if (!block.valid) break;
    if (block.id == blColorPalette) {
      if (version >= 4) ReadRecord(stream, 4, Truncated);  // chunk length
      const std::uint32_t count = ReadRecord(stream, 4, Truncated).u32le();
      const std::uint32_t used = std::min<std::uint32_t>(count, 256);
      ByteRecord entries = ReadRecord(stream, std::size_t{used} * 4, Truncated);
      palette = cm.MakeColorPalette({entries.data()}, pdInterleaved8x4, used, true);
    } else if (block.id == blLayerBank) {
      readLayerBank(block.end);
    }
    if (block.end > stream.Size()) break;
    stream.SetPosition(block.end);
  }

  // The channels the transfer reads must have been found: red, green and blue,
  // or the one composite channel of indexed and grey pictures.
  const bool rgb = p.Layout == slRGB;
  const bool alpha = rgb && present[0];
  if (rgb ? !(present[1] && present[2] && present[3]) : !present[0]) {
    if (endsEarly) Truncated();
    InvalidColorFormatError(kFormat);
  }

  if (alpha) {
    // A transparency mask makes the bitmap 32-bit with the mask as alpha.
    setup.source.layout = slRGBA;
    setup.source.samples = 4;
    setup.target.layout = slBGRA;
    setup.target.samples = 4;
    cm.Setup(setup);
  }
  SetupBitmap(palette);

  ProgressStage transfer(*this, reader_msg::kTransfering);
  // Row r of a channel, with the bytes past the channel's end counted as zero.
  std::vector<std::vector<std::uint8_t>> scratch(4, std::vector<std::uint8_t>(rowLength));
  auto rowOf = [&](unsigned type, std::uint32_t r) -> std::span<const std::uint8_t> {
    const Channel& channel = channels[type];
    const std::uint64_t at = std::uint64_t{r} * rowLength;
    if (at + rowLength <= channel.size()) return {channel.data() + at, rowLength};
    std::vector<std::uint8_t>& row = scratch[type];
    std::fill(row.begin(), row.end(), 0);
    if (at < channel.size())
      std::copy(channel.begin() + static_cast<std::ptrdiff_t>(at), channel.end(), row.begin());
    return row;
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    if (rgb) {
      std::array<std::span<const std::uint8_t>, 4> planes{
          rowOf(1, y), rowOf(2, y), rowOf(3, y), {}};
      if (alpha) planes[3] = rowOf(0, y);
      cm.ConvertLine(std::span<const std::span<const std::uint8_t>>(planes.data(), alpha ? 4 : 3),
                     RowSpan(static_cast<int>(y)), width);
    } else {
      cm.ConvertLine({rowOf(0, y)}, RowSpan(static_cast<int>(y)), width);
    }
    RowDone(static_cast<int>(y));
  }
  if (endsEarly) SetIncomplete(reader_msg::kEndsEarly);
}

}  // namespace pinchpic

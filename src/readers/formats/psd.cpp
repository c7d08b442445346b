#include "readers/formats/psd.h"

#include <algorithm>
#include <cctype>

#include "platform/checked_math.h"
#include "platform/exif.h"
#include "readers/decoders/rle_decoders.h"

namespace pinchpic {

namespace {

constexpr const char* kFormat = reader_msg::kFormatPSD;
constexpr std::size_t kHeaderSize = 26;
constexpr std::size_t kMaxPaletteBytes = 768;
// A PackBits pair of bytes gives at most 128, so packed data can fill at most
// 64 times its size; more pixels than that cannot come from the file.
constexpr std::uint64_t kPackBitsMaxExpansion = 64;

// Colour modes of the header.
enum : std::uint16_t {
  cmBitmap = 0,
  cmGrayscale = 1,
  cmIndexed = 2,
  cmRGB = 3,
  cmCMYK = 4,
  cmMultichannel = 7,
  cmDuotone = 8,
  cmLab = 9,
};

[[noreturn]] void Truncated() {
  TReaderGraphic::ReadError(kFormat);
}

// Reads a section length and moves past the section and `extra` bytes more,
// after checking that the stream holds them.
void SkipSection(TStream& stream, std::uint64_t extra = 0) {
  ByteRecord field = ReadRecord(stream, 4, Truncated);
  const std::uint32_t length = field.u32be();
  const std::int64_t remaining = stream.Remaining();
  if (remaining < 0 || static_cast<std::uint64_t>(remaining) < std::uint64_t{length} + extra)
    Truncated();
  stream.Seek(static_cast<std::int64_t>(length + extra), TSeekOrigin::soCurrent);
}

// Image resource 1039, the ICC profile, among the resources ("8BIM", number,
// padded Pascal name, padded data) of the section at the stream's position;
// leaves the stream after the section. The section is read whole: the stream
// holds it (checked first), and only the profile is kept.
void ReadProfileResource(TStream& stream, TPictureNotes& notes) {
  ByteRecord field = ReadRecord(stream, 4, Truncated);
  const std::uint32_t length = field.u32be();
  const ByteRecord record = ReadRecord(stream, length, Truncated);
  ByteReader section(record.data());
  try {
    while (section.remaining() >= 12) {
      if (section.u32be() != 0x3842494Du) break;  // "8BIM"
      const std::uint16_t id = section.u16be();
      const std::uint8_t nameLength = section.u8();
      section.skip(nameLength + ((nameLength + 1u) & 1u));
      const std::uint32_t size = section.u32be();
      const std::span<const std::uint8_t> data = section.bytes(size);
      if (id == 1039) {
        if (size <= kMaxColorProfileBytes) notes.iccProfile.assign(data.begin(), data.end());
        notes.iccProfileDamaged = notes.iccProfile.empty();
        return;
      }
      if (size & 1u) section.skip(1);
    }
  } catch (const EReadError&) {
    // A resource cut short: the picture does not depend on it.
  }
}

// How the merged image's channels map onto the colour manager.
struct ChannelPlan {
  unsigned used = 0;           // channels read, from the first
  unsigned targetSamples = 0;  // samples of a bitmap pixel
  TSampleLayout target = slUnknown;
};

// One sample per pixel for the single-channel modes whatever the channel
// count (grey with an alpha channel is common); colour modes read their
// colour planes (and alpha for RGBA) and ignore further channels.
ChannelPlan PlanChannels(TSampleLayout layout, unsigned channels, unsigned depth) {
  ChannelPlan plan;
  switch (layout) {
    case slGray:
    case slIndexed:
      plan = {1, 1, layout};
      break;
    case slRGB:
      plan = {3, 3, slBGR};
      break;
    case slRGBA:
      plan = {4, 4, slBGRA};
      break;
    case slCMYK:
      plan = {4, 3, slBGR};
      break;
    case slCIELab:
      plan = {3, 3, slBGR};
      break;
    default:
      break;
  }
  // Depths the bitmap can take: 1-bit only for the single-channel modes
  // (the bitmap mode), otherwise 8 or 16 bits per sample.
  const bool depthOk = depth == 8 || depth == 16 || (depth == 1 && plan.targetSamples == 1);
  if (plan.used == 0 || channels < plan.used || !depthOk)
    TReaderGraphic::InvalidColorFormatError(kFormat);
  return plan;
}

}  // namespace

const TGraphicClass& TPSDGraphic::ClassInfo() {
  static const TGraphicClass info{"TPSDGraphic", [] { return std::make_unique<TPSDGraphic>(); },
                                  &TPSDGraphic::RecognizesStream};
  return info;
}

bool TPSDGraphic::RecognizesStream(TStream& stream) {
  return TestSignature(stream, kHeaderSize, [](std::span<const std::uint8_t> block) {
    ByteReader header(block);
    const auto sig = header.bytes(4);
    for (std::size_t i = 0; i < 4; ++i)
      if (std::toupper(sig[i]) != "8BPS"[i]) return false;
    return header.u16be() == 1;
  });
}

bool TPSDGraphic::ReadHeader(TStream& stream, unsigned imageIndex) {
  TReaderGraphic::ReadHeader(stream, imageIndex);
  if (stream.Remaining() < static_cast<std::int64_t>(kHeaderSize)) return false;
  ByteRecord header = ReadRecord(stream, kHeaderSize, Truncated);
  const auto sig = header.bytes(4);
  if (!std::equal(sig.begin(), sig.end(), "8BPS")) return false;
  // Version 2 (large documents) widens the section lengths; read as version 1
  // it would give a picture of the wrong bytes.
  if (header.u16be() != 1) return false;
  header.skip(6);
  m_channelCount = header.u16be();
  const std::uint32_t height = header.u32be(), width = header.u32be();
  m_depth = header.u16be();
  m_colorMode = header.u16be();

  TImageProperties& p = ImageProperties();
  p.Options |= ioBigEndian;
  // Sizes beyond 32-bit signed range stay out of range (negative), which the
  // load refuses as an invalid header.
  p.Width = width > 0x7FFFFFFF ? -1 : static_cast<std::int32_t>(width);
  p.Height = height > 0x7FFFFFFF ? -1 : static_cast<std::int32_t>(height);
  p.BitsPerSample = static_cast<std::uint8_t>(std::min<std::uint16_t>(m_depth, 255));
  p.Channels = static_cast<std::uint8_t>(std::min<std::uint16_t>(m_channelCount, 255));
  p.SamplesPerPixel = static_cast<std::uint8_t>(std::min<std::uint16_t>(m_channelCount, 4));
  p.BitsPerPixel = static_cast<std::uint8_t>(p.BitsPerSample * p.SamplesPerPixel);
  switch (m_colorMode) {
    case cmBitmap:
      p.Layout = slGray;
      p.Options |= ioMinIsWhite;
      break;
    case cmGrayscale:
    case cmDuotone:
      p.Layout = slGray;
      break;
    case cmIndexed:
      p.Layout = slIndexed;
      break;
    case cmRGB:
    case cmMultichannel:
      p.Layout = m_channelCount == 3 ? slRGB : slRGBA;
      break;
    case cmCMYK:
      p.Layout = slCMYK;
      break;
    case cmLab:
      p.Layout = slCIELab;
      break;
    default:
      p.Layout = slUnknown;
      break;
  }
  SkipSection(stream);  // colour mode data
  SkipSection(stream);  // image resources
  SkipSection(stream);  // layers and masks
  ByteRecord compression = ReadRecord(stream, 2, Truncated);
  switch (compression.u16be()) {
    case 0:
      p.Compression = ctNone;
      break;
    case 1:
      p.Compression = ctPackBits;
      break;
    case 2:
    case 3:
      p.Compression = ctLZ77;  // zip, with or without prediction
      break;
    default:
      p.Compression = ctUnknown;
      break;
  }
  return true;
}

void TPSDGraphic::LoadFromStream(TStream& stream) {
  const LoadScope load = BeginLoad(stream, kFormat);
  const TImageProperties& p = ImageProperties();
  const std::uint32_t width = static_cast<std::uint32_t>(p.Width);
  const std::uint32_t height = static_cast<std::uint32_t>(p.Height);
  const bool packBits = p.Compression == ctPackBits;
  if (!packBits && p.Compression != ctNone) CompressionNotSupportedError(kFormat);
  const ChannelPlan plan = PlanChannels(p.Layout, m_channelCount, m_depth);

  // Bytes of one channel row: packed bits for 1-bit samples.
  const std::uint64_t stride =
      m_depth == 1 ? (std::uint64_t{width} + 7) / 8 : std::uint64_t{width} * (m_depth / 8);
  std::uint64_t planeBytes = 0, imageBytes = 0;
  if (!CheckedMul(stride, height, planeBytes) || !CheckedMul(planeBytes, plan.used, imageBytes))
    Truncated();

  TPalette palette;
  // For packed data: where every used channel row starts, relative to the
  // first data byte, and its packed length; channel c's rows come after those
  // of channels 0..c-1. Raw rows lie at multiples of the stride.
  std::vector<std::uint64_t> rowOffset;
  std::vector<std::uint16_t> rowLength;
  std::uint64_t toRead = 0;
  std::vector<std::uint8_t> data;
  {
    ProgressStage preparing(*this, reader_msg::kPreparing);
    TColorManager& cm = ColorManager();
    const auto depth = static_cast<std::uint8_t>(m_depth);
    TColorSetup setup{.source = {.layout = p.Layout,
                                 .bits = depth,
                                 .samples = static_cast<std::uint8_t>(plan.used),
                                 .flags = sfSwapBytes},
                      .target = {.layout = plan.target,
                                 .bits = static_cast<std::uint8_t>(depth == 16 ? 8 : depth),
                                 .samples = static_cast<std::uint8_t>(plan.targetSamples)}};
    if (p.Layout == slCIELab) setup.source.flags |= sfLabByteRange | sfLabChromaOffset;
    cm.Setup(setup);

    stream.Seek(static_cast<std::int64_t>(kHeaderSize), TSeekOrigin::soCurrent);
    if (p.Layout == slIndexed) {
      ByteRecord field = ReadRecord(stream, 4, Truncated);
      const std::uint32_t length = field.u32be();
      RequireAvailable(stream, length, kFormat);
      // Three planes (red, green, blue) of one byte per colour; what goes
      // beyond 256 colours is skipped.
      const std::vector<std::uint8_t> colours =
          ReadBlock(stream, std::min<std::uint64_t>(length, kMaxPaletteBytes), kFormat);
      stream.Seek(static_cast<std::int64_t>(length - colours.size()), TSeekOrigin::soCurrent);
      const std::size_t n = colours.size() / 3;
      const std::span<const std::uint8_t> all(colours);
      palette = cm.MakeColorPalette({all.subspan(0, n), all.subspan(n, n), all.subspan(2 * n, n)},
                                    pdPlanar8x3, static_cast<std::uint32_t>(n), false);
    } else {
      SkipSection(stream);
      if (p.Layout == slGray) palette = cm.MakeGrayPalette((p.Options & ioMinIsWhite) != 0);
    }
    ReadProfileResource(stream, MutableNotes());
    SkipSection(stream, 2);  // layers and masks, and the compression value read by the header

    std::uint64_t dataBytes = imageBytes;
    if (packBits) {
      // One 16-bit count per row of every channel, channel after channel.
      std::uint64_t tableBytes = 0;
      if (!CheckedMul(std::uint64_t{height} * 2, m_channelCount, tableBytes)) Truncated();
      const std::vector<std::uint8_t> table = ReadBlock(stream, tableBytes, kFormat);
      // Sized by the table the file holds, not by the header alone.
      ByteReader counts(table);
      rowOffset.resize(std::size_t{plan.used} * height);
      rowLength.resize(rowOffset.size());
      dataBytes = 0;
      for (std::size_t i = 0; i < rowOffset.size(); ++i) {
        rowOffset[i] = dataBytes;
        rowLength[i] = counts.u16be();
        dataBytes += rowLength[i];
      }
    }
    // The bitmap is made only when the file can fill it: raw data must be
    // there whole, packed data at least to the fraction it can expand from.
    const std::uint64_t available =
        std::min<std::uint64_t>(dataBytes, std::max<std::int64_t>(0, stream.Remaining()));
    if (packBits ? available * kPackBitsMaxExpansion < imageBytes : available < imageBytes)
      Truncated();
    SetupBitmap(palette);
    toRead = available;
  }
  {
    ProgressStage loading(*this, reader_msg::kLoadingData);
    data = ReadAtMost(stream, toRead);
  }

  ProgressStage transfer(*this, reader_msg::kTransfering);
  TPackbitsRLEDecoder decoder;
  std::vector<std::vector<std::uint8_t>> rows(plan.used, std::vector<std::uint8_t>(stride));
  std::vector<std::span<const std::uint8_t>> planes(rows.begin(), rows.end());
  const std::span<const std::uint8_t> packed(data);
  bool incomplete = false;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (unsigned c = 0; c < plan.used; ++c) {
      const std::size_t i = std::size_t{c} * height + y;
      std::vector<std::uint8_t>& row = rows[c];
      const std::uint64_t length = packBits ? rowLength[i] : stride;
      const std::uint64_t at =
          std::min<std::uint64_t>(packBits ? rowOffset[i] : i * stride, packed.size());
      const auto source = packed.subspan(at, std::min<std::uint64_t>(length, packed.size() - at));
      if (source.size() < length) incomplete = true;
      if (packBits) {
        std::fill(row.begin(), row.end(), 0);
        auto in = source;
        std::span<std::uint8_t> out(row);
        decoder.Unpack(in, out);
      } else {
        std::copy(source.begin(), source.end(), row.begin());
        std::fill(row.begin() + static_cast<std::ptrdiff_t>(source.size()), row.end(), 0);
      }
      // CMYK samples are stored inverted: 0 is full ink.
      if (p.Layout == slCMYK)
        for (std::uint8_t& b : row) b = static_cast<std::uint8_t>(255 - b);
    }
    ColorManager().ConvertLine(planes, RowSpan(static_cast<int>(y)), width);
    RowDone(static_cast<int>(y));
  }
  if (incomplete) SetIncomplete(reader_msg::kEndsEarly);
}

}  // namespace pinchpic

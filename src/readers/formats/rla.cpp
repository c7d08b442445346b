/*
 * Reads Wavefront RLA images by parsing a 740-byte big-endian header, run-length decoding each
 * row's channels, and passing them to the colour manager. ParseHeader serves three callers:
 * recognition, which needs revision FFFEh and the channel type "rgb" or "xyz"; ReadHeader, which
 * turns the header into image properties; and LoadFromStream, which reads the header again to
 * reach the row offset table behind it. LoadFromStream depends on the Layout, Width, Height,
 * BottomUp and FileGamma values that ReadHeader stored. Every row is found through its own offset,
 * so rows are read in bitmap order whichever way the file stores them.
 */
#include "readers/formats/rla.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/picture.h"
#include "readers/decoders/rle_decoders.h"

namespace pinchpic {

namespace {

constexpr std::size_t kHeaderSize = 740;
constexpr std::uint16_t kRevision = 0xFFFE;
constexpr const char* kFormat = reader_msg::kFormatRLA;
constexpr float kDisplayGamma = 2.2f;

struct RLAHeader {
  std::int16_t left = 0, right = 0, bottom = 0, top = 0;  // the active window
  std::int16_t colourChannels = 0;
  std::int16_t matteChannels = 0;
  std::uint16_t revision = 0;
  std::string gamma;
  std::string channelType;  // lower case
  std::uint16_t bits = 0;   // per colour sample
};

// A text field up to its first zero byte.
std::string TextField(const ByteReader& header, std::size_t offset, std::size_t size) {
  const auto bytes = header.at(offset).bytes(size);
  // With no zero byte the whole field is kept.
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return std::string(bytes.begin(), end);
}

RLAHeader ParseHeader(const ByteReader& r) {
  RLAHeader h;
  h.left = r.at(8).i16be();
  h.right = r.at(10).i16be();
  h.bottom = r.at(12).i16be();
  h.top = r.at(14).i16be();
  h.colourChannels = r.at(20).i16be();
  h.matteChannels = r.at(22).i16be();
  h.revision = r.at(26).u16be();
  h.gamma = TextField(r, 28, 16);
  h.channelType = LowerCase(TextField(r, 580, 32));
  h.bits = r.at(658).u16be();
  return h;
}

// The gamma text as a number; 1.0 (none) unless it is one positive number,
// spaces around it allowed. A gamma of zero or below names no correction.
float ParseGamma(const std::string& text) {
  std::string_view s(text);
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  // std::from_chars rejects a leading plus sign, so "+2.2" would otherwise fall back to 1.0.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  float value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  // For example, "2.2x" leaves end short of the text and gives 1.0, as do an empty field, "-1" and
  // "0".
  if (s.empty() || error != std::errc() || end != s.data() + s.size() || !std::isfinite(value) ||
      value <= 0)
    return 1.0f;
  return value;
}

// Exactly n bytes from the stream into buffer; the platform's read error when
// the stream holds fewer.
void ReadExactly(TStream& stream, std::vector<std::uint8_t>& buffer, std::size_t n) {
  // Checking first means a short stream neither resizes the buffer nor starts a partial read.
  if (stream.Remaining() < static_cast<std::int64_t>(n)) throw EReadError();
  buffer.resize(n);
  stream.ReadBuffer(buffer.data(), static_cast<std::int64_t>(n));
}

}  // namespace

const TGraphicClass& TRLAGraphic::ClassInfo() {
  static const TGraphicClass info{"TRLAGraphic", [] { return std::make_unique<TRLAGraphic>(); },
                                  &TRLAGraphic::RecognizesStream};
  return info;
}

bool TRLAGraphic::RecognizesStream(TStream& stream) {
  return TestSignature(stream, kHeaderSize, [](std::span<const std::uint8_t> block) {
    const RLAHeader h = ParseHeader(ByteReader(block));
    return h.revision == kRevision && (h.channelType == "rgb" || h.channelType == "xyz");
  });
}

bool TRLAGraphic::ReadHeader(TStream& stream, unsigned imageIndex) {
  TReaderGraphic::ReadHeader(stream, imageIndex);
  const ByteRecord record = ReadRecord(stream, kHeaderSize);
  const RLAHeader h = ParseHeader(record);
  if (h.channelType == "xyz") return false;
  TImageProperties& p = ImageProperties();
  p.Options = ioBigEndian;
  // A matte count other than exactly one is treated as no matte.
  const bool matte = h.matteChannels == 1;
  // For example, 3 colour channels plus one matte gives 4 samples; clamp keeps negative or huge
  // header values within 0..255.
  p.SamplesPerPixel = static_cast<std::uint8_t>(std::clamp(h.colourChannels + matte, 0, 255));
  p.BitsPerSample = static_cast<std::uint8_t>(std::min<unsigned>(h.bits, 255));
  p.BitsPerPixel = static_cast<std::uint8_t>(p.BitsPerSample * p.SamplesPerPixel);
  p.Layout = h.channelType == "rgb" ? (matte ? slRGBA : slRGB) : slUnknown;
  p.FileGamma = ParseGamma(h.gamma);
  p.Compression = ctRLE;
  // The window bounds are inclusive: left 0 and right 511 give 512 columns, and bottom 0 and top
  // 479 give 480 rows, marked bottom-up because bottom < top.
  p.Width = h.right - h.left + 1;
  p.Height = std::abs(h.bottom - h.top) + 1;
  p.BottomUp = h.bottom < h.top;
  return true;
}

void TRLAGraphic::LoadFromStream(TStream& stream) {
  const LoadScope load = BeginLoad(stream, kFormat, true);
  if (!load) return;
  TImageProperties& p = ImageProperties();
  ProgressStage transfer(*this, reader_msg::kTransfering);
  const ByteRecord record = ReadRecord(stream, kHeaderSize);
  const RLAHeader h = ParseHeader(record);

  // Checked before the bitmap is made. Samples wider than 8 bits take two
  // bytes; the colour manager reads only 8- and 16-bit ones, so other depths
  // are scaled here.
  if (h.bits < 1 || h.bits > 16) throw EColorConversionError(color_msg::kBitsInvalid);
  if (p.Layout == slUnknown) throw EColorConversionError(color_msg::kNoConversion);
  if (h.colourChannels != 3) InvalidColorFormatError(kFormat);
  const unsigned bits = h.bits;
  const bool alpha = p.Layout == slRGBA;
  const unsigned channels = alpha ? 4 : 3;
  const std::size_t width = static_cast<std::size_t>(p.Width);
  const std::size_t sampleBytes = bits > 8 ? 2 : 1;

  const auto perPixel = static_cast<std::uint8_t>(channels);
  // The colour manager sees 16 bits only for 16-bit files; every other depth reaches it as 8-bit
  // samples scaled in the row loop.
  TColorSetup setup{.source = {.layout = p.Layout,
                               .bits = static_cast<std::uint8_t>(bits == 16 ? 16 : 8),
                               .samples = perPixel,
                               .flags = sfSwapBytes},
                    .target = {.layout = alpha ? slBGRA : slBGR, .bits = 8, .samples = perPixel}};
  // ParseGamma returns exactly 1.0 for absent or unusable text, so no correction is set up then.
  if (p.FileGamma != 1.0f) {
    setup.source.gamma = p.FileGamma;
    setup.target.gamma = kDisplayGamma;
    setup.target.flags |= tfApplyGamma;
    p.Options |= ioUseGamma;
  }
  ColorManager().Setup(setup);
  SetupBitmap();

  // One 32-bit offset per row, relative to the image start.
  const ByteRecord offsetRecord = ReadRecord(stream, static_cast<std::size_t>(p.Height) * 4);
  const ByteReader& offsets = offsetRecord;

  TRLADecoder decoder;
  std::vector<std::uint8_t> packed;
  std::array<std::vector<std::uint8_t>, 4> unpacked, samples;
  std::array<std::span<const std::uint8_t>, 4> planes;
  for (unsigned c = 0; c < channels; ++c) {
    unpacked[c].resize(width * sampleBytes);
    samples[c].resize(width * sampleBytes);
    // 8-bit data goes to the colour manager straight from the decode buffer; every other depth
    // goes through samples, which the loop fills.
    planes[c] = bits == 8 ? std::span<const std::uint8_t>(unpacked[c]) : samples[c];
  }
  // For example, with 4 bits the maximum is 15 and a stored 10 becomes 10 * 255 / 15 = 170; with
  // 12 bits, 2048 becomes 127. min clamps out-of-range values.
  const std::uint32_t maximum = (1u << bits) - 1;

  for (int y = 0; y < p.Height; ++y) {
    // Bitmap row y always comes from file row index, so bottom-up files are flipped through the
    // offset table.
    const int index = p.BottomUp ? p.Height - 1 - y : y;
    stream.SetPosition(BasePosition() + offsets.at(std::size_t(index) * 4).u32be());
    for (unsigned c = 0; c < channels; ++c) {
      // Each channel's packed data is led by a two-byte big-endian length, so bytes 01h 2Ch mean
      // 300 bytes.
      std::uint8_t length[2];
      stream.ReadBuffer(length, 2);
      ReadExactly(stream, packed, std::size_t{length[0]} << 8 | length[1]);
      // Zeroing first leaves any bytes the decoder does not reach as 0 instead of the previous
      // row's data.
      std::fill(unpacked[c].begin(), unpacked[c].end(), 0);
      std::span<const std::uint8_t> source(packed);
      std::span<std::uint8_t> target(unpacked[c]);
      decoder.Unpack(source, target);
      // Wide samples are stored as a plane of high bytes, then one of low bytes.
      const std::uint8_t* high = unpacked[c].data();
      // The low plane starts width bytes after the high one; for 8 bits or fewer only the high
      // plane is read.
      const std::uint8_t* low = high + width;
      std::uint8_t* out = samples[c].data();
      if (bits == 16) {
        // Pairs are written high byte first into the 16-bit sample buffer.
        for (std::size_t x = 0; x < width; ++x) out[2 * x] = high[x], out[2 * x + 1] = low[x];
      } else if (bits != 8) {
        for (std::size_t x = 0; x < width; ++x) {
          const std::uint32_t v = sampleBytes == 2 ? std::uint32_t{high[x]} << 8 | low[x] : high[x];
          out[x] = static_cast<std::uint8_t>(std::min(v, maximum) * 255 / maximum);
        }
      }
    }
    // Planes hold the channels in file order, red, green, blue, then matte, and cover all of them.
    ColorManager().ConvertLine(std::span(planes.data(), channels), RowSpan(y),
                               static_cast<std::uint32_t>(width));
    RowDone(y);
  }
}

}  // namespace pinchpic

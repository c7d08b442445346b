#include "readers/formats/portable_map.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/checked_math.h"
#include "readers/base/stream_window.h"

namespace pinchpic {

namespace {

constexpr const char* kHeaderFormat = reader_msg::kFormatPPMHeader;  // invalid headers and tokens
constexpr const char* kDataFormat = reader_msg::kFormatPPM;          // data that ends early
constexpr std::size_t kInputBuffer = 64 * 1024;
// Numbers saturate here: any larger width or height is refused by the image
// limits, any larger maximum value as invalid.
constexpr std::uint32_t kNumberCap = 0x7FFFFFFF;

bool IsSpace(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool IsDigit(std::uint8_t c) {
  return c >= '0' && c <= '9';
}

// The characters and bytes of a portable map, through a bounded buffer.
class PnmInput {
 public:
  explicit PnmInput(TStream& stream)
      : m_window(stream, static_cast<std::uint64_t>(std::max<std::int64_t>(0, stream.Remaining())),
                 kInputBuffer) {}

  bool AtEnd() { return m_window.Data().empty() && !m_window.Refill(); }
  // The next byte; the data ending here is a read error.
  std::uint8_t Next() {
    if (AtEnd()) TReaderGraphic::ReadError(kDataFormat);
    const std::uint8_t c = m_window.Data()[0];
    m_window.Consume(1);
    return c;
  }
  // The first character that is neither white space nor part of a comment
  // ("#" to the end of its line).
  std::uint8_t NextToken() {
    for (;;) {
      const std::uint8_t c = Next();
      if (c == '#')
        SkipLine();
      else if (!IsSpace(c))
        return c;
    }
  }
  // A decimal number, after white space and comments. The character that
  // ends it is consumed too (a "#" with the rest of its line).
  std::uint32_t Number() {
    std::uint8_t c = NextToken();
    if (!IsDigit(c)) TReaderGraphic::InvalidFormatError(kHeaderFormat);
    std::uint64_t value = c - '0';
    while (!AtEnd()) {
      c = Next();
      if (!IsDigit(c)) {
        if (c == '#') SkipLine();
        break;
      }
      value = std::min<std::uint64_t>(value * 10 + (c - '0'), kNumberCap);
    }
    return static_cast<std::uint32_t>(value);
  }
  // Exactly target.size() bytes, else the read error.
  void Read(std::span<std::uint8_t> target) {
    if (m_window.Read(target) != target.size()) TReaderGraphic::ReadError(kDataFormat);
  }
  std::uint64_t Left() const { return m_window.Left(); }

 private:
  void SkipLine() {
    while (!AtEnd()) {
      const std::uint8_t c = Next();
      if (c == '\n' || c == '\r') return;
    }
  }

  StreamWindow m_window;
};

struct PnmHeader {
  unsigned type = 0;  // 1 to 6
  std::uint32_t width = 0, height = 0, maxValue = 1;
};

// The magic number and the header's numbers; type 0 when the magic number is
// not "P1" to "P6".
PnmHeader ReadPnmHeader(PnmInput& in) {
  PnmHeader h;
  if (in.AtEnd() || in.Next() != 'P' || in.AtEnd()) return h;
  const std::uint8_t digit = in.Next();
  if (digit < '1' || digit > '6') return h;
  h.type = digit - '0';
  // The numbers follow on the same line or on later ones.
  h.width = in.Number();
  h.height = in.Number();
  if (h.type != 1 && h.type != 4) {
    h.maxValue = in.Number();
    if (h.maxValue == 0 || h.maxValue > 65535) TReaderGraphic::InvalidFormatError(kHeaderFormat);
  }
  return h;
}

// 8-bit values for the samples 0..maxValue: the high byte of 16-bit samples
// of the full range, else the sample scaled and rounded. Samples above the
// maximum value are white.
std::vector<std::uint8_t> ScaleTable(std::uint32_t maxValue) {
  const std::size_t size = maxValue > 255 ? 65536 : 256;
  std::vector<std::uint8_t> table(size, 255);
  for (std::uint32_t v = 0; v <= maxValue; ++v)
    table[v] = maxValue == 65535 ? static_cast<std::uint8_t>(v >> 8)
                                 : static_cast<std::uint8_t>((v * 255 + maxValue / 2) / maxValue);
  return table;
}

}  // namespace

const TGraphicClass& TPPMGraphic::ClassInfo() {
  static const TGraphicClass info{"TPPMGraphic", [] { return std::make_unique<TPPMGraphic>(); },
                                  &TPPMGraphic::RecognizesStream};
  return info;
}

bool TPPMGraphic::RecognizesStream(TStream& stream) {
  return TestSignature(stream, 10, [](std::span<const std::uint8_t> block) {
    return block[0] == 'P' && block[1] >= '1' && block[1] <= '6';
  });
}

bool TPPMGraphic::ReadHeader(TStream& stream, unsigned imageIndex) {
  TReaderGraphic::ReadHeader(stream, imageIndex);
  PnmInput in(stream);
  const PnmHeader h = ReadPnmHeader(in);
  m_type = h.type;
  m_maxValue = h.maxValue;
  if (h.type == 0) return false;
  TImageProperties& p = ImageProperties();
  p.Width = static_cast<std::int32_t>(h.width);
  p.Height = static_cast<std::int32_t>(h.height);
  p.Compression = ctNone;
  switch (h.type) {
    case 1:
    case 4:
      p.BitsPerSample = 1;
      p.SamplesPerPixel = 1;
      p.Layout = slIndexed;
      break;
    case 2:
    case 5:
      p.BitsPerSample = h.maxValue > 255 ? 16 : 8;
      p.SamplesPerPixel = 1;
      p.Layout = slIndexed;
      break;
    default:
      p.BitsPerSample = h.maxValue > 255 ? 16 : 8;
      p.SamplesPerPixel = 3;
      p.Layout = slRGB;
      break;
  }
  p.BitsPerPixel = static_cast<std::uint8_t>(p.BitsPerSample * p.SamplesPerPixel);
  return true;
}

void TPPMGraphic::LoadFromStream(TStream& stream) {
  const LoadScope load = BeginLoad(stream, kHeaderFormat);
  const TImageProperties& p = ImageProperties();
  ProgressStage transfer(*this, reader_msg::kTransfering);

  PnmInput in(stream);
  const PnmHeader h = ReadPnmHeader(in);
  const bool bitmap = h.type == 1 || h.type == 4;
  const bool colour = h.type == 3 || h.type == 6;
  const bool plain = h.type <= 3;
  const unsigned samples = colour ? 3 : 1;
  const bool wide = h.maxValue > 255;  // raw samples of two bytes

  TColorManager& cm = ColorManager();
  const std::uint8_t bits = bitmap ? 1 : 8, samplesPerPixel = static_cast<std::uint8_t>(samples);
  cm.Setup(
      {.source = {.layout = colour ? slRGB : slIndexed, .bits = bits, .samples = samplesPerPixel},
       .target = {.layout = colour ? slBGR : slIndexed, .bits = bits, .samples = samplesPerPixel}});

  // The data must be able to fill the picture before it is allocated: the
  // stored rows when raw, one character per sample at least when plain.
  const std::uint64_t width = h.width, height = h.height;
  const std::uint64_t rowBytes =
      bitmap ? (width + 7) / 8 : width * samples * (plain || !wide ? 1 : 2);
  const std::uint64_t needed = plain ? width * height * samples : rowBytes * height;
  if (in.Left() < needed) ReadError(kDataFormat);
  SetupBitmap(colour ? TPalette{} : cm.MakeGrayPalette(bitmap));

  const std::vector<std::uint8_t> scale = ScaleTable(h.maxValue);
  const bool scaled = h.maxValue != 255;
  const auto w = static_cast<std::size_t>(width);
  std::vector<std::uint8_t> wideRow(!plain && wide ? static_cast<std::size_t>(rowBytes) : 0);

  for (int y = 0; y < p.Height; ++y) {
    const std::span<std::uint8_t> row = RowSpan(y);
    switch (h.type) {
      case 1: {
        // One character per pixel, white space optional: "0110" is four pixels.
        std::fill(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(rowBytes), 0);
        for (std::size_t x = 0; x < w; ++x) {
          const std::uint8_t c = in.NextToken();
          if (!IsDigit(c)) InvalidFormatError(kHeaderFormat);
          if ((c - '0') & 1) row[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        }
        break;
      }
      case 2:
      case 3:
        for (std::size_t i = 0; i < w * samples; ++i) {
          const std::uint32_t v = in.Number();
          const std::uint8_t value = v <= h.maxValue ? scale[v] : 255;
          // Red, green, blue are stored blue, green, red.
          row[colour ? i + 2 - 2 * (i % 3) : i] = value;
        }
        break;
      case 4:
        in.Read(row.first(static_cast<std::size_t>(rowBytes)));
        break;
      default:
        if (wide) {
          in.Read(wideRow);
          for (std::size_t i = 0; i < w * samples; ++i) {
            const std::uint8_t value = scale[wideRow[2 * i] << 8 | wideRow[2 * i + 1]];
            row[colour ? i + 2 - 2 * (i % 3) : i] = value;
          }
        } else {
          const std::span<std::uint8_t> stored = row.first(static_cast<std::size_t>(rowBytes));
          in.Read(stored);
          if (scaled)
            for (std::uint8_t& b : stored) b = scale[b];
          if (colour)
            for (std::size_t x = 0; x < w; ++x) std::swap(stored[3 * x], stored[3 * x + 2]);
        }
        break;
    }
    RowDone(y);
  }
}

}  // namespace pinchpic

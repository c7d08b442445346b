#include "readers/formats/sgi.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/checked_math.h"
#include "readers/decoders/rle_decoders.h"

namespace pinchpic {

namespace {

constexpr std::uint16_t kMagic = 474;
constexpr std::size_t kHeaderSize = 512;
constexpr const char* kFormat = reader_msg::kFormatSGI;

struct SGIHeader {
  std::uint16_t magic = 0;
  std::uint8_t storage = 0;
  std::uint8_t bytesPerSample = 0;
  std::uint16_t dimension = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t channels = 0;
};

SGIHeader ParseHeader(ByteReader& r) {
  SGIHeader h;
  h.magic = r.u16be();
  h.storage = r.u8();
  h.bytesPerSample = r.u8();
  h.dimension = r.u16be();
  h.width = r.u16be();
  h.height = r.u16be();
  h.channels = r.u16be();
  return h;
}

// Reads up to buffer.size() bytes; answers how many the stream gave.
std::size_t ReadUpTo(TStream& stream, std::span<std::uint8_t> buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    const std::int64_t n =
        stream.Read(buffer.data() + got, static_cast<std::int64_t>(buffer.size() - got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// The rows of one image, each found through the stream: verbatim rows at
// their computed place, run-length rows through the offset and length tables.
class SGIRows {
 public:
  SGIRows(TStream& stream, std::int64_t base, int width, int height, unsigned sampleBytes)
      : m_stream(stream),
        m_base(base),
        m_height(height),
        m_rowBytes(static_cast<std::size_t>(width) * sampleBytes),
        m_decoder(sampleBytes * 8) {}

  // Bytes of the two tables (row starts, then row lengths) of a run-length
  // image with `channels` channels.
  std::size_t TableBytes(unsigned channels) const {
    return static_cast<std::size_t>(m_height) * channels * 8;
  }
  // Takes the tables as far as the file holds them; rows whose entries are
  // not there count as missing.
  void UseTables(unsigned channels, std::vector<std::uint8_t> tables) {
    m_rle = true;
    m_entries = static_cast<std::size_t>(m_height) * channels;
    m_tables = std::move(tables);
    // The packed bytes of a row that can matter: every unit of output costs at
    // most two units of input, so a longer length only names bytes the
    // decoder never reaches.
    m_packed.resize(2 * m_rowBytes + 2);
  }

  // What a row read found: none of the row's data, part of it, or all.
  enum class Found { nothing, part, all };

  // Fills row (m_rowBytes bytes) with file row y of channel k, zero where
  // the file ends before the row's data does.
  Found Read(int y, unsigned k, std::span<std::uint8_t> row) {
    std::fill(row.begin(), row.end(), 0);
    const std::size_t index = static_cast<std::size_t>(y) + std::size_t{k} * m_height;
    if (!m_rle) {
      m_stream.SetPosition(m_base + static_cast<std::int64_t>(kHeaderSize + index * m_rowBytes));
      return Outcome(ReadUpTo(m_stream, row.first(m_rowBytes)), m_rowBytes);
    }
    if ((m_entries + index + 1) * 4 > m_tables.size()) return Found::nothing;  // tables cut short
    ByteReader tables(m_tables);
    const std::uint32_t start = tables.at(index * 4).u32be();
    const std::uint32_t length = tables.at((m_entries + index) * 4).u32be();
    const std::size_t wanted = std::min<std::size_t>(length, m_packed.size());
    m_stream.SetPosition(m_base + static_cast<std::int64_t>(start));
    const std::size_t got = ReadUpTo(m_stream, std::span(m_packed).first(wanted));
    std::span<const std::uint8_t> source(m_packed.data(), got);
    std::span<std::uint8_t> target = row.first(m_rowBytes);
    m_decoder.Unpack(source, target);
    return Outcome(got, wanted);
  }

 private:
  static Found Outcome(std::size_t got, std::size_t wanted) {
    return got == wanted ? Found::all : got == 0 ? Found::nothing : Found::part;
  }

  TStream& m_stream;
  std::int64_t m_base;
  int m_height;
  std::size_t m_rowBytes;
  TSGIRLEDecoder m_decoder;
  bool m_rle = false;
  std::size_t m_entries = 0;
  std::vector<std::uint8_t> m_tables;
  std::vector<std::uint8_t> m_packed;
};

}  // namespace

const TGraphicClass& TSGIGraphic::ClassInfo() {
  static const TGraphicClass info{"TSGIGraphic", [] { return std::make_unique<TSGIGraphic>(); },
                                  &TSGIGraphic::RecognizesStream};
  return info;
}

bool TSGIGraphic::RecognizesStream(TStream& stream) {
  return TestSignature(stream, kHeaderSize, [](std::span<const std::uint8_t> block) {
    ByteReader r(block);
    const SGIHeader h = ParseHeader(r);
    return h.magic == kMagic && (h.bytesPerSample == 1 || h.bytesPerSample == 2) &&
           h.dimension >= 1 && h.dimension <= 3;
  });
}

bool TSGIGraphic::ReadHeader(TStream& stream, unsigned imageIndex) {
  TReaderGraphic::ReadHeader(stream, imageIndex);
  ByteRecord record = ReadRecord(stream, kHeaderSize);
  const SGIHeader h = ParseHeader(record);
  if (h.magic != kMagic) return false;
  TImageProperties& p = ImageProperties();
  p.Options = ioBigEndian;
  // Both fields are kept in 8 bits: values that do not fit become 255, which
  // the colour manager refuses, instead of wrapping to an accepted one.
  p.BitsPerSample = static_cast<std::uint8_t>(std::min(8 * h.bytesPerSample, 255));
  p.SamplesPerPixel = static_cast<std::uint8_t>(std::min<unsigned>(h.channels, 255));
  p.BitsPerPixel = static_cast<std::uint8_t>(p.BitsPerSample * p.SamplesPerPixel);
  p.Width = h.width;
  p.Height = h.height;
  p.Layout = h.channels == 3 ? slRGB : h.channels == 4 ? slRGBA : slIndexed;
  p.Compression = h.storage == 1 ? ctRLE : ctNone;
  return true;
}

void TSGIGraphic::LoadFromStream(TStream& stream) {
  const LoadScope load = BeginLoad(stream, kFormat);
  const TImageProperties& p = ImageProperties();
  // A second channel beside grey is alpha, which a grey bitmap has no room for.
  const unsigned channels = p.SamplesPerPixel == 2 ? 1 : p.SamplesPerPixel;
  SGIRows rows(stream, BasePosition(), p.Width, p.Height, p.BitsPerSample / 8u);
  {
    ProgressStage preparing(*this, reader_msg::kPreparing);
    TColorManager& cm = ColorManager();
    const auto samples = static_cast<std::uint8_t>(channels);
    cm.Setup({.source = {.layout = p.Layout,
                         .bits = p.BitsPerSample,
                         .samples = samples,
                         .flags = sfSwapBytes},
              .target = {.layout = p.Layout == slRGB    ? slBGR
                                   : p.Layout == slRGBA ? slBGRA
                                                        : slIndexed,
                         .bits = 8,
                         .samples = samples}});
    if (p.Compression == ctRLE) {
      // Two entries of 4 bytes for each of at most 65535 x 4 rows, and only
      // what the file holds.
      stream.Seek(kHeaderSize, TSeekOrigin::soCurrent);
      rows.UseTables(p.SamplesPerPixel, ReadAtMost(stream, rows.TableBytes(p.SamplesPerPixel)));
    } else {
      // Verbatim samples fill the bitmap at most one to one, so all of them
      // must be there before the bitmap is made.
      std::uint64_t need = 0;
      const bool fits =
          CheckedMul(std::uint64_t(p.Width) * p.Height, p.SamplesPerPixel, need) &&
          CheckedMul(need, p.BitsPerSample / 8u, need) && CheckedAdd(need, kHeaderSize, need) &&
          need <= static_cast<std::uint64_t>(std::max<std::int64_t>(0, stream.Remaining()));
      if (!fits) ReadError(kFormat);
    }
    SetupBitmap(p.Layout == slIndexed ? cm.MakeGrayPalette(false) : TPalette{});
  }

  ProgressStage transfer(*this, reader_msg::kTransfering);
  const std::size_t rowBytes = static_cast<std::size_t>(p.Width) * (p.BitsPerSample / 8u);
  std::array<std::vector<std::uint8_t>, 4> buffers;
  std::array<std::span<const std::uint8_t>, 4> planes;
  for (unsigned k = 0; k < channels; ++k) {
    buffers[k].resize(rowBytes);
    planes[k] = buffers[k];
  }
  bool complete = true;
  // The file stores the bottom row first; every row has its own place, so
  // the bitmap is filled from the top. A row the file holds nothing of
  // stays white, like the rest of a new bitmap.
  for (int y = 0; y < p.Height; ++y) {
    const int fileRow = p.Height - 1 - y;
    bool any = false;
    for (unsigned k = 0; k < channels; ++k) {
      const SGIRows::Found found = rows.Read(fileRow, k, buffers[k]);
      complete = complete && found == SGIRows::Found::all;
      any = any || found != SGIRows::Found::nothing;
    }
    if (any)
      ColorManager().ConvertLine(std::span(planes.data(), channels), RowSpan(y),
                                 static_cast<std::uint32_t>(p.Width));
    RowDone(y);
  }
  if (!complete) SetIncomplete(reader_msg::kEndsEarly);
}

}  // namespace pinchpic

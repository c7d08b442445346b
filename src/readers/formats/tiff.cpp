#include "readers/formats/tiff.h"

#include <algorithm>
#include <cstring>

#include "platform/checked_math.h"
#include "platform/exif.h"
#include "readers/decoders/decoders.h"

namespace pinchpic {

namespace {

// TIFF compression codes and the record's compression types.
TCompressionType CompressionType(std::uint32_t code) {
  switch (code) {
    case 1:
      return ctNone;
    case 2:
      return ctFaxMH;
    case 3:
      return ctFax3;
    case 4:
      return ctFax4;
    case 5:
      return ctLZW;
    case 6:
      return ctOldJPEG;
    case 7:
      return ctJPEG;
    case 8:
    case 32946:
      return ctLZ77;
    case 32766:
      return ctNeXT;
    case 32771:
      return ctFaxMHWord;
    case 32773:
      return ctPackBits;
    case 32809:
      return ctThunderScan;
    case 32895:
      return ctIT8CTPad;
    case 32896:
      return ctIT8LW;
    case 32897:
      return ctIT8MP;
    case 32898:
      return ctIT8BL;
    case 32908:
      return ctPixarFilm;
    case 32909:
      return ctPixarLog;
    case 32947:
      return ctKodakDCS;
    case 34661:
      return ctJBIG;
    default:
      return ctUnknown;
  }
}

TSampleLayout LayoutOfPhotometric(std::uint32_t photometric, std::uint32_t samples) {
  switch (photometric) {
    case 0:
    case 1:
      return slGray;
    case 2:
      return samples < 4 ? slRGB : slRGBA;
    case 3:
      return slIndexed;
    case 5:
      return slCMYK;
    case 6:
      return slYCbCr;
    case 8:
      return slCIELab;
    default:
      return slUnknown;
  }
}

bool IsFax(std::uint8_t compression) {
  return compression == ctFax3 || compression == ctFaxMH || compression == ctFaxMHWord;
}

// Most significant bit first.
std::uint32_t ReadBits(const std::uint8_t* data, std::uint64_t pos, unsigned n) {
  std::uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i, ++pos) v = v << 1 | ((data[pos >> 3] >> (7 - (pos & 7))) & 1u);
  return v;
}

std::uint8_t ReverseBits(std::uint8_t b) {
  b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

}  // namespace

// How the stored rows become bitmap rows, worked out once per load.
struct TTIFFGraphic::Plan {
  enum class Mode {
    Direct,  // the stored row (or the planes' rows) go to the colour manager as they are
    Expand,  // the samples are first unpacked into one interleaved row
    Blocks,  // subsampled YCbCr: blocks of luma with one chroma pair, expanded per row
  };
  Mode mode = Mode::Direct;
  std::uint32_t width = 0, height = 0, samples = 1, bits = 1;
  bool planar = false;          // one plane per sample, merged into pixels
  unsigned channels = 1;        // samples per pixel the colour manager reads
  unsigned planes = 1;          // stored rows per bitmap row: channels when planar, else 1
  std::uint64_t lineBytes = 0;  // one stored row (of one plane when planar)
  bool scale = true;            // unpacked samples scaled to 8 bits (indices are not)
  bool predictor = false;
  bool reverseBits = false;  // bytes of the packed data hold their bits lsb first
  unsigned hSub = 1, vSub = 1;
  std::uint64_t blockRowBytes = 0;  // Blocks: v rows of blocks
  std::int64_t base = 0;
  std::vector<std::uint32_t> offsets, counts;
  std::uint64_t stripsPerPlane = 0;
  bool incomplete = false;
};

TTIFFGraphic::TTIFFGraphic() = default;
TTIFFGraphic::~TTIFFGraphic() = default;

const TGraphicClass& TTIFFGraphic::ClassInfo() {
  static const TGraphicClass info{"TTIFFGraphic", [] { return std::make_unique<TTIFFGraphic>(); },
                                  &TTIFFGraphic::RecognizesStream};
  return info;
}

bool TTIFFGraphic::RecognizesStream(TStream& stream) {
  const std::int64_t available = stream.Size() - stream.Position();
  return TestSignature(stream, 8, [available](std::span<const std::uint8_t> block) {
    ByteReader r(block);
    const std::uint8_t a = r.u8(), b = r.u8();
    if (!((a == 'I' && b == 'I') || (a == 'M' && b == 'M'))) return false;
    r.SetBigEndian(a == 'M');
    return r.u16() == 42 && r.u32() < static_cast<std::uint64_t>(available);
  });
}

bool TTIFFGraphic::ReadHeader(TStream& stream, unsigned imageIndex) {
  TReaderGraphic::ReadHeader(stream, imageIndex);
  m_directory = TTiffDirectory();
  TImageProperties& p = ImageProperties();
  const std::int64_t base = stream.Position();
  m_tiffBase = base;
  const auto header = TTiffDirectory::ReadHeader(stream, base);
  if (!header) return false;
  if (header->bigEndian) p.Options |= ioBigEndian;
  p.Version = header->version;
  p.FirstIFD = header->firstDirectory;
  if (header->version != 42) return false;
  const auto offset = TTiffDirectory::FindDirectory(stream, base, *header, imageIndex);
  if (!offset) return false;
  m_directory = TTiffDirectory(stream, base, header->bigEndian, *offset);
  const TTiffDirectory& d = m_directory;
  stream.SetPosition(base);

  const std::uint32_t width = d.Integer(tiff_tag::kImageWidth, 0);
  const std::uint32_t height = d.Integer(tiff_tag::kImageLength, 0);
  if (width == 0 || height == 0) return false;
  // Sizes beyond 31 bits are refused by the image limits; kept positive here.
  p.Width = static_cast<std::int32_t>(std::min<std::uint32_t>(width, INT32_MAX));
  p.Height = static_cast<std::int32_t>(std::min<std::uint32_t>(height, INT32_MAX));

  p.RowsPerStrip = d.Integers(tiff_tag::kRowsPerStrip);
  if (p.RowsPerStrip.empty() || p.RowsPerStrip[0] == 0xFFFFFFFFu) p.RowsPerStrip = {height};
  const std::uint32_t samples = d.Integer(tiff_tag::kSamplesPerPixel, 1);
  const auto bits = d.Integers(tiff_tag::kBitsPerSample);
  const std::uint32_t bitsPerSample = bits.empty() ? 1 : bits[0];
  // The record keeps 8 bits; depths and counts beyond that are refused when loading.
  p.SamplesPerPixel = static_cast<std::uint8_t>(std::min<std::uint32_t>(samples, 255));
  p.BitsPerSample = static_cast<std::uint8_t>(std::min<std::uint32_t>(bitsPerSample, 255));
  p.TileWidth = d.Integer(tiff_tag::kTileWidth, 0);
  p.TileLength = d.Integer(tiff_tag::kTileLength, 0);
  if (p.TileWidth != 0 && p.TileLength != 0) p.Options |= ioTiled;

  const auto extra = d.Integers(tiff_tag::kExtraSamples);
  p.HasAlpha = !extra.empty() &&
               std::none_of(extra.begin(), extra.end(), [](std::uint32_t v) { return v > 2; });
  p.BitsPerPixel = static_cast<std::uint8_t>(p.BitsPerSample * p.SamplesPerPixel);
  p.Compression = CompressionType(d.Integer(tiff_tag::kCompression, 0));

  const std::uint32_t photometric = d.Integer(tiff_tag::kPhotometric, 0);
  p.Layout = LayoutOfPhotometric(photometric, samples);
  if (photometric == 0) p.Options |= ioMinIsWhite;
  if (p.Layout == slYCbCr) {
    p.YCbCrSubsampling = d.Bytes(tiff_tag::kYCbCrSubSampling);
    if (p.YCbCrSubsampling.size() < 2) p.YCbCrSubsampling = {2, 2};
  }
  p.JPEGColorMode = 0;
  p.JPEGTablesMode = 3;
  p.PlanarConfig = d.Integer(tiff_tag::kPlanarConfiguration, 0);
  p.XResolution = d.Number(tiff_tag::kXResolution, 0);
  p.YResolution = d.Number(tiff_tag::kYResolution, 0);
  if (d.Integer(tiff_tag::kResolutionUnit, 2) == 3) {
    p.XResolution *= 2.54f;
    p.YResolution *= 2.54f;
  }
  p.Predictor = d.Integer(tiff_tag::kPredictor, 0);
  if (d.Integer(tiff_tag::kFillOrder, 1) == 2) p.Options |= ioReversed;
  return true;
}

void TTIFFGraphic::NoteOrientationAndProfile() {
  // Neither is needed for the pixels: a field pointing outside the file
  // costs the note, not the picture.
  TPictureNotes& notes = MutableNotes();
  try {
    const std::uint32_t orientation = m_directory.Integer(tiff_tag::kOrientation, 1);
    notes.orientation = orientation >= 1 && orientation <= 8 ? static_cast<int>(orientation) : 1;
  } catch (const Exception&) {
    notes.orientation = 1;
  }
  if (!m_directory.Has(tiff_tag::kIccProfile)) return;
  try {
    notes.iccProfile = m_directory.Block(tiff_tag::kIccProfile, kMaxColorProfileBytes);
  } catch (const Exception&) {
    notes.iccProfile.clear();
  }
  notes.iccProfileDamaged = notes.iccProfile.empty();
}

void TTIFFGraphic::LoadFromStream(TStream& stream) {
  LoadTIFF(stream, reader_msg::kFormatTIFF);
}

void TTIFFGraphic::LoadTIFF(TStream& stream, const char* formatName) {
  const LoadScope load = BeginLoad(stream, formatName);
  TImageProperties& p = ImageProperties();
  NoteOrientationAndProfile();
  if (p.Options & ioTiled)
    GraphicError(Fmt(reader_msg::kNotSupported, reader_msg::kTiledImages, reader_msg::kFormatTIFF));

  Plan plan;
  std::unique_ptr<TDecoder> decoder;
  {
    ProgressStage preparing(*this, reader_msg::kPreparing);
    plan.offsets = m_directory.Integers(tiff_tag::kStripOffsets);
    plan.counts = m_directory.Integers(tiff_tag::kStripByteCounts);
    if (plan.offsets.empty()) InvalidFormatError(reader_msg::kFormatTIFF);

    // The decoder first: an unsupported compression is refused before the
    // bitmap exists.
    const bool reversed = p.Options & ioReversed;
    const std::uint32_t width = static_cast<std::uint32_t>(p.Width);
    switch (p.Compression) {
      case ctNone:
        break;
      case ctPackBits:
        decoder = std::make_unique<TPackbitsRLEDecoder>();
        break;
      case ctLZW:
        decoder = std::make_unique<TTIFFLZWDecoder>();
        break;
      case ctFax3:
        decoder = std::make_unique<TCCITTFax3Decoder>(m_directory.Integer(tiff_tag::kT4Options, 0),
                                                      reversed, false, width);
        break;
      case ctFaxMH:
      case ctFaxMHWord:
        decoder = std::make_unique<TCCITTMHDecoder>(m_directory.Integer(tiff_tag::kT4Options, 0),
                                                    reversed, p.Compression == ctFaxMHWord, width);
        break;
      case ctLZ77:
        decoder = std::make_unique<TLZ77Decoder>(1, true);
        break;
      case ctJPEG:
        p.JPEGTables = m_directory.Bytes(tiff_tag::kJPEGTables);
        decoder = std::make_unique<TTIFFJPEGDecoder>(p);
        break;
      case ctThunderScan:
        decoder = std::make_unique<TThunderDecoder>(width);
        break;
      default:
        CompressionNotSupportedError(reader_msg::kFormatTIFF);
    }
    PlanConversion(plan);
  }

  // The decoder is finished however the transfer ends.
  struct Finisher {
    TDecoder* decoder;
    ~Finisher() {
      if (decoder) decoder->FinishUnpacking();
    }
  };
  if (decoder) decoder->StartUnpacking();
  Finisher finisher{decoder.get()};
  TransferStrips(plan, decoder.get());
  if (plan.incomplete) SetIncomplete(reader_msg::kEndsEarly);
}

void TTIFFGraphic::PlanConversion(Plan& plan) {
  TImageProperties& p = ImageProperties();
  const TTiffDirectory& d = m_directory;
  plan.width = static_cast<std::uint32_t>(p.Width);
  plan.height = static_cast<std::uint32_t>(p.Height);
  plan.samples = d.Integer(tiff_tag::kSamplesPerPixel, 1);
  const auto bitsArray = d.Integers(tiff_tag::kBitsPerSample);
  plan.bits = bitsArray.empty() ? 1 : bitsArray[0];
  plan.base = m_tiffBase;
  const bool jpeg = p.Compression == ctJPEG;
  const bool fax = IsFax(p.Compression);

  // Depth and sample count first: the colour manager's own checks name a bad
  // depth; more than 8 samples of a pixel is no image this reader knows.
  TColorManager& cm = ColorManager();
  if (plan.bits < 1 || plan.bits > 16) throw EColorConversionError(color_msg::kBitsInvalid);
  if (plan.samples < 1 || plan.samples > 8) InvalidColorFormatError(reader_msg::kFormatTIFF);
  if ((fax || p.Compression == ctThunderScan) &&
      (plan.samples != 1 || plan.bits != (fax ? 1u : 4u)))
    InvalidColorFormatError(reader_msg::kFormatTIFF);
  plan.planar = p.PlanarConfig == 2 && plan.samples > 1;
  if (jpeg && (plan.planar || plan.bits != 8))
    CompressionNotSupportedError(reader_msg::kFormatTIFF);

  // The layout the colour manager reads.
  TSampleLayout source = p.Layout;
  if (jpeg) {
    // JPEG strips arrive as blue, green, red for colour data with three
    // components, every other way in component order.
    if ((p.Layout == slYCbCr || p.Layout == slRGB) && plan.samples == 3) source = slBGR;
  }
  // Extra samples beyond the layout's channels (grey with alpha, CMYK with
  // alpha, ...) are left out; RGB keeps a fourth sample as alpha.
  plan.channels = ChannelCount(source);
  if (source == slUnknown) InvalidColorFormatError(reader_msg::kFormatTIFF);
  if (plan.samples < plan.channels) InvalidColorFormatError(reader_msg::kFormatTIFF);
  if (source == slIndexed && plan.bits > 8) InvalidColorFormatError(reader_msg::kFormatTIFF);

  // Stored row sizes.
  std::uint64_t rowBits = 0;
  const std::uint64_t rowSamples = std::uint64_t{plan.width} * (plan.planar ? 1 : plan.samples);
  CheckedMul(rowSamples, plan.bits, rowBits);  // at most 2^31 x 8 x 16
  plan.lineBytes = (rowBits + 7) / 8;
  plan.planes = plan.planar ? plan.channels : 1;

  // Subsampled YCbCr outside JPEG: blocks of h x v luma samples and one
  // chroma pair, expanded here (the colour manager converts whole pixels).
  if (p.Layout == slYCbCr && !jpeg) {
    const unsigned h = p.YCbCrSubsampling[0], v = p.YCbCrSubsampling[1];
    auto allowed = [](unsigned s) { return s == 1 || s == 2 || s == 4; };
    if (!allowed(h) || !allowed(v)) InvalidColorFormatError(reader_msg::kFormatTIFF);
    if (h != 1 || v != 1) {
      if (plan.planar || plan.bits != 8 || plan.samples != 3)
        InvalidColorFormatError(reader_msg::kFormatTIFF);
      plan.mode = Plan::Mode::Blocks;
      plan.hSub = h;
      plan.vSub = v;
      plan.blockRowBytes = (std::uint64_t{plan.width} + h - 1) / h * (h * v + 2);
    }
  }

  const bool wholeBytes = plan.bits == 8 || plan.bits == 16;
  const bool packedSingle =
      !plan.planar && plan.samples == 1 &&
      (source == slGray || (source == slIndexed && (plan.bits == 1 || plan.bits == 2 ||
                                                    plan.bits == 4 || plan.bits == 8)));
  if (plan.mode != Plan::Mode::Blocks) {
    if (packedSingle || (wholeBytes && (plan.planar || plan.samples == plan.channels)))
      plan.mode = Plan::Mode::Direct;
    else
      plan.mode = Plan::Mode::Expand;
  }
  plan.scale = source != slIndexed;

  // Horizontal differencing, undone on each stored row, sample by sample.
  if (p.Compression != ctNone && p.Predictor == 2) {
    if (!wholeBytes || plan.mode == Plan::Mode::Blocks)
      GraphicError(Fmt(reader_msg::kNotSupported,
                       "Horizontal differencing of samples of this depth is",
                       reader_msg::kFormatTIFF));
    plan.predictor = true;
  }
  // Fill order 2 reverses the bits of every packed byte; the fax decoders do
  // it themselves.
  plan.reverseBits = (p.Options & ioReversed) && !fax;

  // Colour manager.
  TColorSetup setup;
  setup.source.layout = source;
  setup.source.samples = static_cast<std::uint8_t>(plan.channels);
  setup.source.flags = (p.Options & ioBigEndian) ? sfSwapBytes : 0;
  if (source == slCIELab) setup.source.flags |= sfLabByteRange;
  std::uint8_t sourceBits = static_cast<std::uint8_t>(plan.bits);
  if (plan.mode != Plan::Mode::Direct) sourceBits = plan.bits == 16 ? 16 : 8;
  setup.source.bits = sourceBits;
  if (source == slYCbCr) {
    const auto weights = d.Numbers(tiff_tag::kYCbCrCoefficients);
    if (weights.size() >= 3) setup.source.lumaWeights = {weights[0], weights[1], weights[2]};
  }
  TSampleLayout target = source;
  std::uint8_t targetBits = 8, targetCount = static_cast<std::uint8_t>(plan.channels);
  switch (source) {
    case slIndexed:
    case slGray:
      // The bitmap's depth: 1, 4 or 8 bits; deeper and odd depths are rescaled.
      targetBits = sourceBits == 1 ? 1 : (sourceBits == 2 || sourceBits == 4) ? 4 : 8;
      targetCount = 1;
      break;
    case slRGB:
    case slBGR:
    case slCMY:
    case slCMYK:
    case slCIELab:
    case slYCbCr:
      target = slBGR;
      targetCount = 3;
      break;
    case slRGBA:
    case slBGRA:
      target = slBGRA;
      targetCount = 4;
      break;
    default:
      break;
  }
  setup.target = {.layout = target, .bits = targetBits, .samples = targetCount};
  cm.Setup(setup);

  TPalette palette;
  if (target == slIndexed) {
    const TTiffEntry* map = d.Find(tiff_tag::kColorMap);
    const auto values = map ? d.Integers(tiff_tag::kColorMap) : std::vector<std::uint32_t>{};
    const std::size_t entries = values.size() / 3;
    if (entries == 0) InvalidColorFormatError(reader_msg::kFormatTIFF);
    // Some writers store 8-bit values in the 16-bit map; such a map is widened.
    const bool eightBit =
        std::all_of(values.begin(), values.end(), [](std::uint32_t v) { return v < 256; });
    // The colour manager reads 16-bit values in the byte order of the samples.
    const std::size_t low = (setup.source.flags & sfSwapBytes) ? 1 : 0, high = 1 - low;
    std::vector<std::uint8_t> planes[3];
    for (int c = 0; c < 3; ++c) {
      planes[c].resize(entries * 2);
      for (std::size_t i = 0; i < entries; ++i) {
        const std::uint32_t v = eightBit ? values[c * entries + i] * 257 : values[c * entries + i];
        planes[c][2 * i + low] = static_cast<std::uint8_t>(v);
        planes[c][2 * i + high] = static_cast<std::uint8_t>(v >> 8);
      }
    }
    palette = cm.MakeColorPalette({planes[0], planes[1], planes[2]}, pdPlanar16x3,
                                  static_cast<std::uint32_t>(entries), false);
  } else if (target == slGray) {
    palette = cm.MakeGrayPalette(p.Options & ioMinIsWhite);
  }
  SetupBitmap(palette);

  p.BytesPerLine = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      plan.mode == Plan::Mode::Blocks ? plan.blockRowBytes : plan.lineBytes, UINT32_MAX));
  const std::uint64_t rowsPerStrip = std::clamp<std::uint64_t>(p.RowsPerStrip[0], 1, plan.height);
  plan.stripsPerPlane = (plan.height + rowsPerStrip - 1) / rowsPerStrip;
}

namespace {

enum class StripState { Whole, Short, Missing };

// Undoes horizontal differencing on one stored row of `count` samples
// `stride` samples apart, 8 or 16 bits each.
void UndoPredictor(std::span<std::uint8_t> row, std::uint64_t count, unsigned stride, unsigned bits,
                   bool bigEndian) {
  if (bits == 8) {
    std::uint8_t* b = row.data();
    if (stride >= 1 && stride <= 4 && count >= stride) {
      // The running sums stay in registers instead of being read back from
      // the bytes just written.
      std::uint8_t sum[4] = {};
      for (unsigned k = 0; k < stride; ++k) sum[k] = b[k];
      std::uint64_t i = stride;
      for (; i + stride <= count; i += stride)
        for (unsigned k = 0; k < stride; ++k)
          b[i + k] = sum[k] = static_cast<std::uint8_t>(sum[k] + b[i + k]);
      return;
    }
    for (std::uint64_t i = stride; i < count; ++i)
      b[i] = static_cast<std::uint8_t>(b[i] + b[i - stride]);
    return;
  }
  std::uint8_t* b = row.data();
  auto get = [&](std::uint64_t i) -> std::uint32_t {
    return bigEndian ? (b[2 * i] << 8 | b[2 * i + 1]) : (b[2 * i] | b[2 * i + 1] << 8);
  };
  for (std::uint64_t i = stride; i < count; ++i) {
    const std::uint32_t v = (get(i) + get(i - stride)) & 0xFFFF;
    b[2 * i] = static_cast<std::uint8_t>(bigEndian ? v >> 8 : v);
    b[2 * i + 1] = static_cast<std::uint8_t>(bigEndian ? v : v >> 8);
  }
}

}  // namespace

void TTIFFGraphic::TransferStrips(Plan& plan, TDecoder* decoder) {
  TImageProperties& p = ImageProperties();
  TStream& stream = *Stream();
  TColorManager& cm = ColorManager();
  ProgressStage transfer(*this, reader_msg::kTransfering);
  p.CurrentRow = 0;
  p.CurrentStrip = 0;
  p.StripCount = static_cast<std::uint32_t>(plan.offsets.size());

  const bool blocks = plan.mode == Plan::Mode::Blocks;
  const bool bigEndian = p.Options & ioBigEndian;
  const std::int64_t streamSize = stream.Size();
  std::vector<std::vector<std::uint8_t>> strips(plan.planes);
  std::vector<std::uint8_t> packed;
  std::vector<std::uint8_t> row;
  const unsigned sampleBytes = plan.bits == 16 ? 2 : 1;
  if (plan.mode == Plan::Mode::Expand)
    row.resize(std::size_t{plan.width} * plan.channels * sampleBytes);
  if (blocks) row.resize(std::size_t{plan.width} * 3);

  // Reads strip `index` into buffer (bytes long, zeroed first).
  auto readStrip = [&](std::uint64_t index, std::vector<std::uint8_t>& buffer,
                       std::uint64_t stripBytes) {
    const std::uint64_t bytes = stripBytes;
    buffer.assign(bytes, 0);
    if (index >= plan.offsets.size()) return StripState::Missing;
    const std::int64_t at = plan.base + plan.offsets[index];
    if (at >= streamSize) return StripState::Missing;
    const std::uint64_t available = static_cast<std::uint64_t>(streamSize - at);
    stream.SetPosition(at);
    if (decoder) {
      // A missing byte count means the strip runs to the end of the stream.
      const std::uint64_t count = index < plan.counts.size() ? plan.counts[index] : available;
      // No packed form of a strip is much longer than the strip (fax rows of
      // one-pixel runs come to about 4.5 times their bits; JPEG adds headers),
      // and the decoders stop when the strip is full. Reading no more keeps
      // strips that all claim the rest of a large file from reading it again
      // and again.
      const std::uint64_t useful = stripBytes * 8 + 4096;
      packed.resize(std::min({count, available, useful}));
      stream.ReadBuffer(packed.data(), static_cast<std::int64_t>(packed.size()));
      if (plan.reverseBits)
        for (std::uint8_t& b : packed) b = ReverseBits(b);
      std::span<const std::uint8_t> source(packed);
      std::span<std::uint8_t> target(buffer);
      decoder->Unpack(source, target);
      return count <= available ? StripState::Whole : StripState::Short;
    }
    const std::uint64_t n = std::min(bytes, available);
    stream.ReadBuffer(buffer.data(), static_cast<std::int64_t>(n));
    if (plan.reverseBits)
      for (std::uint64_t i = 0; i < n; ++i) buffer[i] = ReverseBits(buffer[i]);
    return n == bytes ? StripState::Whole : StripState::Short;
  };

  // The samples of stored row r of the strip as an interleaved row of the
  // channels the colour manager reads.
  auto expandRow = [&](std::uint64_t r) {
    const std::uint64_t maxValue = (std::uint64_t{1} << plan.bits) - 1;
    std::uint8_t* out = row.data();
    for (std::uint32_t x = 0; x < plan.width; ++x) {
      for (unsigned c = 0; c < plan.channels; ++c) {
        const std::uint8_t* line = strips[plan.planar ? c : 0].data() + r * plan.lineBytes;
        const std::uint64_t sample = plan.planar ? x : std::uint64_t{x} * plan.samples + c;
        if (plan.bits == 16) {
          *out++ = line[2 * sample];
          *out++ = line[2 * sample + 1];
        } else if (plan.bits == 8) {
          *out++ = line[sample];
        } else {
          const std::uint32_t v = ReadBits(line, sample * plan.bits, plan.bits);
          *out++ = static_cast<std::uint8_t>(plan.scale ? v * 255 / maxValue : v);
        }
      }
    }
  };

  std::uint32_t y = 0;
  for (std::uint64_t s = 0; y < plan.height; ++s) {
    const std::uint32_t entry = p.RowsPerStrip[std::min<std::size_t>(s, p.RowsPerStrip.size() - 1)];
    const std::uint32_t rows = std::clamp<std::uint32_t>(entry, 1, plan.height - y);
    const std::uint64_t storedRows = blocks ? (rows + plan.vSub - 1) / plan.vSub : rows;
    const std::uint64_t stripBytes = storedRows * (blocks ? plan.blockRowBytes : plan.lineBytes);
    p.CurrentRow = y;
    p.CurrentStrip = static_cast<std::uint32_t>(std::min<std::uint64_t>(s, UINT32_MAX));

    unsigned missing = 0;
    bool damaged = false;
    for (unsigned k = 0; k < plan.planes; ++k) {
      const StripState state = readStrip(k * plan.stripsPerPlane + s, strips[k], stripBytes);
      missing += state == StripState::Missing;
      damaged |= state != StripState::Whole;
    }
    if (missing == plan.planes) {
      plan.incomplete = true;
      break;
    }

    const std::uint32_t stripEnd = y + rows;
    for (std::uint64_t r = 0; r < storedRows && y < stripEnd; ++r) {
      if (plan.predictor)
        for (unsigned k = 0; k < plan.planes; ++k) {
          const unsigned stride = plan.planar ? 1 : plan.samples;
          UndoPredictor(
              std::span<std::uint8_t>(strips[k]).subspan(r * plan.lineBytes, plan.lineBytes),
              std::uint64_t{plan.width} * stride, stride, plan.bits, bigEndian);
        }
      switch (plan.mode) {
        case Plan::Mode::Direct: {
          std::span<const std::uint8_t> planes[4];
          for (unsigned k = 0; k < plan.planes; ++k)
            planes[k] = std::span<const std::uint8_t>(strips[k]).subspan(r * plan.lineBytes,
                                                                         plan.lineBytes);
          cm.ConvertLine(std::span<const std::span<const std::uint8_t>>(planes, plan.planes),
                         RowSpan(static_cast<int>(y)), plan.width);
          RowDone(static_cast<int>(y++));
          break;
        }
        case Plan::Mode::Expand: {
          expandRow(r);
          cm.ConvertLine({row}, RowSpan(static_cast<int>(y)), plan.width);
          RowDone(static_cast<int>(y++));
          break;
        }
        case Plan::Mode::Blocks: {
          const unsigned h = plan.hSub, v = plan.vSub, blockBytes = h * v + 2;
          const std::uint8_t* blockRow = strips[0].data() + r * plan.blockRowBytes;
          // A strip whose rows are no multiple of v ends inside its last blocks.
          for (unsigned line = 0; line < v && y < stripEnd; ++line) {
            std::uint8_t* out = row.data();
            for (std::uint32_t x = 0; x < plan.width; ++x) {
              const std::uint8_t* block = blockRow + std::uint64_t{x / h} * blockBytes;
              *out++ = block[line * h + x % h];
              *out++ = block[h * v];
              *out++ = block[h * v + 1];
            }
            cm.ConvertLine({row}, RowSpan(static_cast<int>(y)), plan.width);
            RowDone(static_cast<int>(y++));
          }
          break;
        }
      }
    }
    if (damaged) {
      plan.incomplete = true;
      break;
    }
  }
  p.CurrentRow = y;
}

// ---------------------------------------------------------------------------
// EPS files with a TIFF preview

namespace {

constexpr std::size_t kEPSHeaderSize = 30;
constexpr std::uint8_t kEPSMagic[4] = {0xC5, 0xD0, 0xD3, 0xC6};

}  // namespace

const TGraphicClass& TEPSGraphic::ClassInfo() {
  static const TGraphicClass info{"TEPSGraphic", [] { return std::make_unique<TEPSGraphic>(); },
                                  &TEPSGraphic::RecognizesStream};
  return info;
}

bool TEPSGraphic::RecognizesStream(TStream& stream) {
  const std::int64_t position = stream.Position();
  return TestSignature(stream, kEPSHeaderSize, [position](std::span<const std::uint8_t> block) {
    if (!std::equal(block.begin(), block.begin() + 4, kEPSMagic)) return false;
    ByteReader r(block);
    r.seek(20);
    const std::uint32_t tiffOffset = r.u32le(), tiffLength = r.u32le();
    return tiffOffset > position + static_cast<std::int64_t>(kEPSHeaderSize) && tiffLength > 0;
  });
}

bool TEPSGraphic::ReadHeader(TStream& stream, unsigned imageIndex) {
  TReaderGraphic::ReadHeader(stream, imageIndex);
  const std::int64_t start = stream.Position();
  if (stream.Remaining() < static_cast<std::int64_t>(kEPSHeaderSize)) return false;
  ByteRecord header = ReadRecord(stream, kEPSHeaderSize);
  const auto magic = header.bytes(4);
  if (!std::equal(magic.begin(), magic.end(), kEPSMagic)) {
    // Plain PostScript: nothing here to show.
    if (magic[0] == '%' && magic[1] == '!') GraphicError(reader_msg::kEPSWithoutPreview);
    return false;
  }
  header.seek(20);
  const std::uint32_t tiffOffset = header.u32le(), tiffLength = header.u32le();
  if (tiffLength == 0 || tiffOffset < kEPSHeaderSize ||
      static_cast<std::int64_t>(tiffOffset) >= stream.Size() - start)
    GraphicError(reader_msg::kEPSWithoutPreview);
  stream.SetPosition(start + tiffOffset);
  if (!TTIFFGraphic::ReadHeader(stream, imageIndex)) InvalidFormatError(reader_msg::kFormatTIFF);
  return true;
}

void TEPSGraphic::LoadFromStream(TStream& stream) {
  LoadTIFF(stream, reader_msg::kFormatEPS);
}

}  // namespace pinchpic

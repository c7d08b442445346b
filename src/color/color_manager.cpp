/*
 * Converts rows of image samples from one colour layout and depth to another, and builds palettes
 * and pixel formats for the target. Setup checks and stores both formats: it rebuilds the gamma
 * map when depths or gammas change, and asks for a new converter when layout, depth or sample
 * count change. ConvertLine chooses that converter on first use, checks every buffer against the
 * pixel count and mask, then points one pointer per channel into the planes or the interleaved
 * row. It calls the chosen member function, which writes each selected target pixel.
 */
#include "color/color_manager.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/checked_math.h"

namespace pinchpic {

// The long double arithmetic below is written for the 80-bit format, so any other build stops at
// compile time.
static_assert(LDBL_MANT_DIG == 64, "extended precision must be the x87 80-bit format");

namespace {

bool IsRGBFamily(TSampleLayout layout) {
  return layout == slRGB || layout == slRGBA;
}
bool IsBGRFamily(TSampleLayout layout) {
  return layout == slBGR || layout == slBGRA;
}
bool IsIndexOrGray(TSampleLayout layout) {
  return layout == slIndexed || layout == slGray || layout == slGrayAlpha;
}
bool HasAlpha(TSampleLayout layout) {
  return layout == slGrayAlpha || layout == slRGBA || layout == slBGRA;
}

std::uint8_t ClampByte(std::int64_t v) {
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
}

// Round half to even into 32 bits; NaN becomes 0 and out-of-range values are
// clamped, so hostile weights never reach an undefined conversion.
std::int32_t RoundToInt32(long double v) {
  if (std::isnan(v)) return 0;
  // nearbyintl rounds in the current rounding mode, which by default sends 2.5 to 2 and 3.5 to 4.
  const long double r = nearbyintl(v);
  if (r >= 2147483647.0L) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0L) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

// Reads n (1..16) bits starting at bit position pos, most significant first.
std::uint32_t ReadBits(const std::uint8_t* data, std::uint64_t pos, unsigned n) {
  std::uint32_t v = 0;
  // Example: for the byte 0xB4 (10110100), pos 2 and n 3 read the bits 1, 1 and 0, giving 6.
  for (unsigned i = 0; i < n; ++i, ++pos) v = v << 1 | ((data[pos >> 3] >> (7 - (pos & 7))) & 1u);
  return v;
}

// Writes a value of bits (1, 2, 4 or 8) into pixel x of a packed row, most
// significant bits first, leaving the byte's other bits as they were.
void PutPacked(std::uint8_t* row, std::uint32_t x, unsigned bits, std::uint32_t v) {
  const unsigned perByte = 8 / bits;
  std::uint8_t& byte = row[x / perByte];
  // Example: with 2 bits, pixel 5 lies in row[1] (4 pixels per byte), and its shift is 8 - 2 * 2 =
  // 4, so it occupies bits 5 and 4.
  const unsigned shift = 8 - bits * (x % perByte + 1);
  const unsigned valueMask = (1u << bits) - 1;
  byte = static_cast<std::uint8_t>((byte & ~(valueMask << shift)) | (v & valueMask) << shift);
}

void PutLE16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Stores an 8-bit result as target sample k: one byte, or for 16-bit targets
// the value widened to 16 bits (v x 257, little-endian).
inline void StoreSample(std::uint8_t* pixel, unsigned k, unsigned targetBytes, std::uint8_t v) {
  if (targetBytes == 1) {
    pixel[k] = v;
  } else {
    pixel[2 * k] = v;
    pixel[2 * k + 1] = v;
  }
}

inline std::uint8_t NextMaskBit(std::uint8_t bit) {
  // Rotating makes 0x01 wrap to 0x80, so the mask repeats every 8 pixels along the row.
  return std::rotr(bit, 1);
}

// Runs fn(x, n) for every pixel x of a row of count pixels that the mask
// selects, n being the number of pixels converted before it: the target moves
// on with every pixel, the source only with a converted one.
template <class Fn>
inline void ForEachSelectedPixel(std::uint32_t count, std::uint8_t mask, Fn&& fn) {
  std::uint8_t bit = 0x80;
  std::uint64_t n = 0;
  // Example: mask 0xAA over 4 pixels calls fn(0, 0) and fn(2, 1); pixels 1 and 3 are skipped
  // without consuming source samples.
  for (std::uint32_t x = 0; x < count; ++x, bit = NextMaskBit(bit))
    if (mask & bit) fn(x, n++);
}

// Number of pixels the mask selects among count target pixels.
std::uint64_t SelectedPixels(std::uint32_t count, std::uint8_t mask) {
  if (mask == 0xFF) return count;
  // Example: count 10 with mask 0xF0 gives 1 * 4 for the full group of eight, plus 2 for the 0x80
  // and 0x40 bits of the last two pixels, 6 in all.
  std::uint64_t selected = std::uint64_t{count / 8} * std::popcount(mask);
  std::uint8_t bit = 0x80;
  for (std::uint32_t i = 0; i < count % 8; ++i, bit = NextMaskBit(bit))
    if (mask & bit) ++selected;
  return selected;
}

std::uint64_t BytesForBits(std::uint64_t pixels, std::uint64_t bitsPerPixel) {
  std::uint64_t bits = 0;
  if (!CheckedMul(pixels, bitsPerPixel, bits)) return std::numeric_limits<std::uint64_t>::max();
  // An overflowing product yields the largest value, so every buffer check against it in
  // ConvertLine fails instead of wrapping.
  return bits / 8 + (bits % 8 != 0);
}

}  // namespace

TColorManager::TColorManager() {
  // Every reader makes a colour manager; the map of the default settings is
  // the same each time, so it is computed once.
  static const std::array<std::uint8_t, 256> kDefaultMap = [this] {
    BuildGammaMap();
    return m_gammaMap;
  }();
  m_gammaMap = kDefaultMap;
}

// ---------------------------------------------------------------------------
// Settings

void TColorManager::Setup(const TColorSetup& setup) {
  const TSourceFormat& source = setup.source;
  const TTargetFormat& target = setup.target;
  auto bitsAllowed = [](std::uint8_t bits) { return bits >= 1 && bits <= 16; };
  auto samplesAllowed = [](std::uint8_t samples) { return samples >= 1 && samples <= 4; };
  auto subsamplingAllowed = [](std::uint8_t v) { return v == 1 || v == 2 || v == 4; };
  if (!bitsAllowed(source.bits) || !bitsAllowed(target.bits))
    throw EColorConversionError(color_msg::kBitsInvalid);
  if (!samplesAllowed(source.samples) || !samplesAllowed(target.samples))
    throw EColorConversionError(color_msg::kSampleCountInvalid);
  if (!subsamplingAllowed(source.horizontalSubsampling) ||
      !subsamplingAllowed(source.verticalSubsampling))
    throw EColorConversionError(color_msg::kSubsamplingInvalid);
  // A vertical factor above the horizontal one is refused, so 2 x 4 fails while 4 x 2 passes.
  if (source.verticalSubsampling > source.horizontalSubsampling)
    throw EColorConversionError(color_msg::kVerticalSubsampling);

  // "Not above 0" includes NaN.
  const float sourceGamma = source.gamma > 0 ? source.gamma : 1.0f;
  const float screenGamma = target.gamma > 0 ? target.gamma : 2.2f;
  // The comparison is against the stored gammas, which already hold the substituted defaults, so
  // passing 0 twice builds the map only once.
  const bool mapStale = source.bits != m_source.bits || target.bits != m_target.bits ||
                        sourceGamma != m_source.gamma || screenGamma != m_target.gamma;
  // Flags, gammas and weights are read where they are used; only these steer
  // the choice of conversion.
  if (source.layout != m_source.layout || source.bits != m_source.bits ||
      source.samples != m_source.samples || target.layout != m_target.layout ||
      target.bits != m_target.bits || target.samples != m_target.samples)
    MarkDirty();
  m_source = source;
  m_target = target;
  m_source.gamma = sourceGamma;
  m_target.gamma = screenGamma;
  // The map is built after storing because BuildGammaMap reads m_source and m_target.
  if (mapStale) BuildGammaMap();
}

void TColorManager::BuildGammaMap() {
  // The map covers 0..c. c is capped at 255: for sources below 8 bits the
  // range follows the target depth, which for deep targets would exceed the
  // 256-entry map.
  const unsigned c = m_source.bits >= 8 ? 255u : std::min(255u, (1u << m_target.bits) - 1);
  const unsigned m = m_target.bits >= 8 ? 255u : (1u << m_target.bits) - 1;
  const long double exponent =
      1.0L / (static_cast<long double>(m_source.gamma) * static_cast<long double>(m_target.gamma));
  for (unsigned i = 0; i <= c; ++i) {
    const long double v =
        powl(static_cast<long double>(i) / static_cast<long double>(c), exponent) * m;
    // A NaN becomes 0 in RoundToInt32, and the clamp keeps every other result inside the byte.
    m_gammaMap[i] = static_cast<std::uint8_t>(std::clamp<std::int32_t>(RoundToInt32(v), 0, 255));
  }
}

void TColorManager::BuildYTables() {
  // Red becomes Y + cr(Cr - offset) and blue Y + cb(Cb - offset), while green subtracts gr and gb
  // times the same differences. With weights 0.299, 0.587 and 0.114, cr is 1.402, so Cr = 255 adds
  // 178 to red.
  const float kr = m_source.lumaWeights[0], kg = m_source.lumaWeights[1],
              kb = m_source.lumaWeights[2];
  // The four factors are stored as 32-bit floats; products are extended.
  const float cr = static_cast<float>(2.0L - 2.0L * kr);
  const float cb = static_cast<float>(2.0L - 2.0L * kb);
  const float gr = static_cast<float>(static_cast<long double>(kr) * cr / kg);
  const float gb = static_cast<float>(static_cast<long double>(kb) * cb / kg);
  // PhotoYCC centres its chroma at these offsets instead of 128.
  const int redOffset = m_source.layout == slPhotoYCC ? 137 : 128;
  const int blueOffset = m_source.layout == slPhotoYCC ? 156 : 128;
  for (int i = 0; i < 256; ++i) {
    const long double dr = i - redOffset, db = i - blueOffset;
    m_redFromCr[i] = RoundToInt32(static_cast<long double>(cr) * dr);
    m_blueFromCb[i] = RoundToInt32(static_cast<long double>(cb) * db);
    // Negating INT32_MIN is not representable; the clamp keeps it in range.
    m_greenFromCr[i] = -std::max(RoundToInt32(static_cast<long double>(gr) * dr), -INT32_MAX);
    m_greenFromCb[i] = -std::max(RoundToInt32(static_cast<long double>(gb) * db), -INT32_MAX);
  }
}

// ---------------------------------------------------------------------------
// Choosing the row conversion

void TColorManager::ChooseConversion() {
  // Indexed or grey sources must go to indexed or grey targets, and colour to colour. A mismatch
  // throws before m_dirty or the converter change.
  if (IsIndexOrGray(m_source.layout) != (m_target.layout == slIndexed || m_target.layout == slGray))
    throw EColorConversionError(color_msg::kIndexedMismatch);

  // The alpha flags always follow the layouts, whatever the caller put into the flags.
  m_source.flags = static_cast<std::uint8_t>(HasAlpha(m_source.layout) ? m_source.flags | sfAlpha
                                                                       : m_source.flags & ~sfAlpha);
  m_target.flags = static_cast<std::uint8_t>(HasAlpha(m_target.layout) ? m_target.flags | tfAlpha
                                                                       : m_target.flags & ~tfAlpha);

  const bool source16 = m_source.bits == 16, target16 = m_target.bits == 16;
  const bool rgbTarget = IsRGBFamily(m_target.layout), bgrTarget = IsBGRFamily(m_target.layout);
  RowConverter converter = nullptr;
  switch (m_source.layout) {
    case slIndexed:
      if (source16 && target16)
        converter = &TColorManager::ConvertGray;  // deep indices are copied like deep levels
      else if (source16)
        converter = &TColorManager::ConvertIndexFrom16;
      else if (target16)
        converter = &TColorManager::ConvertIndexTo16;
      else
        converter = &TColorManager::ConvertIndexRepack;
      break;
    case slGray:
      // Grey at depths below 16 bits is bit repacking. A mix of 16 bits with a depth under 8, such
      // as 4-bit grey to 16-bit, gets no converter and throws below.
      if (!source16 && !target16)
        converter = &TColorManager::ConvertIndexRepack;
      else if (m_source.bits >= 8 && m_target.bits >= 8)
        converter = &TColorManager::ConvertGray;
      break;
    case slGrayAlpha:
      // Grey with alpha converts only at 8 or 16 bits on both sides.
      if ((m_source.bits == 8 || source16) && (m_target.bits == 8 || target16))
        converter = &TColorManager::ConvertGray;
      break;
    case slRGB:
    case slRGBA:
      if (rgbTarget) converter = &TColorManager::ConvertRGBKeepOrder;
      if (bgrTarget) converter = &TColorManager::ConvertRGBReverseOrder;
      break;
    case slBGR:
    case slBGRA:
      if (rgbTarget) converter = &TColorManager::ConvertRGBReverseOrder;
      if (bgrTarget) converter = &TColorManager::ConvertRGBKeepOrder;
      break;
    case slCMYK:
      if (rgbTarget || bgrTarget) converter = &TColorManager::ConvertCMYK;
      break;
    case slCIELab:
      if (rgbTarget || bgrTarget) converter = &TColorManager::ConvertLab;
      break;
    case slYCbCr:
    case slPhotoYCC:
      if (rgbTarget || bgrTarget) {
        BuildYTables();
        converter = &TColorManager::ConvertYCC;
      }
      break;
    default:
      break;
  }
  m_rowConverter = converter;
  // m_dirty is cleared even when no converter was found, but ConvertLine still retries because
  // m_rowConverter stays null.
  m_dirty = false;
  if (!converter) throw EColorConversionError(color_msg::kNoConversion);
}

unsigned ChannelCount(TSampleLayout layout) {
  switch (layout) {
    case slIndexed:
    case slGray:
      return 1;
    case slGrayAlpha:
      return 2;
    case slRGBA:
    case slBGRA:
    case slCMYK:
      return 4;
    default:
      // Every other layout, including the RGB, BGR, Lab and YCbCr ones, has three channels.
      return 3;
  }
}

unsigned TColorManager::TargetPixelSamples() const {
  if (m_target.layout == slIndexed || m_target.layout == slGray) return 1;
  // For colour targets, tfAlpha is forced by the layout in ChooseConversion, so RGBA and BGRA
  // targets count 4 samples.
  return (m_target.flags & tfAlpha) ? 4 : 3;
}

// ---------------------------------------------------------------------------
// ConvertLine

void TColorManager::ConvertLine(std::span<const std::span<const std::uint8_t>> planes,
                                std::span<std::uint8_t> target, std::uint32_t count,
                                std::uint8_t mask) {
  // A failed choice throws here, before any buffer is looked at.
  if (m_dirty || !m_rowConverter) ChooseConversion();
  if (planes.empty()) throw EColorConversionError(color_msg::kPlaneCount);

  // These two converters read bits from rawSource, so they accept only a single interleaved
  // buffer.
  const bool bitPacked = m_rowConverter == &TColorManager::ConvertIndexRepack ||
                         m_rowConverter == &TColorManager::ConvertIndexTo16;
  const bool planar = planes.size() > 1;
  const unsigned channels = ChannelCount(m_source.layout);
  // Planar grey with alpha reads its grey plane only.
  const unsigned neededPlanes = m_source.layout == slGrayAlpha ? 1 : channels;
  if (planar && (bitPacked || planes.size() < neededPlanes))
    throw EColorConversionError(color_msg::kPlaneCount);

  // Every buffer must hold what the count asks for, before anything is touched.
  const std::uint64_t selected = SelectedPixels(count, mask);
  const bool copyRow = m_rowConverter == &TColorManager::ConvertIndexRepack &&
                       m_source.bits == m_target.bits && mask == 0xFF;
  // Example: 12-bit interleaved RGB counts 16 bits per sample, so 10 selected pixels need 10 * 48
  // bits = 60 bytes. A bit-packed 4-bit index row of 10 pixels needs 5 bytes.
  const std::uint64_t sourceBits = bitPacked ? m_source.bits : (m_source.bits + 7u) / 8u * 8u;
  const std::uint64_t neededSource =
      copyRow ? BytesForBits(count, m_source.bits)
              : BytesForBits(selected, sourceBits * (planar ? 1 : channels));
  for (std::size_t p = 0; p < (planar ? neededPlanes : 1); ++p)
    if (planes[p].size() < neededSource) throw EColorConversionError(color_msg::kBufferTooSmall);
  // The target must hold all count pixels, selected or not, because target pixels advance with
  // every pixel.
  if (target.size() < BytesForBits(count, std::uint64_t{TargetPixelSamples()} * m_target.bits))
    throw EColorConversionError(color_msg::kBufferTooSmall);
  // With no selected pixel, the converter is never run.
  if (selected == 0) return;

  RowJob job;
  job.rawSource = planes[0].data();
  job.target = target.data();
  job.count = count;
  job.mask = mask;
  const std::size_t sampleBytes = m_source.bits > 8 ? 2 : 1;
  if (planar) {
    // Planar data gives each channel its own plane, stepping one sample per pixel.
    for (unsigned c = 0; c < neededPlanes; ++c) job.source.channel[c] = planes[c].data();
    job.source.step = sampleBytes;
  } else {
    // Interleaved data offsets each channel by one sample within the pixel and steps a whole
    // pixel. For 16-bit RGBA, channel 2 starts at byte 4 and the step is 8.
    for (unsigned c = 0; c < channels; ++c)
      job.source.channel[c] = planes[0].data() + c * sampleBytes;
    job.source.step = channels * sampleBytes;
  }
  (this->*m_rowConverter)(job);
}

// ---------------------------------------------------------------------------
// Sample functions

std::uint8_t TColorManager::Colour8(std::uint8_t v) const {
  return (m_target.flags & tfApplyGamma) ? m_gammaMap[v] : v;
}

std::uint16_t TColorManager::Read16(const std::uint8_t* p) const {
  // 16-bit samples are little-endian unless sfSwapBytes marks them big-endian.
  return (m_source.flags & sfSwapBytes) ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                                        : static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint8_t TColorManager::Alpha16(const std::uint8_t* p) const {
  // Narrowing truncates: 65535 gives 255, and 32768 gives 127.
  return static_cast<std::uint8_t>(std::uint32_t{Read16(p)} * 255 / 65535);
}

std::uint8_t TColorManager::Colour16(const std::uint8_t* p) const {
  // The sample is narrowed before the gamma map, because the map has only 256 entries.
  return Colour8(Alpha16(p));
}

// Stores three 8-bit results in the order and width of the target.
void TColorManager::StoreColour(std::uint8_t* pixel, std::uint8_t red, std::uint8_t green,
                                std::uint8_t blue) const {
  // Only 8 and 16 bit targets reach this, since ForEachWholeSamplePixel writes nothing for other
  // depths.
  const unsigned targetBytes = m_target.bits / 8;
  const bool bgr = IsBGRFamily(m_target.layout);
  StoreSample(pixel, 0, targetBytes, bgr ? blue : red);
  StoreSample(pixel, 1, targetBytes, green);
  StoreSample(pixel, 2, targetBytes, bgr ? red : blue);
}

// The frame of every conversion of whole samples: both depths must be 8 or
// 16 bits, else nothing is written; then convert(t, at) runs for each pixel
// the mask selects, t being its target pixel and at the offset of its samples
// in every source channel.
template <class PixelFn>
void TColorManager::ForEachWholeSamplePixel(const RowJob& job, PixelFn&& convert) const {
  auto whole = [](unsigned bits) { return bits == 8 || bits == 16; };
  if (!whole(m_source.bits) || !whole(m_target.bits)) return;
  // Example: a 16-bit RGBA target gives 4 * 2 = 8 bytes per pixel.
  const std::size_t pixelBytes = std::size_t{TargetPixelSamples()} * (m_target.bits / 8);
  ForEachSelectedPixel(job.count, job.mask, [&](std::uint32_t x, std::uint64_t n) {
    convert(job.target + x * pixelBytes, static_cast<std::size_t>(n * job.source.step));
  });
}

// ---------------------------------------------------------------------------
// Indexed and grey conversions

void TColorManager::ConvertIndexFrom16(const RowJob& job) {
  const unsigned tb = m_target.bits;
  if (tb != 1 && tb != 2 && tb != 4 && tb != 8) return;
  // Example: with a 4-bit target, 16-bit index 65535 becomes 15 and 32768 becomes 32768 * 15 /
  // 65535 = 7.
  const std::uint32_t targetMax = (1u << tb) - 1;
  const std::uint8_t* s = job.source.channel[0];
  ForEachSelectedPixel(job.count, job.mask, [&](std::uint32_t x, std::uint64_t n) {
    const std::uint32_t v = Read16(s + n * job.source.step);
    PutPacked(job.target, x, tb, v * targetMax / 65535);
  });
}

void TColorManager::ConvertIndexTo16(const RowJob& job) {
  const unsigned sb = m_source.bits;
  // Example: a 4-bit source widens 15 to 65535 and 1 to 4369. With sources under 16 bits the
  // product fits 32 bits.
  const std::uint32_t sourceMax = (1u << sb) - 1;
  ForEachSelectedPixel(job.count, job.mask, [&](std::uint32_t x, std::uint64_t n) {
    const std::uint32_t v = ReadBits(job.rawSource, n * sb, sb);
    PutLE16(job.target + 2 * std::size_t{x}, v * 65535 / sourceMax);
  });
}

void TColorManager::ConvertIndexRepack(const RowJob& job) {
  const unsigned sb = m_source.bits, tb = m_target.bits;
  // Equal depths with every pixel selected copy the whole row's bytes unchanged.
  if (sb == tb && job.mask == 0xFF) {
    std::memcpy(job.target, job.rawSource, BytesForBits(job.count, sb));
    return;
  }
  // Targets of other depths, such as 12 bits, are left unwritten.
  if (tb != 1 && tb != 2 && tb != 4 && tb != 8) return;
  const std::uint32_t sourceMax = (1u << sb) - 1, targetMax = (1u << tb) - 1;
  ForEachSelectedPixel(job.count, job.mask, [&](std::uint32_t x, std::uint64_t n) {
    const std::uint32_t v = sb == 8 ? job.rawSource[n] : ReadBits(job.rawSource, n * sb, sb);
    // Example: a 2-bit value 3 becomes 3 * 255 / 3 = 255 at 8 bits, and an 8-bit 128 becomes 128 *
    // 1 / 255 = 0 at 1 bit.
    PutPacked(job.target, x, tb, v * targetMax / sourceMax);
  });
}

void TColorManager::ConvertGray(const RowJob& job) {
  const std::uint8_t* s = job.source.channel[0];
  const bool deepSource = m_source.bits == 16, deepTarget = m_target.bits == 16;
  ForEachWholeSamplePixel(job, [&](std::uint8_t* t, std::size_t at) {
    // With grey and alpha, the step skips the alpha sample, which no one-sample target can hold.
    if (deepSource && deepTarget)
      PutLE16(t, Read16(s + at));  // deep to deep keeps every bit
    else
      StoreSample(t, 0, m_target.bits / 8, deepSource ? Alpha16(s + at) : s[at]);
  });
}

// ---------------------------------------------------------------------------
// Colour conversions

void TColorManager::ConvertRGBKeepOrder(const RowJob& job) {
  ConvertColour(job, false);
}
void TColorManager::ConvertRGBReverseOrder(const RowJob& job) {
  ConvertColour(job, true);
}

void TColorManager::ConvertColour(const RowJob& job, bool reverse) {
  const bool copyAlpha = (m_source.flags & sfAlpha) && (m_target.flags & tfAlpha);
  // Reversing swaps the first and third channels, as from RGB to BGR.
  const unsigned first = reverse ? 2 : 0, last = reverse ? 0 : 2;
  const auto& c = job.source.channel;

  // The fast path copies bytes directly, with no narrowing, widening or map.
  if (m_source.bits == 8 && m_target.bits == 8 && job.mask == 0xFF &&
      !(m_target.flags & tfApplyGamma)) {
    // The common case: plain bytes, every pixel.
    const std::size_t pixelBytes = TargetPixelSamples(), step = job.source.step;
    std::uint8_t* t = job.target;
    std::size_t at = 0;  // offset of the current pixel's samples in every channel
    for (std::uint32_t x = 0; x < job.count; ++x, t += pixelBytes, at += step) {
      t[0] = c[first][at];
      t[1] = c[1][at];
      t[2] = c[last][at];
      // A target alpha byte without a source alpha is left as it was.
      if (copyAlpha) t[3] = c[3][at];
    }
    return;
  }
  const bool deep = m_source.bits == 16;
  const unsigned targetBytes = m_target.bits / 8;
  ForEachWholeSamplePixel(job, [&](std::uint8_t* t, std::size_t at) {
    // A 16-bit source is narrowed and then mapped, while an 8-bit result for a 16-bit target is
    // widened after the map.
    auto colour = [&](unsigned k) { return deep ? Colour16(c[k] + at) : Colour8(c[k][at]); };
    StoreSample(t, 0, targetBytes, colour(first));
    StoreSample(t, 1, targetBytes, colour(1));
    StoreSample(t, 2, targetBytes, colour(last));
    // Alpha never goes through the gamma map.
    if (copyAlpha) StoreSample(t, 3, targetBytes, deep ? Alpha16(c[3] + at) : c[3][at]);
  });
}

void TColorManager::ConvertCMYK(const RowJob& job) {
  const auto& c = job.source.channel;
  const bool deep = m_source.bits == 16;
  ForEachWholeSamplePixel(job, [&](std::uint8_t* t, std::size_t at) {
    std::uint8_t rgb[3];
    if (!deep) {
      const std::int32_t k = c[3][at];
      for (int i = 0; i < 3; ++i) {
        const std::int32_t v = c[i][at];
        // Example: C = 100 with K = 51 gives 100 - 20 + 51 = 131, so 124. All zero samples give
        // white, and any sample of 255 with K = 0 gives 0.
        rgb[i] = ClampByte(255 - (v - v * k / 255 + k));
      }
    } else {
      // 16-bit samples honour sfSwapBytes like every other 16-bit sample, so
      // big-endian files convert like little-endian ones.
      const std::int64_t k = Read16(c[3] + at);
      for (int i = 0; i < 3; ++i) {
        const std::int64_t v = Read16(c[i] + at);
        // Example: v = 65535 with k = 0 gives e = 0 and tt = 65535, so the channel becomes 0.
        const std::int64_t e = v * k / 65535;
        const std::int64_t tt = (v - e + k) % 65536;
        rgb[i] = ClampByte(255 - tt * 255 / 65535);
      }
    }
    StoreColour(t, rgb[0], rgb[1], rgb[2]);
  });
}

void TColorManager::ConvertLab(const RowJob& job) {
  const auto& c = job.source.channel;
  const bool deep = m_source.bits == 16;
  const bool chromaOffset = m_source.flags & sfLabChromaOffset;
  ForEachWholeSamplePixel(job, [&](std::uint8_t* t, std::size_t at) {
    long double L, a, b;
    if (!deep) {
      L = c[0][at];
      // The flag marks an L* stored over 0..255, which is scaled to 0..100.
      if (m_source.flags & sfLabByteRange) L /= 2.55L;
      // Chroma is either offset by 128 or a signed byte: the byte 200 gives 72 offset, or -56
      // signed.
      a = chromaOffset ? c[1][at] - 128 : static_cast<std::int8_t>(c[1][at]);
      b = chromaOffset ? c[2][at] - 128 : static_cast<std::int8_t>(c[2][at]);
    } else {
      // 16-bit samples are scaled to the ranges of the formulas: L* 0..65535
      // to 0..100, a* and b* in 1/256 steps (offset 32768, or signed).
      L = Read16(c[0] + at) * 100.0L / 65535.0L;
      const std::uint16_t ra = Read16(c[1] + at), rb = Read16(c[2] + at);
      a = (chromaOffset ? ra - 32768.0L : static_cast<std::int16_t>(ra)) / 256.0L;
      b = (chromaOffset ? rb - 32768.0L : static_cast<std::int16_t>(rb)) / 256.0L;
    }
    const long double T = (L + 16.0L) / 116.0L;
    long double X, Y, Z;
    // Near black the linear segment replaces the cube.
    if (L < 7.9996L) {
      Y = L / 903.3L;
      X = Y + a / 3893.5L;
      Z = Y - b / 1557.4L;
    } else {
      const long double tx = T + a / 500.0L, tz = T - b / 200.0L;
      X = tx * tx * tx;
      Y = T * T * T;
      Z = tz * tz * tz;
    }
    // The matrix takes X, Y and Z relative to a white of 1. For L* = 100 with a* = b* = 0, X = Y =
    // Z = 1, giving blue 255, green 255 and red 254.745, rounded to 255.
    const long double blue = 255.0L * (0.099L * X - 0.198L * Y + 1.099L * Z);
    const long double green = 255.0L * (-0.952L * X + 1.893L * Y + 0.059L * Z);
    const long double red = 255.0L * (2.998L * X - 1.458L * Y - 0.541L * Z);
    StoreColour(t, ClampByte(RoundToInt32(red)), ClampByte(RoundToInt32(green)),
                ClampByte(RoundToInt32(blue)));
  });
}

void TColorManager::ConvertYCC(const RowJob& job) {
  const auto& c = job.source.channel;
  const bool deep = m_source.bits == 16;
  ForEachWholeSamplePixel(job, [&](std::uint8_t* t, std::size_t at) {
    std::int64_t y;
    unsigned cb, cr;
    if (!deep) {
      y = c[0][at], cb = c[1][at], cr = c[2][at];
    } else {
      // Like every 16-bit sample, these honour sfSwapBytes.
      y = Alpha16(c[0] + at), cb = Alpha16(c[1] + at), cr = Alpha16(c[2] + at);
    }
    const std::uint8_t blue = ClampByte(y + m_blueFromCb[cb]);
    // The sum runs in 64 bits because each table entry can reach the 32-bit limits. With the usual
    // weights, Cb = Cr = 128 adds nothing and gives grey y.
    const std::uint8_t green = ClampByte(y + std::int64_t{m_greenFromCb[cb]} + m_greenFromCr[cr]);
    const std::uint8_t red = ClampByte(y + m_redFromCr[cr]);
    StoreColour(t, red, green, blue);
  });
}

// ---------------------------------------------------------------------------
// Palettes and pixel formats

TPalette TColorManager::MakeColorPalette(std::span<const std::span<const std::uint8_t>> planes,
                                         TPaletteData format, std::uint32_t count, bool bgrOrder) {
  // At most 256 entries are read, whatever count says.
  const std::size_t n = std::min<std::uint32_t>(count, 256);
  const bool planar = format == pdPlanar8x3 || format == pdPlanar8x4 || format == pdPlanar16x3 ||
                      format == pdPlanar16x4;
  // The 16-bit formats are taken as those from pdInterleaved16x3 on, in the enum's order.
  const bool deep = format >= pdInterleaved16x3;
  const std::size_t valueBytes = deep ? 2 : 1;
  // Interleaved entries span 3 or 4 values, and the fourth value is never read.
  const std::size_t perEntry =
      planar ? 1 : (format == pdInterleaved8x4 || format == pdInterleaved16x4 ? 4 : 3);
  // All sizes are checked before any entry is built.
  if (planes.size() < (planar ? 3u : 1u)) throw EColorConversionError(color_msg::kPlaneCount);
  for (std::size_t p = 0; p < (planar ? 3u : 1u); ++p)
    if (planes[p].size() < n * perEntry * valueBytes)
      throw EColorConversionError(color_msg::kBufferTooSmall);

  TPalette palette(n);
  for (std::size_t i = 0; i < n; ++i) {
    TPaletteEntry& e = palette[i];
    if (planar) {
      const std::size_t at = i * valueBytes;
      auto value = [&](int p) {
        return deep ? Colour16(planes[p].data() + at) : Colour8(planes[p][at]);
      };
      e.peRed = value(0), e.peGreen = value(1), e.peBlue = value(2);
    } else if (!deep) {
      const std::uint8_t* s = planes[0].data() + i * perEntry;
      e.peRed = Colour8(bgrOrder ? s[2] : s[0]);
      e.peGreen = Colour8(s[1]);
      e.peBlue = Colour8(bgrOrder ? s[0] : s[2]);
    } else {
      // Interleaved 16-bit entries run the other way round from 8-bit ones.
      const std::uint8_t* s = planes[0].data() + i * perEntry * 2;
      e.peRed = Colour16(bgrOrder ? s : s + 4);
      e.peGreen = Colour16(s + 2);
      e.peBlue = Colour16(bgrOrder ? s + 4 : s);
    }
  }

  // Resample for the index repacking: entry n shows the colour that widened
  // or narrowed index n came from. Entries past the filled ones are black.
  if (m_target.bits <= 8 && m_source.bits != m_target.bits) {
    const std::uint64_t S = (std::uint64_t{1} << m_source.bits) - 1;
    const std::uint64_t T = (std::uint64_t{1} << m_target.bits) - 1;
    TPalette resampled(T + 1);
    for (std::uint64_t i = 0; i <= T; ++i) {
      // Example: a 4-bit source with an 8-bit target fills entry i from i * 15 / 255, so entries
      // 0..16 copy entry 0 and entry 255 copies entry 15.
      const std::uint64_t from = i * S / T;
      if (from < palette.size()) resampled[i] = palette[from];
    }
    palette = std::move(resampled);
  }
  return palette;
}

TPalette TColorManager::MakeGrayPalette(bool minimumIsWhite) const {
  // Example: a 4-bit grey target gives 16 entries with step 17, that is levels 0, 17, ..., 255;
  // one bit gives 0 and 255.
  const unsigned bits = std::min(unsigned{m_target.bits} * m_target.samples, 8u);
  const unsigned n = 1u << bits;
  const unsigned step = 255 / (n - 1);
  TPalette palette(n);
  for (unsigned i = 0; i < n; ++i) {
    std::uint8_t level = static_cast<std::uint8_t>(i * step);
    if (m_target.flags & tfApplyGamma) level = m_gammaMap[level];
    // With minimumIsWhite the order is reversed, so entry 0 is the brightest level.
    palette[minimumIsWhite ? n - 1 - i : i] = TPaletteEntry{level, level, level, 0};
  }
  return palette;
}

TPixelFormat TColorManager::PixelFormatFor(bool target) const {
  const unsigned b = target ? m_target.bits : m_source.bits;
  const unsigned s = target ? m_target.samples : m_source.samples;
  // Example: one sample of 4 bits gives pf4bit, and three of 5 bits give pf15bit. One sample of 5
  // to 7 bits, two samples, or four under 8 bits all end in pfCustom.
  if (s == 1) {
    if (b == 1) return pf1bit;
    if (b >= 2 && b <= 4) return pf4bit;
    if (b >= 8) return pf8bit;
  } else if (s == 3) {
    return b <= 5 ? pf15bit : pf24bit;
  } else if (s == 4 && b >= 8) {
    return pf32bit;
  }
  return pfCustom;
}

}  // namespace pinchpic

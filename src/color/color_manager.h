// TColorManager turns rows of file samples (indexed, grey, RGB/BGR with or
// without alpha, CMYK, CIE L*a*b*, YCbCr, Photo YCC; 1 to 16 bits per sample;
// interleaved or planar) into rows of a platform bitmap, so that no reader
// carries colour arithmetic of its own. A reader states its source and the
// target it wants in one TColorSetup, hands it to Setup, asks for the pixel
// format, lets the manager build the palette, then hands it one row at a
// time. The row conversion is chosen on the first ConvertLine after a setup
// changed a layout, a depth or a sample count.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/palette.h"

namespace pinchpic {

// How the samples of one pixel are to be read.
enum TSampleLayout : std::uint8_t {
  slUnknown,    // none
  slIndexed,    // palette index
  slGray,       // grey level
  slGrayAlpha,  // grey, alpha
  slRGB,        // red, green, blue
  slRGBA,       // red, green, blue, alpha
  slBGR,        // blue, green, red
  slBGRA,       // blue, green, red, alpha
  slCMY,        // cyan, magenta, yellow (no conversion exists)
  slCMYK,       // cyan, magenta, yellow, black
  slCIELab,     // L*, a*, b*
  slYCbCr,      // Y, Cb, Cr
  slPhotoYCC,   // Y, C1, C2 (Kodak Photo YCC)
};

// Samples per pixel that a layout stores: 1 for indexed and grey, 2 for grey with
// alpha, 4 for RGBA, BGRA and CMYK, 3 for the others.
unsigned ChannelCount(TSampleLayout layout);

// Source flags (a byte set).
inline constexpr std::uint8_t sfAlpha = 1;             // derived from the source layout
inline constexpr std::uint8_t sfSwapBytes = 4;         // 16-bit samples stored big-endian
inline constexpr std::uint8_t sfLabByteRange = 8;      // L* stored as 0..255
inline constexpr std::uint8_t sfLabChromaOffset = 16;  // a*, b* stored with 128 for zero
// Target flags (a byte set).
inline constexpr std::uint8_t tfAlpha = 1;       // derived from the target layout
inline constexpr std::uint8_t tfApplyGamma = 2;  // colour samples and palettes go through GammaMap

// The samples as the file stores them.
struct TSourceFormat {
  TSampleLayout layout = slRGB;
  std::uint8_t bits = 8;     // per sample, 1 to 16
  std::uint8_t samples = 3;  // per pixel, 1 to 4
  std::uint8_t flags = 0;    // sf* bits
  float gamma = 1.0f;        // the file's; a value not above 0 counts as 1.0
  // YCbCr and Photo YCC: the luma weights of red, green and blue, and the
  // chroma subsampling (1, 2 or 4 each, vertical <= horizontal). The readers
  // expand subsampled chroma themselves; the factors are only checked and kept.
  std::array<float, 3> lumaWeights{0.299f, 0.587f, 0.114f};
  std::uint8_t horizontalSubsampling = 1;
  std::uint8_t verticalSubsampling = 1;

  bool operator==(const TSourceFormat&) const = default;
};

// The samples as the bitmap is to hold them.
struct TTargetFormat {
  TSampleLayout layout = slBGR;
  std::uint8_t bits = 8;     // per sample, 1 to 16
  std::uint8_t samples = 3;  // per pixel, 1 to 4
  std::uint8_t flags = 0;    // tf* bits
  float gamma = 2.2f;        // the screen's; a value not above 0 counts as 2.2

  bool operator==(const TTargetFormat&) const = default;
};

// Everything a conversion depends on, stated in one place by the reader: the
// defaults are 8-bit RGB to 8-bit BGR, no flags, gammas 1.0 and 2.2 and the
// Rec. 601 luma weights.
struct TColorSetup {
  TSourceFormat source;
  TTargetFormat target;

  bool operator==(const TColorSetup&) const = default;
};

// Raw forms in which a palette can be handed to MakeColorPalette.
enum TPaletteData : std::uint8_t {
  pdInterleaved8x3,   // 3 bytes per entry
  pdInterleaved8x4,   // 4 bytes per entry, the fourth ignored
  pdPlanar8x3,        // three planes of bytes: red, green, blue
  pdPlanar8x4,        // same as pdPlanar8x3
  pdInterleaved16x3,  // 3 16-bit values per entry
  pdInterleaved16x4,  // 4 16-bit values per entry, the fourth ignored
  pdPlanar16x3,       // three planes of 16-bit values: red, green, blue
  pdPlanar16x4,       // same as pdPlanar16x3
};

// Message texts of the colour manager.
namespace color_msg {
inline constexpr const char* kBitsInvalid =
    "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.";
inline constexpr const char* kSampleCountInvalid =
    "Sample count per pixel does not correspond to the given color scheme.";
inline constexpr const char* kIndexedMismatch =
    "Conversion between indexed and non-indexed pixel formats is not supported.";
inline constexpr const char* kNoConversion =
    "Color conversion failed. Could not find a proper method.";
inline constexpr const char* kSubsamplingInvalid =
    "Subsampling value is invalid. Allowed are 1, 2 and 4.";
inline constexpr const char* kVerticalSubsampling =
    "Vertical subsampling value must be <= horizontal subsampling value.";
// Caller errors: buffers that cannot hold what the settings and counts ask for.
inline constexpr const char* kPlaneCount =
    "Color conversion failed. The number of sample planes does not match the sample layout.";
inline constexpr const char* kBufferTooSmall =
    "Color conversion failed. A sample or target buffer is too small for the pixel count.";
}  // namespace color_msg

class EColorConversionError : public Exception {
  using Exception::Exception;
};

class TColorManager {
 public:
  TColorManager();

  // Takes a whole setup. It is checked before anything is taken, so that a
  // refused setup leaves the manager as it was: bits 1..16 (else
  // kBitsInvalid), sample counts 1..4 (kSampleCountInvalid), subsampling 1, 2
  // or 4 (kSubsamplingInvalid) with vertical <= horizontal
  // (kVerticalSubsampling), in that order. Only a change of layout, depth or
  // sample count marks the settings dirty, so that the next ConvertLine
  // chooses the conversion again; flags and gammas take effect at once (a
  // new gamma or depth rebuilds GammaMap), new luma weights at the next
  // choice, where the Y-tables are built.
  void Setup(const TColorSetup& setup);
  // The setup in force. sfAlpha and tfAlpha in its flags are derived from the
  // layouts when the conversion is chosen; gammas are stored as they count.
  TColorSetup CurrentSetup() const { return {m_source, m_target}; }
  bool Dirty() const { return m_dirty; }

  // Converts count pixels into the target row. planes holds one span for
  // interleaved samples, or one span per sample plane (3, or 4 with alpha or
  // black; grey uses the first plane only). mask selects pixels: a running
  // bit starting at 128, rotated right for every target pixel; only pixels
  // whose bit is set are converted (the source moves on only after a converted
  // pixel, the target always). Raises EColorConversionError for layouts that
  // cannot be converted and when a buffer cannot hold the count.
  void ConvertLine(std::span<const std::span<const std::uint8_t>> planes,
                   std::span<std::uint8_t> target, std::uint32_t count, std::uint8_t mask = 0xFF);
  void ConvertLine(std::initializer_list<std::span<const std::uint8_t>> planes,
                   std::span<std::uint8_t> target, std::uint32_t count, std::uint8_t mask = 0xFF) {
    ConvertLine(std::span<const std::span<const std::uint8_t>>(planes.begin(), planes.size()),
                target, count, mask);
  }

  // A palette of min(count, 256) entries from raw entries in the given form
  // (one span for interleaved forms, three for planar ones), resampled to
  // 2^(target bits) entries when the index repacking changes the index
  // width. Raises kBufferTooSmall when the data holds fewer than count entries.
  TPalette MakeColorPalette(std::span<const std::span<const std::uint8_t>> planes,
                            TPaletteData format, std::uint32_t count, bool bgrOrder);
  TPalette MakeColorPalette(std::initializer_list<std::span<const std::uint8_t>> planes,
                            TPaletteData format, std::uint32_t count, bool bgrOrder) {
    return MakeColorPalette(
        std::span<const std::span<const std::uint8_t>>(planes.begin(), planes.size()), format,
        count, bgrOrder);
  }
  // A grey ramp of 2^min(target bits x target samples, 8) entries, reversed
  // when minimumIsWhite.
  TPalette MakeGrayPalette(bool minimumIsWhite) const;

  // Platform pixel format for the target settings (true) or the source settings.
  TPixelFormat PixelFormatFor(bool target) const;

  // Tables derived from the setup, for inspection.
  const std::array<std::uint8_t, 256>& GammaMap() const { return m_gammaMap; }
  const std::array<std::int32_t, 256>& RedFromCr() const { return m_redFromCr; }
  const std::array<std::int32_t, 256>& BlueFromCb() const { return m_blueFromCb; }
  const std::array<std::int32_t, 256>& GreenFromCr() const { return m_greenFromCr; }
  const std::array<std::int32_t, 256>& GreenFromCb() const { return m_greenFromCb; }

 private:
  // Where the samples of one row are: a pointer per channel and the byte step
  // from one converted pixel to the next (shared by interleaved channels).
  struct RowSource {
    std::array<const std::uint8_t*, 4> channel{};
    std::size_t step = 0;
  };
  struct RowJob {
    RowSource source;
    const std::uint8_t* rawSource = nullptr;  // the first plane, for bit-packed samples
    std::uint8_t* target = nullptr;
    std::uint32_t count = 0;
    std::uint8_t mask = 0xFF;
  };
  using RowConverter = void (TColorManager::*)(const RowJob&);

  void ChooseConversion();
  void BuildYTables();
  void BuildGammaMap();
  void MarkDirty() { m_dirty = true; }
  unsigned TargetPixelSamples() const;

  // Sample functions.
  std::uint8_t Colour8(std::uint8_t v) const;
  std::uint16_t Read16(const std::uint8_t* p) const;
  std::uint8_t Colour16(const std::uint8_t* p) const;
  std::uint8_t Alpha16(const std::uint8_t* p) const;
  void StoreColour(std::uint8_t* pixel, std::uint8_t red, std::uint8_t green,
                   std::uint8_t blue) const;

  template <class PixelFn>
  void ForEachWholeSamplePixel(const RowJob& job, PixelFn&& convert) const;

  void ConvertIndexFrom16(const RowJob& job);
  void ConvertIndexTo16(const RowJob& job);
  void ConvertIndexRepack(const RowJob& job);
  void ConvertGray(const RowJob& job);
  void ConvertRGBKeepOrder(const RowJob& job);
  void ConvertRGBReverseOrder(const RowJob& job);
  void ConvertColour(const RowJob& job, bool reverse);
  void ConvertCMYK(const RowJob& job);
  void ConvertLab(const RowJob& job);
  void ConvertYCC(const RowJob& job);

  bool m_dirty = true;
  TSourceFormat m_source;
  TTargetFormat m_target;
  std::array<std::uint8_t, 256> m_gammaMap{};
  std::array<std::int32_t, 256> m_redFromCr{}, m_blueFromCb{}, m_greenFromCr{}, m_greenFromCb{};
  RowConverter m_rowConverter = nullptr;
};

}  // namespace pinchpic

// TColorManager turns rows of file samples (indexed, grey, RGB/BGR with or
// without alpha, CMYK, CIE L*a*b*, YCbCr, Photo YCC; 1 to 16 bits per sample;
// interleaved or planar) into rows of a platform bitmap. A reader describes
// its source and the target it wants, asks for the pixel format, lets the
// manager build the palette, then hands it one row at a time. The row
// conversion is chosen once per set of settings, on the first ConvertLine
// after a setting changed.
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

  // Settings. Bits 1..16 (else kBitsInvalid), sample counts 1..4 (else
  // kSampleCountInvalid). A setter that changes the stored value marks the
  // settings dirty, so the next ConvertLine chooses the conversion again.
  std::uint8_t SourceSampleBits() const { return m_sourceBits; }
  std::uint8_t TargetSampleBits() const { return m_targetBits; }
  std::uint8_t SourceSampleCount() const { return m_sourceCount; }
  std::uint8_t TargetSampleCount() const { return m_targetCount; }
  TSampleLayout SourceLayout() const { return m_sourceLayout; }
  TSampleLayout TargetLayout() const { return m_targetLayout; }
  void SetSourceSampleBits(std::uint8_t bits);
  void SetTargetSampleBits(std::uint8_t bits);
  void SetSourceSampleCount(std::uint8_t count);
  void SetTargetSampleCount(std::uint8_t count);
  void SetSourceLayout(TSampleLayout layout);
  void SetTargetLayout(TSampleLayout layout);
  bool Dirty() const { return m_dirty; }

  // Plain flag fields; they do not mark the settings dirty. sfAlpha and
  // tfAlpha are derived from the layouts when the conversion is chosen.
  std::uint8_t SourceFlags = 0;
  std::uint8_t TargetFlags = 0;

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
  // 2^TargetSampleBits entries when the index repacking changes the index
  // width. Raises kBufferTooSmall when the data holds fewer than count entries.
  TPalette MakeColorPalette(std::span<const std::span<const std::uint8_t>> planes,
                            TPaletteData format, std::uint32_t count, bool bgrOrder);
  TPalette MakeColorPalette(std::initializer_list<std::span<const std::uint8_t>> planes,
                            TPaletteData format, std::uint32_t count, bool bgrOrder) {
    return MakeColorPalette(
        std::span<const std::span<const std::uint8_t>>(planes.begin(), planes.size()), format,
        count, bgrOrder);
  }
  // A grey ramp of 2^min(TargetSampleBits x TargetSampleCount, 8) entries,
  // reversed when minimumIsWhite.
  TPalette MakeGrayPalette(bool minimumIsWhite) const;

  // Stores the gammas (a value not above 0 becomes 1.0 for the source and 2.2
  // for the screen) and rebuilds GammaMap at once.
  void ConfigureGamma(float sourceGamma, float screenGamma);
  // Stores up to three luma weights (red, green, blue; fewer leave the rest)
  // and the subsampling factors (1, 2 or 4 each, vertical <= horizontal).
  // Does not mark the settings dirty: new weights reach the Y-tables at the
  // next choice of conversion.
  void ConfigureYCbCr(std::initializer_list<float> weights, std::uint8_t horizontal,
                      std::uint8_t vertical);

  // Platform pixel format for the target settings (true) or the source settings.
  TPixelFormat PixelFormatFor(bool target) const;

  // State, for inspection.
  const std::array<std::uint8_t, 256>& GammaMap() const { return m_gammaMap; }
  float SourceGamma() const { return m_sourceGamma; }
  float ScreenGamma() const { return m_screenGamma; }
  const std::array<float, 3>& LumaWeights() const { return m_lumaWeights; }
  std::uint8_t HorizontalSubsampling() const { return m_horizontalSubsampling; }
  std::uint8_t VerticalSubsampling() const { return m_verticalSubsampling; }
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

  void ConvertIndexCopy16(const RowJob& job);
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
  std::uint8_t m_sourceBits = 8, m_targetBits = 8;
  std::uint8_t m_sourceCount = 3, m_targetCount = 3;
  float m_sourceGamma = 1.0f, m_screenGamma = 2.2f;
  std::array<std::uint8_t, 256> m_gammaMap{};
  std::array<float, 3> m_lumaWeights{0.299f, 0.587f, 0.114f};
  std::uint8_t m_horizontalSubsampling = 1, m_verticalSubsampling = 1;
  std::array<std::int32_t, 256> m_redFromCr{}, m_blueFromCb{}, m_greenFromCr{}, m_greenFromCb{};
  TSampleLayout m_sourceLayout = slRGB, m_targetLayout = slBGR;
  RowConverter m_rowConverter = nullptr;
};

}  // namespace pinchpic

// Conversion of 8-bit pixel rows from an embedded ICC profile to sRGB, with
// lcms2. Rows go through one call each, so whole pictures and pictures that
// arrive row by row are converted the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace pinchpic {

// The samples of the rows handed to ConvertRow.
enum class IccRowLayout {
  Bgr,   // blue, green, red bytes (the working bitmap); grey profiles read the first
  Cmyk,  // cyan, magenta, yellow, black ink amounts (0 none, 255 full)
};

// The colour space an ICC profile's header declares: 'RGB ', 'GRAY', 'CMYK'
// as text, or "" when the data is too short to be a profile.
std::string IccColorSpace(std::span<const std::uint8_t> profile);

class IccToSrgb {
 public:
  // A transform from profile to sRGB with the perceptual intent (for the
  // matrix profiles of cameras and phones lcms2 gives the relative
  // colorimetric result, for print profiles it uses their photo tables).
  // nullptr when the profile cannot be used for rows of that layout; why
  // then says why in a short phrase.
  static std::unique_ptr<IccToSrgb> Create(std::span<const std::uint8_t> profile,
                                           IccRowLayout layout, std::string& why);
  ~IccToSrgb();
  IccToSrgb(const IccToSrgb&) = delete;
  IccToSrgb& operator=(const IccToSrgb&) = delete;

  // Converts width pixels of `in` (in the layout given to Create) to blue,
  // green, red bytes in out; the two rows must not overlap.
  void ConvertRow(const std::uint8_t* in, std::uint8_t* out, int width) const;

 private:
  IccToSrgb() = default;
  void* m_transform = nullptr;  // cmsHTRANSFORM
};

}  // namespace pinchpic

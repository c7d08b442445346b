#include "color/icc_transform.h"

#include <lcms2.h>

#include "platform/byte_reader.h"

namespace pinchpic {

namespace {

constexpr std::size_t kIccHeaderBytes = 128;

// Grey rows are read from the first byte of each blue, green, red pixel (the
// working bitmap of a grey picture has all three alike).
constexpr cmsUInt32Number kGreyOfBgr =
    COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(2);

struct ProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(static_cast<cmsHPROFILE>(profile)); }
};
using ProfileHandle = std::unique_ptr<void, ProfileCloser>;

}  // namespace

std::string IccColorSpace(std::span<const std::uint8_t> profile) {
  if (profile.size() < kIccHeaderBytes) return {};
  return std::string(profile.begin() + 16, profile.begin() + 20);
}

std::unique_ptr<IccToSrgb> IccToSrgb::Create(std::span<const std::uint8_t> profile,
                                             IccRowLayout layout, std::string& why) {
  // The header's own size and signature first: lcms2 would read a profile
  // cut short by a damaged file as far as its tags happen to reach.
  if (profile.size() < kIccHeaderBytes) {
    why = "the colour profile is cut short";
    return nullptr;
  }
  ByteReader header(profile);
  const std::uint32_t declared = header.u32be();
  if (declared < kIccHeaderBytes || declared > profile.size()) {
    why = "the colour profile is cut short";
    return nullptr;
  }
  const std::string space = IccColorSpace(profile);
  cmsUInt32Number inputFormat = 0;
  if (layout == IccRowLayout::Cmyk && space == "CMYK")
    inputFormat = TYPE_CMYK_8;
  else if (layout == IccRowLayout::Bgr && space == "RGB ")
    inputFormat = TYPE_BGR_8;
  else if (layout == IccRowLayout::Bgr && space == "GRAY")
    inputFormat = kGreyOfBgr;
  if (inputFormat == 0) {
    why = "the colour profile does not fit the picture's colours";
    return nullptr;
  }

  const ProfileHandle source(cmsOpenProfileFromMem(profile.data(), declared));
  const ProfileHandle srgb(cmsCreate_sRGBProfile());
  if (!source || !srgb) {
    why = "the colour profile is damaged";
    return nullptr;
  }
  const cmsHTRANSFORM transform =
      cmsCreateTransform(source.get(), inputFormat, srgb.get(), TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
  if (!transform) {
    why = "the colour profile is damaged";
    return nullptr;
  }
  std::unique_ptr<IccToSrgb> result(new IccToSrgb);
  result->m_transform = transform;
  return result;
}

IccToSrgb::~IccToSrgb() {
  if (m_transform) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(m_transform));
}

void IccToSrgb::ConvertRow(const std::uint8_t* in, std::uint8_t* out, int width) const {
  if (width <= 0) return;
  cmsDoTransform(static_cast<cmsHTRANSFORM>(m_transform), in, out,
                 static_cast<cmsUInt32Number>(width));
}

}  // namespace pinchpic

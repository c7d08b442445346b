// HEIF (HEVC-coded, as phones save them) and AVIF (AV1-coded) through libheif
// and its decoders. The file's primary image is read, with the rotation,
// mirroring and cropping the file asks for applied (libheif's default), so
// the picture is upright as the camera showed it. libheif decodes no picture
// (image, tile, alpha plane) with a side longer than that of the largest
// square within the image limit (23170 pixels for 2^29).
#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "imagelibs/library_decoding.h"
#include "platform/checked_math.h"
#include "platform/exceptions.h"

namespace pinchpic::imagelibs {

namespace {

struct ContextDelete {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleDelete {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageDelete {
  void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsDelete {
  void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

// Registers libheif's decoder plug-ins (where the build has any) once per process.
void InitLibrary() {
  static const bool initialised = [] {
    heif_init(nullptr);
    return true;
  }();
  (void)initialised;
}

// libheif's message without a closing full stop, or the plain cause of data
// that ends early.
std::string Cause(const heif_error& error) {
  if (error.subcode == heif_suberror_End_of_data) return library_msg::kEndsEarly;
  std::string text = error.message ? error.message : "";
  while (!text.empty() && std::strchr(". \n\r\t", text.back())) text.pop_back();
  return text.empty() ? std::string("libheif gives no reason") : text;
}

// Raises the program's error for a failed libheif call; nothing on success.
void Check(const heif_error& error, const char* formatName) {
  if (error.code == heif_error_Ok) return;
  // libheif files its own size limits under memory errors; those are causes to name.
  if (error.code == heif_error_Memory_allocation_error &&
      error.subcode != heif_suberror_Security_limit_exceeded)
    throw EOutOfMemory();
  DecodeError(formatName, Cause(error));
}

// The file's brand names the format in messages: "avif" and "avis" are AV1.
const char* FormatOfBrand(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 12 || std::memcmp(bytes.data() + 4, "ftyp", 4) != 0)
    return library_msg::kFormatHEIFOrAVIF;
  const std::span<const std::uint8_t> brand = bytes.subspan(8, 4);
  if (std::memcmp(brand.data(), "avif", 4) == 0 || std::memcmp(brand.data(), "avis", 4) == 0)
    return library_msg::kFormatAVIF;
  return library_msg::kFormatHEIF;
}

// The parsed file and its primary image; both read the file's bytes, which
// must outlive them.
struct ParsedFile {
  std::unique_ptr<heif_context, ContextDelete> context;
  std::unique_ptr<heif_image_handle, HandleDelete> primary;
  const char* formatName = library_msg::kFormatHEIFOrAVIF;
  PictureHeader header;
};

// False for data that is not an ISO media file at all.
bool Parse(std::span<const std::uint8_t> data, std::uint64_t pixelLimit, ParsedFile& file) {
  if (data.size() < 8 || std::memcmp(data.data() + 4, "ftyp", 4) != 0) return false;
  file.formatName = FormatOfBrand(data);
  InitLibrary();
  try {
    file.context.reset(heif_context_alloc());
    if (!file.context) throw EOutOfMemory();
    // A file may hold tiles, alpha planes or coded pictures larger than the
    // primary image claims, which libheif would allocate before anything
    // else could check them: its limit on each side of every picture it
    // decodes is the side of the largest square within the image limit.
    const double side = std::sqrt(static_cast<double>(std::min(pixelLimit, kMaxImagePixels)));
    heif_context_set_maximum_image_size_limit(file.context.get(), static_cast<int>(side));
    Check(heif_context_read_from_memory_without_copy(file.context.get(), data.data(), data.size(),
                                                     nullptr),
          file.formatName);
    heif_image_handle* primary = nullptr;
    Check(heif_context_get_primary_image_handle(file.context.get(), &primary), file.formatName);
    file.primary.reset(primary);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }

  // The size after the file's rotation and cropping, checked before libheif decodes anything.
  heif_image_handle* primary = file.primary.get();
  CheckImageSize(static_cast<std::uint64_t>(std::max(heif_image_handle_get_width(primary), 0)),
                 static_cast<std::uint64_t>(std::max(heif_image_handle_get_height(primary), 0)),
                 pixelLimit, file.formatName, file.header);
  file.header.alpha = heif_image_handle_has_alpha_channel(primary) != 0;
  file.header.bitsPerSample = std::clamp(heif_image_handle_get_luma_bits_per_pixel(primary), 0, 16);
  file.header.samplesPerPixel = file.header.alpha ? 4 : 3;
  return true;
}

// The raw profile ("prof" or "rICC") the primary image carries; colours
// described by code points ("nclx") are no profile to hand on.
std::vector<std::uint8_t> ColourProfile(const heif_image_handle* primary) {
  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(primary);
  if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return {};
  std::vector<std::uint8_t> profile(heif_image_handle_get_raw_color_profile_size(primary));
  if (profile.empty() ||
      heif_image_handle_get_raw_color_profile(primary, profile.data()).code != heif_error_Ok)
    return {};
  return profile;
}

}  // namespace

bool ReadHEIFHeader(std::span<const std::uint8_t> data, std::uint64_t pixelLimit,
                    PictureHeader& header) {
  ParsedFile file;
  if (!Parse(data, pixelLimit, file)) return false;
  header = file.header;
  return true;
}

Picture DecodeHEIF(std::span<const std::uint8_t> data, std::uint64_t pixelLimit) {
  ParsedFile file;
  if (!Parse(data, pixelLimit, file)) InvalidFormatError(library_msg::kFormatHEIFOrAVIF);
  Picture picture;
  picture.header = file.header;
  const bool alpha = file.header.alpha;
  picture.iccProfile = ColourProfile(file.primary.get());

  std::unique_ptr<heif_image, ImageDelete> image;
  try {
    const std::unique_ptr<heif_decoding_options, OptionsDelete> options(
        heif_decoding_options_alloc());
    if (!options) throw EOutOfMemory();
    // 10- and 12-bit pictures come out with 8-bit samples.
    options->convert_hdr_to_8bit = 1;
    heif_image* decoded = nullptr;
    Check(heif_decode_image(file.primary.get(), &decoded, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                            options.get()),
          file.formatName);
    image.reset(decoded);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }

  int stride = 0;
  const std::uint8_t* samples =
      heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  const int bits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
  const int pixelBytes = alpha ? 4 : 3;
  // The decoded picture must be what the header promised, in the layout asked for.
  if (!samples || bits != 8 || static_cast<std::uint64_t>(width) != file.header.width ||
      static_cast<std::uint64_t>(height) != file.header.height || stride < width * pixelBytes)
    DecodeError(file.formatName, "the decoded picture does not match its description");

  const std::size_t outStride = 3 * static_cast<std::size_t>(width);
  picture.pixels = AllocatePixels(static_cast<std::uint64_t>(outStride) * height);
  picture.rows = height;
  if (alpha && heif_image_is_premultiplied_alpha(image.get())) {
    // Blending wants straight alpha: undone a row at a time, rounding to nearest.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
    for (int y = 0; y < height; ++y) {
      std::memcpy(row.data(), samples + static_cast<std::size_t>(y) * stride, row.size());
      for (std::uint8_t* p = row.data(); p < row.data() + row.size(); p += 4) {
        const unsigned a = p[3];
        if (a == 0 || a == 255) continue;
        for (int c = 0; c < 3; ++c)
          p[c] = static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
      }
      ToBgrOverWhite(row.data(), row.size(), SampleOrder::RGBA,
                     picture.pixels.get() + outStride * y, width, 1);
    }
    return picture;
  }
  ToBgrOverWhite(samples, static_cast<std::size_t>(stride),
                 alpha ? SampleOrder::RGBA : SampleOrder::RGB, picture.pixels.get(), width, height);
  return picture;
}

}  // namespace pinchpic::imagelibs

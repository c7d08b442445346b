#include "readers/heif.h"

#include <libheif/heif.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/checked_math.h"

namespace pinchpic {

namespace {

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
  if (error.subcode == heif_suberror_End_of_data) return reader_msg::kEndsEarly;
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
  TLibraryReaderGraphic::DecodeError(formatName, Cause(error));
}

// libheif's limit on each side of every picture it decodes: the primary
// image's size is checked by the reader, but a file may also hold tiles,
// alpha planes or coded pictures larger than the primary image claims, which
// libheif would allocate before anything else could check them. The side of
// the largest square within the image limit bounds them all.
int SideLimit() {
  return static_cast<int>(std::sqrt(static_cast<double>(ImagePixelLimit())));
}

// The file's brand names the format in messages: "avif" and "avis" are AV1.
const char* FormatOfBrand(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 12 || std::memcmp(bytes.data() + 4, "ftyp", 4) != 0)
    return reader_msg::kFormatHEIFOrAVIF;
  const std::span<const std::uint8_t> brand = bytes.subspan(8, 4);
  if (std::memcmp(brand.data(), "avif", 4) == 0 || std::memcmp(brand.data(), "avis", 4) == 0)
    return reader_msg::kFormatAVIF;
  return reader_msg::kFormatHEIF;
}

// Undoes premultiplied alpha in place (RGBA rows), rounding to nearest.
void Unpremultiply(std::uint8_t* pixels, std::size_t stride, int width, int height) {
  for (int y = 0; y < height; ++y) {
    std::uint8_t* p = pixels + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < width; ++x, p += 4) {
      const unsigned a = p[3];
      if (a == 0 || a == 255) continue;
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
    }
  }
}

}  // namespace

void THEIFGraphic::ContextDelete::operator()(heif_context* context) const {
  heif_context_free(context);
}

void THEIFGraphic::HandleDelete::operator()(heif_image_handle* handle) const {
  heif_image_handle_release(handle);
}

THEIFGraphic::THEIFGraphic() = default;

THEIFGraphic::~THEIFGraphic() {
  // The library state reads the file's bytes: it goes first.
  ReleaseLibraryState();
}

const TGraphicClass& THEIFGraphic::ClassInfo() {
  static const TGraphicClass info{"THEIFGraphic", [] { return std::make_unique<THEIFGraphic>(); }};
  return info;
}

bool THEIFGraphic::RecognizesStream(TStream& stream) {
  return TestSignature(stream, 12, [](std::span<const std::uint8_t> block) {
    const heif_filetype_result kind =
        heif_check_filetype(block.data(), static_cast<int>(block.size()));
    return kind == heif_filetype_yes_supported || kind == heif_filetype_maybe;
  });
}

void THEIFGraphic::ReleaseFileData() {
  ReleaseLibraryState();
  TLibraryReaderGraphic::ReleaseFileData();
}

void THEIFGraphic::ReleaseLibraryState() {
  m_primary.reset();
  m_context.reset();
}

bool THEIFGraphic::ReadHeader(TStream& stream, unsigned imageIndex) {
  TReaderGraphic::ReadHeader(stream, imageIndex);
  ReleaseLibraryState();
  ReadWholeStream(stream);
  const std::span<const std::uint8_t> data = FileData();
  // Not an ISO media file: not ours.
  if (data.size() < 8 || std::memcmp(data.data() + 4, "ftyp", 4) != 0) return false;
  m_formatName = FormatOfBrand(data);
  InitLibrary();

  try {
    m_context.reset(heif_context_alloc());
    if (!m_context) throw EOutOfMemory();
    heif_context_set_maximum_image_size_limit(m_context.get(), SideLimit());
    Check(heif_context_read_from_memory_without_copy(m_context.get(), data.data(), data.size(),
                                                     nullptr),
          m_formatName);
    heif_image_handle* primary = nullptr;
    Check(heif_context_get_primary_image_handle(m_context.get(), &primary), m_formatName);
    m_primary.reset(primary);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }

  // The size after the file's rotation and cropping, checked before libheif decodes anything.
  const int width = heif_image_handle_get_width(m_primary.get());
  const int height = heif_image_handle_get_height(m_primary.get());
  SetImageSize(static_cast<std::uint64_t>(std::max(width, 0)),
               static_cast<std::uint64_t>(std::max(height, 0)), m_formatName);
  m_alpha = heif_image_handle_has_alpha_channel(m_primary.get()) != 0;
  TImageProperties& p = ImageProperties();
  p.Layout = m_alpha ? slRGBA : slRGB;
  p.HasAlpha = m_alpha;
  const int bits = heif_image_handle_get_luma_bits_per_pixel(m_primary.get());
  p.BitsPerSample = static_cast<std::uint8_t>(std::clamp(bits, 0, 16));
  p.SamplesPerPixel = m_alpha ? 4 : 3;
  p.BitsPerPixel = static_cast<std::uint8_t>(std::min(255, p.BitsPerSample * p.SamplesPerPixel));
  return true;
}

void THEIFGraphic::LoadFromStream(TStream& stream) {
  const FileDataScope fileData(*this);
  const LoadScope load = BeginLoad(stream, reader_msg::kFormatHEIFOrAVIF);
  stream.SetPosition(stream.Size());

  std::unique_ptr<heif_image, ImageDelete> image;
  {
    ProgressStage loading(*this, reader_msg::kLoadingData);
    try {
      const std::unique_ptr<heif_decoding_options, OptionsDelete> options(
          heif_decoding_options_alloc());
      if (!options) throw EOutOfMemory();
      // 10- and 12-bit pictures come out with 8-bit samples.
      options->convert_hdr_to_8bit = 1;
      heif_image* decoded = nullptr;
      Check(heif_decode_image(m_primary.get(), &decoded, heif_colorspace_RGB,
                              m_alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                              options.get()),
            m_formatName);
      image.reset(decoded);
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    }
  }
  ReleaseFileData();

  int stride = 0;
  const std::uint8_t* samples =
      heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  const int bits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
  const int pixelBytes = m_alpha ? 4 : 3;
  // The decoded picture must be what the header promised, in the layout asked for.
  if (!samples || bits != 8 || width != ImageProperties().Width ||
      height != ImageProperties().Height || stride < width * pixelBytes)
    DecodeError(m_formatName, "the decoded picture does not match its description");

  SetupBitmap24();
  ProgressStage transfer(*this, reader_msg::kTransfering);
  if (m_alpha && heif_image_is_premultiplied_alpha(image.get())) {
    // Blending wants straight alpha; the plane is libheif's, so a copy is made.
    std::vector<std::uint8_t> straight(samples,
                                       samples + static_cast<std::size_t>(stride) * height);
    Unpremultiply(straight.data(), static_cast<std::size_t>(stride), width, height);
    TransferRows(straight.data(), static_cast<std::size_t>(stride), height, SampleOrder::RGBA);
    return;
  }
  TransferRows(samples, static_cast<std::size_t>(stride), height,
               m_alpha ? SampleOrder::RGBA : SampleOrder::RGB);
}

}  // namespace pinchpic

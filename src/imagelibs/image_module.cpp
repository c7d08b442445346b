// The module's side of the entries of image_module.h, over the decoding of
// library_decoding.h.
#include "imagelibs/image_module.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "imagelibs/library_decoding.h"
#include "platform/exceptions.h"

namespace {

using namespace pinchpic;

// The header step and decoding both fill the C struct's size and sample fields here.
void FillHeader(const imagelibs::PictureHeader& header, PinchpicLibraryImage* result) {
  result->width = header.width;
  result->height = header.height;
  result->alpha = header.alpha ? 1 : 0;
  result->bitsPerSample = header.bitsPerSample;
  result->samplesPerPixel = header.samplesPerPixel;
}

// After the buffers and report are freed, the struct is zeroed so that no pointer to freed memory
// is left in it.
void ReleaseImage(PinchpicLibraryImage* result) {
  std::free(result->pixels);
  std::free(result->iccProfile);
  ReleaseModuleReport(result->report);
  *result = PinchpicLibraryImage{};
}

// Runs one step, turning what it raises into the report's error; a failed
// step hands over no pixels.
int Guarded(PinchpicLibraryImage* result, const std::function<int()>& step) {
  *result = PinchpicLibraryImage{};
  const int answer = GuardModuleCall(result->report, step);
  // A negative answer means the step raised. A profile copied before a later failure is freed
  // here, so the caller gets the error with null pointers and a size of 0.
  if (answer < 0) {
    std::free(result->pixels);
    result->pixels = nullptr;
    std::free(result->iccProfile);
    result->iccProfile = nullptr;
    result->iccProfileSize = 0;
  }
  return answer;
}

int ReadHeader(int format, const unsigned char* data, std::size_t size,
               unsigned long long pixelLimit, PinchpicLibraryImage* result) {
  return Guarded(result, [&] {
    const std::span<const std::uint8_t> bytes(data, size);
    imagelibs::PictureHeader header;
    bool ours = false;
    switch (format) {
      case PINCHPIC_LIBRARY_WEBP:
        ours = imagelibs::ReadWebPHeader(bytes, pixelLimit, header);
        break;
      case PINCHPIC_LIBRARY_HEIF:
        ours = imagelibs::ReadHEIFHeader(bytes, pixelLimit, header);
        break;
      case PINCHPIC_LIBRARY_JXL:
        ours = imagelibs::ReadJXLHeader(bytes, pixelLimit, header);
        break;
    }
    // An unlisted format number also ends here, since ours stays false, and so it reads as data
    // not of the format.
    if (!ours) return 0;
    FillHeader(header, result);
    return 1;
  });
}

int Decode(int format, const unsigned char* data, std::size_t size, unsigned long long pixelLimit,
           PinchpicLibraryImage* result) {
  return Guarded(result, [&] {
    const std::span<const std::uint8_t> bytes(data, size);
    imagelibs::Picture picture;
    switch (format) {
      case PINCHPIC_LIBRARY_WEBP:
        picture = imagelibs::DecodeWebP(bytes, pixelLimit);
        break;
      case PINCHPIC_LIBRARY_HEIF:
        picture = imagelibs::DecodeHEIF(bytes, pixelLimit);
        break;
      case PINCHPIC_LIBRARY_JXL:
        picture = imagelibs::DecodeJXL(bytes, pixelLimit);
        break;
      // Unlike the header step, decoding treats an unknown format as an error.
      default:
        throw EInvalidGraphic("Unknown picture format");
    }
    FillHeader(picture.header, result);
    if (!picture.iccProfile.empty()) {
      // The profile is copied into malloc'd memory so that ReleaseImage can free it with free,
      // like the pixels.
      result->iccProfile = static_cast<unsigned char*>(std::malloc(picture.iccProfile.size()));
      if (result->iccProfile == nullptr) throw EOutOfMemory();
      std::memcpy(result->iccProfile, picture.iccProfile.data(), picture.iccProfile.size());
      result->iccProfileSize = picture.iccProfile.size();
    }
    // A picture that ends early still returns 1; the report carries a note saying so.
    if (!picture.complete) result->report.incomplete = ModuleText(library_msg::kEndsEarly);
    result->rows = picture.rows;
    // Ownership of the buffer passes to the struct, and only ReleaseImage frees it.
    result->pixels = picture.pixels.release();
    return 1;
  });
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const PinchpicImageLibraries*
pinchpic_imagelibs_entries() {
  // The table is built once, so its address stays valid for as long as the process runs.
  static const PinchpicImageLibraries entries{ReadHeader, Decode, ReleaseImage};
  return &entries;
}

// The entry points of image_module.h, over the decoding of library_decoding.h.
// Built into the module and, for programs that link the decoding directly,
// into the library of the same name.
#include "imagelibs/image_module.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "imagelibs/library_decoding.h"
#include "platform/exceptions.h"
#include "platform/warnings.h"

namespace {

using namespace pinchpic;

char* Copy(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void FillHeader(const imagelibs::PictureHeader& header, PinchpicLibraryImage* result) {
  result->width = header.width;
  result->height = header.height;
  result->alpha = header.alpha ? 1 : 0;
  result->bitsPerSample = header.bitsPerSample;
  result->samplesPerPixel = header.samplesPerPixel;
}

// Runs one step, turning what it raises into the result's error.
template <typename Step>
int Guarded(PinchpicLibraryImage* result, Step step) {
  *result = PinchpicLibraryImage{};
  try {
    WarningCollector warnings;
    const int answer = step();
    std::string lines;
    for (const std::string& warning : warnings.Warnings()) lines += warning + "\n";
    if (!lines.empty()) result->warnings = Copy(lines);
    return answer;
  } catch (const EOutOfMemory& e) {
    result->error = Copy(e.Message());
    result->outOfMemory = 1;
  } catch (const Exception& e) {
    result->error = Copy(e.Message());
  } catch (const std::bad_alloc&) {
    result->error = Copy(msg::kOutOfMemory);
    result->outOfMemory = 1;
  } catch (const std::exception& e) {
    result->error = Copy(e.what());
  }
  std::free(result->pixels);
  result->pixels = nullptr;
  std::free(result->iccProfile);
  result->iccProfile = nullptr;
  result->iccProfileSize = 0;
  return -1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int pinchpic_read_library_header(
    int format, const unsigned char* data, std::size_t size, unsigned long long pixelLimit,
    PinchpicLibraryImage* result) {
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
    if (!ours) return 0;
    FillHeader(header, result);
    return 1;
  });
}

extern "C" __attribute__((visibility("default"))) int pinchpic_decode_library_image(
    int format, const unsigned char* data, std::size_t size, unsigned long long pixelLimit,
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
      default:
        throw EInvalidGraphic("Unknown picture format");
    }
    FillHeader(picture.header, result);
    if (!picture.iccProfile.empty()) {
      result->iccProfile = static_cast<unsigned char*>(std::malloc(picture.iccProfile.size()));
      if (result->iccProfile == nullptr) throw EOutOfMemory();
      std::memcpy(result->iccProfile, picture.iccProfile.data(), picture.iccProfile.size());
      result->iccProfileSize = picture.iccProfile.size();
    }
    if (!picture.complete) result->incomplete = Copy(reader_msg::kEndsEarly);
    result->rows = picture.rows;
    result->pixels = picture.pixels.release();
    return 1;
  });
}

extern "C" __attribute__((visibility("default"))) void pinchpic_release_library_image(
    PinchpicLibraryImage* result) {
  std::free(result->pixels);
  std::free(result->iccProfile);
  std::free(result->error);
  std::free(result->incomplete);
  std::free(result->warnings);
  *result = PinchpicLibraryImage{};
}

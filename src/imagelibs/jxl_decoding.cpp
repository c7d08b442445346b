// JPEG XL, bare codestreams and container files, through libjxl. Of an
// animation, the first frame as shown; the picture's orientation from its
// header is applied (libjxl's default).
#include <jxl/decode.h>
#include <jxl/resizable_parallel_runner.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "imagelibs/library_decoding.h"
#include "platform/checked_math.h"
#include "platform/exceptions.h"

namespace pinchpic::imagelibs {

namespace {

constexpr const char* kFormat = library_msg::kFormatJXL;

struct DecoderDelete {
  void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};
struct RunnerDelete {
  void operator()(void* runner) const { JxlResizableParallelRunnerDestroy(runner); }
};
using DecoderPtr = std::unique_ptr<JxlDecoder, DecoderDelete>;

// libjxl gives no reasons; a failed call means the data is not what it should be.
void Check(JxlDecoderStatus status, const char* cause) {
  if (status != JXL_DEC_SUCCESS) DecodeError(kFormat, cause);
}

// A decoder reading all of data, which is all there is.
DecoderPtr NewDecoder(std::span<const std::uint8_t> data, int events) {
  DecoderPtr decoder(JxlDecoderCreate(nullptr));
  if (!decoder) throw EOutOfMemory();
  Check(JxlDecoderSubscribeEvents(decoder.get(), events), "the decoder cannot be set up");
  // The input is left open: libjxl then tells data that ends early
  // (JXL_DEC_NEED_MORE_INPUT) from damaged data (JXL_DEC_ERROR).
  Check(JxlDecoderSetInput(decoder.get(), data.data(), data.size()),
        "the decoder cannot be set up");
  return decoder;
}

bool HasSignature(std::span<const std::uint8_t> bytes) {
  const JxlSignature kind = JxlSignatureCheck(bytes.data(), bytes.size());
  return kind == JXL_SIG_CODESTREAM || kind == JXL_SIG_CONTAINER;
}

// The colour profile of the decoded pixels, unless they are plain sRGB (or
// grey with sRGB's curve): a file describes its colours either by an ICC
// profile of its own or by code points, from which libjxl makes the profile.
std::vector<std::uint8_t> ColourProfile(const JxlDecoder* decoder) {
  JxlColorEncoding encoding;
  if (JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                         &encoding) == JXL_DEC_SUCCESS &&
      encoding.white_point == JXL_WHITE_POINT_D65 &&
      encoding.transfer_function == JXL_TRANSFER_FUNCTION_SRGB &&
      (encoding.color_space == JXL_COLOR_SPACE_GRAY ||
       (encoding.color_space == JXL_COLOR_SPACE_RGB && encoding.primaries == JXL_PRIMARIES_SRGB)))
    return {};
  std::size_t size = 0;
  if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) !=
          JXL_DEC_SUCCESS ||
      size == 0)
    return {};
  std::vector<std::uint8_t> profile(size);
  if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                     profile.data(), size) != JXL_DEC_SUCCESS)
    return {};
  return profile;
}

}  // namespace

bool ReadJXLHeader(std::span<const std::uint8_t> data, std::uint64_t pixelLimit,
                   PictureHeader& header) {
  if (!HasSignature(data)) return false;
  JxlBasicInfo info{};
  try {
    const DecoderPtr decoder = NewDecoder(data, JXL_DEC_BASIC_INFO);
    switch (JxlDecoderProcessInput(decoder.get())) {
      case JXL_DEC_BASIC_INFO:
        break;
      case JXL_DEC_NEED_MORE_INPUT:
        NoPixelsError(kFormat);
      default:
        DecodeError(kFormat, "its header is invalid");
    }
    Check(JxlDecoderGetBasicInfo(decoder.get(), &info), "its header is invalid");
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }

  // The size as shown (libjxl swaps the sides of pictures stored turned),
  // checked before libjxl decodes anything.
  CheckImageSize(info.xsize, info.ysize, pixelLimit, kFormat, header);
  header.alpha = info.alpha_bits > 0;
  header.bitsPerSample = static_cast<int>(std::min<std::uint32_t>(info.bits_per_sample, 32));
  header.samplesPerPixel = static_cast<int>(info.num_color_channels + (header.alpha ? 1 : 0));
  return true;
}

Picture DecodeJXL(std::span<const std::uint8_t> data, std::uint64_t pixelLimit) {
  Picture picture;
  if (!ReadJXLHeader(data, pixelLimit, picture.header)) InvalidFormatError(kFormat);
  const bool alpha = picture.header.alpha;
  const std::size_t width = picture.header.width;
  const std::size_t height = picture.header.height;
  const JxlPixelFormat format{alpha ? 4u : 3u, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  const std::size_t stride = width * format.num_channels;  // below 2^32: the size was checked
  std::uint64_t size = 0;
  if (!CheckedMul(stride, height, size)) throw EOutOfMemory();

  bool complete = false;
  try {
    const DecoderPtr decoder = NewDecoder(
        data, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FRAME | JXL_DEC_FULL_IMAGE);
    const std::unique_ptr<void, RunnerDelete> runner(JxlResizableParallelRunnerCreate(nullptr));
    if (!runner) throw EOutOfMemory();
    Check(JxlDecoderSetParallelRunner(decoder.get(), JxlResizableParallelRunner, runner.get()),
          "the decoder cannot be set up");
    // Blending over white wants straight alpha.
    Check(JxlDecoderSetUnpremultiplyAlpha(decoder.get(), JXL_TRUE), "the decoder cannot be set up");

    bool frameStarted = false;
    for (bool done = false; !done;) {
      switch (JxlDecoderProcessInput(decoder.get())) {
        case JXL_DEC_BASIC_INFO: {
          JxlBasicInfo info{};
          Check(JxlDecoderGetBasicInfo(decoder.get(), &info), "its header is invalid");
          if (info.xsize != width || info.ysize != height)
            DecodeError(kFormat, "its header changed between readings");
          const std::uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
          JxlResizableParallelRunnerSetThreads(
              runner.get(),
              std::min(cores, JxlResizableParallelRunnerSuggestThreads(info.xsize, info.ysize)));
          break;
        }
        case JXL_DEC_COLOR_ENCODING:
          picture.iccProfile = ColourProfile(decoder.get());
          break;
        case JXL_DEC_FRAME:
          frameStarted = true;
          break;
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
          std::size_t wanted = 0;
          Check(JxlDecoderImageOutBufferSize(decoder.get(), &format, &wanted),
                "its picture cannot be laid out");
          // libjxl writes whole rows of the size already checked, nothing else.
          if (wanted != size) DecodeError(kFormat, "its frame size is inconsistent");
          // White where a picture that ends early leaves pixels out.
          picture.pixels = AllocatePixels(size);
          std::memset(picture.pixels.get(), 0xFF, size);
          Check(JxlDecoderSetImageOutBuffer(decoder.get(), &format, picture.pixels.get(), size),
                "its picture cannot be laid out");
          break;
        }
        case JXL_DEC_FULL_IMAGE:
          // The first frame shown: the rest of an animation is not needed.
          complete = true;
          done = true;
          break;
        case JXL_DEC_SUCCESS:
          done = true;
          break;
        case JXL_DEC_NEED_MORE_INPUT:
          // All the data was given: the file ends early. Ask for what has been decoded.
          if (!picture.pixels || !frameStarted ||
              JxlDecoderFlushImage(decoder.get()) != JXL_DEC_SUCCESS)
            NoPixelsError(kFormat);
          done = true;
          break;
        default:
          DecodeError(kFormat, "its codestream is invalid");
      }
    }
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
  if (!picture.pixels) NoPixelsError(kFormat);
  picture.rows = static_cast<int>(height);
  picture.complete = complete;
  ToBgrOverWhite(picture.pixels.get(), stride, alpha ? SampleOrder::RGBA : SampleOrder::RGB,
                 picture.pixels.get(), width, picture.rows);
  return picture;
}

}  // namespace pinchpic::imagelibs

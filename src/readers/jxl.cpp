#include "readers/jxl.h"

#include <jxl/decode.h>
#include <jxl/resizable_parallel_runner.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "platform/checked_math.h"

namespace pinchpic {

namespace {

constexpr const char* kFormat = reader_msg::kFormatJXL;

struct DecoderDelete {
  void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};
struct RunnerDelete {
  void operator()(void* runner) const { JxlResizableParallelRunnerDestroy(runner); }
};
using DecoderPtr = std::unique_ptr<JxlDecoder, DecoderDelete>;

[[noreturn]] void NoPixelsError() {
  TLibraryReaderGraphic::GraphicError(Fmt(reader_msg::kLibraryNoPixels, kFormat));
}

// libjxl gives no reasons; a failed call means the data is not what it should be.
void Check(JxlDecoderStatus status, const char* cause) {
  if (status != JXL_DEC_SUCCESS) TLibraryReaderGraphic::DecodeError(kFormat, cause);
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

}  // namespace

const TGraphicClass& TJXLGraphic::ClassInfo() {
  static const TGraphicClass info{"TJXLGraphic", [] { return std::make_unique<TJXLGraphic>(); }};
  return info;
}

bool TJXLGraphic::RecognizesStream(TStream& stream) {
  // The container's signature box is the longer one.
  return TestSignature(stream, 12, HasSignature);
}

bool TJXLGraphic::ReadHeader(TStream& stream, unsigned imageIndex) {
  TReaderGraphic::ReadHeader(stream, imageIndex);
  ReadWholeStream(stream);
  const std::span<const std::uint8_t> data = FileData();
  if (!HasSignature(data)) return false;

  JxlBasicInfo info{};
  try {
    const DecoderPtr decoder = NewDecoder(data, JXL_DEC_BASIC_INFO);
    switch (JxlDecoderProcessInput(decoder.get())) {
      case JXL_DEC_BASIC_INFO:
        break;
      case JXL_DEC_NEED_MORE_INPUT:
        NoPixelsError();
      default:
        DecodeError(kFormat, "its header is invalid");
    }
    Check(JxlDecoderGetBasicInfo(decoder.get(), &info), "its header is invalid");
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }

  // The size as shown (libjxl swaps the sides of pictures stored turned),
  // checked before libjxl decodes anything.
  SetImageSize(info.xsize, info.ysize, kFormat);
  m_alpha = info.alpha_bits > 0;
  TImageProperties& p = ImageProperties();
  p.Layout = m_alpha ? slRGBA : slRGB;
  p.HasAlpha = m_alpha;
  p.BitsPerSample = static_cast<std::uint8_t>(std::min<std::uint32_t>(info.bits_per_sample, 32));
  p.SamplesPerPixel = static_cast<std::uint8_t>(info.num_color_channels + (m_alpha ? 1 : 0));
  p.BitsPerPixel =
      static_cast<std::uint8_t>(std::min<unsigned>(255, p.BitsPerSample * p.SamplesPerPixel));
  return true;
}

void TJXLGraphic::LoadFromStream(TStream& stream) {
  const FileDataScope fileData(*this);
  const LoadScope load = BeginLoad(stream, kFormat);
  stream.SetPosition(stream.Size());
  const std::size_t width = static_cast<std::size_t>(ImageProperties().Width);
  const std::size_t height = static_cast<std::size_t>(ImageProperties().Height);
  const JxlPixelFormat format{m_alpha ? 4u : 3u, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  const std::size_t stride = width * format.num_channels;  // below 2^32: the size was checked
  std::uint64_t size = 0;
  if (!CheckedMul(stride, height, size)) throw EOutOfMemory();

  std::unique_ptr<std::uint8_t[]> pixels;
  bool complete = false;
  {
    ProgressStage loading(*this, reader_msg::kLoadingData);
    try {
      const DecoderPtr decoder =
          NewDecoder(FileData(), JXL_DEC_BASIC_INFO | JXL_DEC_FRAME | JXL_DEC_FULL_IMAGE);
      const std::unique_ptr<void, RunnerDelete> runner(JxlResizableParallelRunnerCreate(nullptr));
      if (!runner) throw EOutOfMemory();
      Check(JxlDecoderSetParallelRunner(decoder.get(), JxlResizableParallelRunner, runner.get()),
            "the decoder cannot be set up");
      // Blending over white wants straight alpha.
      Check(JxlDecoderSetUnpremultiplyAlpha(decoder.get(), JXL_TRUE),
            "the decoder cannot be set up");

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
            pixels = std::make_unique_for_overwrite<std::uint8_t[]>(size);
            std::memset(pixels.get(), 0xFF, size);
            Check(JxlDecoderSetImageOutBuffer(decoder.get(), &format, pixels.get(), size),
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
            if (!pixels || !frameStarted || JxlDecoderFlushImage(decoder.get()) != JXL_DEC_SUCCESS)
              NoPixelsError();
            done = true;
            break;
          default:
            DecodeError(kFormat, "its codestream is invalid");
        }
      }
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    }
  }
  ReleaseFileData();
  if (!pixels) NoPixelsError();

  SetupBitmap24();
  ProgressStage transfer(*this, reader_msg::kTransfering);
  TransferRows(pixels.get(), stride, static_cast<int>(height),
               m_alpha ? SampleOrder::RGBA : SampleOrder::RGB);
  if (!complete) SetIncomplete(reader_msg::kEndsEarly);
}

}  // namespace pinchpic

#include "readers/webp.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/checked_math.h"

namespace pinchpic {

namespace {

constexpr const char* kFormat = reader_msg::kFormatWebP;

struct IDecoderDelete {
  void operator()(WebPIDecoder* decoder) const { WebPIDelete(decoder); }
};
struct DemuxerDelete {
  void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};

// The cause libwebp gives, in words for the user.
const char* StatusCause(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "it uses a feature libwebp does not support";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "the file ends early";
    case VP8_STATUS_INVALID_PARAM:
      return "its picture does not match its declared size";
    default:
      return "its bitstream is invalid";
  }
}

[[noreturn]] void StatusError(VP8StatusCode status) {
  if (status == VP8_STATUS_OUT_OF_MEMORY) throw EOutOfMemory();
  TLibraryReaderGraphic::GraphicError(
      Fmt(reader_msg::kLibraryDecodeError, kFormat, StatusCause(status)));
}

[[noreturn]] void NoPixelsError() {
  TLibraryReaderGraphic::GraphicError(Fmt(reader_msg::kLibraryNoPixels, kFormat));
}

bool HasRiffSignature(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
         std::memcmp(bytes.data() + 8, "WEBP", 4) == 0;
}

// What decoding one bitstream gave.
struct Decoded {
  int rows = 0;           // rows written from the top of the picture
  bool complete = false;  // the data held the whole picture
};

// Decodes a WebP bitstream (a whole file, or the chunks of an animation
// frame) into `out`: `height` rows `stride` bytes apart, `size` bytes in all,
// in `mode`. libwebp checks the picture it finds against this room before
// writing, so a bitstream larger than the caller expects is refused.
// Incremental decoding gives the rows before the point where the data ends.
Decoded DecodeInto(std::span<const std::uint8_t> data, WEBP_CSP_MODE mode, std::uint8_t* out,
                   std::size_t stride, std::size_t size) {
  WebPDecBuffer buffer;
  if (!WebPInitDecBuffer(&buffer)) StatusError(VP8_STATUS_INVALID_PARAM);
  buffer.colorspace = mode;
  buffer.is_external_memory = 1;
  buffer.u.RGBA.rgba = out;
  buffer.u.RGBA.stride = static_cast<int>(stride);
  buffer.u.RGBA.size = size;
  const std::unique_ptr<WebPIDecoder, IDecoderDelete> decoder(WebPINewDecoder(&buffer));
  if (!decoder) throw EOutOfMemory();
  const VP8StatusCode status = WebPIUpdate(decoder.get(), data.data(), data.size());
  Decoded result;
  if (status == VP8_STATUS_OK) {
    result.complete = true;
    result.rows = buffer.height;
  } else if (status == VP8_STATUS_SUSPENDED) {
    WebPIDecGetRGB(decoder.get(), &result.rows, nullptr, nullptr, nullptr);
  } else {
    StatusError(status);
  }
  return result;
}

}  // namespace

const TGraphicClass& TWebPGraphic::ClassInfo() {
  static const TGraphicClass info{"TWebPGraphic", [] { return std::make_unique<TWebPGraphic>(); }};
  return info;
}

bool TWebPGraphic::RecognizesStream(TStream& stream) {
  return TestSignature(stream, 12, HasRiffSignature);
}

bool TWebPGraphic::ReadHeader(TStream& stream, unsigned imageIndex) {
  TReaderGraphic::ReadHeader(stream, imageIndex);
  ReadWholeStream(stream);
  const std::span<const std::uint8_t> data = FileData();
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
  if (status == VP8_STATUS_NOT_ENOUGH_DATA && HasRiffSignature(data)) NoPixelsError();
  if (status == VP8_STATUS_UNSUPPORTED_FEATURE || status == VP8_STATUS_OUT_OF_MEMORY)
    StatusError(status);
  if (status != VP8_STATUS_OK) return false;

  SetImageSize(static_cast<std::uint64_t>(std::max(features.width, 0)),
               static_cast<std::uint64_t>(std::max(features.height, 0)), kFormat);
  m_animated = features.has_animation != 0;
  m_alpha = features.has_alpha != 0 || m_animated;
  TImageProperties& p = ImageProperties();
  p.Layout = m_alpha ? slRGBA : slRGB;
  p.HasAlpha = m_alpha;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = m_alpha ? 4 : 3;
  p.BitsPerPixel = static_cast<std::uint8_t>(8 * p.SamplesPerPixel);
  return true;
}

void TWebPGraphic::LoadFromStream(TStream& stream) {
  const FileDataScope fileData(*this);
  const LoadScope load = BeginLoad(stream, kFormat);
  stream.SetPosition(stream.Size());
  const std::uint64_t width = static_cast<std::uint64_t>(ImageProperties().Width);
  const std::uint64_t height = static_cast<std::uint64_t>(ImageProperties().Height);
  const std::size_t pixelBytes = m_alpha ? 4 : 3;
  const std::size_t stride = width * pixelBytes;  // below 2^32: the size was checked
  std::uint64_t size = 0;
  if (!CheckedMul(stride, height, size)) throw EOutOfMemory();

  std::unique_ptr<std::uint8_t[]> pixels;
  Decoded decoded;
  {
    ProgressStage loading(*this, reader_msg::kLoadingData);
    if (!m_animated) {
      // Only the rows libwebp reports are read back, so the buffer needs no clearing.
      pixels = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      decoded = DecodeInto(FileData(), m_alpha ? MODE_BGRA : MODE_BGR, pixels.get(), stride, size);
    } else {
      // The first frame on the animation's canvas, which starts out
      // transparent (libwebp's own animation decoder does the same): what the
      // frame leaves uncovered ends up white.
      WebPData whole{FileData().data(), FileData().size()};
      WebPDemuxState state = WEBP_DEMUX_PARSING_HEADER;
      const std::unique_ptr<WebPDemuxer, DemuxerDelete> demuxer(WebPDemuxPartial(&whole, &state));
      if (!demuxer) {
        if (state == WEBP_DEMUX_PARSING_HEADER) NoPixelsError();
        DecodeError(kFormat, "its chunks are invalid");
      }
      if (WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_WIDTH) != width ||
          WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_HEIGHT) != height)
        DecodeError(kFormat, "its canvas size is inconsistent");
      WebPIterator frame{};
      if (!WebPDemuxGetFrame(demuxer.get(), 1, &frame)) {
        if (state != WEBP_DEMUX_DONE) NoPixelsError();
        DecodeError(kFormat, "the animation holds no frame");
      }
      struct ReleaseFrame {
        WebPIterator& frame;
        ~ReleaseFrame() { WebPDemuxReleaseIterator(&frame); }
      } releaseFrame{frame};

      const std::uint64_t left = static_cast<std::uint64_t>(std::max(frame.x_offset, 0));
      const std::uint64_t top = static_cast<std::uint64_t>(std::max(frame.y_offset, 0));
      const std::uint64_t frameWidth = static_cast<std::uint64_t>(std::max(frame.width, 0));
      const std::uint64_t frameHeight = static_cast<std::uint64_t>(std::max(frame.height, 0));
      // The frame is decoded straight into its place on the canvas.
      if (frameWidth == 0 || frameHeight == 0 || left + frameWidth > width ||
          top + frameHeight > height)
        DecodeError(kFormat, "its first frame lies outside the canvas");
      pixels = std::make_unique<std::uint8_t[]>(size);  // zeros: transparent
      const std::size_t offset = top * stride + left * pixelBytes;
      const std::span<const std::uint8_t> chunks(frame.fragment.bytes, frame.fragment.size);
      decoded = DecodeInto(chunks, MODE_BGRA, pixels.get() + offset, stride, size - offset);
      if (!frame.complete) decoded.complete = false;
      // The canvas rows above the frame are done, and so are those below it
      // once the frame is whole.
      if (decoded.complete)
        decoded.rows = static_cast<int>(height);
      else if (decoded.rows > 0)
        decoded.rows += static_cast<int>(top);
    }
  }
  ReleaseFileData();
  if (decoded.rows <= 0) NoPixelsError();

  SetupBitmap24();
  ProgressStage transfer(*this, reader_msg::kTransfering);
  TransferRows(pixels.get(), stride, decoded.rows, m_alpha ? SampleOrder::BGRA : SampleOrder::BGR);
  if (!decoded.complete) SetIncomplete(reader_msg::kEndsEarly);
}

}  // namespace pinchpic

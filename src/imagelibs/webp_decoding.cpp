// WebP through libwebp: lossy and lossless, with or without alpha; of an
// animation, the first frame as it shows on the animation's canvas.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "imagelibs/library_decoding.h"
#include "platform/checked_math.h"
#include "platform/exceptions.h"

namespace pinchpic::imagelibs {

namespace {

constexpr const char* kFormat = library_msg::kFormatWebP;

struct IDecoderDelete {
  void operator()(WebPIDecoder* decoder) const { WebPIDelete(decoder); }
};
struct DemuxerDelete {
  void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};
using DemuxerPtr = std::unique_ptr<WebPDemuxer, DemuxerDelete>;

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
  DecodeError(kFormat, StatusCause(status));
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
// frame) into `out`: rows `stride` bytes apart, `size` bytes in all, in
// `mode`. libwebp checks the picture it finds against this room before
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

// The extended header's flag for a colour profile chunk.
bool DeclaresProfile(std::span<const std::uint8_t> data) {
  return data.size() > 20 && std::memcmp(data.data() + 12, "VP8X", 4) == 0 &&
         (data[20] & 0x20) != 0;
}

// The ICCP chunk's bytes, when the file has one before its data ends.
std::vector<std::uint8_t> ColourProfile(const WebPDemuxer* demuxer) {
  WebPChunkIterator chunk{};
  if (demuxer == nullptr || !WebPDemuxGetChunk(demuxer, "ICCP", 1, &chunk)) return {};
  std::vector<std::uint8_t> profile(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
  WebPDemuxReleaseChunkIterator(&chunk);
  return profile;
}

}  // namespace

bool ReadWebPHeader(std::span<const std::uint8_t> data, std::uint64_t pixelLimit,
                    PictureHeader& header) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
  if (status == VP8_STATUS_NOT_ENOUGH_DATA && HasRiffSignature(data)) NoPixelsError(kFormat);
  if (status == VP8_STATUS_UNSUPPORTED_FEATURE || status == VP8_STATUS_OUT_OF_MEMORY)
    StatusError(status);
  if (status != VP8_STATUS_OK) return false;

  CheckImageSize(static_cast<std::uint64_t>(std::max(features.width, 0)),
                 static_cast<std::uint64_t>(std::max(features.height, 0)), pixelLimit, kFormat,
                 header);
  // An animation's canvas starts out transparent.
  header.alpha = features.has_alpha != 0 || features.has_animation != 0;
  header.bitsPerSample = 8;
  header.samplesPerPixel = header.alpha ? 4 : 3;
  return true;
}

Picture DecodeWebP(std::span<const std::uint8_t> data, std::uint64_t pixelLimit) {
  Picture picture;
  if (!ReadWebPHeader(data, pixelLimit, picture.header)) InvalidFormatError(kFormat);
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK)
    InvalidFormatError(kFormat);
  const bool animated = features.has_animation != 0;
  const bool alpha = picture.header.alpha;
  const std::uint64_t width = picture.header.width;
  const std::uint64_t height = picture.header.height;
  const std::size_t pixelBytes = alpha ? 4 : 3;
  const std::size_t stride = width * pixelBytes;  // below 2^32: the size was checked
  std::uint64_t size = 0;
  if (!CheckedMul(stride, height, size)) throw EOutOfMemory();

  // The demuxer is needed for animations and colour profiles only.
  DemuxerPtr demuxer;
  WebPDemuxState state = WEBP_DEMUX_PARSING_HEADER;
  if (animated || DeclaresProfile(data)) {
    const WebPData whole{data.data(), data.size()};
    demuxer.reset(WebPDemuxPartial(&whole, &state));
  }
  picture.iccProfile = ColourProfile(demuxer.get());

  Decoded decoded;
  if (!animated) {
    // Only the rows libwebp reports are read back, so the buffer needs no clearing.
    picture.pixels = AllocatePixels(size);
    decoded = DecodeInto(data, alpha ? MODE_BGRA : MODE_BGR, picture.pixels.get(), stride, size);
  } else {
    // The first frame on the animation's canvas, which starts out
    // transparent (libwebp's own animation decoder does the same): what the
    // frame leaves uncovered ends up white.
    if (!demuxer) {
      if (state == WEBP_DEMUX_PARSING_HEADER) NoPixelsError(kFormat);
      DecodeError(kFormat, "its chunks are invalid");
    }
    if (WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_WIDTH) != width ||
        WebPDemuxGetI(demuxer.get(), WEBP_FF_CANVAS_HEIGHT) != height)
      DecodeError(kFormat, "its canvas size is inconsistent");
    WebPIterator frame{};
    if (!WebPDemuxGetFrame(demuxer.get(), 1, &frame)) {
      if (state != WEBP_DEMUX_DONE) NoPixelsError(kFormat);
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
    picture.pixels = AllocatePixels(size);
    std::memset(picture.pixels.get(), 0, size);  // transparent
    const std::size_t offset = top * stride + left * pixelBytes;
    const std::span<const std::uint8_t> chunks(frame.fragment.bytes, frame.fragment.size);
    decoded = DecodeInto(chunks, MODE_BGRA, picture.pixels.get() + offset, stride, size - offset);
    if (!frame.complete) decoded.complete = false;
    // The canvas rows above the frame are done, and so are those below it
    // once the frame is whole.
    if (decoded.complete)
      decoded.rows = static_cast<int>(height);
    else if (decoded.rows > 0)
      decoded.rows += static_cast<int>(top);
  }
  if (decoded.rows <= 0) NoPixelsError(kFormat);
  picture.rows = std::min(decoded.rows, static_cast<int>(height));
  picture.complete = decoded.complete;
  ToBgrOverWhite(picture.pixels.get(), stride, alpha ? SampleOrder::BGRA : SampleOrder::BGR,
                 picture.pixels.get(), width, picture.rows);
  return picture;
}

}  // namespace pinchpic::imagelibs

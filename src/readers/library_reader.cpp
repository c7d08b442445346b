/*
 * Implements the shared steps of the readers that decode through a library. The header step copies
 * the stream's remaining bytes into m_data with ReadWholeStream, and SetImageSize checks the
 * library's reported size before anything is allocated. The load then calls SetupBitmap24 and
 * TransferRows, which stores each pixel blue first in the bitmap and blends any alpha over white.
 * ReleaseFileData drops the bytes once the library no longer reads them.
 */
#include "readers/library_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/checked_math.h"

namespace pinchpic {

void TLibraryReaderGraphic::ReadWholeStream(TStream& stream) {
  // A negative Remaining() is clamped to zero so the unsigned cast below cannot turn it into a
  // huge byte count.
  const std::int64_t remaining = std::max<std::int64_t>(0, stream.Remaining());
  m_data = ReadAtMost(stream, static_cast<std::uint64_t>(remaining));
}

void TLibraryReaderGraphic::ReleaseFileData() {
  m_data.clear();
  // clear() alone keeps the allocation; shrink_to_fit lets the memory go.
  m_data.shrink_to_fit();
}

void TLibraryReaderGraphic::SetImageSize(std::uint64_t width, std::uint64_t height,
                                         const char* formatName) {
  if (width == 0 || height == 0) InvalidFormatError(formatName);
  const std::uint64_t most = kMaxImagePixels;  // fits the 32-bit record, and more than any limit
  // The cap is tested first, so the int64 casts passed to ImageSizeAllowed and the int32 stores
  // below never overflow.
  if (width > most || height > most ||
      !ImageSizeAllowed(static_cast<std::int64_t>(width), static_cast<std::int64_t>(height)))
    GraphicError(
        Fmt(msg::kImageTooLarge, static_cast<long long>(width), static_cast<long long>(height)));
  TImageProperties& p = ImageProperties();
  p.Width = static_cast<std::int32_t>(width);
  p.Height = static_cast<std::int32_t>(height);
}

void TLibraryReaderGraphic::SetupBitmap24() {
  SetPixelFormat(pf24bit);
  SetSize(ImageProperties().Width, ImageProperties().Height);
  ProgressRect().right = ImageProperties().Width;
}

void TLibraryReaderGraphic::TransferRows(const std::uint8_t* samples, std::size_t stride, int rows,
                                         SampleOrder order) {
  const std::size_t width = static_cast<std::size_t>(Width());
  // Rows beyond the bitmap's height are ignored.
  rows = std::min(rows, Height());
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* in = samples + static_cast<std::size_t>(y) * stride;
    std::uint8_t* out = RowSpan(y).data();
    switch (order) {
      case SampleOrder::BGR:
        std::memcpy(out, in, width * 3);
        break;
      case SampleOrder::RGB:
        // The bitmap stores blue first, so the first and third samples swap.
        for (std::size_t x = 0; x < width; ++x, in += 3, out += 3) {
          out[0] = in[2];
          out[1] = in[1];
          out[2] = in[0];
        }
        break;
      case SampleOrder::BGRA:
        for (std::size_t x = 0; x < width; ++x, in += 4, out += 3) {
          const unsigned a = in[3];
          out[0] = BlendOverWhite(in[0], a);
          out[1] = BlendOverWhite(in[1], a);
          out[2] = BlendOverWhite(in[2], a);
        }
        break;
      case SampleOrder::RGBA:
        // For example, colour 0 at alpha 128 gives (0 + 127 x 255 + 255) >> 8 = 127, and alpha 0
        // gives 255 (white).
        for (std::size_t x = 0; x < width; ++x, in += 4, out += 3) {
          const unsigned a = in[3];
          out[0] = BlendOverWhite(in[2], a);
          out[1] = BlendOverWhite(in[1], a);
          out[2] = BlendOverWhite(in[0], a);
        }
        break;
    }
    RowDone(y);
  }
}

void TLibraryReaderGraphic::DecodeError(const char* formatName, const std::string& cause) {
  GraphicError(Fmt(reader_msg::kLibraryDecodeError, formatName, cause.c_str()));
}

}  // namespace pinchpic

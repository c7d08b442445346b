// TLibraryReaderGraphic: the base of the readers that hand a whole file to a
// decoding library (WebP, HEIF/AVIF, JPEG XL) instead of decoding it
// themselves. The header step keeps the file's bytes, since these libraries
// want the whole file (or a large part of it) in memory; the load asks the
// library for the picture as 8-bit samples and writes it row by row into a
// 24-bit bitmap, blending any alpha over white with the PNG drawing code's
// arithmetic.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "readers/reader_graphic.h"

namespace pinchpic {

namespace reader_msg {
// A library refused the data; the second %s names the cause.
inline constexpr const char* kLibraryDecodeError =
    "Cannot load image. The %s data cannot be decoded: %s.";
inline constexpr const char* kLibraryNoPixels =
    "Cannot load image. The %s file ends before its first pixels.";
inline constexpr const char* kEndsEarly = "the file ends early";
}  // namespace reader_msg

// One colour channel over white: alpha x colour + (255 - alpha) x 255, with
// the rounding of the PNG drawing code.
inline std::uint8_t BlendOverWhite(unsigned colour, unsigned alpha) {
  return static_cast<std::uint8_t>((colour * alpha + (255 - alpha) * 255 + 255) >> 8);
}

class TLibraryReaderGraphic : public TReaderGraphic {
 public:
  std::string ClassName() const override { return "TLibraryReaderGraphic"; }

  // Raises EInvalidGraphic with kLibraryDecodeError.
  [[noreturn]] static void DecodeError(const char* formatName, const std::string& cause);

 protected:
  // How a library hands over its samples: red first or blue first, with or
  // without a fourth (alpha) sample per pixel.
  enum class SampleOrder { RGB, BGR, RGBA, BGRA };

  // Takes what the stream holds from its position into FileData(), leaving
  // the stream at its end.
  void ReadWholeStream(TStream& stream);
  std::span<const std::uint8_t> FileData() const { return m_data; }
  // Frees the file's bytes once the load no longer needs them (a reader
  // whose library state reads them frees that first).
  virtual void ReleaseFileData();

  // Frees the file's bytes when a load ends, however it ends; made before
  // BeginLoad, whose header step takes them.
  class [[nodiscard]] FileDataScope {
   public:
    explicit FileDataScope(TLibraryReaderGraphic& owner) : m_owner(owner) {}
    FileDataScope(const FileDataScope&) = delete;
    FileDataScope& operator=(const FileDataScope&) = delete;
    ~FileDataScope() { m_owner.ReleaseFileData(); }

   private:
    TLibraryReaderGraphic& m_owner;
  };

  // Records the picture size a library reports, before it allocates anything
  // for it: a size beyond the image limits raises the size-limit message with
  // the library's own figures (which may not fit 32 bits).
  void SetImageSize(std::uint64_t width, std::uint64_t height, const char* formatName);

  // A white 24-bit bitmap of the recorded size.
  void SetupBitmap24();

  // Writes `rows` rows of 8-bit samples, one row every `stride` bytes, into
  // the bitmap from row 0 on, calling RowDone after each. The rows are as
  // wide as the bitmap; a row the library does not fill must not be passed.
  void TransferRows(const std::uint8_t* samples, std::size_t stride, int rows, SampleOrder order);

 private:
  std::vector<std::uint8_t> m_data;
};

}  // namespace pinchpic

// TTIFFJPEGDecoder: JPEG-compressed TIFF strips, through the platform's shared
// libjpeg wrapper (its caps on scans and memory, its error guard).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "readers/base/image_properties.h"
#include "readers/decoders/decoder.h"

namespace pinchpic {

namespace reader_msg {
inline constexpr const char* kJPEGBogusTables = "Bogus JPEG tables field.";
inline constexpr const char* kJPEGStripSize = "Improper JPEG strip/tile size.";
inline constexpr const char* kJPEGComponentCount = "Improper JPEG component count.";
inline constexpr const char* kJPEGPrecision = "Improper JPEG data precision.";
inline constexpr const char* kJPEGSampling = "Improper JPEG sampling factors.";
inline constexpr const char* kJPEGFractionalScanline = "Fractional JPEG scanline unsupported.";
inline constexpr const char* kJPEGUnexpectedEnd =
    "JPEG decompression error. Unexpected end of input.";
}  // namespace reader_msg

class TTIFFJPEGDecoder : public TDecoder {
 public:
  // properties: the reader's record (not owned; it must outlive the decoder).
  // Its JPEG tables are copied now; width, height, current row, rows per
  // strip, samples and bits per sample, planar configuration, layout and
  // bytes per line are read at every Unpack.
  explicit TTIFFJPEGDecoder(TImageProperties& properties);
  ~TTIFFJPEGDecoder() override;

  // Creates the decompression state and reads the JPEG tables, which must
  // form a tables-only stream ("Bogus JPEG tables field." otherwise).
  void StartUnpacking() override;
  // Destroys the decompression state.
  void FinishUnpacking() override;
  // Decodes one strip into consecutive lines of BytesPerLine bytes: blue,
  // green, red for YCbCr and RGB data, other data in component order. The
  // strip must be the image width by min(rows left, rows per strip) and match
  // the record's component count, precision and sampling factors; a strip that
  // ends early is reported through GraphicWarning and ends as if complete.
  void Unpack(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target) override;

 private:
  struct State;
  std::unique_ptr<State> m_state;
  TImageProperties& m_properties;  // not owned
  std::vector<std::uint8_t> m_tables;
  std::uint16_t m_horizontalSampling = 1;
  std::uint16_t m_verticalSampling = 1;
};

}  // namespace pinchpic

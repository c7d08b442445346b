// THEIFGraphic: HEIF images (.heic, .heif, .hif: HEVC-coded, as phones save
// them) and AVIF images (.avif: AV1-coded) through libheif and its decoders.
// The file's primary image is read, with the rotation, mirroring and cropping
// the file asks for applied (libheif's default), so the picture is upright as
// the camera showed it. libheif decodes no picture (image, tile, alpha plane)
// with a side longer than that of the largest square within the image limit
// (23170 pixels for 2^29).
#pragma once

#include <memory>
#include <string>

#include "readers/library_reader.h"

struct heif_context;
struct heif_image_handle;

namespace pinchpic {

namespace reader_msg {
inline constexpr const char* kFormatHEIF = "HEIF";
inline constexpr const char* kFormatAVIF = "AVIF";
// Before the file's brand is known.
inline constexpr const char* kFormatHEIFOrAVIF = "HEIF or AVIF";
}  // namespace reader_msg

class THEIFGraphic : public TLibraryReaderGraphic {
 public:
  THEIFGraphic();
  ~THEIFGraphic() override;

  static const TGraphicClass& ClassInfo();
  std::string ClassName() const override { return "THEIFGraphic"; }

  // An "ftyp" box first whose brands libheif reads.
  static bool RecognizesStream(TStream& stream);
  // Takes the rest of the stream, lets libheif parse the file's boxes and
  // reads the primary image's size (after its rotation) and alpha. False for
  // data that is not an ISO media file at all; a file libheif cannot parse
  // raises kLibraryDecodeError with libheif's cause.
  bool ReadHeader(TStream& stream, unsigned imageIndex) override;
  // A 24-bit bitmap of the primary image, alpha blended over white; deeper
  // samples are reduced to 8 bits by libheif. Any failure of the decoder
  // (also data that ends early) raises kLibraryDecodeError.
  void LoadFromStream(TStream& stream) override;

 private:
  struct ContextDelete {
    void operator()(heif_context* context) const;
  };
  struct HandleDelete {
    void operator()(heif_image_handle* handle) const;
  };

  // The library state first, since it reads the file's bytes.
  void ReleaseFileData() override;
  void ReleaseLibraryState();

  // Both read from FileData(), which must outlive them.
  std::unique_ptr<heif_context, ContextDelete> m_context;
  std::unique_ptr<heif_image_handle, HandleDelete> m_primary;
  const char* m_formatName = reader_msg::kFormatHEIFOrAVIF;
  bool m_alpha = false;
};

}  // namespace pinchpic

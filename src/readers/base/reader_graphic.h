// TReaderGraphic: the base of the raster readers (Targa, TIFF, PCX, PSD, PSP,
// SGI, Autodesk, Dr. Halo, RLA, EPS, portable maps, Photo-CD). A reader is a
// platform bitmap that decodes its file straight into its own rows. The base
// supplies the shared work of every load: the image-properties record, the
// colour manager, the loading sequence with the image-limit check, progress
// reporting, the signature-test helper and the error routine with the
// shared message texts.
//
// A reader's LoadFromStream follows this shape:
//
//   const LoadScope load = BeginLoad(stream, reader_msg::kFormatSGI);
//   if (!load) return;                      // quiet readers only
//   {
//     ProgressStage preparing(*this, reader_msg::kPreparing);
//     ...ColorManager().Setup({.source = {...}, .target = {...}})...
//     SetupBitmap(palette);
//   }
//   ProgressStage transfer(*this, reader_msg::kTransfering);
//   for (int y = 0; y < Height(); ++y) {
//     ...decode the row, ColorManager().ConvertLine({row}, RowSpan(y), width)...
//     RowDone(y);
//   }
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "color/color_manager.h"
#include "platform/bitmap.h"
#include "platform/byte_reader.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "readers/base/image_properties.h"

namespace pinchpic {

// Message texts and format names shared by the readers.
namespace reader_msg {
inline constexpr const char* kInvalidFormat =
    "Cannot load image. Invalid or unexpected %s image format.";
inline constexpr const char* kInvalidColorFormat = "Invalid color format in %s file.";
inline constexpr const char* kStreamReadError = "Stream read error in %s file.";
inline constexpr const char* kNotSupported = "Cannot load image. %s not supported for %s files.";
inline constexpr const char* kCompressionScheme = "The compression scheme is";
// Why a picture is incomplete: its data ended before its last row.
inline constexpr const char* kEndsEarly = "the file ends early";

// Names used in place of %s.
inline constexpr const char* kFormatAutodesk = "Autodesk";
inline constexpr const char* kFormatSGI = "sgi, bw or rgb(a)";
inline constexpr const char* kFormatTIFF = "TIF/TIFF";
inline constexpr const char* kFormatEPS = "EPS";
inline constexpr const char* kFormatPCX = "PCX";
inline constexpr const char* kFormatPPMHeader = "PBM, PGM or PPM";
inline constexpr const char* kFormatPPM = "PPM";
inline constexpr const char* kFormatPSD = "PSD or PDD";
inline constexpr const char* kFormatPSP = "PSP";
// The readers that return quietly on an unknown header name their format
// only in the image-limit and data-length messages.
inline constexpr const char* kFormatTarga = "Targa";
inline constexpr const char* kFormatPCD = "Photo-CD";
inline constexpr const char* kFormatCUT = "Dr. Halo";
inline constexpr const char* kFormatRLA = "RLA";

// Progress stage texts.
inline constexpr const char* kPreparing = "Preparing...";
inline constexpr const char* kLoadingData = "Loading data...";
inline constexpr const char* kUpsampling = "Upsampling...";
inline constexpr const char* kTransfering = "Transfering...";
}  // namespace reader_msg

class TReaderGraphic : public TBitmap {
 public:
  TReaderGraphic();
  ~TReaderGraphic() override;

  std::string ClassName() const override { return "TReaderGraphic"; }
  // Copies the image-properties record of a reader source, then assigns as a bitmap.
  void Assign(TPersistent* source) override;

  // Class-level signature test: the base recognises nothing. A reader's own
  // test uses TestSignature, which leaves the stream where it was.
  static bool RecognizesStream(TStream& stream);
  // Opens the file for reading and asks Reader::RecognizesStream.
  template <class Reader>
  static bool RecognizesFile(const std::string& fileName) {
    TFileStream stream(fileName, TFileMode::fmOpenRead);
    return Reader::RecognizesStream(stream);
  }

  // Header step. The base resets the record (file gamma 1.0) and answers
  // false; a reader calls it first, then reads its header from the current
  // position and answers true when it recognised it. imageIndex selects an
  // image where a file holds several.
  virtual bool ReadHeader(TStream& stream, unsigned imageIndex);

  // True when the reader writes each row whole through RowSpan(y) and calls
  // RowDone(y) before starting another, never reading a finished row back, so
  // that its rows can be handed on as they are made. Readers that revisit
  // rows (rotations, planes merged in several passes) answer false.
  virtual bool StreamsRows() const { return true; }

  TImageProperties& ImageProperties() { return m_properties; }
  const TImageProperties& ImageProperties() const { return m_properties; }
  TColorManager& ColorManager() { return *m_colorManager; }

  // Reads blockSize bytes at the current position and answers test(block);
  // false, without calling test, unless strictly more than blockSize bytes
  // remain. The stream is put back where it was in every case.
  static bool TestSignature(TStream& stream, std::size_t blockSize,
                            const std::function<bool(std::span<const std::uint8_t>)>& test);

  // The error routine: raises EInvalidGraphic with the message.
  [[noreturn]] static void GraphicError(const std::string& message);
  // The four shared messages, formatted with a format name.
  [[noreturn]] static void InvalidFormatError(const char* formatName);
  [[noreturn]] static void InvalidColorFormatError(const char* formatName);
  [[noreturn]] static void ReadError(const char* formatName);
  [[noreturn]] static void CompressionNotSupportedError(const char* formatName);

 protected:
  // Clears the borrowed stream reference when the load ends, however it ends.
  class [[nodiscard]] LoadScope {
   public:
    LoadScope(TReaderGraphic* owner, bool loading) : m_owner(owner), m_loading(loading) {}
    LoadScope(const LoadScope&) = delete;
    LoadScope& operator=(const LoadScope&) = delete;
    ~LoadScope() { m_owner->m_stream = nullptr; }
    // False when a quiet reader met a header it does not recognise.
    explicit operator bool() const { return m_loading; }

   private:
    TReaderGraphic* m_owner;
    bool m_loading;
  };

  // A progress stage of the load: psStarting with its text when made, psEnding
  // (0, no text) when it ends, also when an exception passes; it reports the
  // progress rectangle as RowDone moves it.
  class ProgressStage : public ProgressScope {
   public:
    ProgressStage(TReaderGraphic& owner, const char* text)
        : ProgressScope(&owner, text, &owner.m_progressRect) {}
  };

  // Steps 1 to 4 of every load: empties the bitmap, notes the base position
  // and the stream, reads the header (image index as given) and seeks back
  // to the base position. An unrecognised header raises the invalid-format
  // message with formatName, or, when quietOnUnknownHeader, leaves the bitmap
  // empty and yields a false scope. A recognised header must describe a
  // picture within the image limits (width and height positive, at most
  // kMaxImagePixels pixels), else the load is refused before any allocation.
  LoadScope BeginLoad(TStream& stream, const char* formatName, bool quietOnUnknownHeader = false,
                      unsigned imageIndex = 0);

  // Step 6 in one go: the pixel format the colour manager derives for its
  // target (pfCustom raises the platform's "Invalid pixel format"), the
  // palette when the format is indexed, and the size from the record. Sets the
  // progress rectangle's right edge to the width.
  void SetupBitmap(const TPalette& palette = {});

  // Row y of the bitmap as a span of Stride() bytes.
  std::span<std::uint8_t> RowSpan(int y) { return {ScanLine(y), Stride()}; }

  // Reports psRunning for image row `row` (row x 100 / height, rounded) and
  // moves the progress rectangle down by one pixel.
  void RowDone(int row);

  // The stream position where the image began, noted by BeginLoad.
  std::int64_t BasePosition() const { return m_basePosition; }
  // The stream of the load in progress (not owned); null outside a load.
  TStream* Stream() const { return m_stream; }
  TRect& ProgressRect() { return m_progressRect; }

  // Raises the read-error message unless `bytes` remain after the stream's
  // position, so a declared length never sizes an allocation on its own.
  static void RequireAvailable(TStream& stream, std::uint64_t bytes, const char* formatName);
  // Exactly `bytes` bytes from the stream (RequireAvailable first).
  static std::vector<std::uint8_t> ReadBlock(TStream& stream, std::uint64_t bytes,
                                             const char* formatName);
  // Up to `bytes` bytes: what the stream holds, for formats whose reads are not exact.
  static std::vector<std::uint8_t> ReadAtMost(TStream& stream, std::uint64_t bytes);

 private:
  std::unique_ptr<TColorManager> m_colorManager;
  TImageProperties m_properties;
  std::int64_t m_basePosition = 0;
  TStream* m_stream = nullptr;  // borrowed for the duration of a load
  TRect m_progressRect;
};

}  // namespace pinchpic

/*
 * Lets readers hand a whole file to an external decoding library, reached through an installed
 * provider. ReadHeader keeps the rest of the stream in m_data and asks the library for the
 * picture's size, alpha and sample depth. LoadFromStream runs that header step again through
 * BeginLoad, has the library decode the kept bytes into 24-bit rows, and copies those rows into
 * the bitmap. LibraryImage ties the library's result to a scope and ReleaseData does the same for
 * the file bytes, so both are given up on every exit, thrown or not.
 */
#include "readers/base/library_reader.h"

#include <algorithm>

#include <string_view>

#include "platform/checked_math.h"

namespace pinchpic {

namespace {

// The readers' texts and the decoding's must not drift apart.
static_assert(std::string_view(reader_msg::kInvalidFormat) == library_msg::kInvalidFormat);
static_assert(std::string_view(reader_msg::kEndsEarly) == library_msg::kEndsEarly);

TImageLibrariesProvider g_provider = nullptr;

// The provider is looked up on every header step and load, so one installed after an earlier
// failure is used for the next file.
const PinchpicImageLibraries& Libraries() {
  if (g_provider == nullptr)
    throw EInvalidGraphic(
        "Cannot read WebP, HEIF, AVIF or JPEG XL pictures: no decoding is installed");
  return g_provider();
}

// Frees what the decoding handed over, however the load ends.
class LibraryImage {
 public:
  explicit LibraryImage(const PinchpicImageLibraries& libraries) : m_libraries(libraries) {}
  // Runs on every exit from the scope, also when the library call or Check throws, so whatever the
  // library placed in result is handed back to it.
  ~LibraryImage() { m_libraries.release(&result); }
  LibraryImage(const LibraryImage&) = delete;
  LibraryImage& operator=(const LibraryImage&) = delete;

  // Raises the decoding's error; passes its warnings on.
  void Check(int answer) const { TakeModuleReport(result.report, answer, nullptr); }

  PinchpicLibraryImage result{};

 private:
  const PinchpicImageLibraries& m_libraries;
};

// The file's bytes go when the load ends, however it ends.
class [[nodiscard]] ReleaseData {
 public:
  explicit ReleaseData(std::vector<std::uint8_t>& data) : m_data(data) {}
  ReleaseData(const ReleaseData&) = delete;
  ReleaseData& operator=(const ReleaseData&) = delete;
  ~ReleaseData() { std::vector<std::uint8_t>().swap(m_data); }

 private:
  std::vector<std::uint8_t>& m_data;
};

}  // namespace

void SetImageLibrariesProvider(TImageLibrariesProvider provider) {
  g_provider = provider;
}

bool TLibraryReaderGraphic::ReadHeader(TStream& stream, unsigned imageIndex) {
  TReaderGraphic::ReadHeader(stream, imageIndex);
  // Takes everything from the current position to the end. A negative Remaining counts as nothing
  // left and gives an empty buffer.
  const std::int64_t remaining = std::max<std::int64_t>(0, stream.Remaining());
  m_data = ReadAtMost(stream, static_cast<std::uint64_t>(remaining));

  const PinchpicImageLibraries& libraries = Libraries();
  LibraryImage header(libraries);
  const int answer = libraries.readHeader(m_format, m_data.data(), m_data.size(), ImagePixelLimit(),
                                          &header.result);
  header.Check(answer);
  // Check has already raised any error the library reported, so a zero answer at this point means
  // the data is not this format.
  if (answer == 0) return false;
  // Checked by the decoding against the same limit; the record takes 32 bits.
  if (!ImageSizeAllowed(
          static_cast<std::int64_t>(std::min<std::uint64_t>(header.result.width, kMaxImagePixels)),
          static_cast<std::int64_t>(
              std::min<std::uint64_t>(header.result.height, kMaxImagePixels))))
    GraphicError(Fmt(msg::kImageTooLarge, static_cast<long long>(header.result.width),
                     static_cast<long long>(header.result.height)));
  TImageProperties& p = ImageProperties();
  p.Width = static_cast<std::int32_t>(header.result.width);
  p.Height = static_cast<std::int32_t>(header.result.height);
  p.HasAlpha = header.result.alpha != 0;
  p.Layout = p.HasAlpha ? slRGBA : slRGB;
  // Clamped to fit the 8-bit fields. For example, 8 bits and 4 samples give a BitsPerPixel of 32.
  p.BitsPerSample = static_cast<std::uint8_t>(std::clamp(header.result.bitsPerSample, 0, 32));
  p.SamplesPerPixel = static_cast<std::uint8_t>(std::clamp(header.result.samplesPerPixel, 0, 4));
  p.BitsPerPixel = static_cast<std::uint8_t>(std::min(255, p.BitsPerSample * p.SamplesPerPixel));
  return true;
}

void TLibraryReaderGraphic::LoadFromStream(TStream& stream) {
  // Declared first, so it is destroyed last. m_data, which BeginLoad's header step refills, is
  // emptied even when BeginLoad or the decoding throws.
  const ReleaseData releaseData(m_data);
  const LoadScope load = BeginLoad(stream, m_formatName);
  // The whole file has been handed to the library, so the stream is left at its end.
  stream.SetPosition(stream.Size());

  const PinchpicImageLibraries& libraries = Libraries();
  LibraryImage picture(libraries);
  {
    ProgressStage loading(*this, reader_msg::kLoadingData);
    picture.Check(libraries.decode(m_format, m_data.data(), m_data.size(), ImagePixelLimit(),
                                   &picture.result));
  }
  // The file bytes are freed as soon as decoding is done and before the bitmap is allocated, so
  // the two are not held in memory at once.
  std::vector<std::uint8_t>().swap(m_data);
  const PinchpicLibraryImage& r = picture.result;
  // The picture must be the one the header step described.
  if (r.pixels == nullptr || r.width != static_cast<std::uint64_t>(ImageProperties().Width) ||
      r.height != static_cast<std::uint64_t>(ImageProperties().Height) || r.rows <= 0)
    GraphicError(Fmt(library_msg::kLibraryDecodeError, m_formatName,
                     "the decoded picture does not match its description"));
  if (r.iccProfile != nullptr)
    MutableNotes().iccProfile.assign(r.iccProfile, r.iccProfile + r.iccProfileSize);

  SetPixelFormat(pf24bit);
  SetSize(ImageProperties().Width, ImageProperties().Height);  // white
  ProgressRect().right = ImageProperties().Width;
  ProgressStage transfer(*this, reader_msg::kTransfering);
  // Decoded rows are read as packed 3-byte pixels, one row every 3 x width bytes. With a width of
  // 100, row y starts at byte 300 x y.
  const std::size_t row = 3 * static_cast<std::size_t>(Width());
  // Only the rows the library delivered are copied. Rows below them keep what SetSize left.
  const int rows = std::min(r.rows, Height());
  for (int y = 0; y < rows; ++y) {
    std::copy_n(r.pixels + row * y, row, RowSpan(y).data());
    RowDone(y);
  }
  if (r.report.incomplete != nullptr) SetIncomplete(r.report.incomplete);
}

}  // namespace pinchpic

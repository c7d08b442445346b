/*
 * Supplies the shared steps of a reader's load. BeginLoad clears the bitmap, runs the reader's
 * virtual ReadHeader, returns the stream to the image start and checks the recorded size against
 * the image limit. SetupBitmap sizes the bitmap from the same record, and RowDone then reports
 * progress row by row through a rectangle that both share. The static helpers test signatures
 * without moving the stream, and read blocks sized by what the stream actually holds.
 */
#include "readers/base/reader_graphic.h"

#include <algorithm>

#include "platform/checked_math.h"

namespace pinchpic {

TReaderGraphic::TReaderGraphic() : m_colorManager(std::make_unique<TColorManager>()) {}

TReaderGraphic::~TReaderGraphic() = default;

void TReaderGraphic::Assign(TPersistent* source) {
  // The record is copied only from a different reader. The bitmap part is assigned in every case.
  if (auto* reader = dynamic_cast<TReaderGraphic*>(source); reader && reader != this)
    m_properties = reader->m_properties;
  TBitmap::Assign(source);
}

bool TReaderGraphic::RecognizesStream(TStream&) {
  return false;
}

bool TReaderGraphic::ReadHeader(TStream&, unsigned) {
  m_properties.Reset();
  return false;
}

bool TReaderGraphic::TestSignature(TStream& stream, std::size_t blockSize,
                                   const std::function<bool(std::span<const std::uint8_t>)>& test) {
  const std::int64_t start = stream.Position();
  // Needs strictly more than blockSize bytes. A stream with exactly 10 bytes left answers false
  // for a block of 10, and test is never called.
  if (stream.Size() - start <= static_cast<std::int64_t>(blockSize)) return false;
  std::vector<std::uint8_t> block(blockSize);
  bool answer = false;
  // The position is restored on both paths, so a test that throws, or a failed read, still leaves
  // the stream where it was.
  try {
    stream.ReadBuffer(block.data(), static_cast<std::int64_t>(blockSize));
    answer = test(block);
  } catch (...) {
    stream.SetPosition(start);
    throw;
  }
  stream.SetPosition(start);
  return answer;
}

void TReaderGraphic::GraphicError(const std::string& message) {
  throw EInvalidGraphic(message);
}

void TReaderGraphic::InvalidFormatError(const char* formatName) {
  GraphicError(Fmt(reader_msg::kInvalidFormat, formatName));
}

void TReaderGraphic::InvalidColorFormatError(const char* formatName) {
  GraphicError(Fmt(reader_msg::kInvalidColorFormat, formatName));
}

void TReaderGraphic::ReadError(const char* formatName) {
  GraphicError(Fmt(reader_msg::kStreamReadError, formatName));
}

void TReaderGraphic::CompressionNotSupportedError(const char* formatName) {
  GraphicError(Fmt(reader_msg::kNotSupported, reader_msg::kCompressionScheme, formatName));
}

TReaderGraphic::LoadScope TReaderGraphic::BeginLoad(TStream& stream, const char* formatName,
                                                    bool quietOnUnknownHeader,
                                                    unsigned imageIndex) {
  ReleaseImage();
  ClearIncomplete();
  ClearNotes();
  m_stream = &stream;
  m_basePosition = stream.Position();
  // The header must be read first, because it fills the record the size check uses. ReadHeader may
  // move the stream, hence the seek back afterwards.
  if (!ReadHeader(stream, imageIndex)) {
    if (quietOnUnknownHeader) return LoadScope(this, false);
    InvalidFormatError(formatName);
  }
  stream.SetPosition(m_basePosition);

  // Checked once here for every reader, before any pixel storage exists.
  const std::int64_t width = m_properties.Width, height = m_properties.Height;
  // Zero or negative sides are refused with the invalid-format message, and oversized ones with
  // the too-large message naming both sides.
  if (width <= 0 || height <= 0) InvalidFormatError(formatName);
  if (!ImageSizeAllowed(width, height))
    GraphicError(
        Fmt(msg::kImageTooLarge, static_cast<long long>(width), static_cast<long long>(height)));

  // The progress rectangle starts as the top row, one pixel high; RowDone slides it down.
  m_progressRect = Rect(0, 0, m_properties.Width, 1);
  return LoadScope(this, true);
}

void TReaderGraphic::SetupBitmap(const TPalette& palette) {
  SetPixelFormat(m_colorManager->PixelFormatFor(true));
  if (IsIndexedFormat(PixelFormat()) && !palette.empty()) SetPalette(palette);
  SetSize(m_properties.Width, m_properties.Height);
  m_progressRect.right = m_properties.Width;
}

void TReaderGraphic::RowDone(int row) {
  // Uses the bitmap's height, falling back to the record's while the bitmap is still empty.
  const int height = GetHeight() > 0 ? GetHeight() : m_properties.Height;
  // Multiplied, then divided with rounding.
  const std::int64_t percent = height > 0 ? (std::int64_t{row} * 100 + height / 2) / height : 0;
  Progress(TProgressStage::psRunning,
           static_cast<std::uint8_t>(std::clamp<std::int64_t>(percent, 0, 100)), true,
           m_progressRect, "");
  m_progressRect.top += 1;
  m_progressRect.bottom += 1;
}

void TReaderGraphic::RequireAvailable(TStream& stream, std::uint64_t bytes,
                                      const char* formatName) {
  const std::int64_t remaining = stream.Remaining();
  // A negative Remaining is treated as nothing left, so any request for bytes fails.
  if (remaining < 0 || static_cast<std::uint64_t>(remaining) < bytes) ReadError(formatName);
}

std::vector<std::uint8_t> TReaderGraphic::ReadBlock(TStream& stream, std::uint64_t bytes,
                                                    const char* formatName) {
  RequireAvailable(stream, bytes, formatName);
  std::vector<std::uint8_t> block(bytes);
  stream.ReadBuffer(block.data(), static_cast<std::int64_t>(bytes));
  return block;
}

std::vector<std::uint8_t> TReaderGraphic::ReadAtMost(TStream& stream, std::uint64_t bytes) {
  const std::int64_t remaining = std::max<std::int64_t>(0, stream.Remaining());
  // Never raises for shortness. The block shrinks to what remains, and is empty when nothing does.
  std::vector<std::uint8_t> block(std::min<std::uint64_t>(bytes, remaining));
  if (!block.empty()) stream.ReadBuffer(block.data(), static_cast<std::int64_t>(block.size()));
  return block;
}

}  // namespace pinchpic

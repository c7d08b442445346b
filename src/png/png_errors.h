// The PNG codec's error kinds: one exception class per kind, each carrying its
// fixed message text. All derive directly from the platform's Exception.
#pragma once

#include <string>

#include "platform/exceptions.h"
#include "platform/zlib_stream.h"

namespace pinchpic {

namespace pngmsg {
extern const char* const kInvalidFileHeader;
extern const char* const kUnexpectedEnd;
extern const char* const kIHDRNotFirst;
extern const char* const kInvalidCRC;
extern const char* const kInvalidIHDR;
extern const char* const kSizeExceeds;
extern const char* const kUnknownCompression;
extern const char* const kUnknownInterlace;
extern const char* const kUnknownCriticalChunk;
extern const char* const kNoImageData;
extern const char* const kMissingMultipleIDAT;
extern const char* const kZLIBError;
extern const char* const kInvalidPalette;
extern const char* const kNoSuchPaletteEntry;
extern const char* const kIncompatibleChunks;
extern const char* const kHeaderNotPresent;
extern const char* const kOutMemory;
extern const char* const kInvalidNewSize;
extern const char* const kCompressFailed;
// Why a decoded image is marked incomplete.
extern const char* const kImageDataEndsEarly;
}  // namespace pngmsg

#define PINCHPIC_PNG_ERROR(Name, Text) \
  class Name : public Exception {      \
   public:                             \
    Name() : Exception(Text) {}        \
  };

PINCHPIC_PNG_ERROR(EPNGInvalidFileHeader, pngmsg::kInvalidFileHeader)
PINCHPIC_PNG_ERROR(EPngUnexpectedEnd, pngmsg::kUnexpectedEnd)
PINCHPIC_PNG_ERROR(EPNGIHDRNotFirst, pngmsg::kIHDRNotFirst)
PINCHPIC_PNG_ERROR(EPngInvalidCRC, pngmsg::kInvalidCRC)
PINCHPIC_PNG_ERROR(EPngInvalidIHDR, pngmsg::kInvalidIHDR)
PINCHPIC_PNG_ERROR(EPNGSizeExceeds, pngmsg::kSizeExceeds)
PINCHPIC_PNG_ERROR(EPNGUnknownCompression, pngmsg::kUnknownCompression)
PINCHPIC_PNG_ERROR(EPNGUnknownInterlace, pngmsg::kUnknownInterlace)
PINCHPIC_PNG_ERROR(EPNGUnknownCriticalChunk, pngmsg::kUnknownCriticalChunk)
PINCHPIC_PNG_ERROR(EPNGNoImageData, pngmsg::kNoImageData)
PINCHPIC_PNG_ERROR(EPNGMissingMultipleIDAT, pngmsg::kMissingMultipleIDAT)
PINCHPIC_PNG_ERROR(EPNGInvalidPalette, pngmsg::kInvalidPalette)
PINCHPIC_PNG_ERROR(EPNGHeaderNotPresent, pngmsg::kHeaderNotPresent)
PINCHPIC_PNG_ERROR(EPNGOutMemory, pngmsg::kOutMemory)
PINCHPIC_PNG_ERROR(EPNGInvalidNewSize, pngmsg::kInvalidNewSize)

#undef PINCHPIC_PNG_ERROR

// A decompression failure; the message ends with zlib's result as text.
class EPNGZLIBError : public Exception {
 public:
  explicit EPNGZLIBError(int zlibResult);
  int Result() const { return m_result; }

 private:
  int m_result;
};

// The general PNG error (a palette index beyond the palette, chunks of different
// classes assigned to each other, a compressor failure while writing).
class EPngError : public Exception {
 public:
  explicit EPngError(std::string message) : Exception(std::move(message)) {}
};

}  // namespace pinchpic

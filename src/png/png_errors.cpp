/*
 * Holds the codec's message texts and builds the decompression error's message. Texts declared in
 * the header are defined here once, and the exception classes refer to them. EPNGZLIBError's
 * message is its fixed prefix with zlib's result appended as text.
 */
#include "png/png_errors.h"

#include <zlib.h>

namespace pinchpic {

namespace pngmsg {
// The texts users see; tests compare them. Each is one line: a message is shown as
// one line on standard error or in one box.
const char* const kInvalidFileHeader =
    "The file being read is not a valid \"Portable Network Graphics\" image because it "
    "contains an invalid header. This file may be corrupted, try obtaining it again.";
const char* const kUnexpectedEnd =
    "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected "
    "end of the file.";
const char* const kIHDRNotFirst =
    "This \"Portable Network Graphics\" image is not supported or it might be invalid. (IHDR "
    "chunk is not the first)";
const char* const kInvalidCRC =
    "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of "
    "data (crc error)";
const char* const kInvalidIHDR =
    "The \"Portable Network Graphics\" image could not be loaded because one of its main piece of "
    "data (ihdr) might be corrupted";
// ReadBody throws this when a header's width or height is above 65535, and also when
// ImageSizeAllowed rejects the pair.
const char* const kSizeExceeds =
    "This \"Portable Network Graphics\" image is not supported because either its width or "
    "height exceeds the maximum size, which is 65535 pixels length.";
const char* const kUnknownCompression =
    "This \"Portable Network Graphics\" image is encoded with an unknown compression scheme which "
    "could not be decoded.";
const char* const kUnknownInterlace =
    "This \"Portable Network Graphics\" image uses an unknown interlace scheme which could not be "
    "decoded.";
const char* const kUnknownCriticalChunk =
    "This \"Portable Network Graphics\" image contains an unknown critical part which could not "
    "be decoded.";
// LoadFromStream throws this after its chunk loop if no IDAT chunk was met.
const char* const kNoImageData = "This \"Portable Network Graphics\" image contains no data.";
const char* const kMissingMultipleIDAT =
    "This \"Portable Network Graphics\" image is invalid because it has missing image parts.";
// Ends with "Description: " so that the appended zlib result reads as the rest of the sentence.
const char* const kZLIBError =
    "Could not decompress the image because it contains invalid compressed data. "
    "Description: ";
const char* const kInvalidPalette =
    "The \"Portable Network Graphics\" image contains an invalid palette.";
const char* const kNoSuchPaletteEntry = "There is no such palette entry.";
// Thrown when CopyFrom gets a chunk of another class, and by TChunkIHDR::ResizeImage when only one
// row was kept.
const char* const kIncompatibleChunks = "The chunks must be compatible to be assigned.";
const char* const kHeaderNotPresent =
    "This operation is not valid because the current image contains no valid header.";
const char* const kOutMemory =
    "Some operation could not be performed because the system is out of resources. Close some "
    "windows and try again.";
const char* const kInvalidNewSize = "The new size provided for image resizing is invalid.";
// Not one of the decoder's texts: the compressor failing while a file is written.
const char* const kImageDataEndsEarly = "the image data ends early";
// The encoder appends ZlibResultText to this prefix when deflate fails.
const char* const kCompressFailed = "Could not compress the image data. Description: ";
}  // namespace pngmsg

namespace {
// The whole text is built first because the Exception base is initialised from it in the
// constructor's initializer list.
std::string ZlibErrorMessage(int zlibResult) {
  std::string text = pngmsg::kZLIBError;
  text.append(ZlibResultText(zlibResult));
  return text;
}
}  // namespace

// The raw zlib result is kept so that callers can test Result() instead of parsing the message.
EPNGZLIBError::EPNGZLIBError(int zlibResult)
    : Exception(ZlibErrorMessage(zlibResult)), m_result(zlibResult) {}

}  // namespace pinchpic

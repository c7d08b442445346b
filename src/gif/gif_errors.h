// The GIF codec's exception and its message texts, kept in one place.
#pragma once

#include <string>

#include "platform/exceptions.h"

namespace pinchpic {

// Raised by every part of the GIF codec for data it cannot read or produce.
class GIFException : public EInvalidGraphic {
 public:
  explicit GIFException(std::string message) : EInvalidGraphic(std::move(message)) {}
};

namespace gifmsg {
// Image model
inline constexpr const char* kUnsupportedClass = "Object type not supported for operation";
inline constexpr const char* kScreenWidthSmall = "Image width too small for contained frames";
inline constexpr const char* kScreenHeightSmall = "Image height too small for contained frames";
inline constexpr const char* kScreenSizeExceeded = "Image exceeds Logical Screen size";
inline constexpr const char* kNoColorTable = "No global or local color table defined";
inline constexpr const char* kBadPixelCoordinates = "Invalid pixel coordinates";
inline constexpr const char* kEmptyImage = "Image is empty";
inline constexpr const char* kColorTableOverflow = "Color table overflow";
inline constexpr const char* kBadColorIndex = "Invalid color index";
inline constexpr const char* kEmptyColorMap = "Color table is empty";
inline constexpr const char* kBadTrailer = "Invalid Image trailer";
inline constexpr const char* kBadExtensionIntroducer = "Invalid extension introducer";
inline constexpr const char* kExtensionLabelMismatch =
    "Internal error: Extension Instance does not match Extension Label";
// Colour reduction
inline constexpr const char* kUnsupportedPixelFormat = "Unsupported PixelFormat";
inline constexpr const char* kBadDIBDimensions = "Invalid image dimensions";
// Encoder and writer
inline constexpr const char* kColorNotInTable = "Color not in color table";
inline constexpr const char* kInvalidStreamOperation = "Invalid stream operation";
inline constexpr const char* kUnsupportedVersion = "Unsupported GIF version";
// Reader
inline constexpr const char* kBadSignature = "Invalid GIF signature";
inline constexpr const char* kPrematureEnd = "Premature end of data";
inline constexpr const char* kUnknownExtension = "Unknown extension type";
inline constexpr const char* kBadAppExtensionSize = "Unsupported Application Extension block size";
inline constexpr const char* kInvalidData = "Invalid GIF data";
inline constexpr const char* kCircularTableEntry = "Circular decoder table entry";
inline constexpr const char* kUnknownBlockType = "Unknown GIF block type";
inline constexpr const char* kBitBufferUnderrun = "Decoder bit buffer under-run";
// Sizes GIF cannot hold (its sizes are 16-bit) or that exceed the image limits.
inline constexpr const char* kTooLargeForGIF =
    "A GIF image cannot be %d x %d pixels: width and height must be at most 65535";
inline constexpr const char* kFramesTooLarge =
    "The frames of this GIF file hold more than %llu pixels in all, beyond the size limit";
}  // namespace gifmsg

}  // namespace pinchpic

// The texts the image-library decoding raises and reports. The library
// readers (src/readers) share them: the decoding runs in a module of its own
// and includes nothing of the readers.
#pragma once

namespace pinchpic::library_msg {

// The readers' shared invalid-format text (reader_graphic.h keeps it equal).
inline constexpr const char* kInvalidFormat =
    "Cannot load image. Invalid or unexpected %s image format.";
// A library refused the data; the second %s names the cause.
inline constexpr const char* kLibraryDecodeError =
    "Cannot load image. The %s data cannot be decoded: %s.";
inline constexpr const char* kLibraryNoPixels =
    "Cannot load image. The %s file ends before its first pixels.";
// Why a picture is incomplete (the readers' text too).
inline constexpr const char* kEndsEarly = "the file ends early";

// Names used in place of %s.
inline constexpr const char* kFormatWebP = "WebP";
inline constexpr const char* kFormatHEIF = "HEIF";
inline constexpr const char* kFormatAVIF = "AVIF";
// Before the file's brand is known.
inline constexpr const char* kFormatHEIFOrAVIF = "HEIF or AVIF";
inline constexpr const char* kFormatJXL = "JPEG XL";

}  // namespace pinchpic::library_msg

// Exception hierarchy of the platform layer. Every error the program raises
// derives from Exception and carries the exact message text shown to the user.
#pragma once

#include <exception>
#include <string>

namespace pinchpic {

// printf-style formatting into a std::string (only %s/%d/%u/%x and friends are used).
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : m_message(std::move(message)) {}
  const std::string& Message() const noexcept { return m_message; }
  const char* what() const noexcept override { return m_message.c_str(); }

 private:
  std::string m_message;
};

// Platform message texts, kept in one place.
namespace msg {
inline constexpr const char* kStreamRead = "Stream read error";
inline constexpr const char* kStreamWrite = "Stream write error";
inline constexpr const char* kOutOfMemory = "Out of memory";
inline constexpr const char* kInvalidBitmapSize = "Invalid bitmap size";
inline constexpr const char* kScanLineRange = "Scan line index out of range";
inline constexpr const char* kInvalidPixelFormat = "Invalid pixel format";
inline constexpr const char* kUnknownExtension = "Unknown picture file extension (.%s)";
inline constexpr const char* kAssignError = "Cannot assign a %s to a %s";
inline constexpr const char* kFOpenError = "Cannot open file \"%s\". %s";
inline constexpr const char* kFCreateError = "Cannot create file \"%s\". %s";
inline constexpr const char* kIniWrite = "Unable to write to %s";
inline constexpr const char* kImageTooLarge = "Image of %lld x %lld pixels exceeds the size limit";
inline constexpr const char* kNotRegularFile = "Not a regular file";
inline constexpr const char* kImageDataTooSmall =
    "Image of %lld x %lld pixels cannot come from %lld bytes of data";
inline constexpr const char* kNotEnoughMemory =
    "This picture needs %llu MB to load; only %llu MB are available";
}  // namespace msg

class EOutOfMemory : public Exception {
 public:
  EOutOfMemory() : Exception(msg::kOutOfMemory) {}
  // Memory that was refused before asking for it, with the reason.
  explicit EOutOfMemory(std::string message) : Exception(std::move(message)) {}
};

class EStreamError : public Exception {
  using Exception::Exception;
};
class EReadError : public EStreamError {
 public:
  EReadError() : EStreamError(msg::kStreamRead) {}
  explicit EReadError(std::string m) : EStreamError(std::move(m)) {}
};
class EWriteError : public EStreamError {
 public:
  EWriteError() : EStreamError(msg::kStreamWrite) {}
  explicit EWriteError(std::string m) : EStreamError(std::move(m)) {}
};
class EFOpenError : public EStreamError {
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
  using EStreamError::EStreamError;
};

// Raised by image classes for data they cannot read or produce.
class EInvalidGraphic : public Exception {
  using Exception::Exception;
};
// Raised by graphics for operations that are not valid in their state
// (bitmap size, scan line index, pixel format).
class EInvalidGraphicOperation : public Exception {
  using Exception::Exception;
};
class EConvertError : public Exception {
  using Exception::Exception;
};
class EIniFileException : public Exception {
  using Exception::Exception;
};
class EClipboardException : public Exception {
  using Exception::Exception;
};

}  // namespace pinchpic

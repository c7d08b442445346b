// The exceptions and texts of the program's libjpeg calls.
#pragma once

#include <string>

#include "platform/exceptions.h"

namespace pinchpic {

inline constexpr const char* kJpegError = "JPEG error #%d";
inline constexpr const char* kJpegTooManyScans = "JPEG image has more than %d scans";

// A fatal libjpeg error: the message is "JPEG error #<code>"; the library's
// own wording of it is kept beside it for messages that explain the cause.
class EJPEG : public EInvalidGraphic {
 public:
  explicit EJPEG(std::string message, int code = 0, std::string libraryText = {})
      : EInvalidGraphic(std::move(message)), m_code(code), m_libraryText(std::move(libraryText)) {}
  int Code() const { return m_code; }
  const std::string& LibraryText() const { return m_libraryText; }

 private:
  int m_code;
  std::string m_libraryText;
};

}  // namespace pinchpic

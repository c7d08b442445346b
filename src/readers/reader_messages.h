// Warnings of the readers (recoverable damage, such as a JPEG strip that ends
// early) go to one handler that the application installs at start, so that
// they reach the user through the program's own message reporter.
#pragma once

#include <functional>
#include <string>

namespace pinchpic {

namespace reader_msg {
inline constexpr const char* kWarningCaption = "Warning";
}

using TReaderWarningHandler = std::function<void(const std::string& text)>;

// Installs the handler; an empty one restores the default, which prints
// "Pinchpic: <text>" on standard error.
void SetReaderWarningHandler(TReaderWarningHandler handler);
// Passes a warning text to the handler. Never throws: a failing handler is ignored,
// because warnings are raised from inside library callbacks.
void ReaderWarning(const std::string& text) noexcept;

}  // namespace pinchpic

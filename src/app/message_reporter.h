// One place where every message the program shows goes. The base prints a line
// "Pinchpic: <message>" on standard error; where there is a display, the
// reporter of the run shows a box captioned "Pinchpic" instead.
#pragma once

#include <exception>
#include <string>

namespace pinchpic {

inline constexpr const char* kApplicationTitle = "Pinchpic";

class MessageReporter {
 public:
  virtual ~MessageReporter() = default;
  void Report(const std::string& message);
  // Shows a warning (recoverable damage in a file); it does not count as an error.
  void Warn(const std::string& message);
  // How many errors were reported; the exit status is 1 when any was.
  int ErrorCount() const { return m_errors; }

 protected:
  // Shows the message; a warning gets a warning box instead of an error box.
  virtual void Show(const std::string& message, bool warning = false);

 private:
  int m_errors = 0;
};

// The line on standard error: "Pinchpic: <message>".
void PrintMessageLine(const std::string& message);

// A message as the cause after a colon: its first letter in lower case, except
// for words in capitals ("PNG", "JPEG").
std::string AsCause(std::string message);

// An error as such a cause; libjpeg's errors give the library's own text
// instead of their number ("JPEG error #53").
std::string CauseOf(const std::exception& error);

}  // namespace pinchpic

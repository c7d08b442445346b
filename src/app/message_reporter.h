// One place where every error the program shows goes: a message box captioned
// "Pinchpic" on a real display, or a line "Pinchpic: <message>" on standard
// error on the offscreen platform (where a message box would wait forever).
#pragma once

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

// True when Qt runs on the offscreen platform (no display).
bool IsOffscreenPlatform();

}  // namespace pinchpic

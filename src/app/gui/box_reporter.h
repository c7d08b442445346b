// The reporter of the GUI part: a message box captioned "Pinchpic" on a real
// display, or a line on standard error on the offscreen platform (where a
// message box would wait forever).
#pragma once

#include "app/message_reporter.h"

namespace pinchpic {

class BoxReporter : public MessageReporter {
 protected:
  void Show(const std::string& message, bool warning) override;
};

// True when Qt runs on the offscreen platform (no display).
bool IsOffscreenPlatform();

// A modal box captioned "Pinchpic".
void ShowMessageBox(const std::string& message, bool warning);

}  // namespace pinchpic

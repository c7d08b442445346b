// The GUI part of Pinchpic: the settings window, message boxes on a display
// and the clipboard holder. The core program starts it when a run needs one.
#include "app/gui/application.h"
#include "app/gui/clipboard_holder.h"

int main(int argc, char** argv) {
  pinchpic::AdoptCoreEnvironment();
  pinchpic::ChooseQtPlatform();
  if (auto status = pinchpic::MaybeRunClipboardHolder(argc, argv)) return *status;
  if (auto status = pinchpic::MaybeShowMessageBox(argc, argv)) return *status;
  return pinchpic::RunApplication(argc, argv);
}

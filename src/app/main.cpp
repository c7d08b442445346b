// Pinchpic: makes a reduced copy of one image file.
#include "app/application.h"
#include "app/clipboard.h"

int main(int argc, char** argv) {
  if (auto status = pinchpic::MaybeRunClipboardHolder(argc, argv)) return *status;
  return pinchpic::RunApplication(argc, argv);
}

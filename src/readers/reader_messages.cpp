#include "readers/reader_messages.h"

#include <cstdio>

namespace pinchpic {

namespace {

void PrintWarning(const std::string& text) {
  std::fprintf(stderr, "Pinchpic: %s\n", text.c_str());
}

TReaderWarningHandler& Handler() {
  static TReaderWarningHandler handler = PrintWarning;
  return handler;
}

}  // namespace

void SetReaderWarningHandler(TReaderWarningHandler handler) {
  Handler() = handler ? std::move(handler) : TReaderWarningHandler(PrintWarning);
}

void ReaderWarning(const std::string& text) noexcept {
  try {
    Handler()(text);
  } catch (...) {
    // A warning must never stop a load or unwind through library frames.
  }
}

}  // namespace pinchpic

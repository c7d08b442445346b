/*
 * Prints messages on standard error under the application title and turns error texts into causes
 * that follow a colon; Report counts an error before showing it, Warn shows without counting.
 */
#include "app/message_reporter.h"

#include <cstdio>

#include "platform/jpeg_errors.h"

namespace pinchpic {

void PrintMessageLine(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kApplicationTitle, message.c_str());
  std::fflush(stderr);
}

// Only a capital followed by a lower-case letter is lowered: "Cannot open" becomes "cannot open",
// "PNG" stays.
std::string AsCause(std::string text) {
  if (text.size() >= 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string CauseOf(const std::exception& error) {
  if (const auto* jpeg = dynamic_cast<const EJPEG*>(&error); jpeg && !jpeg->LibraryText().empty())
    return AsCause(jpeg->LibraryText());
  return AsCause(error.what());
}

void MessageReporter::Report(const std::string& message) {
  ++m_errors;
  Show(message);
}

void MessageReporter::Warn(const std::string& message) {
  Show(message, true);
}

void MessageReporter::Show(const std::string& message, bool) {
  PrintMessageLine(message);
}

}  // namespace pinchpic

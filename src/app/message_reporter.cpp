#include "app/message_reporter.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>

namespace pinchpic {

bool IsOffscreenPlatform() {
  return QGuiApplication::platformName() == QLatin1String("offscreen") ||
         QGuiApplication::platformName() == QLatin1String("minimal");
}

void MessageReporter::Report(const std::string& message) {
  ++m_errors;
  Show(message);
}

void MessageReporter::Warn(const std::string& message) {
  Show(message, true);
}

void MessageReporter::Show(const std::string& message, bool warning) {
  if (qApp == nullptr || IsOffscreenPlatform()) {
    std::fprintf(stderr, "%s: %s\n", kApplicationTitle, message.c_str());
    std::fflush(stderr);
    return;
  }
  if (warning)
    QMessageBox::warning(nullptr, QString::fromLatin1(kApplicationTitle),
                         QString::fromStdString(message), QMessageBox::Ok);
  else
    QMessageBox::critical(nullptr, QString::fromLatin1(kApplicationTitle),
                          QString::fromStdString(message), QMessageBox::Ok);
}

}  // namespace pinchpic

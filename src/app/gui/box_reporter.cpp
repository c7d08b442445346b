/*
 * Shows reporter messages as modal boxes captioned with the application title, in warning or
 * critical style, and hands them to the base reporter's Show when no Qt application exists or the
 * platform has no display.
 */
#include "app/gui/box_reporter.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace pinchpic {

bool IsOffscreenPlatform() {
  return QGuiApplication::platformName() == QLatin1String("offscreen") ||
         QGuiApplication::platformName() == QLatin1String("minimal");
}

void ShowMessageBox(const std::string& message, bool warning) {
  if (warning)
    QMessageBox::warning(nullptr, QString::fromLatin1(kApplicationTitle),
                         QString::fromStdString(message), QMessageBox::Ok);
  else
    QMessageBox::critical(nullptr, QString::fromLatin1(kApplicationTitle),
                          QString::fromStdString(message), QMessageBox::Ok);
}

void BoxReporter::Show(const std::string& message, bool warning) {
  // Without a QApplication, or on the offscreen or minimal platform, a modal box cannot be shown
  // to anyone, so the base reporter takes the message.
  if (qApp == nullptr || IsOffscreenPlatform()) {
    MessageReporter::Show(message, warning);
    return;
  }
  ShowMessageBox(message, warning);
}

}  // namespace pinchpic

#include "app/application.h"

#include <QApplication>
#include <QMetaObject>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/clipboard.h"
#include "readers/registration.h"
#include "app/main_window.h"
#include "app/message_reporter.h"
#include "app/settings.h"
#include "app/viewer.h"
#include "platform/warnings.h"

namespace pinchpic {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  if (!args.empty() && !args.front().empty() && args.front().front() != '/') {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(args.front(), ec);
    if (!ec) args.front() = absolute.string();
  }
  return args;
}

namespace {

// Qt's own diagnostics (missing runtime folders, platform plugin notes) are not
// messages for the user of a one-shot tool; only fatal ones get through.
void QuietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtFatalMsg) std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

}  // namespace

int RunApplication(int argc, char** argv) {
  qInstallMessageHandler(QuietQtMessages);
  // With no usable display Qt would abort; fall back to the offscreen platform so
  // the invisible run works anywhere. A user's own choice still wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
  const std::vector<std::string> args = ProgramArguments(argc, argv);

  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
  // Read the keyboard now: the cached modifiers are still 0 at this point.
  const bool ctrlDown = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);

  RegisterAllFormats();

  MessageReporter reporter;
  SetWarningHandler([&reporter](const std::string& text) { reporter.Warn(text); });
  FormEnvironment env;
  env.arguments = args;
  env.ctrlDown = ctrlDown;
  env.settingsFile = SettingsFileName();
  env.reporter = &reporter;
  // Queued, so that a request made while the window is being created ends the loop.
  env.requestQuit = [] {
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  };
  env.copyToClipboard = [](TBitmap& copy) { PutImageOnClipboard(copy); };
  env.openViewer = [](const std::string& path) { OpenInViewer(path); };

  TForm1 form(env);
  if (form.InteractiveStart) {
    form.show();
  } else {
    // The invisible run never shows its window, and it ends after its one file
    // even when processing reported an error.
    env.requestQuit();
  }
  app.exec();
  SetWarningHandler({});
  return reporter.ErrorCount() > 0 ? 1 : 0;
}

}  // namespace pinchpic

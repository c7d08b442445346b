#include "app/gui/application.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QMetaObject>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/desktop/clipboard.h"
#include "app/desktop/program_files.h"
#include "app/desktop/viewer.h"
#include "app/gui/box_reporter.h"
#include "app/gui/main_window.h"
#include "app/program.h"
#include "app/settings.h"
#include "formats/format_table.h"
#include "platform/warnings.h"

namespace pinchpic {

namespace {

constexpr const char* kCtrlVariable = "PINCHPIC_CTRL";
constexpr const char* kMessageVariable = "PINCHPIC_MESSAGE";

bool g_coreSawCtrl = false;

// Qt's own diagnostics (missing runtime folders, platform plugin notes) are not
// messages for the user of a one-shot tool; only fatal ones get through.
void QuietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtFatalMsg) std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

bool IsExecutable(const std::string& path) {
  return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

void OpenViewer(const std::string& path) {
  if (OpenInViewer(path)) return;
  // No xdg-open (a sandbox, for example): let Qt's desktop services try.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(path.c_str())));
}

}  // namespace

void AdoptCoreEnvironment() {
  if (const char* core = std::getenv(kCoreVariable); core && core[0] == '/') {
    SetProgramPath(core);
  } else {
    // Started by hand: the core beside us names the settings and the menus.
    const std::string sibling = FolderOf(ProgramPath()) + "/pinchpic";
    if (IsExecutable(sibling)) SetProgramPath(sibling);
  }
  g_coreSawCtrl = std::getenv(kCtrlVariable) != nullptr;
  // Not for anything we might start (the viewer).
  ::unsetenv(kCoreVariable);
  ::unsetenv(kCtrlVariable);
}

void ChooseQtPlatform() {
  qInstallMessageHandler(QuietQtMessages);
  // With no usable display Qt would abort; fall back to the offscreen platform,
  // on which the program reports instead of showing. A user's own choice is
  // tried first.
  // X11 first (XWayland included): there Ctrl at start and a clipboard owned
  // without a window work. Native Wayland for sessions without X11.
  std::string platforms = qEnvironmentVariable("QT_QPA_PLATFORM").toStdString();
  if (platforms.empty()) platforms = "xcb";
  for (const char* fallback : {"xcb", "wayland", "offscreen"}) {
    bool listed = false;
    std::size_t start = 0;
    while (start <= platforms.size()) {
      const std::size_t end = std::min(platforms.find(';', start), platforms.size());
      const std::string name = platforms.substr(start, end - start);
      if (name.substr(0, name.find(':')) == fallback) listed = true;
      start = end + 1;
    }
    if (!listed) platforms += std::string(";") + fallback;
  }
  qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platforms));
}

std::optional<int> MaybeShowMessageBox(int argc, char** argv) {
  const char* kind = std::getenv(kMessageVariable);
  if (kind == nullptr) return std::nullopt;
  const bool warning = std::strcmp(kind, "warning") == 0;
  ::unsetenv(kMessageVariable);
  const std::string message = argc > 1 ? argv[1] : "";
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication app(qtArgc, qtArgv);
  QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
  if (IsOffscreenPlatform()) return 3;
  ShowMessageBox(message, warning);
  return 0;
}

int RunApplication(int argc, char** argv) {
  const std::vector<std::string> args = ProgramArguments(argc, argv);
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication app(qtArgc, qtArgv);
  QApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
  // Read the keyboard now: the cached modifiers are still 0 at this point.
  const bool ctrlDown =
      g_coreSawCtrl || QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
  const bool offscreen = IsOffscreenPlatform();
  if (offscreen && (args.empty() || ctrlDown)) {
    // A window nobody can see would wait forever.
    std::fputs(UsageText().c_str(), stderr);
    return 2;
  }

  RegisterAllFormats();

  BoxReporter reporter;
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
  env.copyToClipboard = [offscreen](TBitmap& copy) { PutImageOnClipboard(copy, !offscreen); };
  env.openViewer = [](const std::string& path) { OpenViewer(path); };

  TForm1 form(env);
  if (form.InteractiveStart) {
    form.show();
  } else {
    // The invisible run never shows its window, and it ends after its files
    // even when processing reported an error.
    env.requestQuit();
  }
  app.exec();
  SetWarningHandler({});
  return reporter.ErrorCount() > 0 ? 1 : 0;
}

}  // namespace pinchpic

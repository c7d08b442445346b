#include "app/viewer.h"

#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QUrl>
#include <filesystem>

#include "app/output_spawn.h"

namespace pinchpic {

void OpenInViewer(const std::string& path) {
  // An absolute path can never be taken for an option or a URL by xdg-open.
  std::string absolute = path;
  if (absolute.empty() || absolute.front() != '/') {
    std::error_code ec;
    absolute = std::filesystem::absolute(path, ec).string();
    if (ec) return;
  }
  // Detached, stdio on /dev/null: a caller capturing our output never waits for
  // the viewer, and xdg-open (which may block until the viewer exits) is never waited on.
  if (SpawnDetached("xdg-open", {"xdg-open", absolute})) return;
  // No xdg-open (a sandbox, for example): let Qt's desktop services try.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(absolute.c_str())));
}

}  // namespace pinchpic

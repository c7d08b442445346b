#include "app/clipboard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/output_spawn.h"
#include "platform/bitmap.h"
#include "platform/bmp_codec.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace pinchpic {

namespace {

// The holder learns its private file from this variable, never from the command
// line, which stays "the first argument is the image".
constexpr const char* kHolderVariable = "PINCHPIC_CLIPBOARD_HOLDER";
constexpr const char* kHolderFilePrefix = "pinchpic-clipboard-";
// How long we wait for the holder to take the clipboard over.
constexpr int kHandOverTimeoutMs = 5000;

QImage ToImage(TBitmap& bitmap) {
  const int width = bitmap.Width(), height = bitmap.Height();
  QImage image(width, height, QImage::Format_RGB888);
  if (image.isNull() && width > 0 && height > 0) throw EOutOfMemory();
  std::vector<TColor> colours(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    std::uint8_t* out = image.scanLine(y);
    if (bitmap.PixelFormat() == pf24bit) {
      const std::uint8_t* in = bitmap.ScanLine(y);
      for (int x = 0; x < width; ++x, in += 3, out += 3)
        out[0] = in[2], out[1] = in[1], out[2] = in[0];
    } else {
      bitmap.ReadRowColors(y, colours.data());
      for (int x = 0; x < width; ++x, out += 3)
        out[0] = GetRValue(colours[x]), out[1] = GetGValue(colours[x]),
        out[2] = GetBValue(colours[x]);
    }
  }
  return image;
}

bool IsOwnPrivateFolder(const char* path) {
  struct stat st {};
  return path && path[0] == '/' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::geteuid();
}

// Where the hand-over file goes: the user's runtime folder when there is one.
std::string HandOverFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (IsOwnPrivateFolder(runtime)) return runtime;
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && tmp[0] == '/') return tmp;
  return "/tmp";
}

bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// Writes the copy to a new private file (mode 0600) for the holder; "" on failure.
std::string WriteHandOverFile(TBitmap& copy) {
  TMemoryStream bmp;
  WriteBmp24(bmp, copy);
  std::string path = HandOverFolder() + "/" + kHolderFilePrefix + "XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return {};
  const bool ok = WriteAll(fd, bmp.Bytes());
  if (::close(fd) != 0 || !ok) {
    ::unlink(path.c_str());
    return {};
  }
  return path;
}

// Waits (running the event loop) until another client owns the clipboard.
bool WaitUntilClipboardTaken(QClipboard* clipboard) {
  if (!clipboard->ownsClipboard()) return true;
  QEventLoop loop;
  bool taken = false;
  QObject::connect(clipboard, &QClipboard::changed, &loop, [&](QClipboard::Mode mode) {
    if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard()) {
      taken = true;
      loop.quit();
    }
  });
  QTimer::singleShot(kHandOverTimeoutMs, &loop, &QEventLoop::quit);
  // No clicks or drops meanwhile: they would start another file in the middle of this one.
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  return taken;
}

// Reads and removes the holder's file, which must be a private file of ours made
// for the hand-over; anything else is left alone.
bool TakeHandOverFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
  const std::size_t slash = path.find_last_of('/');
  if (path.empty() || path[0] != '/' || slash == std::string::npos ||
      path.compare(slash + 1, std::strlen(kHolderFilePrefix), kHolderFilePrefix) != 0)
    return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool mine = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                    (st.st_mode & 077) == 0;
  if (!mine) {
    ::close(fd);
    return false;
  }
  ::unlink(path.c_str());
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return done == bytes.size();
}

}  // namespace

void PutImageOnClipboard(TBitmap& copy) {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
    throw EClipboardException("Cannot open clipboard: the application is not running");
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
    std::fputs("Pinchpic: no clipboard without a display; the copy was not put on the clipboard\n",
               stderr);
    return;
  }
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setImage(ToImage(copy), QClipboard::Clipboard);
  if (!clipboard->ownsClipboard()) {
    // Some platforms (native Wayland without focus) refuse a window-less owner.
    std::fputs("Pinchpic: the clipboard did not accept the copy\n", stderr);
    return;
  }
  // X11 and Wayland drop clipboard data when its owner exits, and the invisible
  // run exits at once; a detached copy of the program holds it from here on.
  const std::string file = WriteHandOverFile(copy);
  bool started = false;
  if (!file.empty()) {
    started = SpawnDetached("/proc/self/exe", {"pinchpic"},
                            {std::string(kHolderVariable) + "=" + file,
                             "QT_QPA_PLATFORM=" + QGuiApplication::platformName().toStdString()});
    if (!started) ::unlink(file.c_str());
  }
  if (!started || !WaitUntilClipboardTaken(clipboard))
    std::fputs("Pinchpic: the clipboard keeps the copy only while Pinchpic runs\n", stderr);
}

std::optional<int> MaybeRunClipboardHolder(int argc, char** argv) {
  const char* variable = std::getenv(kHolderVariable);
  if (variable == nullptr) return std::nullopt;
  const std::string path = variable;
  ::unsetenv(kHolderVariable);  // not for anything we might start

  std::vector<std::uint8_t> bytes;
  if (!TakeHandOverFile(path, bytes)) return 2;
  TBitmap copy;
  try {
    TMemoryStream stream(std::move(bytes));
    ReadBmp(stream, copy);
  } catch (const Exception&) {
    return 2;
  }

  int qtArgc = 1;
  char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("pinchpic"), nullptr};
  QGuiApplication app(qtArgc, qtArgv);
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return 0;
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setImage(ToImage(copy), QClipboard::Clipboard);
  if (!clipboard->ownsClipboard()) return 0;
  // One holder at a time: whoever takes the clipboard next (a later run of ours
  // included) ends this one.
  QObject::connect(clipboard, &QClipboard::changed, &app, [clipboard](QClipboard::Mode mode) {
    if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard()) QCoreApplication::quit();
  });
  return app.exec();
}

}  // namespace pinchpic

#include "app/gui/clipboard_holder.h"

#include <fcntl.h>
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <cstdlib>
#include <cstring>

#include "app/desktop/clipboard.h"
#include "platform/bitmap.h"
#include "platform/bmp_codec.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace pinchpic {

namespace {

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

// Tells whoever started us that the clipboard is ours, then lets go of the
// answer channel so that nobody waits on it any longer.
void AnnounceHeld() {
  const std::size_t length = std::strlen(kHolderReady);
  ssize_t put;
  while ((put = ::write(STDOUT_FILENO, kHolderReady, length)) < 0 && errno == EINTR) {
  }
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
}

}  // namespace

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
  char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("pinchpic-gui"), nullptr};
  QGuiApplication app(qtArgc, qtArgv);
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return 3;
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setImage(ToImage(copy), QClipboard::Clipboard);
  // Some platforms (native Wayland without focus) refuse a window-less owner.
  if (!clipboard->ownsClipboard()) return 3;
  AnnounceHeld();
  // One holder at a time: whoever takes the clipboard next (a later run of ours
  // included) ends this one.
  QObject::connect(clipboard, &QClipboard::changed, &app, [clipboard](QClipboard::Mode mode) {
    if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard()) QCoreApplication::quit();
  });
  return app.exec();
}

}  // namespace pinchpic

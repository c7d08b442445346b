#include "app/pipeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <vector>

#include "app/clipboard.h"
#include "app/color_profile.h"
#include "app/message_reporter.h"
#include "app/output.h"
#include "app/upright.h"
#include "bitmapstuff/bitmapstuff.h"
#include "bitmapstuff/target_geometry.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/jpeg_library.h"
#include "platform/picture.h"
#include "platform/warnings.h"

#include <jerror.h>

namespace pinchpic {

namespace {

constexpr int kContrastAmount = 15;
constexpr const char* kKnownOutputExtensions = ".gif.jpg.png.bmp.emf";
constexpr const char* kFallbackExtension = ".jpg";
constexpr const char* kIncompletePicture =
    "\"%s\" is incomplete (%s); the copy shows what could be read.";
constexpr const char* kDamagedPicture = "\"%s\": %s";
constexpr const char* kMoreWarnings = " (and %zu more warnings)";
constexpr const char* kCannotRead = "Cannot read \"%s\": %s";
constexpr const char* kCannotMakeCopy = "Cannot make the copy of \"%s\": %s";
constexpr const char* kCannotCopy = "Cannot put the copy of \"%s\" on the clipboard: %s";
constexpr const char* kNotOnClipboard = "The copy of \"%s\" was not put on the clipboard: %s";
constexpr const char* kNoPixels = "the image has no pixels";
constexpr const char* kNotEnoughMemory = "not enough memory";
constexpr const char* kNotJpeg = "not a JPEG file (%s)";
constexpr const char* kFileEndsEarly = "the file ends before the picture does";

enum Action { kSave = 0, kCopy = 1, kSaveAndCopy = 2 };

// "it starts with 89 50 4E 47", or "it is empty".
std::string FirstBytes(const std::string& path) {
  std::uint8_t head[4];
  ssize_t got = -1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    while ((got = ::read(fd, head, sizeof head)) < 0 && errno == EINTR) {
    }
    ::close(fd);
  }
  if (got <= 0) return got == 0 ? "it is empty" : "it cannot be read";
  std::string text = "it starts with";
  for (ssize_t i = 0; i < got; ++i) text += Fmt(" %02X", head[i]);
  return text;
}

// One line for everything a load noticed: the picture being incomplete, or
// else the first warning and how many followed. Empty when all was well.
std::string LoadWarning(const std::string& path, const TGraphic& graphic,
                        const std::vector<std::string>& warnings) {
  if (graphic.Incomplete())
    return Fmt(kIncompletePicture, path.c_str(), graphic.IncompleteReason().c_str());
  if (warnings.empty()) return {};
  std::string line = Fmt(kDamagedPicture, path.c_str(), warnings.front().c_str());
  if (warnings.size() > 1) line += Fmt(kMoreWarnings, warnings.size() - 1);
  return line;
}

// Loads path through its extension's class; when that class refuses the file,
// through the class whose signature matches the content (web downloads often
// carry the wrong extension). Without such a class the first error stands.
void LoadPicture(TPicture& picture, const std::string& path) {
  try {
    picture.LoadFromFile(path);
  } catch (const EFOpenError&) {
    throw;
  } catch (const EOutOfMemory&) {
    throw;
  } catch (const Exception&) {
    std::string extension = ExtractFileExt(path);
    if (!extension.empty()) extension.erase(0, 1);
    bool loaded = false;
    try {
      loaded = picture.LoadFromFileByContent(path, GetFileFormats().FindExt(extension));
    } catch (const Exception&) {
      // The content looked like another format but is damaged too; the
      // extension's error is the one the user expects.
    }
    if (!loaded) throw;
  }
}

// The full-size 24-bit picture of path; warning gets the load's warning line,
// notes what the load found about orientation and colour profile.
std::unique_ptr<TBitmap> LoadWorkingBitmap(const std::string& path, const PinchSettings& settings,
                                           std::string& warning, TPictureNotes& notes) {
  try {
    WarningCollector warnings;
    TPicture picture;
    LoadPicture(picture, path);
    TGraphic& graphic = *picture.Graphic();
    // A reader that found no picture leaves an empty graphic; a white 1 x 1
    // copy of it would only hide the problem.
    if (graphic.Width() <= 0 || graphic.Height() <= 0) throw EInvalidGraphic(kNoPixels);
    std::unique_ptr<TBitmap> working = GraphicToBitmap(graphic);
    if (settings.colorManaged) ConvertToSrgb(graphic, *working);
    notes.orientation = graphic.Notes().orientation;
    warning = LoadWarning(path, graphic, warnings.Warnings());
    return working;
  } catch (const std::exception& e) {
    throw EInvalidGraphic(Fmt(kCannotRead, path.c_str(), DescribeLoadError(path, e).c_str()));
  }
}

// The frame fits when some of the picture is left inside it.
bool FrameFits(TBitmap& copy, int frameWidth) {
  const long long margin = 2LL * frameWidth;
  return frameWidth <= 0 || (margin < copy.Width() && margin < copy.Height());
}

}  // namespace

std::string DescribeLoadError(const std::string& path, const std::exception& error) {
  if (const auto* jpeg = dynamic_cast<const EJPEG*>(&error); jpeg && jpeg->Code() == JERR_NO_SOI)
    return Fmt(kNotJpeg, FirstBytes(path).c_str());
  if (dynamic_cast<const EFOpenError*>(&error) != nullptr) {
    // "Cannot open file "<path>". <reason>": the reason is the cause.
    const std::string message = error.what();
    const std::size_t reason = message.rfind("\". ");
    if (reason != std::string::npos) return AsCause(message.substr(reason + 3));
    return AsCause(message);
  }
  if (dynamic_cast<const EOutOfMemory*>(&error) != nullptr ||
      dynamic_cast<const std::bad_alloc*>(&error) != nullptr)
    return kNotEnoughMemory;
  if (dynamic_cast<const EReadError*>(&error) != nullptr &&
      std::string(error.what()) == msg::kStreamRead)
    return Fmt("%s (%s)", kFileEndsEarly, AsCause(msg::kStreamRead).c_str());
  return CauseOf(error);
}

bool IsKnownImageExtension(const std::string& path) {
  const std::string ext = LowerCase(ExtractFileExt(path));
  if (ext.empty()) return false;
  // A plain substring search over the whole filter text, descriptions included.
  return LowerCase(GetFileFormats().GetFilterString()).find(ext) != std::string::npos;
}

std::string OutputExtension(int saveAsIndex, const std::string& sourcePath) {
  static const char* const kByIndex[] = {".jpg", ".png", ".gif", ".bmp", ".emf"};
  std::string ext;
  if (saveAsIndex >= 0 && saveAsIndex <= 4)
    ext = kByIndex[saveAsIndex];
  else if (saveAsIndex == 5)
    ext = LowerCase(ExtractFileExt(sourcePath));
  if (ext.empty() || std::string(kKnownOutputExtensions).find(ext) == std::string::npos)
    ext = kFallbackExtension;
  return ext;
}

bool ProcessImageFile(const std::string& path, const PinchSettings& settings,
                      PipelineServices& services, bool dropped) {
  const bool known = IsKnownImageExtension(path);
  if (known) {
    std::unique_ptr<TBitmap> copy;
    std::string warning;
    TPictureNotes notes;
    {
      // Each full-size image is released as soon as the next stage exists.
      std::unique_ptr<TBitmap> working = LoadWorkingBitmap(path, settings, warning, notes);
      try {
        const TRect target = TargetRect(*working, settings.maximum);
        copy = ResampleToRect(*working, target, rfLanczos3);
      } catch (const std::exception& e) {
        throw EInvalidGraphic(
            Fmt(kCannotMakeCopy, path.c_str(), DescribeLoadError(path, e).c_str()));
      }
    }
    // A copy smaller than its frame (an icon-sized picture) is made without
    // the frame rather than not at all.
    if (settings.frame && FrameFits(*copy, settings.frameWidth))
      AddFrame(*copy, clWhite, settings.border ? clSilver : TColor{0}, settings.frameWidth);
    if (settings.maximum > 0) BoostContrast(*copy, kContrastAmount);
    if (settings.upright) copy = Upright(std::move(copy), notes.orientation);

    const std::string outputPath = UniqueOutputName(path, OutputExtension(settings.saveAs, path));
    std::string clipboardWarning;
    if (settings.action == kCopy || settings.action == kSaveAndCopy) {
      try {
        services.CopyToClipboard(*copy);
      } catch (const EClipboardUnavailable& e) {
        // Copy alone delivers nothing: a failure. Save & Copy still saves.
        if (settings.action == kCopy)
          throw EClipboardException(Fmt(kCannotCopy, path.c_str(), e.Message().c_str()));
        clipboardWarning = Fmt(kNotOnClipboard, path.c_str(), e.Message().c_str());
      }
    }
    if (settings.action == kSave || settings.action == kSaveAndCopy)
      SaveGraphic(*copy, outputPath, settings.openInViewer, services);
    if (!clipboardWarning.empty()) services.ReportWarning(clipboardWarning);
    if (!warning.empty()) services.ReportWarning(warning);
  }
  services.SaveSettings();
  if (!dropped) services.RequestQuit();
  return known;
}

}  // namespace pinchpic

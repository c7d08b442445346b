#include "app/pipeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "app/color_profile.h"
#include "app/desktop/clipboard.h"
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
#include "resample/resample.h"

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

// Whether the picture may go to the first resampling pass row by row instead
// of as a full-size working bitmap; graphics that can give their rows then do.
// Steps that need the whole picture at once make the copy from the working
// bitmap.
bool CanStream(const PinchSettings& settings, TCopyRoad road) {
  // The colour-true copy converts the whole picture (and may decode a CMYK
  // JPEG again from its inks).
  return road == TCopyRoad::Best && !settings.colorManaged;
}

[[noreturn]] void ThrowCannotRead(const std::string& path, const std::exception& e) {
  throw EInvalidGraphic(Fmt(kCannotRead, path.c_str(), DescribeLoadError(path, e).c_str()));
}

[[noreturn]] void ThrowCannotMakeCopy(const std::string& path, const std::exception& e) {
  throw EInvalidGraphic(Fmt(kCannotMakeCopy, path.c_str(), DescribeLoadError(path, e).c_str()));
}

// Raised out of a load when the copy could not be prepared; the cause is kept
// by the CopyMaker. Not an Exception, so that no loader takes it for a
// refusal of the file.
struct CopyNotPrepared : std::exception {};

// The sink that makes the reduced copy from streamed rows.
class CopyMaker : public TRowSink {
 public:
  explicit CopyMaker(std::int32_t maximum) : m_maximum(maximum) {}

  void BeginRows(int width, int height) override {
    m_resampler.reset();
    m_copy.reset();
    m_havePalette = false;
    m_begun = true;
    try {
      m_copy = NewBitmapForRect(TargetRect(width, height, m_maximum));
      m_resampler = std::make_unique<TStreamingResampler>(width, height, rfLanczos3, 0.0f, *m_copy);
    } catch (const std::exception&) {
      m_failure = std::current_exception();
      throw CopyNotPrepared();
    }
  }
  void PutRow(int y, const std::uint8_t* bgr) override {
    if (m_resampler) m_resampler->PutRow(y, bgr);
  }
  void SetRowsPalette(const TPalette& palette) override {
    m_palette = palette;
    m_havePalette = true;
  }

  // True once a graphic has started giving rows.
  bool Begun() const { return m_begun; }
  std::exception_ptr Failure() const { return m_failure; }
  bool Ready() const { return m_resampler != nullptr; }

  // The second pass; the copy carries the palette a working bitmap would
  // have had (the graphic's, unless the rows came with one).
  std::unique_ptr<TBitmap> Finish(const TPalette& graphicPalette) {
    m_copy->SetPalette(m_havePalette ? m_palette : graphicPalette);
    m_resampler->Finish();
    m_resampler.reset();
    return std::move(m_copy);
  }

 private:
  std::int32_t m_maximum;
  bool m_begun = false;
  std::exception_ptr m_failure;
  TPalette m_palette;
  bool m_havePalette = false;
  std::unique_ptr<TBitmap> m_copy;
  std::unique_ptr<TStreamingResampler> m_resampler;
};

// Turns a failure of the copy's preparation into its message.
[[noreturn]] void ThrowPreparationFailure(const std::string& path, const CopyMaker& maker) {
  try {
    std::rethrow_exception(maker.Failure());
  } catch (const std::exception& e) {
    ThrowCannotMakeCopy(path, e);
  }
}

// One load of path and the copy made from it: null when rows were offered to
// the graphic, which began giving them but could not finish (the caller then
// loads again without). notes gets what the load found about orientation and
// colour profile.
std::unique_ptr<TBitmap> LoadAndCopy(const std::string& path, const PinchSettings& settings,
                                     std::string& warning, TPictureNotes& notes, bool streaming) {
  WarningCollector warnings;
  TPicture picture;
  CopyMaker maker(settings.maximum);
  if (streaming) picture.SetLoadRowSink(&maker);
  std::unique_ptr<TBitmap> working;
  try {
    LoadPicture(picture, path);
    TGraphic& graphic = *picture.Graphic();
    // A reader that found no picture leaves an empty graphic; a white 1 x 1
    // copy of it would only hide the problem.
    // (A graphic whose rows streamed may keep no pixels of its own.)
    if (!graphic.RowsStreamed() && (graphic.Width() <= 0 || graphic.Height() <= 0))
      throw EInvalidGraphic(kNoPixels);
    if (!graphic.RowsStreamed()) {
      if (maker.Begun()) return nullptr;
      if (streaming && graphic.CanStreamRows()) {
        graphic.StreamRows(maker);
      } else if (dynamic_cast<TBitmap*>(&graphic) != nullptr && !graphic.ConvertsByDrawing()) {
        // A loaded bitmap is the working bitmap itself (a copy would hold the
        // same pixels, palette and transparency).
        working.reset(static_cast<TBitmap*>(picture.ReleaseGraphic().release()));
      } else {
        working = GraphicToBitmap(graphic);
      }
    }
  } catch (const CopyNotPrepared&) {
    ThrowPreparationFailure(path, maker);
  } catch (const std::exception& e) {
    ThrowCannotRead(path, e);
  }
  TGraphic& graphic = working && !picture.Graphic() ? *working : *picture.Graphic();
  notes = graphic.Notes();
  if (working && settings.colorManaged) ConvertToSrgb(graphic, *working);
  warning = LoadWarning(path, graphic, warnings.Warnings());
  if (!working) {
    try {
      return maker.Finish(graphic.GetPalette());
    } catch (const std::exception& e) {
      ThrowCannotMakeCopy(path, e);
    }
  }
  // The loaded graphic goes before the copy is made: the full-size picture is
  // not held twice.
  picture.ReleaseGraphic();
  try {
    const TRect target = TargetRect(*working, settings.maximum);
    return ResampleToRect(*working, target, rfLanczos3);
  } catch (const std::exception& e) {
    ThrowCannotMakeCopy(path, e);
  }
}

}  // namespace

std::unique_ptr<TBitmap> MakeReducedCopy(const std::string& path, const PinchSettings& settings,
                                         std::string& warning, TPictureNotes& notes,
                                         TCopyRoad road) {
  const bool streaming = CanStream(settings, road);
  if (std::unique_ptr<TBitmap> copy = LoadAndCopy(path, settings, warning, notes, streaming))
    return copy;
  return LoadAndCopy(path, settings, warning, notes, false);
}

namespace {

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

std::string OutputExtension(SaveAs saveAs, const std::string& sourcePath) {
  // In the order of SaveAs, Jpeg to Emf.
  static const char* const kByChoice[] = {".jpg", ".png", ".gif", ".bmp", ".emf"};
  std::string ext;
  if (saveAs >= SaveAs::Jpeg && saveAs <= SaveAs::Emf)
    ext = kByChoice[static_cast<int>(saveAs)];
  else if (saveAs == SaveAs::Original)
    ext = LowerCase(ExtractFileExt(sourcePath));
  if (ext.empty() || std::string(kKnownOutputExtensions).find(ext) == std::string::npos)
    ext = kFallbackExtension;
  return ext;
}

std::string PutCopyOnClipboard(TBitmap& copy, const std::string& path, Action action,
                               PipelineServices& services) {
  if (action != Action::Copy && action != Action::SaveAndCopy) return {};
  try {
    services.CopyToClipboard(copy);
  } catch (const EClipboardUnavailable& e) {
    // Copy alone delivers nothing: a failure. Save & Copy still saves.
    if (action == Action::Copy)
      throw EClipboardException(Fmt(kCannotCopy, path.c_str(), e.Message().c_str()));
    return Fmt(kNotOnClipboard, path.c_str(), e.Message().c_str());
  }
  return {};
}

bool ProcessImageFile(const std::string& path, const PinchSettings& settings,
                      PipelineServices& services, bool dropped) {
  const bool known = IsKnownImageExtension(path);
  if (known) {
    std::string warning;
    TPictureNotes notes;
    std::unique_ptr<TBitmap> copy = MakeReducedCopy(path, settings, warning, notes);
    // A copy smaller than its frame (an icon-sized picture) is made without
    // the frame rather than not at all.
    if (settings.frame && FrameFits(*copy, settings.frameWidth))
      AddFrame(*copy, clWhite, settings.border ? clSilver : TColor{0}, settings.frameWidth);
    if (settings.maximum > 0) BoostContrast(*copy, kContrastAmount);
    if (settings.upright) copy = Upright(std::move(copy), notes.orientation);

    const std::string outputPath = UniqueOutputName(path, OutputExtension(settings.saveAs, path));
    const std::string clipboardWarning = PutCopyOnClipboard(*copy, path, settings.action, services);
    if (settings.action == Action::Save || settings.action == Action::SaveAndCopy)
      SaveGraphic(*copy, outputPath, settings.openInViewer, services);
    if (!clipboardWarning.empty()) services.ReportWarning(clipboardWarning);
    if (!warning.empty()) services.ReportWarning(warning);
  }
  services.SaveSettings();
  if (!dropped) services.RequestQuit();
  return known;
}

}  // namespace pinchpic

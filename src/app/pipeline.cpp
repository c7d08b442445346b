#include "app/pipeline.h"

#include <memory>
#include <vector>

#include "app/output.h"
#include "bitmapstuff/bitmapstuff.h"
#include "bitmapstuff/target_geometry.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "platform/warnings.h"

namespace pinchpic {

namespace {

constexpr int kContrastAmount = 15;
constexpr const char* kKnownOutputExtensions = ".gif.jpg.png.bmp.emf";
constexpr const char* kFallbackExtension = ".jpg";
constexpr const char* kEmptyPicture = "The image in %s has no pixels.";
constexpr const char* kIncompletePicture =
    "\"%s\" is incomplete (%s); the copy shows what could be read.";
constexpr const char* kDamagedPicture = "\"%s\": %s";
constexpr const char* kMoreWarnings = " (and %zu more warnings)";

enum Action { kSave = 0, kCopy = 1, kSaveAndCopy = 2 };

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

}  // namespace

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

void ProcessImageFile(const std::string& path, const PinchSettings& settings,
                      PipelineServices& services, bool dropped) {
  if (IsKnownImageExtension(path)) {
    std::unique_ptr<TBitmap> copy;
    std::string warning;
    {
      // Each full-size image is released as soon as the next stage exists.
      std::unique_ptr<TBitmap> working;
      {
        WarningCollector warnings;
        TPicture picture;
        picture.LoadFromFile(path);
        TGraphic& graphic = *picture.Graphic();
        // A reader that found no picture leaves an empty graphic; a white 1 x 1
        // copy of it would only hide the problem.
        if (graphic.Width() <= 0 || graphic.Height() <= 0)
          throw EInvalidGraphic(Fmt(kEmptyPicture, path.c_str()));
        working = GraphicToBitmap(graphic);
        warning = LoadWarning(path, graphic, warnings.Warnings());
      }
      const TRect target = TargetRect(*working, settings.maximum);
      copy = ResampleToRect(*working, target, rfLanczos3);
    }
    if (settings.frame)
      AddFrame(*copy, clWhite, settings.border ? clSilver : TColor{0}, settings.frameWidth);
    if (settings.maximum > 0) BoostContrast(*copy, kContrastAmount);

    const std::string outputPath = UniqueOutputName(path, OutputExtension(settings.saveAs, path));
    if (settings.action == kCopy || settings.action == kSaveAndCopy)
      services.CopyToClipboard(*copy);
    if (settings.action == kSave || settings.action == kSaveAndCopy)
      SaveGraphic(*copy, outputPath, settings.openInViewer, services);
    if (!warning.empty()) services.ReportWarning(warning);
  }
  services.SaveSettings();
  if (!dropped) services.RequestQuit();
}

}  // namespace pinchpic

// What the processing pipeline needs from its surroundings, as an interface so
// that the pipeline runs (and is tested) without a window or a display.
#pragma once

#include <string>

namespace pinchpic {

class TBitmap;

// What the copy is saved as. The values are those of the settings file's
// SaveAs key and the window's "Save as" group (6 to 9 have no place in the
// design's group). Original keeps the source's type when it is one of the
// others; that, and None (nothing chosen), fall back to JPEG (see
// OutputExtension).
enum class SaveAs { None = -1, Jpeg, Png, Gif, Bmp, Emf, Original, WebP, Avif, JpegXl, Tiff };

// What is done with the copy. The values are those of the settings file's
// Action key and the window's "Action" group; None when nothing is chosen
// (the copy is then made and neither saved nor copied).
enum class Action { None = -1, Save, Copy, SaveAndCopy };

// How the copy's size is chosen; the values are the settings file's Mode key.
enum class SizeMode {
  LongerSide,  // the longer side becomes `maximum` (the design's one knob)
  Width,       // the width becomes `width`
  Height,      // the height becomes `height`
  Percent,     // both sides scaled by `percent`
  FitBox,      // as large as fits inside width x height, proportions kept
  FillBox,     // covers width x height, proportions kept, the middle cut out
};

// The settings the pipeline reads when it starts (the window's controls at
// that moment, or the settings file and the command line's options).
struct PinchSettings {
  int maximum = 200;   // longest side of the copy in pixels, 0..1200 (0 keeps the size)
  bool frame = true;   // a white margin around the picture, within the copy's size
  bool border = true;  // with the frame: a one-pixel silver outline along the copy's edge
  int frameWidth = 5;  // width of the white margin in pixels, 1..20
  SaveAs saveAs = SaveAs::Jpeg;
  Action action = Action::SaveAndCopy;
  bool openInViewer = false;  // open the saved copy in the user's viewer

  // Beyond the design's seven keys. Their defaults give the design's copies;
  // the settings file holds one only when it differs from its default.
  // Turn the copy as the Exif orientation says.
  bool upright = false;
  // Convert from the embedded colour profile to sRGB.
  bool colorManaged = false;
  // PNG and GIF copies keep the source's transparency (else it is blended over white).
  bool keepTransparency = false;
  // JPEG and PNG copies carry the source's Exif (less GPS, maker notes, thumbnail) and XMP.
  bool keepMetadata = false;
  int quality = 75;  // JPEG, WebP and AVIF quality, 1..100
  SizeMode mode = SizeMode::LongerSide;
  int width = 1024;          // for the width and box modes, 1..16384
  int height = 768;          // for the height and box modes, 1..16384
  int percent = 50;          // for the percent mode, 1..100
  bool enlarge = false;      // a picture smaller than the target is enlarged
  std::string namePattern;   // the copy's file name; "" for the design's name[n] scheme
  std::string outputFolder;  // "" beside the source; a relative one is below the source's folder
  bool keepDate = false;     // the copy takes the source's modification time
  int maxKB = 0;             // the largest copy in KiB for JPEG, WebP and AVIF; 0 for no limit
  bool fast = false;         // decode at a reduced scale where the format allows it

  bool operator==(const PinchSettings&) const = default;
};

class PipelineServices {
 public:
  virtual ~PipelineServices() = default;
  // Puts the copy on the clipboard. Errors propagate (the pipeline does not catch them).
  virtual void CopyToClipboard(TBitmap& copy) = 0;
  // Opens a saved file in the user's viewer; never reports anything.
  virtual void OpenViewer(const std::string& path) = 0;
  // Shows an error message (a box captioned "Pinchpic", or a line on standard error).
  virtual void ReportError(const std::string& message) = 0;
  // Shows a warning the same way; a warning does not make the run fail.
  virtual void ReportWarning(const std::string& message) = 0;
  // Writes the settings file from the current settings; may raise.
  virtual void SaveSettings() = 0;
  // Asks the application to quit once control is back in the message loop.
  virtual void RequestQuit() = 0;
};

}  // namespace pinchpic

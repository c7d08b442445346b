// What the processing pipeline needs from its surroundings, as an interface so
// that the pipeline runs (and is tested) without a window or a display.
#pragma once

#include <string>

namespace pinchpic {

class TBitmap;

// What the copy is saved as. The values are those of the settings file's
// SaveAs key and the window's "Save as" group. Original keeps the source's
// type when it is one of the others; that, and None (nothing chosen), fall
// back to JPEG (see OutputExtension).
enum class SaveAs { None = -1, Jpeg, Png, Gif, Bmp, Emf, Original };

// What is done with the copy. The values are those of the settings file's
// Action key and the window's "Action" group; None when nothing is chosen
// (the copy is then made and neither saved nor copied).
enum class Action { None = -1, Save, Copy, SaveAndCopy };

// The settings the pipeline reads when it starts (the window's controls at that moment).
struct PinchSettings {
  int maximum = 200;   // longest side of the copy in pixels, 0..1200 (0 keeps the size)
  bool frame = true;   // a white margin around the picture, within the copy's size
  bool border = true;  // with the frame: a one-pixel silver outline along the copy's edge
  int frameWidth = 5;  // width of the white margin in pixels, 1..20
  SaveAs saveAs = SaveAs::Jpeg;
  Action action = Action::SaveAndCopy;
  bool openInViewer = false;  // open the saved copy in the user's viewer
  // Opt-in, not in the window: turn the copy as the Exif orientation says, and
  // convert from the embedded colour profile to sRGB.
  bool upright = false;
  bool colorManaged = false;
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

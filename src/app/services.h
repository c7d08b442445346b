// What the processing pipeline needs from its surroundings, as an interface so
// that the pipeline runs (and is tested) without a window or a display.
#pragma once

#include <string>

namespace pinchpic {

class TBitmap;

// The settings the pipeline reads when it starts (the window's controls at that moment).
struct PinchSettings {
  int maximum = 200;          // SpinEdit1, 0..1200
  bool frame = true;          // CheckBox2
  bool border = true;         // CheckBox4
  int frameWidth = 5;         // SpinEdit2, 1..20
  int saveAs = 0;             // RadioGroup1 index, -1 when nothing is selected
  int action = 2;             // ActionGroup index: 0 Save, 1 Copy, 2 Save & Copy, -1 none
  bool openInViewer = false;  // CheckBox3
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

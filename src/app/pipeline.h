// ProcessImageFile: the road of one file, from loading to the delivered copy.
#pragma once

#include <string>

#include "app/services.h"

namespace pinchpic {

// Turns the image at path into a reduced copy and delivers it (save, clipboard,
// viewer) as the settings say, then writes the settings and, unless the file
// came from a drop, asks the application to quit. A file whose extension the
// registry does not know is skipped silently (only the settings are written).
// Errors of loading, conversion, resampling, framing and the clipboard
// propagate as exceptions; the settings are then not written and no quit is
// requested. Errors of saving are reported by the save step and do not propagate.
void ProcessImageFile(const std::string& path, const PinchSettings& settings,
                      PipelineServices& services, bool dropped);

// The output extension for a Save-as index (0..5, -1 for none) and the source's
// extension: ".jpg", ".png", ".gif", ".bmp", ".emf", or ".jpg" when the choice
// (or the source's own type for "Original") is none of these.
std::string OutputExtension(int saveAsIndex, const std::string& sourcePath);

// True when the registry's filter text contains the path's lower-cased extension.
bool IsKnownImageExtension(const std::string& path);

}  // namespace pinchpic

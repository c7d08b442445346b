// ProcessImageFile: the road of one file, from loading to the delivered copy.
#pragma once

#include <memory>
#include <string>

#include "app/services.h"
#include "platform/bitmap.h"

namespace pinchpic {

// Turns the image at path into a reduced copy and delivers it (save, clipboard,
// viewer) as the settings say, then writes the settings and, unless the file
// came from a drop, asks the application to quit. A file whose extension the
// registry does not know is skipped silently (only the settings are written)
// and false is returned; true otherwise.
//
// A file its extension's reader refuses is tried with the reader whose
// signature matches its content (a PNG saved as .jpg). A frame too wide for
// the copy (no picture would be left inside it) is left out. Errors of
// loading, conversion, resampling and the clipboard propagate as exceptions
// whose message names the file and the cause ('Cannot read "x.jpg": not a JPEG
// file (it starts with 68 65 6C 6C)'); the settings are then not written and
// no quit is requested. When the clipboard cannot be reached at all
// (EClipboardUnavailable), that is an error for Copy, and a warning after the
// save for Save & Copy. Errors of saving are reported by the save step and do
// not propagate.
bool ProcessImageFile(const std::string& path, const PinchSettings& settings,
                      PipelineServices& services, bool dropped);

// The clipboard step of ProcessImageFile: puts the copy of path on the
// clipboard through services when action is Copy or Save & Copy. A clipboard
// that cannot be reached at all raises EClipboardException naming the file for
// Copy; for Save & Copy the warning line is returned instead ("" when all went
// well). Other clipboard errors propagate.
std::string PutCopyOnClipboard(TBitmap& copy, const std::string& path, Action action,
                               PipelineServices& services);
// The road from the loaded picture to the reduced copy: Best streams the rows
// of a graphic that can give them into the first resampling pass; Whole
// always goes through a full-size working bitmap. Both give the same bytes.
enum class TCopyRoad { Best, Whole };

// The reduced copy of the image at path (the Maximum setting's size, before
// frame and contrast boost; in sRGB when ColorManaged is on). warning gets the
// load's warning line (empty when all was well), notes what the load found
// about orientation and colour profile. Errors are raised as ProcessImageFile
// describes.
std::unique_ptr<TBitmap> MakeReducedCopy(const std::string& path, const PinchSettings& settings,
                                         std::string& warning, TPictureNotes& notes,
                                         TCopyRoad road = TCopyRoad::Best);

// The output extension for a Save-as choice and the source's extension:
// ".jpg", ".png", ".gif", ".bmp", ".emf", or ".jpg" when the choice (or the
// source's own type for Original) is none of these.
std::string OutputExtension(SaveAs saveAs, const std::string& sourcePath);

// True when the registry's filter text contains the path's lower-cased extension.
bool IsKnownImageExtension(const std::string& path);

// What went wrong, for a user: the cause part of 'Cannot read "<path>": <cause>'.
// libjpeg's own text replaces its error number, a file that is not a JPEG file
// is described by its first bytes, and a missing file by the system's reason.
std::string DescribeLoadError(const std::string& path, const std::exception& error);

}  // namespace pinchpic

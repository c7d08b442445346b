// Delivery of the reduced copy: a name beside the source that never replaces an
// existing file, and the writer chosen by the output extension.
#pragma once

#include <string>

namespace pinchpic {

class TBitmap;
class PipelineServices;

// The file name of path without folder and without extension ("/" is the only separator).
std::string FileBaseName(const std::string& path);

// folder + base + extension, or folder + base + "[n]" + extension with the smallest
// n >= 1 for which no regular file of that name exists.
std::string UniqueOutputName(const std::string& sourcePath, const std::string& extension);

// Writes copy to outputPath by its extension (.jpg .png .gif .bmp .emf), creating
// the file exclusively (a file that appeared meanwhile makes it try the next
// counter), then opens the viewer when openInViewer is set and the write succeeded.
// Never lets an error escape: failures are shown through services.ReportError and a
// partly written file is removed. Returns the path written, or "" on failure.
std::string SaveGraphic(TBitmap& copy, const std::string& outputPath, bool openInViewer,
                        PipelineServices& services);

}  // namespace pinchpic

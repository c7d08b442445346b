// The MIME types of the picture types Pinchpic reads, for the "Open With" entry.
#pragma once

#include <string>
#include <vector>

namespace pinchpic {

// The shared-mime-info type of a file extension (lower case, no dot), or ""
// for extensions without a standard type.
std::string MimeTypeOfExtension(const std::string& extension);

// The types of every extension the picture registry loads, each once, in
// registration order. Extensions without a standard type are left out.
std::vector<std::string> RegisteredMimeTypes();

}  // namespace pinchpic

// Fills the picture registry at start-up, in its fixed order: the platform's
// defaults, the platform JPEG class, the reader family, the GIF codec, the PNG codec.
#pragma once

namespace pinchpic {

// Registers every image class once; later calls do nothing.
void RegisterAllFormats();

}  // namespace pinchpic

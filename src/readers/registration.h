// The reader family's rows of the picture registry.
#pragma once

namespace pinchpic {

// Records every format of the reader family in FileFormatList(), in the fixed
// order, which forwards each row to the picture registry. Call once at start-up,
// after the platform's JPEG rows and before the GIF and PNG codecs register.
void RegisterReaderFormats();

}  // namespace pinchpic

#include "app/format_registration.h"

#include "gif/gif_image.h"
#include "platform/jpeg_image.h"
#include "platform/picture.h"
#include "png/png_image.h"
#include "readers/registration.h"

namespace pinchpic {

void RegisterAllFormats() {
  static const bool registered = [] {
    GetFileFormats();  // the platform's default rows
    RegisterJpegFormat();
    RegisterReaderFormats();
    RegisterGIFFormat();
    RegisterPNGFormat();
    return true;
  }();
  (void)registered;
}

}  // namespace pinchpic

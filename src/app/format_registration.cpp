#include "app/format_registration.h"

#include "gif/gif_image.h"
#include "metafile/metafile_player.h"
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
    // The platform's metafile class plays drawings through the metafile library.
    InstallMetafilePlayer();
    return true;
  }();
  (void)registered;
}

}  // namespace pinchpic

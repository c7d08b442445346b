#include "app/format_registration.h"

#include "platform/picture.h"

namespace pinchpic {

void RegisterAllFormats() {
  static const bool registered = [] {
    GetFileFormats();  // the platform's default rows
    return true;
  }();
  (void)registered;
}

}  // namespace pinchpic

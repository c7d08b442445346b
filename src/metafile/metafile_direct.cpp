// MetafileEntries for programs that link the player.
#include "metafile/player_module.h"

namespace pinchpic {

const PinchpicMetafileEntries& MetafileEntries() {
  return *pinchpic_metafile_entries();
}

}  // namespace pinchpic

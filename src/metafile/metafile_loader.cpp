// MetafileEntries for programs that load the player on demand.
#include "metafile/player_module.h"
#include "platform/exceptions.h"

namespace pinchpic {

const PinchpicMetafileEntries& MetafileEntries() {
  static const PinchpicMetafileEntries* const entries = LoadModuleEntries<PinchpicMetafileEntries>(
      kMetafileModuleName, PINCHPIC_METAFILE_MODULE_RELATIVE, PINCHPIC_METAFILE_MODULE_BUILT,
      kMetafileEntriesName);
  if (entries == nullptr)
    throw EInvalidGraphic(Fmt("Cannot draw metafiles: %s is missing", kMetafileModuleName));
  return *entries;
}

}  // namespace pinchpic

// Finds and loads a module that a program opens only when it first needs it
// (the metafile player, the image-library decoders), so that a start that
// never needs one loads none of the libraries it brings.
#pragma once

#include <initializer_list>
#include <string>

namespace pinchpic {

// Loads the module `fileName` from the first place that has it with every
// one of `entries`: beside the program (the build tree), at
// `relativeToProgram` from the program's folder (an installation), or at
// `builtPath` (where this build made it, for a program copied elsewhere).
// The module stays loaded for the program's run. Null when none loads.
void* OpenModule(const std::string& fileName, const std::string& relativeToProgram,
                 const std::string& builtPath, std::initializer_list<const char*> entries);

// The address of an entry of a module OpenModule gave.
void* ModuleEntry(void* module, const char* entry);

}  // namespace pinchpic

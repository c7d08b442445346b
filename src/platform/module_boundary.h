// The one boundary of the on-demand modules (the metafile player, the
// image-library decoders): parts that bring heavy libraries live in a module
// that a program loads the first time it needs it, or link it directly
// (tests, fuzz targets). Either way the caller reaches the module through
// one table of plain-C entry points, and every call fills a report: C++
// exceptions never cross, and the module keeps its own copy of the platform
// layer, so only plain data passes.
//
// A module exports one C function that answers its table; the loader finds
// it with LoadModuleEntries, the direct road calls it. See
// cmake/OnDemandModule.cmake for the targets each module makes.
#pragma once

#include <functional>
#include <string>

extern "C" {

// What a module call reports besides its result. Strings end with a zero
// byte and belong to the module until the call's release entry.
struct PinchpicModuleReport {
  char* error;       // why the call failed, or null
  int outOfMemory;   // 1 when it was memory that ran out
  char* incomplete;  // why the picture ended early, or null
  char* warnings;    // recoverable damage, one line each, or null
};
}

namespace pinchpic {

class TGraphic;

// --- The module's side ------------------------------------------------------

// A malloc'd copy of text (null when malloc refuses), for a report.
char* ModuleText(const std::string& text);
// Runs call with the warnings it raises gathered into report.warnings. What
// it raises becomes report.error (and outOfMemory), and the answer is then -1.
int GuardModuleCall(PinchpicModuleReport& report, const std::function<int()>& call);
// Frees the report's strings and clears it.
void ReleaseModuleReport(PinchpicModuleReport& report);

// --- The caller's side -------------------------------------------------------

// Takes a call's report: a negative answer raises its error (EOutOfMemory
// when memory ran out, else EInvalidGraphic); its warnings go on through
// GraphicWarning; an incomplete picture marks owner (when given).
void TakeModuleReport(const PinchpicModuleReport& report, int answer, TGraphic* owner);

// Loads the module `fileName` from the first place that has it and answers
// the table its function `tableEntry` gives, or null when none loads. The
// places: beside the program (the build tree), at `relativeToProgram` from
// the program's folder (an installation), or at `builtPath` (where this
// build made it, for a program copied elsewhere). The module stays loaded for
// the program's run.
const void* LoadModuleTable(const std::string& fileName, const std::string& relativeToProgram,
                            const std::string& builtPath, const char* tableEntry);

template <class Table>
const Table* LoadModuleEntries(const std::string& fileName, const std::string& relativeToProgram,
                               const std::string& builtPath, const char* tableEntry) {
  return static_cast<const Table*>(
      LoadModuleTable(fileName, relativeToProgram, builtPath, tableEntry));
}

}  // namespace pinchpic

// The clipboard holder: a detached run of the GUI part that takes the copy
// from its hand-over file, owns the clipboard and ends when another program
// takes the clipboard (or the display goes away).
#pragma once

#include <optional>

namespace pinchpic {

// Called first thing in the GUI part's main(): when this process was started
// as the clipboard holder, runs the holder and returns its exit status;
// otherwise returns nullopt.
std::optional<int> MaybeRunClipboardHolder(int argc, char** argv);

}  // namespace pinchpic

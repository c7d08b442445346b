// The clipboard: the copy is offered as an image and stays available after the
// program has ended, held by a detached copy of the program.
#pragma once

#include <optional>

namespace pinchpic {

class TBitmap;

// Puts copy on the clipboard. On a platform without a clipboard (offscreen) it
// prints one line on standard error and returns normally. Other failures raise.
void PutImageOnClipboard(TBitmap& copy);

// Called first thing in main(): when this process was started as the clipboard
// holder, runs the holder and returns its exit status; otherwise returns nullopt.
std::optional<int> MaybeRunClipboardHolder(int argc, char** argv);

}  // namespace pinchpic

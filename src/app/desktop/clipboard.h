// The clipboard: the copy is offered as an image by the GUI part, which holds
// it after the program has ended (X11 and Wayland drop clipboard data when its
// owner exits, and the invisible run exits at once).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/exceptions.h"

namespace pinchpic {

class TBitmap;

// The copy could not be put on any clipboard; the message is the cause ("there
// is no display"). With Save & Copy the copy is still saved.
class EClipboardUnavailable : public EClipboardException {
  using EClipboardException::EClipboardException;
};

// The holder learns its private hand-over file from this variable, never from
// the command line.
inline constexpr const char* kHolderVariable = "PINCHPIC_CLIPBOARD_HOLDER";
// What the holder writes on its standard output once it owns the clipboard.
inline constexpr const char* kHolderReady = "held\n";

// Puts copy on the display's clipboard through a detached holder (the GUI
// part) and waits until it owns the clipboard. Raises EClipboardUnavailable
// when there is no display or the holder cannot take the clipboard.
void PutImageOnClipboard(TBitmap& copy, bool haveDisplay);

// Writes the copy to a new private file (mode 0600) for a holder; "" on failure.
std::string WriteHandOverFile(TBitmap& copy);

// Reads and removes the holder's file, which must be a private file of ours
// made for the hand-over; anything else is left alone and false returned.
bool TakeHandOverFile(const std::string& path, std::vector<std::uint8_t>& bytes);

}  // namespace pinchpic

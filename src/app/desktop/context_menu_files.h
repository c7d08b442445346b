// The files that offer "Pinch this image" in the file managers' context menus:
// where each one lives and what it holds. Each format quotes the executable
// path by its own rules, so any path reaches the program byte for byte.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/desktop/context_menu.h"

namespace pinchpic {

struct ContextMenuFiles {
  explicit ContextMenuFiles(const ContextMenuLocations& where);
  std::string openWith;  // data/applications/pinchpic.desktop ("registered" means this exists)
  std::string kdeServiceMenu;  // data/kio/servicemenus/pinchpic.desktop
  std::string nemoAction;      // data/nemo/actions/pinchpic.nemo_action
  std::string nautilusScript;  // data/nautilus/scripts/Pinch this image
  std::string cajaScript;      // config/caja/scripts/Pinch this image
  std::string thunarActions;   // config/Thunar/uca.xml, shared with the user's own actions
  std::string launcher;        // data/pinchpic/pinchpic-launch, only for awkward paths
};

// Quoting rules, one per consumer.
// One argument of a desktop entry's Exec key: in double quotes, with " ` $ \ escaped
// and % doubled.
std::string DesktopExecArgument(const std::string& argument);
// A desktop-entry / key-file string value: backslash, newline, tab, return escaped.
std::string DesktopStringValue(const std::string& value);
// POSIX shell single quotes.
std::string ShellQuote(const std::string& text);
// XML character data: & < > " escaped.
std::string XmlEscape(const std::string& text);

// True for executable paths that some launcher cannot carry: a '%' (GLib checks
// the program before undoing %%; Nemo and Thunar expand it), control characters,
// or bytes that are not UTF-8 (key files and XML must be UTF-8).
bool NeedsLauncherScript(const std::string& executable);

// File contents, each running command once on the whole selection.
std::string LauncherScript(const std::string& executable);
// The "Open With" entry announces mimeTypes (see RegisteredMimeTypes).
std::string OpenWithEntry(const std::string& command, const std::vector<std::string>& mimeTypes);
std::string KdeServiceMenu(const std::string& command);
std::string NemoAction(const std::string& command);
std::string ContextMenuScript(const std::string& command);
std::string ThunarAction(const std::string& command);
// A whole Thunar actions file holding only action.
std::string ThunarActionsFile(const std::string& action);
// The actions file with action added before its end; nullopt when ours is there
// already or the text is not an actions file we can extend.
std::optional<std::string> ThunarAddAction(const std::string& file, const std::string& action);
// The actions file without our action; nullopt when it holds none.
std::optional<std::string> ThunarRemoveAction(const std::string& file);

// The command a file of ours runs, read back from its text (the inverse of the
// quoting above); nullopt when the text holds no command in our form. Files in
// the form of the versions that ran the program once per selected file are read
// too, and *older (when given) tells whether the file is in that form.
std::optional<std::string> DesktopEntryCommand(const std::string& text,
                                               bool* older = nullptr);  // Open With, KDE
std::optional<std::string> NemoActionCommand(const std::string& text, bool* older = nullptr);
std::optional<std::string> ScriptCommand(const std::string& text,
                                         bool* older = nullptr);  // GNOME Files, Caja
std::optional<std::string> ThunarActionCommand(const std::string& file,
                                               bool* older = nullptr);  // our block only
std::optional<std::string> LauncherTarget(const std::string& text);     // the launcher's program

}  // namespace pinchpic

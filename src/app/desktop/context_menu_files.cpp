/*
 * Builds and parses the text of each file manager's entry. The generators quote a command for each
 * target format: desktop-entry Exec arguments, shell single quotes, XML, and key-file string
 * escapes. The parsers undo those encodings to recover the command in an existing entry and report
 * whether it ends in today's whole-selection suffix or the one-file-per-run form. Thunar's shared
 * uca.xml is edited as plain text, with our block found by a fixed unique-id element.
 * NeedsLauncherScript decides when a path cannot be written into these formats and must go through
 * a generated shell script.
 */
#include "app/desktop/context_menu_files.h"

#include <algorithm>
#include <cstdint>

namespace pinchpic {

namespace {

constexpr const char* kMenuText = "Pinch this image";
// This element is the only marker used to find, remove or avoid re-adding our Thunar action.
constexpr const char* kThunarUniqueId = "<unique-id>pinchpic-1</unique-id>";

bool IsValidUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte fixes the sequence length: 110xxxxx takes 1 more byte, 1110xxxx 2, 11110xxx 3;
    // a stray continuation byte or a longer lead is rejected.
    if ((c & 0xE0) == 0xC0)
      extra = 1, code = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
      extra = 2, code = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
      extra = 3, code = c & 0x07;
    else
      return false;
    // All extra bytes must lie inside the text; a lone "\xC3" at the end (i 0, extra 1, size 1)
    // fails here.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      // Each continuation adds six bits: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
      code = code << 6 | (d & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
    static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below kSmallest[1] = 0x80, so that overlong form is rejected.
    if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

// Caja's script and Thunar's actions live under the config folder, the other files under the data
// folder.
ContextMenuFiles::ContextMenuFiles(const ContextMenuLocations& where)
    : openWith(where.dataHome + "/applications/pinchpic.desktop"),
      kdeServiceMenu(where.dataHome + "/kio/servicemenus/pinchpic.desktop"),
      nemoAction(where.dataHome + "/nemo/actions/pinchpic.nemo_action"),
      nautilusScript(where.dataHome + "/nautilus/scripts/Pinch this image"),
      cajaScript(where.configHome + "/caja/scripts/Pinch this image"),
      thunarActions(where.configHome + "/Thunar/uca.xml"),
      launcher(where.dataHome + "/pinchpic/pinchpic-launch") {}

std::string DesktopExecArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

// Only backslash, newline, tab and carriage return are escaped; DecodeStringValue additionally
// accepts \s for a space.
std::string DesktopStringValue(const std::string& value) {
  std::string escaped;
  for (const char c : value) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// An embedded quote becomes '\'' (close, escaped quote, reopen): it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

// The apostrophe is left as it is; XmlUnescape still understands &apos;.
std::string XmlEscape(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

bool NeedsLauncherScript(const std::string& executable) {
  for (const char c : executable) {
    const unsigned char u = static_cast<unsigned char>(c);
    // A percent sign, any control byte or DEL cannot be carried through every entry format, so
    // such paths need the script.
    if (c == '%' || u < 0x20 || u == 0x7F) return true;
  }
  // The entry files are text, so a path that is not valid UTF-8 also goes through the script.
  return !IsValidUtf8(executable);
}

// exec replaces the shell, and "$@" passes every argument on unchanged.
std::string LauncherScript(const std::string& executable) {
  return "#!/bin/sh\n"
         "# pinchpic launcher (generated)\n"
         "exec " +
         ShellQuote(executable) + " \"$@\"\n";
}

// Each MIME type is followed by ";"; an empty list leaves the MimeType line empty. %F hands the
// whole selection to one run.
std::string OpenWithEntry(const std::string& command, const std::vector<std::string>& mimeTypes) {
  std::string types;
  for (const std::string& type : mimeTypes) types += type + ";";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Pinchpic\n"
         "Comment=Resize an image\n"
         "Exec=" +
         DesktopStringValue(DesktopExecArgument(command) + " %F") +
         "\n"
         "Icon=image-x-generic\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=" +
         types + "\n";
}

// The service menu is offered for every file type as a top-level action.
std::string KdeServiceMenu(const std::string& command) {
  return std::string(
             "[Desktop Entry]\n"
             "Type=Service\n"
             "MimeType=all/allfiles;\n"
             "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
             "Actions=pinchpic;\n"
             "X-KDE-Priority=TopLevel\n"
             "\n"
             "[Desktop Action pinchpic]\n"
             "Name=") +
         kMenuText +
         "\n"
         "Icon=image-x-generic\n"
         "Exec=" +
         DesktopStringValue(DesktopExecArgument(command) + " %F") + "\n";
}

std::string NemoAction(const std::string& command) {
  // Nemo unescapes the key-file value, puts the double-quoted paths of the
  // selection in place of %F and splits the line like a shell (without
  // expansions).
  return std::string(
             "[Nemo Action]\n"
             "Active=true\n"
             "Name=") +
         kMenuText + "\nComment=" + kMenuText +
         "\n"
         "Exec=" +
         DesktopStringValue(ShellQuote(command)) +
         " %F\n"
         "Icon-Name=image-x-generic\n"
         "Selection=notnone\n"
         "Extensions=nodirs;\n"
         "Quote=double\n";
}

// For the arguments "a" and "/b/c" the loop appends "./a" and drops the front argument, then
// appends "/b/c" and drops again, leaving "./a" "/b/c" in their original order.
std::string ContextMenuScript(const std::string& command) {
  // GNOME Files and Caja pass the selected names relative to the shown folder;
  // "./" keeps a name that starts with "-" from being read as an option. The
  // loop rotates the arguments in place, so the whole selection goes to one run.
  // Chosen with nothing selected (the folder's own menu), it does nothing.
  return "#!/bin/sh\n"
         "# pinchpic context-menu script (generated)\n"
         "for f in \"$@\"; do\n"
         "    case $f in\n"
         "        /*) ;;\n"
         "        *) f=\"./$f\" ;;\n"
         "    esac\n"
         "    set -- \"$@\" \"$f\"\n"
         "    shift\n"
         "done\n"
         "[ \"$#\" -gt 0 ] || exit 0\n"
         "exec " +
         ShellQuote(command) + " \"$@\"\n";
}

std::string ThunarAction(const std::string& command) {
  // Thunar runs the command with /bin/sh -c after putting the shell-quoted
  // paths of the selection in place of %F. Without a <range> the action is
  // offered for any number of selected files.
  return std::string(
             "<action>\n"
             "\t<icon>image-x-generic</icon>\n"
             "\t<name>") +
         kMenuText +
         "</name>\n"
         "\t<submenu></submenu>\n"
         "\t" +
         kThunarUniqueId +
         "\n"
         "\t<command>" +
         XmlEscape(ShellQuote(command) + " %F") +
         "</command>\n"
         "\t<description>" +
         kMenuText +
         "</description>\n"
         "\t<patterns>*</patterns>\n"
         "\t<audio-files/>\n"
         "\t<image-files/>\n"
         "\t<other-files/>\n"
         "\t<text-files/>\n"
         "\t<video-files/>\n"
         "</action>\n";
}

// A whole new actions file holding our action alone.
std::string ThunarActionsFile(const std::string& action) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n" + action + "</actions>\n";
}

std::optional<std::string> ThunarAddAction(const std::string& file, const std::string& action) {
  // nullopt when our id is already present, so repeated registration adds nothing.
  if (file.find(kThunarUniqueId) != std::string::npos) return std::nullopt;
  const std::size_t end = file.rfind("</actions>");
  if (end != std::string::npos) {
    std::string merged = file.substr(0, end);
    // A newline is added when needed so our action starts on its own line before the last
    // </actions>.
    if (!merged.empty() && merged.back() != '\n') merged += '\n';
    return merged + action + file.substr(end);
  }
  // A self-closed "<actions/>" is expanded, e.g. into "<actions>\n<action>…</action>\n</actions>".
  const std::size_t empty = file.rfind("<actions/>");
  if (empty != std::string::npos)
    return file.substr(0, empty) + "<actions>\n" + action + "</actions>" +
           file.substr(empty + std::string("<actions/>").size());
  return std::nullopt;
}

std::optional<std::string> ThunarRemoveAction(const std::string& file) {
  const std::size_t id = file.find(kThunarUniqueId);
  if (id == std::string::npos) return std::nullopt;
  // The <action> element around our id ("<actions>" shares the prefix).
  std::size_t start = id;
  for (;;) {
    // Each pass searches backward from just before the previous match; the character after
    // "<action" is at start + 7, which is 's' for "<actions>", so that match is skipped.
    start = file.rfind("<action", start == 0 ? std::string::npos : start - 1);
    if (start == std::string::npos) return std::nullopt;
    const char next = start + 7 < file.size() ? file[start + 7] : '\0';
    if (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r') break;
    // Nothing earlier remains to search, so no enclosing element exists.
    if (start == 0) return std::nullopt;
  }
  std::size_t end = file.find("</action>", id);
  if (end == std::string::npos) return std::nullopt;
  end += std::string("</action>").size();
  // Take the whole lines when the element stands on its own lines.
  std::size_t lineStart = start;
  while (lineStart > 0 && (file[lineStart - 1] == ' ' || file[lineStart - 1] == '\t')) --lineStart;
  // Spaces and tabs before the element are taken only when nothing else precedes it on its line.
  if (lineStart == 0 || file[lineStart - 1] == '\n') start = lineStart;
  std::size_t lineEnd = end;
  while (lineEnd < file.size() && (file[lineEnd] == ' ' || file[lineEnd] == '\t')) ++lineEnd;
  // One trailing newline goes too, so "\t<action>…</action>\n" disappears as a whole line.
  if (lineEnd < file.size() && file[lineEnd] == '\n') end = lineEnd + 1;
  return file.substr(0, start) + file.substr(end);
}

namespace {

// The value of the first line starting with key ("Exec="), or nullopt.
std::optional<std::string> KeyLine(const std::string& text, const std::string& key) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    // Only a key at the very start of a line matches; the first such line wins.
    if (text.compare(at, key.size(), key) == 0)
      return text.substr(at + key.size(), end - at - key.size());
    at = end + 1;
  }
  return std::nullopt;
}

// Undoes DesktopStringValue.
std::optional<std::string> DecodeStringValue(const std::string& value) {
  std::string decoded;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      decoded += value[i];
      continue;
    }
    // A trailing lone backslash or any unknown escape makes the whole value invalid.
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case '\\':
        decoded += '\\';
        break;
      case 'n':
        decoded += '\n';
        break;
      case 't':
        decoded += '\t';
        break;
      case 'r':
        decoded += '\r';
        break;
      case 's':
        decoded += ' ';
        break;
      default:
        return std::nullopt;
    }
  }
  return decoded;
}

// Reads one DesktopExecArgument at the start of text; rest gets what follows.
std::optional<std::string> DecodeExecArgument(const std::string& text, std::string& rest) {
  // The argument must open with a double quote and ends at the first unescaped one.
  if (text.empty() || text.front() != '"') return std::nullopt;
  std::string argument;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      rest = text.substr(i + 1);
      return argument;
    }
    // A backslash takes the next character literally and "%%" collapses to "%"; a single "%" is
    // kept as it is.
    if (c == '\\' || (c == '%' && i + 1 < text.size() && text[i + 1] == '%')) {
      if (++i == text.size()) return std::nullopt;
      argument += text[i];
      continue;
    }
    argument += c;
  }
  return std::nullopt;
}

// Reads one ShellQuote at the start of text; rest gets what follows.
std::optional<std::string> DecodeShellQuote(const std::string& text, std::string& rest) {
  std::string unquoted;
  std::size_t i = 0;
  for (;;) {
    if (i >= text.size() || text[i] != '\'') return std::nullopt;
    const std::size_t close = text.find('\'', i + 1);
    if (close == std::string::npos) return std::nullopt;
    unquoted += text.substr(i + 1, close - i - 1);
    i = close + 1;
    // A quote inside is written '\'' : close, escaped quote, open again.
    if (text.compare(i, 2, "\\'") == 0 && i + 2 < text.size() && text[i + 2] == '\'') {
      unquoted += '\'';
      i += 2;
      continue;
    }
    rest = text.substr(i);
    return unquoted;
  }
}

std::string XmlUnescape(const std::string& text) {
  static const struct {
    const char* entity;
    char c;
  } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string plain;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& e : kEntities) {
      const std::size_t n = std::char_traits<char>::length(e.entity);
      if (text.compare(i, n, e.entity) == 0) {
        plain += e.c;
        i += n;
        replaced = true;
        break;
      }
    }
    if (!replaced) plain += text[i++];
  }
  return plain;
}

// The command of "<quoted command><suffix>".
template <typename Decode>
std::optional<std::string> CommandBefore(const std::optional<std::string>& line,
                                         const std::string& suffix, Decode decode) {
  if (!line) return std::nullopt;
  std::string rest;
  std::optional<std::string> command = decode(*line, rest);
  // What follows the command must equal the suffix exactly: "'/usr/bin/p' %F" with suffix " %F"
  // yields /usr/bin/p, while any extra argument yields nullopt.
  if (!command || rest != suffix) return std::nullopt;
  return command;
}

// The command of a line in today's form (current suffix) or in the form of
// the versions that passed one file per run (older suffix); *older tells which.
template <typename Decode>
std::optional<std::string> CommandBeforeEither(const std::optional<std::string>& line,
                                               const std::string& current,
                                               const std::string& previous, Decode decode,
                                               bool* older) {
  std::optional<std::string> command = CommandBefore(line, current, decode);
  // *older is written only when one of the two forms matched.
  const bool old = !command;
  if (old) command = CommandBefore(line, previous, decode);
  if (command && older) *older = old;
  return command;
}

}  // namespace

std::optional<std::string> DesktopEntryCommand(const std::string& text, bool* older) {
  const auto exec = KeyLine(text, "Exec=");
  if (!exec) return std::nullopt;
  // " %f" is the one-file-per-run suffix; the key-file escapes are undone before the Exec quoting.
  return CommandBeforeEither(DecodeStringValue(*exec), " %F", " %f", DecodeExecArgument, older);
}

std::optional<std::string> NemoActionCommand(const std::string& text, bool* older) {
  const auto exec = KeyLine(text, "Exec=");
  if (!exec) return std::nullopt;
  std::optional<std::string> command =
      CommandBefore(DecodeStringValue(*exec), " %F", DecodeShellQuote);
  // Earlier actions had the same line but were offered for one file only.
  if (command && older) *older = KeyLine(text, "Selection=") == "s";
  return command;
}

std::optional<std::string> ScriptCommand(const std::string& text, bool* older) {
  // Scripts in today's form end with a single exec line.
  if (auto command = CommandBefore(KeyLine(text, "exec "), " \"$@\"", DecodeShellQuote)) {
    if (older) *older = false;
    return command;
  }
  // Earlier scripts ran the program once per file, from inside the loop.
  const auto line = KeyLine(text, "    '");
  if (!line) return std::nullopt;
  auto command = CommandBefore("'" + *line, " \"$f\"", DecodeShellQuote);
  if (command && older) *older = true;
  return command;
}

std::optional<std::string> ThunarActionCommand(const std::string& file, bool* older) {
  const std::size_t id = file.find(kThunarUniqueId);
  if (id == std::string::npos) return std::nullopt;
  const std::size_t open = file.find("<command>", id);
  const std::size_t close = file.find("</command>", id);
  const std::size_t end = file.find("</action>", id);
  // The command element must follow our id and close before our action's </action>.
  if (open == std::string::npos || close == std::string::npos || close < open || close > end)
    return std::nullopt;
  const std::size_t start = open + std::string("<command>").size();
  // XML entities are undone first, then the shell quoting.
  return CommandBeforeEither(XmlUnescape(file.substr(start, close - start)), " %F", " %f",
                             DecodeShellQuote, older);
}

std::optional<std::string> LauncherTarget(const std::string& text) {
  // Reads the exec line in the form LauncherScript writes.
  return CommandBefore(KeyLine(text, "exec "), " \"$@\"", DecodeShellQuote);
}

}  // namespace pinchpic

#include "app/program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

#include "app/command_line.h"
#include "app/desktop/clipboard.h"
#include "app/desktop/context_menu.h"
#include "app/desktop/display.h"
#include "app/desktop/program_files.h"
#include "app/desktop/spawn.h"
#include "app/desktop/viewer.h"
#include "app/message_reporter.h"
#include "app/pipeline.h"
#include "app/settings.h"
#include "formats/format_table.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/warnings.h"

#ifndef PINCHPIC_VERSION
#define PINCHPIC_VERSION "unknown"
#endif

namespace pinchpic {

namespace {

// Set for the GUI part when the core saw Ctrl held at start.
constexpr const char* kCtrlVariable = "PINCHPIC_CTRL";
// Set for the GUI part to show one message box: "error" or "warning".
constexpr const char* kMessageVariable = "PINCHPIC_MESSAGE";

constexpr const char* kNotAPicture = "\"%s\" is not a picture type Pinchpic reads";

// Shows message in a box on the display through the GUI part, waiting until
// the user closes it. False when it could not be shown.
bool ShowThroughGui(const std::string& message, bool warning) {
  const std::string gui = GuiProgramPath();
  if (FindExecutable(gui).empty()) return false;
  return RunAndWait(gui, {kGuiProgramName, message},
                    {std::string(kMessageVariable) + "=" + (warning ? "warning" : "error"),
                     std::string(kCoreVariable) + "=" + ProgramPath()}) == 0;
}

// Messages of the invisible run: boxes where there is a display, lines on
// standard error where there is none (or the box cannot be shown).
class InvisibleRunReporter : public MessageReporter {
 public:
  explicit InvisibleRunReporter(bool display) : m_display(display) {}

 protected:
  void Show(const std::string& message, bool warning) override {
    if (m_display && ShowThroughGui(message, warning)) return;
    MessageReporter::Show(message, warning);
  }

 private:
  bool m_display;
};

// What the pipeline needs, for the invisible run.
class InvisibleRun : public PipelineServices {
 public:
  InvisibleRun(MessageReporter& reporter, bool display, std::string settingsFile)
      : m_reporter(reporter), m_display(display), m_settingsFile(std::move(settingsFile)) {}

  // The settings of this run: the file's, with the command line's options.
  PinchSettings settings;
  // The file's own, which are what is written back.
  PinchSettings fileSettings;

  // With several files, each copy would only replace the one before it on the
  // clipboard, and every hand-over starts a holder. So the run keeps the copy
  // of the file being processed and puts the last one on the clipboard once,
  // at its end (PutLastCopyOnClipboard).
  void KeepClipboardCopyUntilTheEnd() { m_keepLastCopy = true; }
  void StartFile(const std::string& path) { m_currentPath = path; }

  void CopyToClipboard(TBitmap& copy) override {
    if (!m_keepLastCopy) {
      PutImageOnClipboard(copy, m_display);
      return;
    }
    auto kept = std::make_unique<TBitmap>();
    kept->Assign(&copy);
    m_lastCopy = std::move(kept);
    m_lastCopyPath = m_currentPath;
  }
  // Success and failure are those of a run on that file alone: with Copy a
  // clipboard that cannot be reached is an error, with Save & Copy a warning.
  void PutLastCopyOnClipboard() {
    if (!m_lastCopy) return;
    m_keepLastCopy = false;
    const std::unique_ptr<TBitmap> copy = std::move(m_lastCopy);
    const std::string note = PutCopyOnClipboard(*copy, m_lastCopyPath, settings.action, *this);
    if (!note.empty()) ReportWarning(note);
  }
  void OpenViewer(const std::string& path) override { OpenInViewer(path); }
  void ReportError(const std::string& message) override { m_reporter.Report(message); }
  void ReportWarning(const std::string& message) override { m_reporter.Warn(message); }
  void SaveSettings() override {
    const std::string note = SaveSettingsWithFallback(m_settingsFile, fileSettings);
    if (!note.empty()) ReportWarning(note);
  }
  void RequestQuit() override {}
  const std::string& SettingsFile() const { return m_settingsFile; }

 private:
  MessageReporter& m_reporter;
  bool m_display;
  std::string m_settingsFile;
  bool m_keepLastCopy = false;
  std::string m_currentPath;
  std::unique_ptr<TBitmap> m_lastCopy;
  std::string m_lastCopyPath;
};

// Runs body, reporting what it raises.
template <typename Body>
void Guarded(MessageReporter& reporter, Body body) {
  try {
    body();
  } catch (const Exception& e) {
    reporter.Report(e.Message());
  } catch (const std::bad_alloc&) {
    reporter.Report(msg::kOutOfMemory);
  } catch (const std::exception& e) {
    reporter.Report(e.what());
  }
}

// Replaces this process by the GUI part showing the settings window. Returns
// only when that failed.
int StartWindow(const std::vector<std::string>& args, bool ctrlDown) {
  const std::string gui = GuiProgramPath();
  ::setenv(kCoreVariable, ProgramPath().c_str(), 1);
  if (ctrlDown) ::setenv(kCtrlVariable, "1", 1);
  std::vector<std::string> strings = {kGuiProgramName};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  ::execv(gui.c_str(), argv.data());
  PrintMessageLine(
      Fmt("cannot show the settings window: %s: %s", gui.c_str(), std::strerror(errno)));
  return 1;
}

// Processes every file of the command line in turn with the same settings.
// A failure is reported (naming the file) and the run goes on with the next.
int RunInvisible(const CommandLine& line, const std::vector<std::string>& paths, bool display) {
  const std::vector<std::string>& arguments = line.files;
  RegisterAllFormats();
  InvisibleRunReporter reporter(display);
  SetWarningHandler([&reporter](const std::string& text) { reporter.Warn(text); });
  InvisibleRun run(reporter, display, SettingsFileName());
  // Creation of the window in the design: settings, context menu, the file.
  Guarded(reporter, [&] { run.fileSettings = LoadSettings(run.SettingsFile()); });
  run.settings = line.Apply(run.fileSettings);
  Guarded(reporter, [] { EnsureContextMenu(); });
  if (paths.size() > 1) run.KeepClipboardCopyUntilTheEnd();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    bool known = true;
    run.StartFile(paths[i]);
    Guarded(reporter, [&] { known = ProcessImageFile(paths[i], run.settings, run, false); });
    // Silence suits a file manager's menu; someone at a terminal learns why
    // nothing happened.
    if (!known && ::isatty(STDERR_FILENO))
      PrintMessageLine(Fmt(kNotAPicture, arguments[i].c_str()));
  }
  Guarded(reporter, [&] { run.PutLastCopyOnClipboard(); });
  SetWarningHandler({});
  return reporter.ErrorCount() > 0 ? 1 : 0;
}

}  // namespace

std::vector<std::string> ProgramArguments(const std::vector<std::string>& files) {
  std::vector<std::string> args;
  for (const std::string& file : files) {
    args.push_back(file);
    std::string& arg = args.back();
    if (arg.empty() || arg.front() == '/') continue;
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(arg, ec);
    if (!ec) arg = absolute.string();
  }
  return args;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return ProgramArguments(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
}

std::string UsageText() {
  return "Usage: pinchpic [OPTION]... [FILE]...\n"
         "Makes a reduced copy of each image file with the settings of the Pinchpic\n"
         "window: saved beside the file, put on the clipboard, or both. Options change\n"
         "the settings for this run only.\n"
         "\n"
         "  pinchpic FILE...    make the copies (hold Ctrl while it starts, on X11,\n"
         "                      to see the settings window instead)\n"
         "  pinchpic            show the settings window (needs a display)\n"
         "\n" +
         OptionsHelp() +
         "\n"
         "Every FILE is processed in turn; one that fails is reported and the rest\n"
         "are still made. Of several copies, the last one made stays on the clipboard.\n"
         "A FILE whose name starts with '-' is written ./-name, or after --.\n"
         "Exit status: 0 when all went well (also for a file of a type Pinchpic does\n"
         "not read), 1 when any file failed, 2 for a bad option or value, or when\n"
         "started without a file and without a display.\n";
}

std::string VersionText() {
  return std::string("pinchpic ") + PINCHPIC_VERSION + "\n";
}

int RunProgram(int argc, char** argv) {
  const CommandLine line = ParseCommandLine(argc, argv);
  if (!line.error.empty()) {
    // One line, and nothing written.
    PrintMessageLine(line.error + " (see pinchpic --help)");
    return 2;
  }
  if (line.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (line.version) {
    std::fputs(VersionText().c_str(), stdout);
    return 0;
  }
  if (line.files.empty() && line.HasOverrides()) {
    PrintMessageLine("the options apply to files, and none was given (see pinchpic --help)");
    return 2;
  }
  const std::vector<std::string> args = ProgramArguments(line.files);
  const DisplayState display = ProbeDisplay();
  // Options ask for the invisible run: the window has its own settings.
  if (args.empty() || (display.ctrlDown && !line.HasOverrides())) {
    if (!display.Usable()) {
      // The window cannot be shown, and waiting for it would hang.
      std::fputs(UsageText().c_str(), stderr);
      return 2;
    }
    return StartWindow(args, display.ctrlDown);
  }
  return RunInvisible(line, args, display.Usable());
}

}  // namespace pinchpic

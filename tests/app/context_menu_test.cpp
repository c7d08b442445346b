// "Pinch this image" in the file managers: the per-user files, their modes and
// contents, the Thunar actions shared with the user, and the quoting of the
// executable path through each consumer's real parsing rules.
#include "app/desktop/context_menu.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QStandardPaths>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "app/desktop/context_menu_files.h"
#include "app/desktop/mime_types.h"
#include "common/test_support.h"
#include "formats/format_table.h"
#include "platform/picture.h"

namespace pinchpic {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  const auto bytes = test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  test::WriteFileBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

unsigned Mode(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Runs argv (no shell) in folder cwd; returns the exit status.
int RunArgv(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test gets its own HOME and XDG folders.
class ContextMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterAllFormats();  // the "Open With" entry lists what the registry reads
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      const char* value = std::getenv(name);
      m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("HOME", m_home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", Data().c_str(), 1);
    setenv("XDG_CONFIG_HOME", Config().c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : m_saved) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

  fs::path Data() const { return m_home / "data home"; }
  fs::path Config() const { return m_home / "config home"; }
  fs::path OpenWith() const { return Data() / "applications/pinchpic.desktop"; }
  fs::path Kde() const { return Data() / "kio/servicemenus/pinchpic.desktop"; }
  fs::path Nemo() const { return Data() / "nemo/actions/pinchpic.nemo_action"; }
  fs::path Nautilus() const { return Data() / "nautilus/scripts/Pinch this image"; }
  fs::path Caja() const { return Config() / "caja/scripts/Pinch this image"; }
  fs::path Thunar() const { return Config() / "Thunar/uca.xml"; }
  fs::path Launcher() const { return Data() / "pinchpic/pinchpic-launch"; }

  void Register(const std::string& exe) {
    RegisterContextMenuAt(DefaultContextMenuLocations(), exe);
  }

  test::TempDir m_home;
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// The folders are where the file managers (GLib, Qt) look: the same answers
// as Qt's own resolution for every kind of value.
TEST_F(ContextMenu, LocationsFollowTheXdgVariablesAsQtResolvesThem) {
  const std::string home = m_home.path().string();
  const std::string untidyHome = home + "//sub/../x/";
  const std::string data = Data().string(), config = Config().string();
  const struct {
    const char* home;  // nullptr: unset
    const char* data;
    const char* config;
  } cases[] = {
      {home.c_str(), data.c_str(), config.c_str()},
      {home.c_str(), nullptr, ""},               // empty counts as unset
      {home.c_str(), "relative/data", "./cfg"},  // used as they are
      {untidyHome.c_str(), nullptr, nullptr},
      {"/", nullptr, nullptr},
      {"", nullptr, nullptr},
      {nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.home ? c.home : "(unset)") << " | " << (c.data ? c.data : "(unset)") << " | "
                 << (c.config ? c.config : "(unset)"));
    const auto set = [](const char* name, const char* value) {
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    };
    set("HOME", c.home);
    set("XDG_DATA_HOME", c.data);
    set("XDG_CONFIG_HOME", c.config);
    const ContextMenuLocations where = DefaultContextMenuLocations();
    EXPECT_EQ(where.dataHome,
              QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString());
    EXPECT_EQ(
        where.configHome,
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString());
  }
}

TEST_F(ContextMenu, RegisterWritesEveryFileWithItsModeAndContent) {
  const mode_t oldMask = ::umask(077);  // modes are set exactly, whatever the umask
  EXPECT_FALSE(ContextMenuRegistered());
  Register("/opt/Pinch Pic/pinchpic");
  ::umask(oldMask);
  EXPECT_TRUE(ContextMenuRegistered());

  EXPECT_EQ(Mode(OpenWith()), 0644u);
  // The types are the registry's (OpenWithTypesComeFromTheRegistry); the
  // design's own formats head the list in registration order.
  std::string types;
  for (const std::string& type : RegisteredMimeTypes()) types += type + ";";
  EXPECT_EQ(types.rfind("image/wmf;image/emf;image/vnd.microsoft.icon;image/bmp;image/jpeg;", 0),
            0u)
      << types;
  EXPECT_NE(types.find("image/gif;"), std::string::npos) << types;
  EXPECT_NE(types.find("image/png;"), std::string::npos) << types;
  EXPECT_EQ(ReadText(OpenWith()),
            "[Desktop Entry]\nType=Application\nName=Pinchpic\nComment=Resize an image\n"
            "Exec=\"/opt/Pinch Pic/pinchpic\" %F\nIcon=image-x-generic\nTerminal=false\n"
            "NoDisplay=true\nMimeType=" +
                types + "\n");
  EXPECT_EQ(Mode(Kde()),
            0755u);  // KDE runs service menus outside system folders only when executable
  EXPECT_EQ(
      ReadText(Kde()),
      "[Desktop "
      "Entry]\nType=Service\nMimeType=all/allfiles;\nX-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
      "Actions=pinchpic;\nX-KDE-Priority=TopLevel\n\n[Desktop Action pinchpic]\n"
      "Name=Pinch this image\nIcon=image-x-generic\nExec=\"/opt/Pinch Pic/pinchpic\" %F\n");
  EXPECT_EQ(Mode(Nemo()), 0644u);
  EXPECT_EQ(ReadText(Nemo()),
            "[Nemo Action]\nActive=true\nName=Pinch this image\nComment=Pinch this image\n"
            "Exec='/opt/Pinch Pic/pinchpic' %F\nIcon-Name=image-x-generic\nSelection=notnone\n"
            "Extensions=nodirs;\nQuote=double\n");
  const std::string script =
      "#!/bin/sh\n# pinchpic context-menu script (generated)\nfor f in \"$@\"; do\n    case $f in\n"
      "        /*) ;;\n        *) f=\"./$f\" ;;\n    esac\n    set -- \"$@\" \"$f\"\n    shift\n"
      "done\n[ \"$#\" -gt 0 ] || exit 0\nexec '/opt/Pinch Pic/pinchpic' \"$@\"\n";
  EXPECT_EQ(Mode(Nautilus()), 0755u);
  EXPECT_EQ(ReadText(Nautilus()), script);
  EXPECT_EQ(Mode(Caja()), 0755u);
  EXPECT_EQ(ReadText(Caja()), script);
  EXPECT_EQ(Mode(Thunar()), 0644u);
  EXPECT_EQ(
      ReadText(Thunar()),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n"
      "\t<icon>image-x-generic</icon>\n\t<name>Pinch this image</name>\n\t<submenu></submenu>\n"
      "\t<unique-id>pinchpic-1</unique-id>\n\t<command>'/opt/Pinch Pic/pinchpic' %F</command>\n"
      "\t<description>Pinch this image</description>\n"
      "\t<patterns>*</patterns>\n\t<audio-files/>\n\t<image-files/>\n\t<other-files/>\n"
      "\t<text-files/>\n\t<video-files/>\n</action>\n</actions>\n");
  EXPECT_FALSE(fs::exists(Launcher())) << "a plain path needs no launcher";
  if (test::HaveTool("desktop-file-validate")) {
    EXPECT_EQ(RunArgv({"desktop-file-validate", OpenWith().string()}, m_home.path()), 0);
  }
}

TEST_F(ContextMenu, ExistingRegistrationIsNotRewrittenButGapsAreFilled) {
  Register("/first/pinchpic");
  const std::string before = ReadText(OpenWith());
  fs::remove(Nemo());
  Register("/second/pinchpic");
  EXPECT_EQ(ReadText(OpenWith()), before);
  EXPECT_NE(ReadText(Nautilus()).find("'/first/pinchpic'"), std::string::npos);
  EXPECT_NE(ReadText(Thunar()).find("'/first/pinchpic' %F"), std::string::npos);
  EXPECT_EQ(ReadText(Thunar()).find("/second/"), std::string::npos);
  EXPECT_NE(ReadText(Nemo()).find("'/second/pinchpic'"), std::string::npos);
}

TEST_F(ContextMenu, UsersOwnThunarActionsAndFilesAreKept) {
  const std::string users =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n"
      "\t<icon>utilities-terminal</icon>\n\t<name>Open Terminal Here</name>\n"
      "\t<unique-id>1234-1</unique-id>\n\t<command>exo-open --working-directory %f</command>\n"
      "\t<description></description>\n\t<patterns>*</patterns>\n\t<directories/>\n</action>\n</"
      "actions>\n";
  WriteText(Thunar(), users);
  fs::permissions(Thunar(), fs::perms(0600));
  WriteText(Data() / "nautilus/scripts/My script", "#!/bin/sh\n");
  WriteText(Data() / "applications/other.desktop", "[Desktop Entry]\n");

  Register("/opt/pinchpic");
  const std::string merged = ReadText(Thunar());
  EXPECT_EQ(merged.rfind(users.substr(0, users.size() - 11), 0), 0u)
      << "user's action first, unchanged";
  EXPECT_NE(merged.find("<unique-id>pinchpic-1</unique-id>"), std::string::npos);
  EXPECT_EQ(Mode(Thunar()), 0600u) << "the user's file keeps its mode";
  if (!test::PythonWithPil().empty()) {  // a real XML parser sees both actions
    std::string names;
    ASSERT_EQ(
        test::RunCommand(
            test::PythonWithPil() +
                " -c \"import sys, xml.etree.ElementTree as E; "
                "print('|'.join(a.findtext('name') for a in E.parse(sys.argv[1]).getroot()))\" '" +
                Thunar().string() + "'",
            &names),
        0);
    EXPECT_EQ(names, "Open Terminal Here|Pinch this image\n");
  }

  UnregisterContextMenu();
  EXPECT_FALSE(ContextMenuRegistered());
  EXPECT_EQ(ReadText(Thunar()), users);
  for (const auto& ours : {OpenWith(), Kde(), Nemo(), Nautilus(), Caja()})
    EXPECT_FALSE(fs::exists(ours)) << ours;
  EXPECT_TRUE(fs::exists(Data() / "nautilus/scripts/My script"));
  EXPECT_TRUE(fs::exists(Data() / "applications/other.desktop"));

  RegisterContextMenu();  // the check box ticked again: the running program is registered
  EXPECT_TRUE(ContextMenuRegistered());
  EXPECT_NE(ReadText(OpenWith()).find(RunningExecutable()), std::string::npos);
}

// The "Open With" entry offers exactly the types the registry reads: every
// registered extension with a standard type, and nothing else.
TEST_F(ContextMenu, OpenWithTypesComeFromTheRegistry) {
  const std::vector<std::string> types = RegisteredMimeTypes();
  std::set<std::string> expected;
  for (const TFileFormat& format : GetFileFormats().Entries())
    if (const std::string type = MimeTypeOfExtension(format.extension); !type.empty())
      expected.insert(type);
  EXPECT_EQ(std::set<std::string>(types.begin(), types.end()), expected);
  EXPECT_EQ(types.size(), expected.size()) << "each type once";
  for (const char* unread : {"image/webp", "image/tiff", "image/heif"}) {
    if (GetFileFormats().FindExt(std::string(unread).substr(6)) == nullptr) {
      EXPECT_EQ(std::count(types.begin(), types.end(), unread), 0) << unread;
    }
  }
  // A format registered later (as the reader family's are) joins the list.
  static const TGraphicClass kFake{"TFake", [] { return std::unique_ptr<TGraphic>(); }};
  TPicture::RegisterFileFormat("tif", "TIFF", kFake);
  const std::vector<std::string> more = RegisteredMimeTypes();
  TPicture::UnregisterGraphicClass(kFake);
  EXPECT_EQ(std::count(more.begin(), more.end(), "image/tiff"), 1);
}

// Every entry's command reads back to the program it names, whatever the path.
TEST(ContextMenuFiles, CommandsReadBackFromEveryEntry) {
  for (const std::string& program :
       {std::string("/opt/pinchpic"), std::string("/a b/it's \"x\" $y `z` \\ & ; # ~/p"),
        std::string("/tab\there/\xc3\xa9/p")}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(DesktopEntryCommand(OpenWithEntry(program, {"image/png"})), program);
    EXPECT_EQ(DesktopEntryCommand(KdeServiceMenu(program)), program);
    EXPECT_EQ(NemoActionCommand(NemoAction(program)), program);
    EXPECT_EQ(ScriptCommand(ContextMenuScript(program)), program);
    EXPECT_EQ(ThunarActionCommand(ThunarActionsFile(ThunarAction(program))), program);
    EXPECT_EQ(LauncherTarget(LauncherScript(program)), program);
  }
  EXPECT_EQ(DesktopEntryCommand("[Desktop Entry]\nExec=gimp %f\n"), std::nullopt);
  EXPECT_EQ(ThunarActionCommand("<actions><action><unique-id>1-1</unique-id></action></actions>"),
            std::nullopt);
}

// After the program has moved, entries that name the old (missing) program
// are rewritten at start; entries naming a program that exists, and the
// user's own files and actions, stay as they are.
TEST_F(ContextMenu, EntriesOfAProgramThatMovedAreRepaired) {
  const std::string users =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n"
      "\t<name>Mine</name>\n\t<unique-id>1234-1</unique-id>\n\t<command>'/gone/tool' %f</command>\n"
      "</action>\n</actions>\n";
  WriteText(Thunar(), users);
  WriteText(Data() / "applications/other.desktop", "[Desktop Entry]\nExec=\"/gone/tool\" %f\n");
  // The old place needed the launcher script; the new one does not.
  Register("/gone/100% pinch/pinchpic");
  ASSERT_TRUE(fs::exists(Launcher()));
  const fs::path moved = m_home / "new place/pinchpic";
  WriteText(moved, "#!/bin/sh\n");
  fs::permissions(moved, fs::perms::owner_all);
  const std::string exe = moved.string();

  RepairContextMenuAt(DefaultContextMenuLocations(), exe);
  EXPECT_EQ(ReadText(OpenWith()), OpenWithEntry(exe, RegisteredMimeTypes()));
  EXPECT_EQ(ReadText(Kde()), KdeServiceMenu(exe));
  EXPECT_EQ(Mode(Kde()), 0755u);
  EXPECT_EQ(ReadText(Nemo()), NemoAction(exe));
  EXPECT_EQ(ReadText(Nautilus()), ContextMenuScript(exe));
  EXPECT_EQ(ReadText(Caja()), ContextMenuScript(exe));
  const std::string actions = ReadText(Thunar());
  EXPECT_EQ(ThunarActionCommand(actions), exe);
  EXPECT_EQ(actions.rfind(users.substr(0, users.size() - 11), 0), 0u) << "the user's action first";
  EXPECT_NE(actions.find("'/gone/tool' %f"), std::string::npos);
  EXPECT_EQ(ReadText(Data() / "applications/other.desktop"),
            "[Desktop Entry]\nExec=\"/gone/tool\" %f\n");

  // The program exists now: another start from elsewhere changes nothing.
  const std::string before = ReadText(OpenWith()) + ReadText(Nemo()) + ReadText(Thunar());
  RepairContextMenuAt(DefaultContextMenuLocations(), "/somewhere/else/pinchpic");
  EXPECT_EQ(ReadText(OpenWith()) + ReadText(Nemo()) + ReadText(Thunar()), before);
}

// The entries as the versions that ran the program once per selected file
// wrote them.
struct OneFileEntries {
  std::string openWith, kde, nemo, script, thunarAction;
};
OneFileEntries EarlierEntries(const std::string& command) {
  const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  OneFileEntries e;
  e.openWith = replaced(OpenWithEntry(command, RegisteredMimeTypes()), " %F\n", " %f\n");
  e.kde = replaced(KdeServiceMenu(command), " %F\n", " %f\n");
  e.nemo = replaced(NemoAction(command), "Selection=notnone\n", "Selection=s\n");
  e.script =
      "#!/bin/sh\n# pinchpic context-menu script (generated)\nfor f in \"$@\"; do\n    case $f in\n"
      "        /*) ;;\n        *) f=\"./$f\" ;;\n    esac\n    " +
      ShellQuote(command) + " \"$f\"\ndone\n";
  e.thunarAction = replaced(replaced(ThunarAction(command), " %F</command>", " %f</command>"),
                            "</description>\n", "</description>\n\t<range>1-1</range>\n");
  return e;
}

// Entries an earlier version wrote for one file per run are brought to
// today's form at start when they run this program (directly or through the
// launcher) or a program that is gone; those naming another program that
// exists, perhaps an earlier version taking one file, stay as they are.
TEST_F(ContextMenu, EntriesOfAnEarlierVersionTakeTheWholeSelection) {
  const fs::path running = m_home / "bin/pinchpic";
  const fs::path other = m_home / "old/pinchpic";
  for (const fs::path& exe : {running, other}) {
    WriteText(exe, "#!/bin/sh\n");
    fs::permissions(exe, fs::perms::owner_all);
  }
  const std::string users =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n\t<name>Mine</name>\n"
      "\t<unique-id>1234-1</unique-id>\n\t<command>'/usr/bin/mine' %f</command>\n</action>\n";
  const struct {
    const char* what;
    std::string command;               // in the earlier entries
    std::string launcherTarget;        // "" for no launcher script
    std::optional<std::string> after;  // the command of the rewritten entries; nullopt: kept
  } cases[] = {
      {"this program", running.string(), "", running.string()},
      {"this program through the launcher", Launcher().string(), running.string(),
       Launcher().string()},
      {"a program that is gone", (m_home / "gone/pinchpic").string(), "", running.string()},
      {"another program that exists", other.string(), "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UnregisterContextMenu();
    fs::remove(Thunar());
    if (!c.launcherTarget.empty()) {
      WriteText(Launcher(), LauncherScript(c.launcherTarget));
      fs::permissions(Launcher(), fs::perms::owner_all);
    }
    const OneFileEntries earlier = EarlierEntries(c.command);
    WriteText(OpenWith(), earlier.openWith);
    WriteText(Kde(), earlier.kde);
    fs::permissions(Kde(), fs::perms(0755));
    WriteText(Nemo(), earlier.nemo);
    for (const fs::path& script : {Nautilus(), Caja()}) {
      WriteText(script, earlier.script);
      fs::permissions(script, fs::perms(0755));
    }
    WriteText(Thunar(), users + earlier.thunarAction + "</actions>\n");

    RepairContextMenuAt(DefaultContextMenuLocations(), running.string());

    if (!c.after) {
      EXPECT_EQ(ReadText(OpenWith()), earlier.openWith);
      EXPECT_EQ(ReadText(Kde()), earlier.kde);
      EXPECT_EQ(ReadText(Nemo()), earlier.nemo);
      EXPECT_EQ(ReadText(Nautilus()), earlier.script);
      EXPECT_EQ(ReadText(Caja()), earlier.script);
      EXPECT_EQ(ReadText(Thunar()), users + earlier.thunarAction + "</actions>\n");
      continue;
    }
    EXPECT_EQ(ReadText(OpenWith()), OpenWithEntry(*c.after, RegisteredMimeTypes()));
    EXPECT_EQ(ReadText(Kde()), KdeServiceMenu(*c.after));
    EXPECT_EQ(Mode(Kde()), 0755u);
    EXPECT_EQ(ReadText(Nemo()), NemoAction(*c.after));
    EXPECT_EQ(ReadText(Nautilus()), ContextMenuScript(*c.after));
    EXPECT_EQ(ReadText(Caja()), ContextMenuScript(*c.after));
    EXPECT_EQ(Mode(Caja()), 0755u);
    EXPECT_EQ(ReadText(Thunar()), users + ThunarAction(*c.after) + "</actions>\n");
    // Today's entries are read as such and left alone at the next start.
    bool older = true;
    EXPECT_EQ(ScriptCommand(ReadText(Nautilus()), &older), *c.after);
    EXPECT_FALSE(older);
    const std::string before = ReadText(OpenWith()) + ReadText(Nemo()) + ReadText(Thunar());
    RepairContextMenuAt(DefaultContextMenuLocations(), running.string());
    EXPECT_EQ(ReadText(OpenWith()) + ReadText(Nemo()) + ReadText(Thunar()), before);
  }
}

// Polls for the argument log a launched fake program writes.
std::optional<std::string> WaitForLog(const fs::path& log, int polls = 100) {
  for (int i = 0; i < polls; ++i) {
    if (fs::exists(log)) return ReadText(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// The executable path and every selected file reach one run of the program
// byte for byte through every file: the scripts run by sh, the desktop entries
// and the Nemo line parsed by GLib (gio launch), and the Thunar command read by
// an XML parser and run by sh -c.
TEST_F(ContextMenu, AwkwardPathsAndTheWholeSelectionSurviveEveryFilesQuoting) {
  const fs::path log = m_home / "argv.log";
  setenv("PINCHPIC_ARGV_LOG", log.c_str(), 1);
  const fs::path pictures = m_home / "pictures";
  fs::create_directories(pictures);
  const std::vector<std::string> selection = {"it's a \"test\" $x (1).jpg", "-n dash.png",
                                              "two\nlines.gif", "plain.bmp"};
  std::vector<std::string> clicked;
  for (const std::string& name : selection) {
    WriteText(pictures / name, "image");
    clicked.push_back((pictures / name).string());
  }

  // Backslashes right before a quote or a dollar sign show whether each is escaped.
  // The second path needs the launcher script: '%' and a newline.
  for (const std::string folder :
       {"odd \"dir\" $HOME 'q' \\back\\slash \\\"x\\$5 & ; # ~ `x`", "100% pinch\nnew"}) {
    SCOPED_TRACE(folder);
    const fs::path exe = m_home / folder / "pinch pic";
    // A second run (one per file) leaves the first run's partial list.
    WriteText(exe,
              "#!/bin/sh\nPATH=/usr/bin:/bin\n[ -e \"$PINCHPIC_ARGV_LOG\" ] && exit 9\n"
              "printf '%s\\n' \"$0\" \"$@\" > \"$PINCHPIC_ARGV_LOG.tmp\"\n"
              "mv \"$PINCHPIC_ARGV_LOG.tmp\" \"$PINCHPIC_ARGV_LOG\"\n");
    fs::permissions(exe, fs::perms::owner_all);
    UnregisterContextMenu();
    Register(exe.string());
    const bool launcher = folder.find('%') != std::string::npos;
    EXPECT_EQ(fs::exists(Launcher()), launcher);
    const std::string program = exe.string();
    auto expect = [&](const std::string& route, const std::vector<std::string>& arguments) {
      const auto got = WaitForLog(log);
      ASSERT_TRUE(got) << route << ": the program was not started";
      std::string expected = program + "\n";
      for (const std::string& argument : arguments) expected += argument + "\n";
      EXPECT_EQ(*got, expected) << route;
      fs::remove(log);
    };

    // GNOME Files and Caja: names relative to the shown folder, which is the cwd.
    std::vector<std::string> relative;
    for (const std::string& name : selection) relative.push_back("./" + name);
    for (const auto& script : {Nautilus(), Caja()}) {
      std::vector<std::string> argv = {"/bin/sh", script.string()};
      argv.insert(argv.end(), selection.begin(), selection.end());
      ASSERT_EQ(RunArgv(argv, pictures), 0);
      expect(script.filename().string(), relative);
      // Chosen in the folder's own menu, with nothing selected: no run.
      ASSERT_EQ(RunArgv({"/bin/sh", script.string()}, pictures), 0);
      EXPECT_FALSE(WaitForLog(log, 5)) << "a run without files would show the window";
    }

    if (test::HaveTool("gio")) {
      std::vector<std::string> argv = {"gio", "launch", OpenWith().string()};
      argv.insert(argv.end(), clicked.begin(), clicked.end());
      ASSERT_EQ(RunArgv(argv, pictures), 0);
      expect("Open With entry", clicked);
      // KDE and Nemo lines, parsed by GLib's desktop-entry rules in a minimal entry
      // (Nemo reads its Exec the same way: key-file value, then shell splitting).
      for (const fs::path& file : {Kde(), Nemo()}) {
        const std::string text = ReadText(file);
        const std::size_t at = text.find("Exec=");
        const std::string line = text.substr(at, text.find('\n', at) - at);
        const fs::path entry = m_home / "probe.desktop";
        WriteText(entry, "[Desktop Entry]\nType=Application\nName=probe\n" + line + "\n");
        argv[2] = entry.string();
        ASSERT_EQ(RunArgv(argv, pictures), 0);
        expect(file.filename().string(), clicked);
      }
    }

    if (!test::PythonWithPil().empty()) {
      // Thunar: the command text from the XML, %F replaced by the shell-quoted
      // paths, sh -c.
      const fs::path runner = m_home / "thunar.py";
      WriteText(runner,
                "import shlex, subprocess, sys, xml.etree.ElementTree as E\n"
                "for a in E.parse(sys.argv[1]).getroot():\n"
                "    if a.findtext('unique-id') == 'pinchpic-1':\n"
                "        assert a.find('range') is None, 'offered for one file only'\n"
                "        paths = ' '.join(shlex.quote(p) for p in sys.argv[2:])\n"
                "        cmd = a.findtext('command').replace('%F', paths)\n"
                "        sys.exit(subprocess.call(['/bin/sh', '-c', cmd]))\n"
                "sys.exit(3)\n");
      std::vector<std::string> argv = {test::PythonWithPil(), runner.string(), Thunar().string()};
      argv.insert(argv.end(), clicked.begin(), clicked.end());
      ASSERT_EQ(RunArgv(argv, pictures), 0);
      expect("Thunar", clicked);
    }
  }
  UnregisterContextMenu();
  EXPECT_FALSE(fs::exists(Launcher()));
  unsetenv("PINCHPIC_ARGV_LOG");
}

}  // namespace
}  // namespace pinchpic

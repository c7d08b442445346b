// "Pinch this image" in the file managers: the per-user files, their modes and
// contents, the Thunar actions shared with the user, and the quoting of the
// executable path through each consumer's real parsing rules.
#include "app/context_menu.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "common/test_support.h"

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

TEST_F(ContextMenu, LocationsFollowTheXdgVariables) {
  const ContextMenuLocations where = DefaultContextMenuLocations();
  EXPECT_EQ(where.dataHome, Data().string());
  EXPECT_EQ(where.configHome, Config().string());
  unsetenv("XDG_DATA_HOME");
  setenv("XDG_CONFIG_HOME", "", 1);  // empty counts as unset
  EXPECT_EQ(DefaultContextMenuLocations().dataHome, (m_home / ".local/share").string());
  EXPECT_EQ(DefaultContextMenuLocations().configHome, (m_home / ".config").string());
}

TEST_F(ContextMenu, RegisterWritesEveryFileWithItsModeAndContent) {
  const mode_t oldMask = ::umask(077);  // modes are set exactly, whatever the umask
  EXPECT_FALSE(ContextMenuRegistered());
  Register("/opt/Pinch Pic/pinchpic");
  ::umask(oldMask);
  EXPECT_TRUE(ContextMenuRegistered());

  EXPECT_EQ(Mode(OpenWith()), 0644u);
  EXPECT_EQ(
      ReadText(OpenWith()),
      "[Desktop Entry]\nType=Application\nName=Pinchpic\nComment=Resize an image\n"
      "Exec=\"/opt/Pinch Pic/pinchpic\" %f\nIcon=image-x-generic\nTerminal=false\n"
      "NoDisplay=true\nMimeType=image/jpeg;image/png;image/bmp;image/gif;image/tiff;image/webp;\n");
  EXPECT_EQ(Mode(Kde()),
            0755u);  // KDE runs service menus outside system folders only when executable
  EXPECT_EQ(
      ReadText(Kde()),
      "[Desktop "
      "Entry]\nType=Service\nMimeType=all/allfiles;\nX-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
      "Actions=pinchpic;\nX-KDE-Priority=TopLevel\n\n[Desktop Action pinchpic]\n"
      "Name=Pinch this image\nIcon=image-x-generic\nExec=\"/opt/Pinch Pic/pinchpic\" %f\n");
  EXPECT_EQ(Mode(Nemo()), 0644u);
  EXPECT_EQ(ReadText(Nemo()),
            "[Nemo Action]\nActive=true\nName=Pinch this image\nComment=Pinch this image\n"
            "Exec='/opt/Pinch Pic/pinchpic' %F\nIcon-Name=image-x-generic\nSelection=s\n"
            "Extensions=nodirs;\nQuote=double\n");
  const std::string script =
      "#!/bin/sh\n# pinchpic context-menu script (generated)\nfor f in \"$@\"; do\n    case $f in\n"
      "        /*) ;;\n        *) f=\"./$f\" ;;\n    esac\n    '/opt/Pinch Pic/pinchpic' "
      "\"$f\"\ndone\n";
  EXPECT_EQ(Mode(Nautilus()), 0755u);
  EXPECT_EQ(ReadText(Nautilus()), script);
  EXPECT_EQ(Mode(Caja()), 0755u);
  EXPECT_EQ(ReadText(Caja()), script);
  EXPECT_EQ(Mode(Thunar()), 0644u);
  EXPECT_EQ(
      ReadText(Thunar()),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n"
      "\t<icon>image-x-generic</icon>\n\t<name>Pinch this image</name>\n\t<submenu></submenu>\n"
      "\t<unique-id>pinchpic-1</unique-id>\n\t<command>'/opt/Pinch Pic/pinchpic' %f</command>\n"
      "\t<description>Pinch this image</description>\n\t<range>1-1</range>\n"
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
  EXPECT_NE(ReadText(Thunar()).find("'/first/pinchpic' %f"), std::string::npos);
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

// Polls for the argument log a launched fake program writes.
std::optional<std::string> WaitForLog(const fs::path& log) {
  for (int i = 0; i < 100; ++i) {
    if (fs::exists(log)) return ReadText(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// The executable path reaches the program byte for byte through every file:
// the scripts run by sh, the desktop entries and the Nemo line parsed by GLib
// (gio launch), and the Thunar command read by an XML parser and run by sh -c.
TEST_F(ContextMenu, AwkwardExecutablePathsSurviveEveryFilesQuoting) {
  const fs::path log = m_home / "argv.log";
  setenv("PINCHPIC_ARGV_LOG", log.c_str(), 1);
  const fs::path pictures = m_home / "pictures";
  fs::create_directories(pictures);
  const std::string picture = "it's a \"test\" $x (1).jpg";
  WriteText(pictures / picture, "jpeg");

  // Backslashes right before a quote or a dollar sign show whether each is escaped.
  // The second path needs the launcher script: '%' and a newline.
  for (const std::string folder :
       {"odd \"dir\" $HOME 'q' \\back\\slash \\\"x\\$5 & ; # ~ `x`", "100% pinch\nnew"}) {
    SCOPED_TRACE(folder);
    const fs::path exe = m_home / folder / "pinch pic";
    WriteText(
        exe,
        "#!/bin/sh\nPATH=/usr/bin:/bin\nprintf '%s\\n' \"$0\" \"$@\" > \"$PINCHPIC_ARGV_LOG.tmp\"\n"
        "mv \"$PINCHPIC_ARGV_LOG.tmp\" \"$PINCHPIC_ARGV_LOG\"\n");
    fs::permissions(exe, fs::perms::owner_all);
    UnregisterContextMenu();
    Register(exe.string());
    const bool launcher = folder.find('%') != std::string::npos;
    EXPECT_EQ(fs::exists(Launcher()), launcher);
    const std::string program = exe.string();
    const std::string clicked = (pictures / picture).string();
    auto expect = [&](const std::string& route, const std::string& argument) {
      const auto got = WaitForLog(log);
      ASSERT_TRUE(got) << route << ": the program was not started";
      EXPECT_EQ(*got, program + "\n" + argument + "\n") << route;
      fs::remove(log);
    };

    // GNOME Files and Caja: names relative to the shown folder, which is the cwd.
    for (const auto& script : {Nautilus(), Caja()}) {
      ASSERT_EQ(RunArgv({"/bin/sh", script.string(), picture}, pictures), 0);
      expect(script.filename().string(), "./" + picture);
    }

    if (test::HaveTool("gio")) {
      ASSERT_EQ(RunArgv({"gio", "launch", OpenWith().string(), clicked}, pictures), 0);
      expect("Open With entry", clicked);
      // KDE and Nemo lines, parsed by GLib's desktop-entry rules in a minimal entry
      // (Nemo reads its Exec the same way: key-file value, then shell splitting).
      for (const auto& [file, key] :
           {std::pair{Kde(), std::string("Exec=")}, {Nemo(), std::string("Exec=")}}) {
        const std::string text = ReadText(file);
        const std::size_t at = text.find(key);
        std::string line = text.substr(at, text.find('\n', at) - at);
        if (line.size() >= 3 && line.compare(line.size() - 3, 3, " %F") == 0) line.back() = 'f';
        const fs::path entry = m_home / "probe.desktop";
        WriteText(entry, "[Desktop Entry]\nType=Application\nName=probe\n" + line + "\n");
        ASSERT_EQ(RunArgv({"gio", "launch", entry.string(), clicked}, pictures), 0);
        expect(file.filename().string(), clicked);
      }
    }

    if (!test::PythonWithPil().empty()) {
      // Thunar: the command text from the XML, %f replaced by the shell-quoted path, sh -c.
      const fs::path runner = m_home / "thunar.py";
      WriteText(runner,
                "import shlex, subprocess, sys, xml.etree.ElementTree as E\n"
                "for a in E.parse(sys.argv[1]).getroot():\n"
                "    if a.findtext('unique-id') == 'pinchpic-1':\n"
                "        cmd = a.findtext('command').replace('%f', shlex.quote(sys.argv[2]))\n"
                "        sys.exit(subprocess.call(['/bin/sh', '-c', cmd]))\n"
                "sys.exit(3)\n");
      ASSERT_EQ(
          RunArgv({test::PythonWithPil(), runner.string(), Thunar().string(), clicked}, pictures),
          0);
      expect("Thunar", clicked);
    }
  }
  UnregisterContextMenu();
  EXPECT_FALSE(fs::exists(Launcher()));
  unsetenv("PINCHPIC_ARGV_LOG");
}

}  // namespace
}  // namespace pinchpic

// End-to-end runs of the program on files that claim far more than they
// hold: each must end with a copy (status 0) or one clear message (status 1),
// and its peak memory must stay near what the picture really needs. The
// files are made here, in a temporary folder; the program's peak resident
// memory comes from the kernel's accounting of the finished child (wait4).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

#include "common/hostile_files.h"
#include "common/test_support.h"
#include "platform/bitmap.h"
#include "platform/jpeg_image.h"

#ifndef PINCHPIC_EXE
#define PINCHPIC_EXE ""
#endif

namespace pinchpic {
namespace {

namespace fs = std::filesystem;
using test::hostile::Bytes;

// Peak resident memory any of these files may cost the program.
constexpr long kMaxPeakKiB = 600 * 1024;
// A run still going after this long has hung.
constexpr auto kHangLimit = std::chrono::seconds(60);

struct RunResult {
  int status = -1;  // exit status; -1 when killed or not exited
  bool hung = false;
  long peakKiB = 0;
  double seconds = 0;
  std::string errors;  // standard error
};

class HostileInput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(PINCHPIC_EXE)) GTEST_SKIP() << "the pinchpic program is not built";
    // The program keeps its settings beside its executable, so run a copy.
    fs::copy_file(PINCHPIC_EXE, m_dir / "pinchpic");
    fs::create_directories(m_dir / "home");
  }

  // Runs the copy on one file of the folder without a display and waits for it
  // (killing it after kHangLimit); peak memory from wait4.
  RunResult Run(const std::string& name) {
    const fs::path errorsPath = m_dir / "stderr.txt";
    const std::string home = (m_dir / "home").string();
    const std::string exe = (m_dir / "pinchpic").string();
    std::vector<std::string> env = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                    "XDG_DATA_HOME=" + home + "/.local/share",
                                    "PATH=/usr/bin:/bin"};
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exeArg = exe, fileArg = (m_dir / name).string();
    argv = {exeArg.data(), fileArg.data(), nullptr};

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      const int err = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(err, 2);
      if (chdir(m_dir.path().c_str()) != 0) _exit(127);
      execve(exe.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    RunResult result;
    int status = 0;
    rusage usage{};
    for (;;) {
      const pid_t done = wait4(pid, &status, WNOHANG, &usage);
      if (done == pid) break;
      if (std::chrono::steady_clock::now() - start > kHangLimit) {
        result.hung = true;
        kill(pid, SIGKILL);
        wait4(pid, &status, 0, &usage);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.peakKiB = usage.ru_maxrss;
    const auto bytes = test::ReadFileBytes(errorsPath);
    result.errors.assign(bytes.begin(), bytes.end());
    fs::remove(errorsPath);
    return result;
  }

  // Files other than the program, its settings and the given sources.
  std::vector<std::string> CopiesOf(const std::string& source) const {
    std::vector<std::string> copies;
    const std::string stem = fs::path(source).stem().string();
    for (const auto& e : fs::directory_iterator(m_dir.path())) {
      const std::string name = e.path().filename().string();
      if (name != source && name.rfind(stem, 0) == 0) copies.push_back(name);
    }
    return copies;
  }

  test::TempDir m_dir;
};

// Lines of text that carry the program's name (its messages).
std::vector<std::string> MessageLines(const std::string& errors) {
  std::vector<std::string> lines;
  std::istringstream in(errors);
  for (std::string line; std::getline(in, line);)
    if (line.find("Pinchpic") != std::string::npos) lines.push_back(line);
  return lines;
}

Bytes TinyJpeg(bool progressive) {
  TBitmap picture;
  picture.SetPixelFormat(pf24bit);
  picture.SetSize(16, 16);
  picture.Canvas().BrushColor = RGB(40, 120, 200);
  picture.Canvas().FillRect(Rect(4, 4, 12, 12));
  JpegEncodeOptions options;
  options.progressive = progressive;
  return EncodeJpeg(picture, options);
}

struct Case {
  const char* name;
  const char* file;
  Bytes bytes;
  const char* message;  // part of the one message; null when a copy is expected
};

TEST_F(HostileInput, EveryClaimEndsWithACopyOrOneMessageWithinItsMemory) {
  using namespace test::hostile;
  const std::vector<Case> cases = {
      {"GIF screen of 440 megapixels, one 1-pixel frame", "screen.gif",
       GifHugeScreen(6727, 65351, 1, 1), "cannot come from"},
      {"GIF screen of 537 megapixels, frame of size 0", "zero-frame.gif",
       GifHugeScreen(65535, 8191, 0, 0), "cannot come from"},
      {"GIF of 3000 frames of 2000 x 2000", "frames.gif", AnimatedGif(2000, 2000, 3000), nullptr},
      {"GIF with 100000 comments before its frame", "comments.gif", GifWithComments(100000),
       nullptr},
      {"RLE BMP of 23170 x 23170 ending at once", "rle-square.bmp",
       Rle8Bmp(23170, 23170, 256, {0, 1}), "cannot come from"},
      {"RLE BMP of 2 x 33554432 in 68 bytes", "rle-tall.bmp",
       Rle8Bmp(2, 33554432, 2, {2, 1, 0, 0, 0, 1}), "cannot come from"},
      {"progressive JPEG of 23170 x 23170", "progressive-square.jpg",
       WithJpegSize(TinyJpeg(true), 23170, 23170), "cannot come from"},
      {"progressive JPEG of 65500 x 8196", "progressive-wide.jpg",
       WithJpegSize(TinyJpeg(true), 65500, 8196), "cannot come from"},
      {"baseline JPEG of 65500 x 8196", "baseline-wide.jpg",
       WithJpegSize(TinyJpeg(false), 65500, 8196), "cannot come from"},
  };
  for (const Case& c : cases) {
    test::WriteFileBytes(m_dir / c.file, c.bytes);
    const RunResult r = Run(c.file);
    RecordProperty(
        c.file, std::to_string(r.peakKiB / 1024) + " MB peak, " + std::to_string(r.seconds) + " s");
    ASSERT_FALSE(r.hung) << c.name;
    EXPECT_LE(r.peakKiB, kMaxPeakKiB) << c.name;
    if (c.message) {
      EXPECT_EQ(r.status, 1) << c.name << ": " << r.errors;
      const auto lines = MessageLines(r.errors);
      ASSERT_EQ(lines.size(), 1u) << c.name << ": " << r.errors;
      EXPECT_NE(lines[0].find(c.message), std::string::npos) << c.name << ": " << lines[0];
      EXPECT_TRUE(CopiesOf(c.file).empty()) << c.name;
    } else {
      EXPECT_EQ(r.status, 0) << c.name << ": " << r.errors;
      EXPECT_EQ(CopiesOf(c.file).size(), 1u) << c.name;
    }
    for (const std::string& copy : CopiesOf(c.file)) fs::remove(m_dir / copy);
    fs::remove(m_dir / c.file);
  }
}

// The files fuzzing and this issue found, one per fault: each ends with a copy
// or one message, within the same memory.
TEST_F(HostileInput, RegressionFilesEndCleanly) {
  const fs::path root = test::DataDir() / "regressions";
  int seen = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    // The folder names the extension the file is read as.
    const std::string name =
        entry.path().stem().string() + "." + entry.path().parent_path().filename().string();
    fs::copy_file(entry.path(), m_dir / name);
    const RunResult r = Run(name);
    ASSERT_FALSE(r.hung) << entry.path();
    EXPECT_LE(r.peakKiB, kMaxPeakKiB) << entry.path();
    EXPECT_TRUE(r.status == 0 || r.status == 1) << entry.path() << ": " << r.status;
    if (r.status == 1) {
      EXPECT_EQ(MessageLines(r.errors).size(), 1u) << entry.path() << r.errors;
    }
    for (const std::string& copy : CopiesOf(name)) fs::remove(m_dir / copy);
    fs::remove(m_dir / name);
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

TEST_F(HostileInput, AFifoIsRefusedAtOnce) {
  // Opening a FIFO for reading waits for a writer that never comes.
  ASSERT_EQ(mkfifo((m_dir / "x.png").c_str(), 0600), 0);
  const RunResult r = Run("x.png");
  ASSERT_FALSE(r.hung) << "the program waited for a writer";
  EXPECT_EQ(r.status, 1);
  const auto lines = MessageLines(r.errors);
  ASSERT_EQ(lines.size(), 1u) << r.errors;
  EXPECT_NE(lines[0].find("not a regular file"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("x.png"), std::string::npos) << lines[0];
}

TEST_F(HostileInput, EachErrorIsOneLine) {
  // Errors whose texts once spanned two lines: a PNG whose first chunk is not
  // the header, and one whose image data does not inflate.
  auto putBE32 = [](Bytes& out, std::uint32_t v) {
    test::hostile::Put(out, {static_cast<int>(v >> 24), static_cast<int>(v >> 16 & 0xFF),
                             static_cast<int>(v >> 8 & 0xFF), static_cast<int>(v & 0xFF)});
  };
  auto chunk = [&](Bytes& out, const char* type, const Bytes& data) {
    putBE32(out, static_cast<std::uint32_t>(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    putBE32(out,
            static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
  };
  const Bytes signature{137, 80, 78, 71, 13, 10, 26, 10};
  const Bytes header{0, 0, 0, 4, 0, 0, 0, 4, 8, 2, 0, 0, 0};
  Bytes notFirst = signature;
  chunk(notFirst, "tEXt", {'k', 0, 'v'});
  chunk(notFirst, "IHDR", header);
  Bytes badDeflate = signature;
  chunk(badDeflate, "IHDR", header);
  chunk(badDeflate, "IDAT", {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF});
  chunk(badDeflate, "IEND", {});
  for (const auto& [file, bytes, text] :
       {std::tuple{"not-first.png", notFirst, "(IHDR chunk is not the first)"},
        std::tuple{"bad-deflate.png", badDeflate, "Description: "}}) {
    test::WriteFileBytes(m_dir / file, bytes);
    const RunResult r = Run(file);
    EXPECT_EQ(r.status, 1) << file;
    EXPECT_EQ(r.errors.find('\r'), std::string::npos) << file;
    const auto lines = MessageLines(r.errors);
    ASSERT_EQ(lines.size(), 1u) << file << ": " << r.errors;
    EXPECT_NE(lines[0].find(text), std::string::npos) << lines[0];
    // Nothing else on standard error: the message did not go on below.
    EXPECT_EQ(r.errors, lines[0] + "\n") << file;
  }
}

}  // namespace
}  // namespace pinchpic

// Installing: `cmake --install` puts every file in its usual place and the
// desktop files pass the desktop's own validators; the Debian package built by
// CPack depends on runtime packages only, and unpacked into a folder it gives a
// working program.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/test_support.h"

#ifndef PINCHPIC_BUILD_DIR
#define PINCHPIC_BUILD_DIR ""
#endif
#ifndef PINCHPIC_APP_ID
// The desktop, metainfo and icon file names checked below are all built from this id.
#define PINCHPIC_APP_ID ""
#endif

namespace pinchpic {
namespace {

namespace fs = std::filesystem;

// Wraps a path in single quotes so a build or temporary folder containing spaces reaches the shell
// as one word.
std::string Q(const fs::path& path) {
  return std::string("'").append(path.string()).append("'");
}

// A 2 x 2 24-bit BMP, written by hand.
void WriteTinyBmp(const fs::path& path) {
  // 54 header bytes (a 14-byte file header and a 40-byte info header) plus 16 pixel bytes: each
  // 2-pixel row holds 6 bytes of colour, padded to 8, and there are two rows.
  std::vector<std::uint8_t> bmp(54 + 16, 0);
  // Stores v little-endian at byte offset at, as BMP header fields are kept; for example 70
  // becomes the bytes 46 00 00 00.
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  bmp[0] = 'B', bmp[1] = 'M';
  // File size 70 (the vector's length), pixel data at offset 54, info header size 40, then width 2
  // and height 2.
  put32(2, 70), put32(10, 54), put32(14, 40), put32(18, 2), put32(22, 2);
  // One colour plane and 24 bits per pixel; the compression field stays 0 from the zero fill.
  bmp[26] = 1, bmp[28] = 24;
  // Size of the pixel data, matching the 16 bytes that follow offset 54.
  put32(34, 16);
  // Fills pixels and row padding with a varying pattern, so the picture is not one flat colour; i
  // * 37 wraps to a byte, e.g. i = 54 gives 1998, which is 206.
  for (std::size_t i = 54; i < bmp.size(); ++i) bmp[i] = static_cast<std::uint8_t>(i * 37);
  test::WriteFileBytes(path, bmp);
}

// Each test gets its own temporary folder for install prefixes, packages and runs.
class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both cmake --install of this folder and cpack need the generated CPack configuration, so
    // without it the tests skip rather than fail.
    if (!fs::exists(fs::path(PINCHPIC_BUILD_DIR) / "CPackConfig.cmake"))
      GTEST_SKIP() << "no build folder with an install configuration";
  }
  test::TempDir m_dir;
};

TEST_F(Installed, EveryFileInItsPlaceAndValid) {
  PINCHPIC_REQUIRE_TOOL("desktop-file-validate");
  PINCHPIC_REQUIRE_TOOL("appstreamcli");
  // Installing under the temporary folder keeps the run out of the system's folders; every checked
  // path is relative to this prefix.
  const fs::path prefix = m_dir / "usr";
  std::string log;
  // 2>&1 folds cmake's errors into log, so a failed install prints its whole output.
  ASSERT_EQ(
      test::RunCommand(
          "cmake --install " + Q(PINCHPIC_BUILD_DIR) + " --prefix " + Q(prefix) + " 2>&1", &log),
      0)
      << log;
  const std::string id = PINCHPIC_APP_ID;
  // Only regular files pass: a folder or a dangling link at one of these names fails the check.
  for (const std::string& file : std::vector<std::string>{
           "bin/pinchpic", "bin/pinchpic-gui", "libexec/pinchpic/pinchpic-metafile.so",
           "share/applications/" + id + ".desktop", "share/metainfo/" + id + ".metainfo.xml",
           "share/man/man1/pinchpic.1", "share/icons/hicolor/scalable/apps/" + id + ".svg",
           "share/icons/hicolor/16x16/apps/" + id + ".png",
           "share/icons/hicolor/48x48/apps/" + id + ".png",
           "share/icons/hicolor/256x256/apps/" + id + ".png"})
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;

  std::string out;
  // The validator's output is captured as well, because a zero exit status alone would still let
  // hints and warnings through.
  EXPECT_EQ(test::RunCommand("desktop-file-validate " +
                                 Q(prefix / "share/applications" / (id + ".desktop")) + " 2>&1",
                             &out),
            0)
      << out;
  EXPECT_EQ(out, "") << "no hints or warnings either";
  // --no-net keeps the metainfo validation from needing network access.
  EXPECT_EQ(test::RunCommand("appstreamcli validate --no-net " +
                                 Q(prefix / "share/metainfo" / (id + ".metainfo.xml")) + " 2>&1",
                             &out),
            0)
      << out;
  // The man page renders without a complaint from the formatter.
  if (test::HaveTool("groff")) {
    // -ww turns on all warnings and -z discards the formatted page, so anything left in out is a
    // complaint.
    EXPECT_EQ(test::RunCommand(
                  "groff -man -ww -z " + Q(prefix / "share/man/man1/pinchpic.1") + " 2>&1", &out),
              0);
    EXPECT_EQ(out, "");
  }
  // The icon's PNG sizes are what their folders say.
  if (!test::PythonWithPil().empty()) {
    // Checks more sizes than the three required above; the command's status is not checked, so a
    // missing or unreadable PNG shows up as output that does not match.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
      const fs::path png = prefix / ("share/icons/hicolor/" + std::to_string(size) + "x" +
                                     std::to_string(size) + "/apps/" + id + ".png");
      test::RunCommand(
          test::PythonWithPil() +
              " -c \"import sys; from PIL import Image; print(Image.open(sys.argv[1]).size)\" " +
              Q(png),
          &out);
      const std::string side = std::to_string(size);
      // Pillow prints the size as a tuple, e.g. "(48, 48)" and a newline for the 48x48 folder.
      EXPECT_EQ(out, std::string("(").append(side).append(", ").append(side).append(")\n"));
    }
  }
}

TEST_F(Installed, DebianPackageDependsOnRuntimePackagesAndWorksUnpacked) {
  PINCHPIC_REQUIRE_TOOL("cpack");
  PINCHPIC_REQUIRE_TOOL("dpkg-deb");
  std::string log;
  // -B writes the package into the test's own folder, so the search below finds only this run's
  // .deb.
  ASSERT_EQ(test::RunCommand("cpack -G DEB --config " +
                                 Q(fs::path(PINCHPIC_BUILD_DIR) / "CPackConfig.cmake") + " -B " +
                                 Q(m_dir / "package") + " 2>&1",
                             &log),
            0)
      << log;
  fs::path deb;
  // Should several .deb files appear, the one met last is kept; directory order is not defined.
  for (const auto& entry : fs::directory_iterator(m_dir / "package"))
    if (entry.path().extension() == ".deb") deb = entry.path();
  ASSERT_FALSE(deb.empty()) << log;

  std::string depends;
  // dpkg-deb -f prints the Depends field of the package's control data; each package below is then
  // looked for as a substring.
  ASSERT_EQ(test::RunCommand("dpkg-deb -f " + Q(deb) + " Depends", &depends), 0);
  for (const char* package : {"libc6", "libjpeg62-turbo", "zlib1g", "libqt6widgets6", "libxcb1"})
    EXPECT_NE(depends.find(package), std::string::npos) << package << " in " << depends;
  // Any name containing -dev fails, so no development package may be a dependency.
  EXPECT_EQ(depends.find("-dev"), std::string::npos) << depends;

  // Unpacked anywhere, the program runs: it makes a copy without a display.
  const fs::path root = m_dir / "root";
  // dpkg -x only unpacks the files, without installing, so the program runs from root/usr/bin.
  ASSERT_EQ(test::RunCommand("dpkg -x " + Q(deb) + " " + Q(root) + " 2>&1", &log), 0) << log;
  const fs::path bin = root / "usr/bin";
  EXPECT_TRUE(
      fs::exists(root / "usr/share/applications" / (std::string(PINCHPIC_APP_ID) + ".desktop")));
  WriteTinyBmp(m_dir / "tiny.bmp");
  // Removing DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM means the runs cannot reach a display;
  // HOME points into the temporary folder so the user's home is not touched.
  const std::string env =
      "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME=" + Q(m_dir / "home") + " ";
  std::string out;
  EXPECT_EQ(test::RunCommand(env + Q(bin / "pinchpic") + " --version", &out), 0);
  // rfind at position 0 checks that the output starts with "pinchpic " and nothing precedes it.
  EXPECT_EQ(out.rfind("pinchpic ", 0), 0u) << out;
  EXPECT_EQ(
      test::RunCommand(env + Q(bin / "pinchpic") + " " + Q(m_dir / "tiny.bmp") + " 2>&1", &out), 0)
      << out;
  EXPECT_TRUE(fs::exists(m_dir / "tiny.jpg"));
  // Metafiles are drawn by the player's module, found beside the unpacked program.
  test::WriteFileBytes(
      m_dir / "black.wmf",
      {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0,  0, 0, 0, 8, 0, 4, 0, 96, 0, 0, 0, 0, 0, 0x7D, 0x57,
       1,    0,    9,    0,    0, 3, 21, 0, 0, 0, 0, 0, 9, 0, 0,  0, 0, 0, 9, 0, 0,    0,
       0x1D, 0x06, 0x42, 0,    0, 0, 4,  0, 8, 0, 0, 0, 0, 0, 3,  0, 0, 0, 0, 0});
  // LD_DEBUG=libs makes the dynamic loader report each library it initialises, on standard error
  // merged into out; the "calling init" line shows the module was loaded from libexec beside the
  // unpacked bin folder.
  EXPECT_EQ(test::RunCommand(env + "LD_DEBUG=libs " + Q(bin / "pinchpic") + " " +
                                 Q(m_dir / "black.wmf") + " 2>&1",
                             &out),
            0);
  // The expected text keeps the unresolved bin/../libexec form, so it matches only when the loader
  // reports exactly that path.
  EXPECT_NE(
      out.find("calling init: " + (bin / "../libexec/pinchpic/pinchpic-metafile.so").string()),
      std::string::npos)
      << out;
  EXPECT_TRUE(fs::exists(m_dir / "black.jpg"));
  EXPECT_NE(depends.find("libcairo2"), std::string::npos) << depends;
  // So are WebP (a lossless 8 x 4 one here), HEIF/AVIF and JPEG XL files, by theirs.
  test::WriteFileBytes(m_dir / "black.webp",
                       {0x52, 0x49, 0x46, 0x46, 0x1a, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50,
                        0x56, 0x50, 0x38, 0x4c, 0x0e, 0x00, 0x00, 0x00, 0x2f, 0x07, 0xc0, 0x00,
                        0x00, 0x07, 0x10, 0x11, 0xfd, 0x0f, 0x44, 0x44, 0xff, 0x03});
  // The WebP file goes through the second module, pinchpic-imagelibs.so, and is checked the same
  // way.
  EXPECT_EQ(test::RunCommand(env + "LD_DEBUG=libs " + Q(bin / "pinchpic") + " " +
                                 Q(m_dir / "black.webp") + " 2>&1",
                             &out),
            0);
  EXPECT_NE(
      out.find("calling init: " + (bin / "../libexec/pinchpic/pinchpic-imagelibs.so").string()),
      std::string::npos)
      << out;
  // black.jpg already exists from the metafile run, so this copy takes the counter [1].
  EXPECT_TRUE(fs::exists(m_dir / "black[1].jpg"));  // the metafile's copy has the name
  for (const char* package : {"libwebp7", "libheif1", "libjxl0.7"})
    EXPECT_NE(depends.find(package), std::string::npos) << package << " in " << depends;
  // The GUI part starts and, with no display to show its window on, says how
  // to use the program instead of waiting.
  EXPECT_EQ(test::RunCommand(env + Q(bin / "pinchpic-gui") + " 2>&1", &out), 2) << out;
  // Exit status 2 plus text starting with "Usage: pinchpic" shows the GUI part gave up without a
  // display instead of waiting.
  EXPECT_EQ(out.rfind("Usage: pinchpic", 0), 0u) << out;
}

}  // namespace
}  // namespace pinchpic

// The road of one file, driven without a window through recording services.
#include "app/pipeline.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/desktop/clipboard.h"
#include "common/test_support.h"
#include "formats/format_table.h"
#include "gif/gif_image.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/jpeg_image.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "png/png_image.h"

namespace pinchpic {
namespace {

namespace fs = std::filesystem;

// Implements PipelineServices by appending one text event per call, in call order, so tests can
// compare the whole sequence. Two flags make the clipboard and settings calls throw instead of
// recording.
class RecordingServices : public PipelineServices {
 public:
  std::vector<std::string> events;
  // These hold the size of the last bitmap handed to CopyToClipboard and stay 0 until a copy gets
  // there.
  int copyWidth = 0, copyHeight = 0;
  bool failSettings = false;
  bool noClipboard = false;

  void CopyToClipboard(TBitmap& copy) override {
    // The throw comes before the push, so a refused clipboard leaves no "clipboard" event. The
    // pipeline turns it into an error for Copy and a warning for SaveAndCopy.
    if (noClipboard) throw EClipboardUnavailable("there is no display");
    events.push_back("clipboard");
    copyWidth = copy.Width();
    copyHeight = copy.Height();
  }
  // The event carries the path, so a test can check which saved file the viewer was given.
  void OpenViewer(const std::string& path) override { events.push_back("viewer " + path); }
  void ReportError(const std::string& message) override { events.push_back("error " + message); }
  void ReportWarning(const std::string& message) override {
    events.push_back("warning " + message);
  }
  void SaveSettings() override {
    // This throws before recording, so a failing settings write never shows a "settings" event.
    if (failSettings) throw Exception("Unable to write to x");
    events.push_back("settings");
  }
  // "quit" appears only when ProcessImageFile's last argument is false. ReducesFramesAndBoosts
  // passes true and expects no quit.
  void RequestQuit() override { events.push_back("quit"); }
};

// Each test gets registered formats, its own temporary folder and a fresh RecordingServices.
class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override { RegisterAllFormats(); }

  // Each pixel is red x*7, green y*5 and blue 90, and the uint8_t cast wraps values past 255;
  // pixel (40, 10), for example, is red 24 (280 - 256) and green 50. For a 10 x 10 picture every
  // pixel differs, which gives 100 colours.
  fs::path MakeBmp(const std::string& name, int w, int h) {
    TBitmap picture;
    picture.SetSize(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        picture.SetPixel(
            x, y, RGB(static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 5), 90));
    const auto path = m_dir / name;
    picture.SaveToFile(path.string());
    return path;
  }

  // Only action and saveAs are changed; every other field keeps its default. Under those defaults
  // a 400 x 300 picture becomes a 200 x 150 framed copy.
  PinchSettings Settings(Action action, SaveAs saveAs) {
    PinchSettings s;
    s.action = action;
    s.saveAs = saveAs;
    return s;
  }

  test::TempDir m_dir;
  RecordingServices m_services;
};

TEST_F(Pipeline, MaximumZeroKeepsSizeAndSkipsTheContrastBoost) {
  const auto source = MakeBmp("pic.bmp", 37, 21);
  PinchSettings s = Settings(Action::Save, SaveAs::Bmp);
  s.maximum = 0;
  s.frame = false;
  // With Save the services see only the settings write and the quit request.
  ProcessImageFile(source.string(), s, m_services, false);
  EXPECT_EQ(m_services.events, (std::vector<std::string>{"settings", "quit"}));
  TBitmap original, copy;
  original.LoadFromFile(source.string());
  // The copy would be named pic.bmp, which is the source itself, so the pipeline adds [1].
  copy.LoadFromFile((m_dir / "pic[1].bmp").string());
  ASSERT_EQ(copy.Width(), 37);
  ASSERT_EQ(copy.Height(), 21);
  // Same-size Lanczos3 is the identity and no boost is applied: byte for byte.
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 37; ++x) ASSERT_EQ(copy.GetPixel(x, y), original.GetPixel(x, y));
}

// The longer side goes from 400 to 200 and the shorter side scales with it, from 300 to 150. The
// last argument true marks a drop, so no quit follows.
TEST_F(Pipeline, ReducesFramesAndBoosts) {
  const auto source = MakeBmp("big.bmp", 400, 300);
  PinchSettings s = Settings(Action::Save, SaveAs::Bmp);
  ProcessImageFile(source.string(), s, m_services, true);
  EXPECT_EQ(m_services.events, (std::vector<std::string>{"settings"})) << "no quit after a drop";
  TBitmap copy;
  copy.LoadFromFile((m_dir / "big[1].bmp").string());
  EXPECT_EQ(copy.Width(), 200);
  EXPECT_EQ(copy.Height(), 150);
  // Silver outline boosted to 201, white margin stays white.
  EXPECT_EQ(copy.GetPixel(0, 0), RGB(201, 201, 201));
  EXPECT_EQ(copy.GetPixel(199, 75), RGB(201, 201, 201));
  EXPECT_EQ(copy.GetPixel(2, 2), clWhite);
}

// Copy delivers only to the clipboard. It writes no file and ignores openInViewer.
TEST_F(Pipeline, CopyWritesNothingButTheSettingsAndNeverOpensTheViewer) {
  const auto source = MakeBmp("pic.bmp", 10, 10);
  PinchSettings s = Settings(Action::Copy, SaveAs::Bmp);
  s.openInViewer = true;
  ProcessImageFile(source.string(), s, m_services, false);
  EXPECT_EQ(m_services.events, (std::vector<std::string>{"clipboard", "settings", "quit"}));
  EXPECT_FALSE(fs::exists(m_dir / "pic[1].bmp"));
}

TEST_F(Pipeline, NoActionMakesTheCopyAndDeliversNothing) {
  const auto source = MakeBmp("pic.bmp", 10, 10);
  PinchSettings s = Settings(Action::None, SaveAs::Bmp);
  s.openInViewer = true;
  // With Action::None a readable picture still makes ProcessImageFile return true.
  EXPECT_TRUE(ProcessImageFile(source.string(), s, m_services, false));
  EXPECT_EQ(m_services.events, (std::vector<std::string>{"settings", "quit"}));
  // The directory entries are counted, so any extra output file would make this more than 1.
  EXPECT_EQ(std::distance(fs::directory_iterator(m_dir.path()), fs::directory_iterator()), 1)
      << "only the source";
}

// The expected order is clipboard first, then the viewer with the saved file's path, then the
// settings, then the quit at index 3.
TEST_F(Pipeline, SaveAndCopyFillsTheClipboardThenSavesThenOpensTheViewer) {
  const auto source = MakeBmp("pic.bmp", 10, 10);
  PinchSettings s = Settings(Action::SaveAndCopy, SaveAs::Bmp);
  s.openInViewer = true;
  ProcessImageFile(source.string(), s, m_services, false);
  ASSERT_EQ(m_services.events.size(), 4u);
  EXPECT_EQ(m_services.events[0], "clipboard");
  EXPECT_EQ(m_services.events[1], "viewer " + (m_dir / "pic[1].bmp").string());
  EXPECT_EQ(m_services.events[2], "settings");
  EXPECT_TRUE(fs::exists(m_dir / "pic[1].bmp"));
}

// PNG is lossless, and with maximum 0 and no frame the copy is the source unchanged. Its name is
// pic.png without [1], because it no longer matches the source's name.
TEST_F(Pipeline, PngAndGifCopiesReadBackToTheSavedPixels) {
  const auto source = MakeBmp("pic.bmp", 64, 48);
  PinchSettings s = Settings(Action::Save, SaveAs::Png);
  s.maximum = 0;
  s.frame = false;
  ProcessImageFile(source.string(), s, m_services, false);
  TBitmap original;
  original.LoadFromFile(source.string());
  TPicture png;
  png.LoadFromFile((m_dir / "pic.png").string());
  TBitmap fromPng;
  fromPng.Assign(png.Graphic());
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(fromPng.GetPixel(x, y), original.GetPixel(x, y));

  // 100 colours, fewer than the octree's 236: the GIF keeps every one exactly.
  const auto few = MakeBmp("few.bmp", 10, 10);
  TBitmap fewColours;
  fewColours.LoadFromFile(few.string());
  // s still has maximum 0 and the frame off, so only the format changes.
  s.saveAs = SaveAs::Gif;
  ProcessImageFile(few.string(), s, m_services, false);
  TPicture gif;
  gif.LoadFromFile((m_dir / "few.gif").string());
  TBitmap fromGif;
  fromGif.Assign(gif.Graphic());
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(fromGif.GetPixel(x, y), fewColours.GetPixel(x, y));
}

// The GIF write fails, but the run continues. The clipboard already has its copy, the viewer is
// skipped, and settings and quit still follow.
TEST_F(Pipeline, AFailedSaveIsReportedAndTheRoadGoesOn) {
  // One side below the maximum: no reduction, and GIF cannot hold 70000 columns.
  const auto source = MakeBmp("wide.bmp", 70000, 1);
  PinchSettings s = Settings(Action::SaveAndCopy, SaveAs::Gif);
  s.frame = false;
  s.openInViewer = true;
  ProcessImageFile(source.string(), s, m_services, false);
  ASSERT_EQ(m_services.events.size(), 4u);
  EXPECT_EQ(m_services.events[0], "clipboard");
  // rfind with position 0 tests only whether the event starts with "error ".
  EXPECT_EQ(m_services.events[1].rfind("error ", 0), 0u) << m_services.events[1];
  EXPECT_EQ(m_services.events[2], "settings");
  EXPECT_EQ(m_services.events[3], "quit");
  EXPECT_FALSE(fs::exists(m_dir / "wide.gif")) << "the partly written file is removed";
}

// Original keeps .gif in any case and maps every other source, including .jpeg, .tif and a name
// without an extension, to .jpg. SaveAs::None also gives .jpg.
TEST_F(Pipeline, OutputExtensionFollowsSaveAs) {
  struct Case {
    SaveAs saveAs;
    const char* source;
    const char* ext;
  } cases[] = {
      {SaveAs::Jpeg, "/p/a.bmp", ".jpg"},     {SaveAs::Png, "/p/a.bmp", ".png"},
      {SaveAs::Gif, "/p/a.bmp", ".gif"},      {SaveAs::Bmp, "/p/a.bmp", ".bmp"},
      {SaveAs::Emf, "/p/a.bmp", ".emf"},      {SaveAs::Original, "/p/a.JPG", ".jpg"},
      {SaveAs::Original, "/p/a.tif", ".jpg"}, {SaveAs::Original, "/p/a.jpeg", ".jpg"},
      {SaveAs::Original, "/p/a.GIF", ".gif"}, {SaveAs::None, "/p/a.png", ".jpg"},
      {SaveAs::Original, "/p/a", ".jpg"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OutputExtension(c.saveAs, c.source), c.ext)
        << static_cast<int>(c.saveAs) << " " << c.source;
}

// Any extension found as a substring of the filter text counts, so ".bm" matches inside "*.bmp".
// "/p.d/a" has a dot only in its folder, so it has no extension.
TEST_F(Pipeline, ExtensionTestIsASubstringSearchOfTheFilterText) {
  EXPECT_TRUE(IsKnownImageExtension("/p/a.BMP"));
  EXPECT_TRUE(IsKnownImageExtension("/p/a.bm"));  // inside "*.bmp"
  EXPECT_FALSE(IsKnownImageExtension("/p/a.xyz"));
  EXPECT_FALSE(IsKnownImageExtension("/p.d/a"));
}

// ".bm" passes the extension test, but no reader takes it. The load throws EInvalidGraphic naming
// the path and the extension, before any service is called.
TEST_F(Pipeline, AKnownSubstringWithoutAReaderFailsToLoad) {
  test::WriteFileBytes(m_dir / "a.bm", {1, 2, 3});
  try {
    ProcessImageFile((m_dir / "a.bm").string(), Settings(Action::Save, SaveAs::Jpeg), m_services,
                     false);
    FAIL();
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), "Cannot read \"" + (m_dir / "a.bm").string() +
                               "\": unknown picture file extension (.bm)");
  }
  EXPECT_TRUE(m_services.events.empty()) << "no settings, no quit after an error";
}

TEST_F(Pipeline, UnknownExtensionOnlyWritesTheSettings) {
  test::WriteFileBytes(m_dir / "notes.txt", {1});
  // An unknown extension returns false without an error or a warning; the settings are still
  // written and a quit requested.
  EXPECT_FALSE(ProcessImageFile((m_dir / "notes.txt").string(),
                                Settings(Action::SaveAndCopy, SaveAs::Jpeg), m_services, false));
  EXPECT_EQ(m_services.events, (std::vector<std::string>{"settings", "quit"}));
}

// A frame that would leave no picture inside the copy (icon-sized pictures
// under the default settings) is left out; the copy is made all the same.
TEST_F(Pipeline, AFrameTooWideForTheCopyIsLeftOut) {
  // The inside of the frame is the size minus 2 * frameWidth on each side. That leaves 11 - 10 = 1
  // in the framed case, -1 for 9 x 9, 0 x 30 for 10 x 40 and -10 for 30 x 30.
  const struct {
    int width, height, frameWidth;
    bool framed;
  } cases[] = {
      {9, 9, 5, false},     // 2 x 5 > 9: the bitmap layer would refuse the inner size
      {10, 40, 5, false},   // inner 0 x 30: nothing of the picture would be left
      {30, 30, 20, false},  //
      {11, 11, 5, true},    // a 1 x 1 picture inside the frame
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " frame " << c.frameWidth);
    const auto source = MakeBmp("small.bmp", c.width, c.height);
    PinchSettings s = Settings(Action::Save, SaveAs::Bmp);
    s.frameWidth = c.frameWidth;
    // The fixture's services are shared by all cases, so earlier events are dropped first.
    m_services.events.clear();
    ProcessImageFile(source.string(), s, m_services, false);
    EXPECT_EQ(m_services.events, (std::vector<std::string>{"settings", "quit"}));
    TBitmap copy;
    copy.LoadFromFile((m_dir / "small[1].bmp").string());
    ASSERT_EQ(copy.Width(), c.width);
    ASSERT_EQ(copy.Height(), c.height);
    // The outline is silver lifted by the boost to 201; the picture's corner is dark.
    EXPECT_EQ(copy.GetPixel(0, 0) == RGB(201, 201, 201), c.framed);
    // MakeBmp overwrites small.bmp for each case. Removing the copy lets the next case's output be
    // small[1].bmp again.
    fs::remove(m_dir / "small[1].bmp");
  }
}

TEST_F(Pipeline, AnEmptyPictureIsRefusedInsteadOfMakingAWhiteCopy) {
  // A BMP with a 0 x 0 image cannot be produced by our writer; craft the header.
  std::vector<std::uint8_t> file(54, 0);
  // Only the listed offsets are set; every other byte of the 54 stays zero.
  for (const auto& [at, value] :
       {std::pair{0, 'B'}, {1, 'M'}, {2, 54}, {10, 54}, {14, 40}, {26, 1}, {28, 24}})
    file[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(value);
  test::WriteFileBytes(m_dir / "empty.bmp", file);
  try {
    ProcessImageFile((m_dir / "empty.bmp").string(), Settings(Action::SaveAndCopy, SaveAs::Bmp),
                     m_services, false);
    FAIL();
  } catch (const Exception& e) {
    const std::string start = "Cannot read \"" + (m_dir / "empty.bmp").string() + "\": ";
    EXPECT_EQ(e.Message().rfind(start, 0), 0u) << e.Message();
  }
  // The load throws before any service is reached, so not even the settings are written.
  EXPECT_TRUE(m_services.events.empty());
}

// Errors a user can act on: the file and the cause, never a bare code.
TEST_F(Pipeline, LoadErrorsNameTheFileAndTheCause) {
  const std::string text = "hello";
  test::WriteFileBytes(m_dir / "text.jpg", std::vector<std::uint8_t>(text.begin(), text.end()));
  test::WriteFileBytes(m_dir / "empty.jpg", {});
  test::WriteFileBytes(m_dir / "short.bmp", {'B', 'M', 1, 2, 3});
  // A JPEG whose frame header claims an unsupported process (SOF 0xC3, lossless).
  test::WriteFileBytes(m_dir / "lossless.jpg",
                       {0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x0B, 0x08, 0x00, 0x01, 0x00, 0x01, 0x01,
                        0x01, 0x11, 0x00, 0xFF, 0xD9});
  const struct {
    const char* name;
    const char* cause;
  } cases[] = {
      {"text.jpg", "not a JPEG file (it starts with 68 65 6C 6C)"},
      {"empty.jpg", "not a JPEG file (it is empty)"},
      {"missing.png", "no such file or directory"},
      {"short.bmp", "bitmap image is not valid"},
      {"lossless.jpg", "unsupported JPEG process: SOF type 0xc3"},
  };
  // ADD_FAILURE, unlike FAIL, lets the loop go on to the remaining cases.
  for (const auto& c : cases) {
    const std::string path = (m_dir / c.name).string();
    try {
      ProcessImageFile(path, Settings(Action::Save, SaveAs::Jpeg), m_services, false);
      ADD_FAILURE() << c.name << " loaded";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Cannot read \"" + path + "\": " + c.cause);
    }
  }
}

// Pictures whose extension names another format than their content (very
// common in downloads) load through the reader their signature names.
TEST_F(Pipeline, APictureUnderAnotherFormatsExtensionLoadsByItsContent) {
  TBitmap picture;
  picture.LoadFromFile(MakeBmp("pattern.bmp", 40, 30).string());
  // Each graphic takes the BMP pixels and is saved under a name whose extension belongs to another
  // format.
  const auto save = [&](TGraphic& graphic, const std::string& name) {
    graphic.Assign(&picture);
    graphic.SaveToFile((m_dir / name).string());
  };
  TPNGObject png;
  save(png, "png-as.jpg");
  TJPEGImage jpeg;
  save(jpeg, "jpeg-as.png");
  TGIFImage gif;
  save(gif, "gif-as.bmp");
  picture.SaveToFile((m_dir / "bmp-as.gif").string());
  // A reader family's format too, when its reader is registered.
  const bool tiff = GetFileFormats().FindExt("tif") != nullptr;
  if (tiff) fs::copy_file(test::DataDir() / "readers/grey_lzw.tif", m_dir / "tiff-as.png");
  const struct {
    const char* name;
    const char* copy;
  } cases[] = {
      {"png-as.jpg", "png-as.bmp"}, {"jpeg-as.png", "jpeg-as.bmp"}, {"gif-as.bmp", "gif-as[1].bmp"},
      {"bmp-as.gif", "bmp-as.bmp"}, {"tiff-as.png", "tiff-as.bmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!fs::exists(m_dir / c.name)) continue;  // no TIFF reader in this build
    m_services.events.clear();
    PinchSettings s = Settings(Action::Save, SaveAs::Bmp);
    // With maximum 20, a 40 x 30 picture becomes 20 x 15.
    s.maximum = 20;
    EXPECT_TRUE(ProcessImageFile((m_dir / c.name).string(), s, m_services, false));
    EXPECT_EQ(m_services.events, (std::vector<std::string>{"settings", "quit"})) << "no warning";
    TBitmap copy;
    copy.LoadFromFile((m_dir / c.copy).string());
    EXPECT_EQ(copy.Width(), 20);
    // The TIFF's proportions come from its data file, so its height is not checked.
    if (std::string(c.name) != "tiff-as.png") {
      EXPECT_EQ(copy.Height(), 15);
    }
  }
}

// No clipboard at all: Copy alone has delivered nothing, which is an error;
// Save & Copy saves and says the clipboard part did not happen.
TEST_F(Pipeline, WithoutAClipboardCopyFailsAndSaveAndCopyStillSaves) {
  const auto source = MakeBmp("pic.bmp", 10, 10);
  m_services.noClipboard = true;
  try {
    ProcessImageFile(source.string(), Settings(Action::Copy, SaveAs::Bmp), m_services, false);
    FAIL();
  } catch (const EClipboardException& e) {
    EXPECT_EQ(e.Message(), "Cannot put the copy of \"" + source.string() +
                               "\" on the clipboard: there is no display");
  }
  EXPECT_TRUE(m_services.events.empty()) << "no settings, no quit after an error";

  // SaveAndCopy reports the refused clipboard as one warning, and the settings and quit still
  // follow.
  ProcessImageFile(source.string(), Settings(Action::SaveAndCopy, SaveAs::Bmp), m_services, false);
  EXPECT_EQ(m_services.events,
            (std::vector<std::string>{"warning The copy of \"" + source.string() +
                                          "\" was not put on the clipboard: there is no display",
                                      "settings", "quit"}));
  EXPECT_TRUE(fs::exists(m_dir / "pic[1].bmp"));
}

// Damage that still leaves a picture makes the copy and one warning line that
// names the file, after the copy was delivered; it is not an error.
TEST_F(Pipeline, AnIncompletePictureGivesTheCopyAndOneWarningNamingTheFile) {
  TBitmap picture;
  picture.LoadFromFile(MakeBmp("pattern.bmp", 300, 200).string());
  TJPEGImage jpeg;
  jpeg.Assign(&picture);
  TMemoryStream whole;
  jpeg.SaveToStream(whole);
  const auto source = m_dir / "cut.jpg";
  {
    // The inner block closes the stream before the pipeline reads the file.
    TFileStream out(source.string(), TFileMode::fmCreate);
    // The tables and the first rows survive; the rest of the scan is cut.
    out.WriteBuffer(whole.Bytes().data(), static_cast<std::int64_t>(whole.Bytes().size() * 2 / 3));
  }
  ProcessImageFile(source.string(), Settings(Action::Save, SaveAs::Bmp), m_services, false);
  EXPECT_EQ(m_services.events,
            (std::vector<std::string>{"warning \"" + source.string() +
                                          "\" is incomplete (the file ends early); the copy "
                                          "shows what could be read.",
                                      "settings", "quit"}));
  EXPECT_TRUE(fs::exists(m_dir / "cut.bmp"));
}

// A complete JPEG copy gives only the settings and quit events, with no warning.
TEST_F(Pipeline, AWholePictureGivesNoWarning) {
  const auto source = MakeBmp("pic.bmp", 10, 10);
  ProcessImageFile(source.string(), Settings(Action::Save, SaveAs::Jpeg), m_services, false);
  EXPECT_EQ(m_services.events, (std::vector<std::string>{"settings", "quit"}));
}

}  // namespace
}  // namespace pinchpic

// The settings window on the offscreen platform: controls, enabling rules,
// spin edits and drops.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <cstdlib>
#include <filesystem>

#include "app/gui/file_drop.h"
#include "app/gui/main_window.h"
#include "app/gui/radio_group.h"
#include "app/gui/spin_edit.h"
#include "app/message_reporter.h"
#include "app/settings.h"
#include "common/test_support.h"
#include "platform/bitmap.h"

namespace pinchpic {
namespace {

namespace fs = std::filesystem;

// Collects each message in order instead of showing it, so tests can count reports and search them
// for a file name; the bool argument is ignored.
class RecordingReporter : public MessageReporter {
 public:
  std::vector<std::string> messages;

 protected:
  void Show(const std::string& message, bool) override { messages.push_back(message); }
};

// Each test gets its own fixture, so m_dir, the reporter and both counters start fresh, while the
// QApplication and the redirected home are shared by the whole suite.
class Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static so the directory outlives every test in the suite; the environment variables below
    // point into it for the rest of the process.
    static test::TempDir home;
    // The window registers the context-menu entries at start: keep them in a
    // throw-away home.
    setenv("HOME", home.path().c_str(), 1);
    // Set before the QApplication is created, so the toolkit and the window read these paths
    // rather than the user's own.
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    // argc and argv are static because QApplication keeps references to them for its whole life.
    static int argc = 1;
    static char name[] = "window_test";
    static char* argv[] = {name, nullptr};
    // Created only if no application exists yet and never deleted, so every test in the process
    // shares the same instance.
    if (!qApp) new QApplication(argc, argv);
  }

  // Builds a window the way the program would, with hooks that record instead of acting: quitting
  // and copying only bump counters, and the viewer is never opened. With ctrl false and arguments
  // given, the constructor already processes the files, as the command-line test shows.
  std::unique_ptr<TForm1> MakeForm(std::vector<std::string> args, bool ctrl) {
    FormEnvironment env;
    env.arguments = std::move(args);
    env.ctrlDown = ctrl;
    // The settings file lives in this test's own directory, so a test that writes none starts from
    // the first-start defaults.
    env.settingsFile = (m_dir / "pinchpic.dat").string();
    env.reporter = &m_reporter;
    env.requestQuit = [this] { ++m_quits; };
    env.copyToClipboard = [this](TBitmap&) { ++m_copies; };
    env.openViewer = [](const std::string&) {};
    return std::make_unique<TForm1>(std::move(env));
  }

  test::TempDir m_dir;
  RecordingReporter m_reporter;
  int m_quits = 0;
  int m_copies = 0;
};

TEST_F(Window, ControlsHaveTheirNamesCaptionsAndGeometry) {
  auto form = MakeForm({}, false);
  // Without show() the radio buttons have no positions yet, and the geometry and column checks
  // below would fail.
  form->show();  // lays out the radio buttons
  EXPECT_EQ(form->windowTitle(), "Pinchpic");
  EXPECT_EQ(form->size(), QSize(307, 177));
  EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_FALSE(form->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(form->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(form->font().pixelSize(), 12);
  struct Expected {
    const char* name;
    QRect geometry;
    const char* caption;
  } controls[] = {
      {"Label1", QRect(10, 12, 53, 15), "Maximum"},
      {"SpinEdit1", QRect(94, 8, 55, 24), nullptr},
      {"Button1", QRect(160, 7, 129, 25), "Pinch it now"},
      {"ActionGroup", QRect(10, 35, 143, 78), "Action"},
      {"RadioGroup1", QRect(154, 35, 143, 78), "Save as"},
      {"CheckBox2", QRect(11, 121, 65, 17), "Frame"},
      {"SpinEdit2", QRect(92, 117, 40, 24), nullptr},
      {"CheckBox4", QRect(155, 121, 68, 17), "Border"},
      {"CheckBox3", QRect(12, 146, 111, 17), "Open in viewer"},
      {"CheckBox1", QRect(155, 146, 100, 17), "Context menu"},  // widened to fit its caption
  };
  // Controls are found by object name, so a renamed control fails here rather than silently
  // dropping out of the check.
  for (const auto& c : controls) {
    auto* widget = form->findChild<QWidget*>(c.name);
    ASSERT_NE(widget, nullptr) << c.name;
    EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
    if (!c.caption) continue;
    QString caption;
    // A label, a button or a group box each keeps its caption in a different property; the spin
    // edits have no caption and were skipped above.
    if (auto* label = qobject_cast<QLabel*>(widget))
      caption = label->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
      caption = button->text();
    else if (auto* group = qobject_cast<QGroupBox*>(widget))
      caption = group->title();
    EXPECT_EQ(caption, c.caption) << c.name;
  }
  QStringList actions, formats;
  // Count and Button walk the group's buttons in item order, the same order ItemIndex uses.
  for (int i = 0; i < form->ActionGroup->Count(); ++i)
    actions << form->ActionGroup->Button(i)->text();
  for (int i = 0; i < form->RadioGroup1->Count(); ++i)
    formats << form->RadioGroup1->Button(i)->text();
  // A doubled ampersand in button text is the toolkit's escape for one literal ampersand rather
  // than a mnemonic marker.
  EXPECT_EQ(actions, QStringList({"Save", "Copy", "Save && Copy"}));
  EXPECT_EQ(formats, QStringList({"JPEG", "PNG", "GIF", "BMP", "EMF", "Original"}));
  // Two columns, filled top to bottom: BMP heads the second column.
  EXPECT_EQ(form->RadioGroup1->Button(3)->y(), form->RadioGroup1->Button(0)->y());
  EXPECT_GT(form->RadioGroup1->Button(3)->x(), form->RadioGroup1->Button(2)->x());
  // The drop helper is attached to the form itself, which is why the form accepts drops.
  EXPECT_EQ(form->findChild<TFileDrop*>("FileDrop1")->DropControl(), form.get());
  EXPECT_TRUE(form->acceptDrops());
}

TEST_F(Window, FirstStartShowsTheSettingsFileDefaults) {
  auto form = MakeForm({}, false);
  EXPECT_TRUE(form->InteractiveStart);
  // There is no pinchpic.dat in m_dir yet, so these are the defaults used when no settings file
  // exists.
  EXPECT_EQ(form->SpinEdit1->Value(), 200);
  EXPECT_TRUE(form->CheckBox2->isChecked());   // Frame
  EXPECT_TRUE(form->CheckBox4->isChecked());   // Border
  EXPECT_FALSE(form->CheckBox3->isChecked());  // Open in viewer
  EXPECT_EQ(form->ActionGroup->ItemIndex(), 2);
  EXPECT_EQ(form->RadioGroup1->ItemIndex(), 0);
  // Registering at start is the reason the suite's HOME points at a throw-away directory.
  EXPECT_TRUE(form->CheckBox1->isChecked()) << "the context menu is registered at start";
}

TEST_F(Window, PinchItNowIsEnabledOnlyWithAnArgument) {
  auto empty = MakeForm({}, false);
  EXPECT_FALSE(empty->Button1->isEnabled());
  EXPECT_TRUE(empty->Button1->toolTip().contains("Start Pinchpic with a file"));
  // Ctrl held: the window shows and nothing is processed yet.
  const std::string file = (m_dir / "missing.bmp").string();
  // Ctrl held keeps the constructor from processing the file, so a missing file gives no report
  // and no quit request.
  auto form = MakeForm({file}, true);
  EXPECT_TRUE(form->Button1->isEnabled());
  // The window says which file the button processes, that files can be
  // dropped, and what the unlabelled frame-width field is.
  EXPECT_TRUE(form->Button1->toolTip().contains(QString::fromStdString(file)));
  EXPECT_TRUE(form->toolTip().contains("Drop image files"));
  EXPECT_EQ(form->SpinEdit2->toolTip(), "Frame width in pixels");
  EXPECT_TRUE(form->InteractiveStart);
  EXPECT_EQ(m_quits, 0);
}

// Several command-line files: all processed at start, or, with Ctrl held, all
// by the button; a bad one is reported and the others are still made.
TEST_F(Window, EveryCommandLineFileIsProcessed) {
  // Stored settings under which the expected outputs are .png files saved beside the inputs.
  const std::string settings =
      "[Settings]\nDim=20\nSaveAs=1\nFrame=0\nView=0\nBorder=0\nFram_Width=5\nAction=0\n";
  test::WriteFileBytes(m_dir / "pinchpic.dat",
                       std::vector<std::uint8_t>(settings.begin(), settings.end()));
  TBitmap picture;
  picture.SetSize(40, 30);
  picture.SaveToFile((m_dir / "a.bmp").string());
  picture.SaveToFile((m_dir / "c.bmp").string());
  // Five bytes are too short to load as a picture, so this file must fail while its neighbours
  // still succeed.
  test::WriteFileBytes(m_dir / "broken.bmp", {'B', 'M', 1, 2, 3});
  const std::vector<std::string> files = {
      (m_dir / "a.bmp").string(), (m_dir / "broken.bmp").string(), (m_dir / "c.bmp").string()};

  // Ctrl not held: all three files are handled inside the constructor, the window stays
  // non-interactive, and only the broken file is reported.
  auto invisible = MakeForm(files, false);
  EXPECT_FALSE(invisible->InteractiveStart);
  EXPECT_TRUE(fs::exists(m_dir / "a.png"));
  EXPECT_TRUE(fs::exists(m_dir / "c.png"));
  ASSERT_EQ(m_reporter.messages.size(), 1u);
  EXPECT_NE(m_reporter.messages[0].find(files[1]), std::string::npos);
  EXPECT_GE(m_quits, 1);

  // Reset so the second half proves that the button, not the construction, asks to quit.
  m_quits = 0;
  auto window = MakeForm(files, true);
  EXPECT_TRUE(window->InteractiveStart);
  // The tooltip names the first file and counts the other two.
  EXPECT_TRUE(window->Button1->toolTip().contains("and 2 more files"))
      << window->Button1->toolTip().toStdString();
  // a.png already exists from the first run, so a new output must take a counter and become
  // a[1].png.
  EXPECT_FALSE(fs::exists(m_dir / "a[1].png"));
  window->Button1Click();
  EXPECT_TRUE(fs::exists(m_dir / "a[1].png"));
  EXPECT_TRUE(fs::exists(m_dir / "c[1].png"));
  // The broken file is reported a second time, making two messages in all.
  EXPECT_EQ(m_reporter.messages.size(), 2u);
  EXPECT_GE(m_quits, 1);
}

TEST_F(Window, CopyGreysOpenInViewerAndKeepsItsTick) {
  auto form = MakeForm({}, false);
  form->CheckBox3->setChecked(true);
  // Picking Copy turns off Open in viewer but keeps its tick, so switching back restores the
  // earlier choice.
  form->ActionGroup->Button(1)->click();
  EXPECT_EQ(form->ActionGroup->ItemIndex(), 1);
  EXPECT_FALSE(form->CheckBox3->isEnabled());
  EXPECT_TRUE(form->CheckBox3->isChecked());
  form->ActionGroup->Button(0)->click();
  EXPECT_TRUE(form->CheckBox3->isEnabled());
  EXPECT_TRUE(form->CheckBox3->isChecked());
}

TEST_F(Window, SpinEditsClampTypedTextAndReadLettersAsTheMinimum) {
  auto form = MakeForm({}, false);
  form->SpinEdit1->Editor()->setText("5000");
  // Emitting editingFinished stands in for the focus leaving the field, which is when typed text
  // is clamped, here 5000 down to the maximum of 1200.
  emit form->SpinEdit1->Editor()->editingFinished();  // the focus leaves the field
  EXPECT_EQ(form->SpinEdit1->Editor()->text(), "1200");
  form->SpinEdit2->Editor()->setText("abc");
  // Value() reads letters as the minimum of 1 straight away, without waiting for editing to
  // finish, and CurrentSettings passes that on.
  EXPECT_EQ(form->SpinEdit2->Value(), 1);
  EXPECT_EQ(form->CurrentSettings().frameWidth, 1);
}

TEST_F(Window, RadioGroupsCanShowNoSelection) {
  auto form = MakeForm({}, false);
  // An index of -1 leaves every button in the group unchecked.
  form->RadioGroup1->SetItemIndex(-1);
  EXPECT_EQ(form->RadioGroup1->ItemIndex(), -1);
  for (int i = 0; i < form->RadioGroup1->Count(); ++i)
    EXPECT_FALSE(form->RadioGroup1->Button(i)->isChecked());
}

// Each radio button, found by its caption, stands for its choice both ways;
// no selection is None.
TEST_F(Window, RadioButtonsStandForTheirChoices) {
  auto form = MakeForm({}, false);
  // Looks a button up by its caption and gives -1 when none matches, so the test does not depend
  // on button order.
  const auto indexOf = [](TRadioGroup* group, const QString& caption) {
    for (int i = 0; i < group->Count(); ++i)
      if (group->Button(i)->text() == caption) return i;
    return -1;
  };
  const std::pair<const char*, SaveAs> formats[] = {
      {"JPEG", SaveAs::Jpeg}, {"PNG", SaveAs::Png}, {"GIF", SaveAs::Gif},
      {"BMP", SaveAs::Bmp},   {"EMF", SaveAs::Emf}, {"Original", SaveAs::Original},
  };
  // Each choice is checked both ways: a click sets the setting, no selection reads back as None,
  // and ApplySettings checks the matching button again.
  for (const auto& [caption, saveAs] : formats) {
    form->RadioGroup1->Button(indexOf(form->RadioGroup1, caption))->click();
    EXPECT_EQ(form->CurrentSettings().saveAs, saveAs) << caption;
    form->RadioGroup1->SetItemIndex(-1);
    PinchSettings s = form->CurrentSettings();
    EXPECT_EQ(s.saveAs, SaveAs::None);
    s.saveAs = saveAs;
    form->ApplySettings(s);
    EXPECT_EQ(form->RadioGroup1->ItemIndex(), indexOf(form->RadioGroup1, caption)) << caption;
  }
  const std::pair<const char*, Action> actions[] = {
      {"Save", Action::Save}, {"Copy", Action::Copy}, {"Save && Copy", Action::SaveAndCopy}};
  for (const auto& [caption, action] : actions) {
    form->ActionGroup->Button(indexOf(form->ActionGroup, caption))->click();
    EXPECT_EQ(form->CurrentSettings().action, action) << caption;
    // Open in viewer is enabled for every action except Copy.
    EXPECT_EQ(form->CheckBox3->isEnabled(), action != Action::Copy) << caption;
    form->ActionGroup->SetItemIndex(-1);
    PinchSettings s = form->CurrentSettings();
    EXPECT_EQ(s.action, Action::None);
    s.action = action;
    form->ApplySettings(s);
    EXPECT_EQ(form->ActionGroup->ItemIndex(), indexOf(form->ActionGroup, caption)) << caption;
  }
}

TEST_F(Window, DropOfThreeFilesProcessesTheFirstAndKeepsRunning) {
  auto form = MakeForm({}, false);
  // With BMP output into the input's own folder, a.bmp already exists, so the output becomes
  // a[1].bmp.
  form->RadioGroup1->SetItemIndex(3);  // BMP
  form->ActionGroup->SetItemIndex(2);  // Save & Copy
  TBitmap picture;
  picture.SetSize(40, 30);
  std::vector<fs::path> files = {m_dir / "a.bmp", m_dir / "b.bmp", m_dir / "c.bmp"};
  for (const auto& f : files) picture.SaveToFile(f.string());

  QMimeData data;
  QList<QUrl> urls;
  for (const auto& f : files) urls << QUrl::fromLocalFile(QString::fromStdString(f.string()));
  data.setUrls(urls);
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(form.get(), &enter);
  // The enter event has to be accepted for the form to accept the URLs as a drop.
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(form.get(), &drop);

  // All three files are counted, but only the first is processed: b[1].bmp is never made, one copy
  // comes from Save & Copy, and nothing asks to quit.
  EXPECT_EQ(form->FileDrop1->FileCount(), 3);
  EXPECT_EQ(form->FFileName, files[0].string());
  EXPECT_TRUE(form->FDropped);
  EXPECT_TRUE(m_reporter.messages.empty()) << m_reporter.messages.front();
  EXPECT_TRUE(fs::exists(m_dir / "a[1].bmp")) << "a.bmp itself exists, so the copy takes a counter";
  EXPECT_FALSE(fs::exists(m_dir / "b[1].bmp"));
  EXPECT_EQ(m_copies, 1);
  EXPECT_EQ(m_quits, 0) << "a drop never ends the program";
  EXPECT_TRUE(fs::exists(m_dir / "pinchpic.dat"));
}

TEST_F(Window, DropOfAFolderOnlyWritesTheSettings) {
  auto form = MakeForm({}, false);
  fs::create_directory(m_dir / "folder");
  // A folder is not a picture, so nothing is made, copied or reported, yet the settings are still
  // written.
  form->FileDrop1->HandleDrop({(m_dir / "folder").string()});
  EXPECT_TRUE(m_reporter.messages.empty());
  EXPECT_TRUE(fs::exists(m_dir / "pinchpic.dat"));
  EXPECT_EQ(m_copies, 0);
}

TEST_F(Window, DropsCanBeSwitchedOffAndOnAndTheWindowDetached) {
  auto form = MakeForm({}, false);
  TFileDrop* drop = form->FileDrop1;
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString((m_dir / "x.bmp").string()))});
  auto enterAccepted = [&] {
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form.get(), &enter);
    return enter.isAccepted();
  };
  EXPECT_TRUE(enterAccepted());
  // Switching drops off also clears the form's acceptDrops, so drag-enter events are refused until
  // drops are switched back on.
  drop->SetEnableDrop(false);
  EXPECT_FALSE(form->acceptDrops());
  EXPECT_FALSE(enterAccepted());
  drop->SetEnableDrop(true);
  EXPECT_TRUE(enterAccepted());
  // Detaching the window turns drops off, and later attempts to switch them on are ignored until a
  // window is attached again.
  drop->SetDropControl(nullptr);
  EXPECT_EQ(drop->DropControl(), nullptr);
  EXPECT_FALSE(drop->EnableDrop());
  drop->SetEnableDrop(true);  // no window attached: ignored
  EXPECT_FALSE(drop->EnableDrop());
}

TEST(WindowPlacement, CentresOrPutsTheWindowOffScreen) {
  // Left is (1280 - 315) / 2 = 482.5, truncated to 482, and top is (1024 - 200) / 2 = 412.
  const auto centred = WindowPlacement(1280, 1024, 315, 200, true);
  EXPECT_EQ(centred.left, 482);
  EXPECT_EQ(centred.top, 412);
  const auto hidden = WindowPlacement(1280, 1024, 315, 200, false);
  // Not visible moves left to twice the screen width, 2560, while top stays at the centred 412.
  EXPECT_EQ(hidden.left, 2560);
  EXPECT_EQ(hidden.top, 412);
  // Truncation toward zero for a window larger than the screen.
  EXPECT_EQ(WindowPlacement(300, 100, 315, 201, true).left, -7);
  EXPECT_EQ(WindowPlacement(300, 100, 315, 201, true).top, -50);
}

}  // namespace
}  // namespace pinchpic

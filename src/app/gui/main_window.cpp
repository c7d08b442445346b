/*
 * Builds the fixed-size settings window and links its controls to the image pipeline through the
 * PipelineServices callbacks, which forward to the FormEnvironment the application supplies.
 * Construction builds the controls. FormCreate then loads the saved settings into them, syncs the
 * context-menu box and records the first command-line file. It then either marks the start
 * interactive (Ctrl held or no arguments) or processes every argument at once. The button, drops
 * and command-line runs all end in ProcessCurrentFile, which reads the controls into a
 * PinchSettings and runs ProcessImageFile with exceptions turned into reports; closing writes the
 * settings back.
 */
#include "app/gui/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "app/desktop/context_menu.h"
#include "app/gui/file_drop.h"
#include "app/gui/radio_group.h"
#include "app/gui/spin_edit.h"
#include "app/message_reporter.h"
#include "app/pipeline.h"
#include "app/settings.h"
#include "platform/exceptions.h"

namespace pinchpic {

namespace {
constexpr int kClientWidth = 307;
constexpr int kClientHeight = 177;
}  // namespace

WindowPosition WindowPlacement(int screenWidth, int screenHeight, int windowWidth, int windowHeight,
                               bool interactiveStart) {
  WindowPosition p;
  // With a 1920x1080 screen and a 320x210 frame, top is (1080-210)/2 = 435 and left is
  // (1920-320)/2 = 800 when interactive; otherwise left is 3840, beyond the screen's right edge.
  p.top = (screenHeight - windowHeight) / 2;
  p.left = interactiveStart ? (screenWidth - windowWidth) / 2 : 2 * screenWidth;
  return p;
}

TForm1::TForm1(FormEnvironment environment, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint |
                          Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      m_env(std::move(environment)) {
  // FormCreate reads and sets the controls, so they must exist first; it may already run the
  // pipeline before the caller decides whether to show the window.
  BuildControls();
  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::BuildControls() {
  setObjectName("Form1");
  setWindowTitle(QString::fromLatin1(kApplicationTitle));
  setFixedSize(kClientWidth, kClientHeight);
  QFont font("Arial");
  font.setPixelSize(12);
  setFont(font);
  setToolTip("Drop image files here: the first file of each drop is made into a copy");

  Label1 = new QLabel("Maximum", this);
  Label1->setObjectName("Label1");
  Label1->setGeometry(10, 12, 53, 15);

  SpinEdit1 = new TSpinEdit(0, 1200, 200, this);
  SpinEdit1->setObjectName("SpinEdit1");
  SpinEdit1->setGeometry(94, 8, 55, 24);
  SpinEdit1->setToolTip("Longest side of the copy in pixels (0 keeps the size)");
  SpinEdit1->setAccessibleName("Maximum");

  Button1 = new QPushButton("Pinch it now", this);
  Button1->setObjectName("Button1");
  Button1->setGeometry(160, 7, 129, 25);
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

  ActionGroup = new TRadioGroup("Action", {"Save", "Copy", "Save && Copy"}, 1, this);
  ActionGroup->setObjectName("ActionGroup");
  ActionGroup->setGeometry(10, 35, 143, 78);
  // The item index is cast from the Action enum, so the item order must match Action's values, as
  // CurrentSettings and ApplySettings also assume; the same holds for SaveAs below.
  ActionGroup->SetItemIndex(static_cast<int>(Action::SaveAndCopy));
  ActionGroup->OnClick = [this] { ActionGroupClick(); };

  RadioGroup1 =
      new TRadioGroup("Save as", {"JPEG", "PNG", "GIF", "BMP", "EMF", "Original"}, 2, this);
  RadioGroup1->setObjectName("RadioGroup1");
  RadioGroup1->setGeometry(154, 35, 143, 78);
  RadioGroup1->SetItemIndex(static_cast<int>(SaveAs::Jpeg));

  CheckBox2 = new QCheckBox("Frame", this);
  CheckBox2->setObjectName("CheckBox2");
  CheckBox2->setGeometry(11, 121, 65, 17);

  SpinEdit2 = new TSpinEdit(1, 20, 5, this);
  SpinEdit2->setObjectName("SpinEdit2");
  SpinEdit2->setGeometry(92, 117, 40, 24);
  SpinEdit2->setToolTip("Frame width in pixels");
  SpinEdit2->setAccessibleName("Frame width");

  CheckBox4 = new QCheckBox("Border", this);
  CheckBox4->setObjectName("CheckBox4");
  CheckBox4->setGeometry(155, 121, 68, 17);

  CheckBox3 = new QCheckBox("Open in viewer", this);
  CheckBox3->setObjectName("CheckBox3");
  CheckBox3->setGeometry(12, 146, 111, 17);
  CheckBox3->setChecked(true);

  CheckBox1 = new QCheckBox("Context menu", this);
  CheckBox1->setObjectName("CheckBox1");
  // Six pixels wider than designed: with Liberation Sans the caption needs them.
  CheckBox1->setGeometry(155, 146, 100, 17);
  // Only a user's click acts on the registration, not setting the box from code.
  connect(CheckBox1, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });

  FileDrop1 = new TFileDrop(this);
  FileDrop1->setObjectName("FileDrop1");
  FileDrop1->SetEnableDrop(true);  // no window attached yet: no effect
  FileDrop1->SetDropControl(this);
  FileDrop1->OnDrop = [this](TFileDrop* sender) { FileDrop1Drop(sender); };
}

void TForm1::FormCreate() {
  // Each step is guarded on its own, so a failure while loading settings still lets the
  // context-menu step run, and a failure in either is reported instead of ending construction.
  Guarded([this] {
    ApplySettings(LoadSettings(m_env.settingsFile));
    // The viewer box is disabled while the action is Copy alone; ActionGroupClick keeps this in
    // step after later clicks.
    CheckBox3->setEnabled(static_cast<Action>(ActionGroup->ItemIndex()) != Action::Copy);
  });
  Guarded([this] {
    EnsureContextMenu();
    CheckBox1->setChecked(ContextMenuRegistered());
  });
  FFileName.clear();
  // Only the first argument becomes FFileName here; the tooltip below counts the rest.
  if (!m_env.arguments.empty()) FFileName = m_env.arguments.front();
  Button1->setEnabled(!m_env.arguments.empty());
  if (FFileName.empty())
    Button1->setToolTip("Start Pinchpic with a file to make its copy from here");
  else if (m_env.arguments.size() == 1)
    Button1->setToolTip(QString("Makes the copy of %1").arg(QString::fromStdString(FFileName)));
  else
    Button1->setToolTip(QString("Makes the copies of %1 and %2 more files")
                            .arg(QString::fromStdString(FFileName))
                            .arg(m_env.arguments.size() - 1));
  FDropped = false;
  // Ctrl takes precedence over arguments: with Ctrl held no file is processed and the start is
  // interactive. Without Ctrl and with files, every file is processed now and InteractiveStart
  // stays false.
  if (m_env.ctrlDown) {
    InteractiveStart = true;
  } else if (!m_env.arguments.empty()) {
    ProcessCommandLineFiles();
  } else {
    InteractiveStart = true;
  }
}

void TForm1::FormShow() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->geometry();
  const QSize outer = frameGeometry().size();
  const WindowPosition p =
      WindowPlacement(area.width(), area.height(), outer.width(), outer.height(), InteractiveStart);
  move(p.left, p.top);
}

void TForm1::showEvent(QShowEvent* event) {
  FormShow();
  QWidget::showEvent(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
  // The close is always accepted: FormCloseQuery reports a failed save but returns true.
  FormCloseQuery();
  event->accept();
}

bool TForm1::FormCloseQuery() {
  Guarded([this] { SaveSettings(); });
  return true;
}

void TForm1::Button1Click() {
  // Until a drop replaces it, the button stands for the whole command line.
  if (!FDropped && m_env.arguments.size() > 1)
    ProcessCommandLineFiles();
  else if (!FFileName.empty())
    ProcessCurrentFile();
}

void TForm1::ActionGroupClick() {
  CheckBox3->setEnabled(static_cast<Action>(ActionGroup->ItemIndex()) != Action::Copy);
}

void TForm1::CheckBox1Click() {
  Guarded([this] {
    if (CheckBox1->isChecked())
      RegisterContextMenu();
    else
      UnregisterContextMenu();
  });
}

void TForm1::FileDrop1Drop(TFileDrop* sender) {
  // An empty drop leaves FFileName and FDropped as they were.
  if (sender->FileCount() == 0) return;
  FFileName = sender->Files().front();
  FDropped = true;
  ProcessCurrentFile();
}

void TForm1::ProcessCurrentFile() {
  // The settings are read once before the guarded call, so the pipeline sees the controls as they
  // stood at the click.
  const PinchSettings settings = CurrentSettings();
  Guarded([&] { ProcessImageFile(FFileName, settings, *this, FDropped); });
}

void TForm1::ProcessCommandLineFiles() {
  // The same settings for all; a file that fails is reported and the next one
  // is processed.
  for (const std::string& file : m_env.arguments) {
    // FFileName is overwritten on each pass. A later click without a drop runs this loop again
    // rather than using FFileName.
    FFileName = file;
    ProcessCurrentFile();
  }
}

void TForm1::Guarded(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    ReportError(e.Message());
  } catch (const std::bad_alloc&) {
    ReportError(msg::kOutOfMemory);
  } catch (const std::exception& e) {
    ReportError(e.what());
  }
}

PinchSettings TForm1::CurrentSettings() const {
  PinchSettings s;
  s.maximum = SpinEdit1->Value();
  s.saveAs = static_cast<SaveAs>(RadioGroup1->ItemIndex());
  s.frame = CheckBox2->isChecked();
  s.openInViewer = CheckBox3->isChecked();
  s.border = CheckBox4->isChecked();
  s.frameWidth = SpinEdit2->Value();
  s.action = static_cast<Action>(ActionGroup->ItemIndex());
  s.upright = m_upright;
  s.colorManaged = m_colorManaged;
  return s;
}

void TForm1::ApplySettings(const PinchSettings& s) {
  SpinEdit1->SetValue(s.maximum);
  RadioGroup1->SetItemIndex(static_cast<int>(s.saveAs));
  CheckBox2->setChecked(s.frame);
  CheckBox3->setChecked(s.openInViewer);
  CheckBox4->setChecked(s.border);
  SpinEdit2->SetValue(s.frameWidth);
  ActionGroup->SetItemIndex(static_cast<int>(s.action));
  m_upright = s.upright;
  m_colorManaged = s.colorManaged;
}

void TForm1::CopyToClipboard(TBitmap& copy) {
  // Each service does nothing when the environment left its callback or reporter empty.
  if (m_env.copyToClipboard) m_env.copyToClipboard(copy);
}

void TForm1::OpenViewer(const std::string& path) {
  if (m_env.openViewer) m_env.openViewer(path);
}

void TForm1::ReportError(const std::string& message) {
  if (m_env.reporter) m_env.reporter->Report(message);
}

void TForm1::ReportWarning(const std::string& message) {
  if (m_env.reporter) m_env.reporter->Warn(message);
}

void TForm1::SaveSettings() {
  // The fallback save returns a note only when there is something to tell, and that note is shown
  // as a warning, not an error.
  const std::string note = SaveSettingsWithFallback(m_env.settingsFile, CurrentSettings());
  if (!note.empty()) ReportWarning(note);
}

void TForm1::RequestQuit() {
  if (m_env.requestQuit) m_env.requestQuit();
}

}  // namespace pinchpic

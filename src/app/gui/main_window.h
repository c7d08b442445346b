// TForm1: the settings window, the program's only window. It holds the seven
// settings the pipeline reads, the context-menu switch, the "Pinch it now"
// button and the drop target, and runs the start-up sequence when created.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/services.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace pinchpic {

class MessageReporter;
class TFileDrop;
class TRadioGroup;
class TSpinEdit;

// What the window needs from the program around it.
struct FormEnvironment {
  std::vector<std::string> arguments;  // command-line arguments, made absolute
  bool ctrlDown = false;               // Ctrl held while the window is created
  std::string settingsFile;
  MessageReporter* reporter = nullptr;  // not owned
  std::function<void()> requestQuit;
  std::function<void(TBitmap&)> copyToClipboard;
  std::function<void(const std::string&)> openViewer;
};

// Left and top of the window: vertically centred; horizontally centred for an
// interactive start, else at twice the screen width (off-screen). Divisions
// truncate toward zero.
struct WindowPosition {
  int left = 0, top = 0;
};
WindowPosition WindowPlacement(int screenWidth, int screenHeight, int windowWidth, int windowHeight,
                               bool interactiveStart);

class TForm1 : public QWidget, public PipelineServices {
  Q_OBJECT
 public:
  // Builds the controls and runs FormCreate (which may process a file at once).
  explicit TForm1(FormEnvironment environment, QWidget* parent = nullptr);
  ~TForm1() override;

  // The controls (owned by Qt's parent chain), with what each one holds.
  QLabel* Label1;            // "Maximum"
  TSpinEdit* SpinEdit1;      // PinchSettings::maximum
  QPushButton* Button1;      // "Pinch it now": the command line's files, or the last drop's
  TRadioGroup* ActionGroup;  // PinchSettings::action, item index = Action value
  TRadioGroup* RadioGroup1;  // PinchSettings::saveAs, item index = SaveAs value
  QCheckBox* CheckBox2;      // PinchSettings::frame
  TSpinEdit* SpinEdit2;      // PinchSettings::frameWidth
  QCheckBox* CheckBox4;      // PinchSettings::border
  QCheckBox* CheckBox3;      // PinchSettings::openInViewer
  QCheckBox* CheckBox1;      // the context-menu entry is registered
  TFileDrop* FileDrop1;      // files dropped on the window

  std::string FFileName;
  bool FDropped = false;
  bool InteractiveStart = false;

  void Button1Click();
  void ActionGroupClick();
  void CheckBox1Click();
  void FileDrop1Drop(TFileDrop* sender);
  // Writes the settings file; always lets the window close.
  bool FormCloseQuery();

  // The settings as the controls show them now, and the reverse.
  PinchSettings CurrentSettings() const;
  void ApplySettings(const PinchSettings& settings);

  // PipelineServices
  void CopyToClipboard(TBitmap& copy) override;
  void OpenViewer(const std::string& path) override;
  void ReportError(const std::string& message) override;
  void ReportWarning(const std::string& message) override;
  void SaveSettings() override;
  void RequestQuit() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  void FormCreate();
  void FormShow();
  // Runs the pipeline on FFileName and reports whatever it raises.
  void ProcessCurrentFile();
  // Runs it on every command-line file in turn; FFileName ends as the last.
  void ProcessCommandLineFiles();
  // Runs action, reporting any exception through the reporter.
  void Guarded(const std::function<void()>& action);

  FormEnvironment m_env;
  // The opt-in settings have no control: kept as read, written back as they were.
  bool m_upright = false;
  bool m_colorManaged = false;
};

}  // namespace pinchpic

// The settings window as it is drawn on a real (virtual) X display with the
// toolkit's own style and fonts: no two controls' visible parts overlap, radio
// buttons stay inside their box below its title, and no text is cut off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/gui/main_window.h"
#include "app/gui/spin_edit.h"
#include "app/message_reporter.h"
#include "common/test_support.h"
#include "common/xvfb.h"

namespace pinchpic {
namespace {

namespace fs = std::filesystem;

struct Part {
  std::string name;
  QRect visible;  // painted pixels, in window coordinates
};

// The bounding box of the pixels w paints itself (children left out), in
// window coordinates; empty when it paints nothing.
QRect PaintedRect(QWidget* w, QWidget* window) {
  QPixmap pixmap(w->size());
  pixmap.fill(Qt::transparent);
  w->render(&pixmap, QPoint(), QRegion(), QWidget::RenderFlags());
  const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) != 0) box |= QRect(x, y, 1, 1);
  return box.isNull() ? box : box.translated(w->mapTo(window, QPoint(0, 0)));
}

QRect GroupRect(QGroupBox* box, QStyle::SubControl part) {
  QStyleOptionGroupBox option;
  option.initFrom(box);
  option.text = box->title();
  option.lineWidth = 1;
  option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
  return box->style()->subControlRect(QStyle::CC_GroupBox, &option, part, box);
}

// Where the style puts a button's text, and the room that text needs.
bool TextFits(QAbstractButton* button, std::string& detail) {
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = button->text();
  QStyle::SubElement element = QStyle::SE_PushButtonContents;
  if (qobject_cast<QCheckBox*>(button)) element = QStyle::SE_CheckBoxContents;
  if (qobject_cast<QRadioButton*>(button)) element = QStyle::SE_RadioButtonContents;
  const QRect room = button->style()->subElementRect(element, &option, button);
  const QSize needed = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
  detail = "needs " + std::to_string(needed.width()) + "x" + std::to_string(needed.height()) +
           ", has " + std::to_string(room.width()) + "x" + std::to_string(room.height());
  return needed.width() <= room.width() && needed.height() <= room.height();
}

void AuditLayout(TForm1& form, const fs::path& screenshot) {
  std::vector<Part> parts;
  for (QWidget* w : form.findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    const std::string name =
        w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName().toStdString();
    if (auto* box = qobject_cast<QGroupBox*>(w)) {
      const QRect title = GroupRect(box, QStyle::SC_GroupBoxLabel);
      const QRect contents = GroupRect(box, QStyle::SC_GroupBoxContents);
      parts.push_back({name + " title", title.translated(box->mapTo(&form, QPoint(0, 0)))});
      EXPECT_GE(title.width(), box->fontMetrics().horizontalAdvance(box->title()))
          << name << ": title cut off";
      for (auto* radio : box->findChildren<QRadioButton*>()) {
        const QRect painted = PaintedRect(radio, box);  // in the box's coordinates
        EXPECT_TRUE(contents.contains(painted))
            << radio->text().toStdString() << " leaves its box's contents";
      }
      continue;
    }
    if (qobject_cast<TSpinEdit*>(w->parentWidget())) continue;  // the spin edit counts whole
    if (qobject_cast<TSpinEdit*>(w)) {
      parts.push_back({name, w->geometry().translated(w->parentWidget()->mapTo(&form, QPoint()))});
      continue;
    }
    auto* button = qobject_cast<QAbstractButton*>(w);
    auto* label = qobject_cast<QLabel*>(w);
    if (!button && !label) continue;
    const QRect painted = PaintedRect(w, &form);
    ASSERT_FALSE(painted.isNull()) << name << " paints nothing";
    std::string partName = name;
    if (button) partName.append(" ").append(button->text().toStdString());
    parts.push_back({partName, painted});
    std::string detail;
    if (button) {
      EXPECT_TRUE(TextFits(button, detail)) << name << " text cut off: " << detail;
    } else {
      EXPECT_GE(label->contentsRect().width(),
                label->fontMetrics().horizontalAdvance(label->text()))
          << name << " text cut off";
    }
    // Text that runs to the control's last column has been clipped there.
    if (!qobject_cast<QPushButton*>(w)) {
      const QRect frame(w->mapTo(&form, QPoint()), w->size());
      EXPECT_LT(painted.right(), frame.right()) << name << " touches its right edge";
    }
  }
  for (std::size_t i = 0; i < parts.size(); ++i)
    for (std::size_t j = i + 1; j < parts.size(); ++j)
      EXPECT_FALSE(parts[i].visible.intersects(parts[j].visible))
          << parts[i].name << " overlaps " << parts[j].name;

  // The screenshot of the window as the X server shows it, kept for people
  // to look at; a blank one would mean the window was never drawn.
  const QImage shot = QGuiApplication::primaryScreen()->grabWindow(form.winId()).toImage();
  ASSERT_EQ(shot.size(), form.size());
  shot.save(QString::fromStdString(screenshot.string()));
  QSet<QRgb> colours;
  for (int y = 0; y < shot.height(); y += 2)
    for (int x = 0; x < shot.width(); x += 2) colours.insert(shot.pixel(x, y));
  EXPECT_GT(colours.size(), 8) << "the window looks blank";
}

TEST(WindowOnDisplay, ControlsDoNotOverlapAndNoTextIsCut) {
  if (!test::HaveTool("Xvfb")) GTEST_SKIP() << "Xvfb is missing";
  if (qApp != nullptr) {
    // This process already runs Qt on another platform: check in a fresh one.
    std::string output;
    const int status = test::RunCommand(
        "/proc/" + std::to_string(::getpid()) +
            "/exe --gtest_filter=WindowOnDisplay.ControlsDoNotOverlapAndNoTextIsCut 2>&1",
        &output);
    EXPECT_EQ(status, 0) << output;
    return;
  }
  test::TempDir home;
  test::XvfbServer xvfb;
  ASSERT_FALSE(xvfb.Display().empty());
  // Other tests of this process run Qt offscreen afterwards.
  struct RestoreEnvironment {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    RestoreEnvironment() {
      for (const char* name :
           {"DISPLAY", "QT_QPA_PLATFORM", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
        const char* value = std::getenv(name);
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      }
    }
    ~RestoreEnvironment() {
      for (const auto& [name, value] : saved) {
        if (value)
          setenv(name.c_str(), value->c_str(), 1);
        else
          unsetenv(name.c_str());
      }
    }
  } restore;
  setenv("DISPLAY", xvfb.Display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  int argc = 1;
  char name[] = "window_layout_test";
  char* argv[] = {name, nullptr};
  {
    QApplication app(argc, argv);
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    MessageReporter reporter;
    FormEnvironment env;
    env.settingsFile = (home / "pinchpic.dat").string();
    env.reporter = &reporter;
    env.requestQuit = [] {};
    TForm1 form(env);
    form.show();
    for (int i = 0; i < 200 && !(form.windowHandle() && form.windowHandle()->isExposed()); ++i) {
      QApplication::processEvents(QEventLoop::AllEvents, 50);
      ::usleep(10 * 1000);
    }
    ASSERT_TRUE(form.windowHandle()->isExposed());
    QApplication::processEvents();
    const char* keep = std::getenv("PINCHPIC_SCREENSHOT");  // where to keep the picture
    AuditLayout(form, keep && *keep ? fs::path(keep) : home / "window.png");
  }
}

}  // namespace
}  // namespace pinchpic

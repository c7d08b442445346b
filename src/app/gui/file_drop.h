// TFileDrop: makes one window accept files dragged onto it and reports each
// drop through OnDrop. Attaching a window hooks its event handling (an event
// filter), the way the drop component hooks a window's message handling.
#pragma once

#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace pinchpic {

class TFileDrop : public QObject {
  Q_OBJECT
 public:
  explicit TFileDrop(QObject* owner = nullptr);
  ~TFileDrop() override;

  // Full paths of the last drop's files, in the order the drop listed them.
  const std::vector<std::string>& Files() const { return m_files; }
  int FileCount() const { return static_cast<int>(m_files.size()); }

  bool EnableDrop() const { return m_enableDrop; }
  // Only acts when a window is attached: it accepts drops (true) or no longer does (false).
  void SetEnableDrop(bool value);

  QWidget* DropControl() const { return m_control; }
  // Attaches (hooks and enables drops) or, with null, detaches the window.
  void SetDropControl(QWidget* control);

  // Fired after each drop, once the names are in Files.
  std::function<void(TFileDrop* sender)> OnDrop;

  // Takes the names of one drop and fires OnDrop (what a drop on the window does).
  void HandleDrop(const std::vector<std::string>& names);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::vector<std::string> m_files;
  bool m_enableDrop = false;
  QPointer<QWidget> m_control;
  std::vector<std::string> m_lastOffered;  // names seen while the drag hovered
};

// Local file paths of a drag's data (text/uri-list with file: URLs); others are ignored.
std::vector<std::string> LocalPathsOfDrop(const QMimeData* data);

}  // namespace pinchpic

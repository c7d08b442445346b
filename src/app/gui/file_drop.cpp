/*
 * Turns one widget into a drop target for local files. Attaching installs this object as the
 * widget's event filter and enables drops. The filter accepts drags that carry file URLs, and on a
 * drop it stores the paths and fires OnDrop through HandleDrop. Paths seen while the drag hovered
 * are remembered, so a drop whose data arrives empty still yields them.
 */
#include "app/gui/file_drop.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace pinchpic {

std::vector<std::string> LocalPathsOfDrop(const QMimeData* data) {
  std::vector<std::string> paths;
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  return paths;
}

TFileDrop::TFileDrop(QObject* owner) : QObject(owner) {}

TFileDrop::~TFileDrop() {
  SetDropControl(nullptr);
}

void TFileDrop::SetEnableDrop(bool value) {
  // With no widget attached the flag stays unchanged, so enabling before SetDropControl has no
  // effect.
  if (!m_control) return;
  m_enableDrop = value;
  m_control->setAcceptDrops(value);
}

void TFileDrop::SetDropControl(QWidget* control) {
  if (control == m_control) return;
  if (m_control) {
    // Detaching first turns drops off and removes the filter, so the old widget no longer reacts
    // to drags.
    SetEnableDrop(false);
    m_control->removeEventFilter(this);
    m_control = nullptr;
  }
  if (control) {
    m_control = control;
    control->installEventFilter(this);
    SetEnableDrop(true);
  }
}

void TFileDrop::HandleDrop(const std::vector<std::string>& names) {
  m_files = names;
  if (OnDrop) OnDrop(this);
}

bool TFileDrop::eventFilter(QObject* watched, QEvent* event) {
  // Events for other objects, and all events while drops are off, pass through untouched.
  if (watched != m_control || !m_enableDrop) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      m_lastOffered = LocalPathsOfDrop(drag->mimeData());
      if (m_lastOffered.empty())
        drag->ignore();
      else
        drag->acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      std::vector<std::string> names = LocalPathsOfDrop(drop->mimeData());
      // Some X11 drags arrive with empty data at the drop; use what the drag offered.
      if (names.empty()) names = m_lastOffered;
      m_lastOffered.clear();
      if (names.empty()) {
        drop->ignore();
        return true;
      }
      drop->acceptProposedAction();
      HandleDrop(names);
      return true;
    }
    default:
      return QObject::eventFilter(watched, event);
  }
}

}  // namespace pinchpic

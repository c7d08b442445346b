#include "app/gui/radio_group.h"

#include <QRadioButton>

namespace pinchpic {

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns,
                         QWidget* parent)
    : QGroupBox(caption, parent), m_columns(columns < 1 ? 1 : columns) {
  for (int i = 0; i < items.size(); ++i) {
    auto* button = new QRadioButton(items[i], this);
    // Buttons are managed by hand so that the group can show no selection.
    button->setAutoExclusive(false);
    connect(button, &QRadioButton::clicked, this, [this, i] {
      SetItemIndex(i);
      if (OnClick) OnClick();
    });
    m_buttons.push_back(button);
  }
}

int TRadioGroup::ItemIndex() const {
  for (size_t i = 0; i < m_buttons.size(); ++i)
    if (m_buttons[i]->isChecked()) return static_cast<int>(i);
  return -1;
}

void TRadioGroup::SetItemIndex(int index) {
  for (size_t i = 0; i < m_buttons.size(); ++i)
    m_buttons[i]->setChecked(static_cast<int>(i) == index);
}

void TRadioGroup::resizeEvent(QResizeEvent* event) {
  QGroupBox::resizeEvent(event);
  // Items fill the columns top to bottom, then left to right, below the caption.
  const int count = static_cast<int>(m_buttons.size());
  if (count == 0) return;
  const int perColumn = (count + m_columns - 1) / m_columns;
  const int top = 14, left = 8, bottom = 4;
  const int columnWidth = (width() - left) / m_columns;
  const int rowHeight = (height() - top - bottom) / perColumn;
  for (int i = 0; i < count; ++i) {
    const int column = i / perColumn, row = i % perColumn;
    m_buttons[static_cast<size_t>(i)]->setGeometry(
        left + column * columnWidth, top + row * rowHeight, columnWidth - 2, rowHeight);
  }
}

}  // namespace pinchpic

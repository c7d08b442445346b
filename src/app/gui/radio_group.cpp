#include "app/gui/radio_group.h"

#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <algorithm>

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
  // Items fill the columns top to bottom, then left to right, inside the part
  // of the box the style leaves for contents: below the caption and clear of
  // the frame lines, whatever the style and font.
  const int count = static_cast<int>(m_buttons.size());
  if (count == 0) return;
  QStyleOptionGroupBox option;
  initStyleOption(&option);
  const QRect area =
      style()
          ->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, this)
          .adjusted(kInset, 0, -kInset, 0);
  const int perColumn = (count + m_columns - 1) / m_columns;
  const int columnWidth = area.width() / m_columns;
  const int rowHeight = area.height() / perColumn;
  for (int i = 0; i < count; ++i) {
    QRadioButton* button = m_buttons[static_cast<size_t>(i)];
    const int column = i / perColumn, row = i % perColumn;
    // Rows share the height; a button no taller than it needs sits in the
    // middle of its row.
    const int height = std::min(rowHeight, button->sizeHint().height());
    button->setGeometry(area.left() + column * columnWidth,
                        area.top() + row * rowHeight + (rowHeight - height) / 2, columnWidth,
                        height);
  }
}

}  // namespace pinchpic

// TRadioGroup: a captioned box of radio buttons in one or more columns whose
// ItemIndex may be -1, showing no selection at all.
#pragma once

#include <QGroupBox>
#include <QStringList>
#include <functional>
#include <vector>

class QRadioButton;

namespace pinchpic {

class TRadioGroup : public QGroupBox {
  Q_OBJECT
 public:
  TRadioGroup(const QString& caption, const QStringList& items, int columns,
              QWidget* parent = nullptr);

  // Index of the selected item, -1 when none is selected.
  int ItemIndex() const;
  // Selects item index; any value outside the items clears the selection.
  void SetItemIndex(int index);
  QRadioButton* Button(int index) const { return m_buttons.at(static_cast<size_t>(index)); }
  int Count() const { return static_cast<int>(m_buttons.size()); }

  // Fired when the user clicks an item.
  std::function<void()> OnClick;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Room between the frame lines and the buttons' painted parts.
  static constexpr int kInset = 3;
  int m_columns;
  std::vector<QRadioButton*> m_buttons;  // owned by Qt's parent chain
};

}  // namespace pinchpic

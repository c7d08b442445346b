// TSpinEdit: a text field with up and down arrows. The value is the text read
// as an integer (text that is not one reads as the minimum); values set from
// code are clamped, and typed text is clamped when the field loses focus.
#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace pinchpic {

class TSpinEdit : public QWidget {
  Q_OBJECT
 public:
  TSpinEdit(int minValue, int maxValue, int value, QWidget* parent = nullptr);

  int MinValue() const { return m_min; }
  int MaxValue() const { return m_max; }
  // The text as an integer, kept within the range; the minimum for other text.
  int Value() const;
  void SetValue(int value);
  QLineEdit* Editor() const { return m_edit; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Step(int delta);
  void ClampText();

  int m_min;
  int m_max;
  QLineEdit* m_edit;  // owned by Qt's parent chain
  QToolButton* m_up;
  QToolButton* m_down;
};

}  // namespace pinchpic

/*
 * Builds a spin edit from a line edit and two auto-repeating arrow buttons, with the text as the
 * only stored value. Value parses the trimmed text with ParseIniInteger and clamps it, and
 * SetValue clamps and writes it back. The arrows and the end of editing both go through this pair,
 * so the text is rewritten within range.
 */
#include "app/gui/spin_edit.h"

#include <QLineEdit>
#include <QToolButton>
#include <algorithm>

#include "platform/inifile.h"

namespace pinchpic {

TSpinEdit::TSpinEdit(int minValue, int maxValue, int value, QWidget* parent)
    : QWidget(parent), m_min(minValue), m_max(maxValue) {
  m_edit = new QLineEdit(this);
  m_up = new QToolButton(this);
  m_down = new QToolButton(this);
  m_up->setArrowType(Qt::UpArrow);
  m_down->setArrowType(Qt::DownArrow);
  m_up->setAutoRepeat(true);
  m_down->setAutoRepeat(true);
  // Arrows take no focus, so clicking one leaves the typing focus in the field.
  m_up->setFocusPolicy(Qt::NoFocus);
  m_down->setFocusPolicy(Qt::NoFocus);
  connect(m_up, &QToolButton::clicked, this, [this] { Step(1); });
  connect(m_down, &QToolButton::clicked, this, [this] { Step(-1); });
  connect(m_edit, &QLineEdit::editingFinished, this, [this] { ClampText(); });
  setFocusProxy(m_edit);
  SetValue(value);
}

int TSpinEdit::Value() const {
  const auto parsed = ParseIniInteger(m_edit->text().trimmed().toStdString());
  if (!parsed) return m_min;
  return std::clamp(*parsed, m_min, m_max);
}

void TSpinEdit::SetValue(int value) {
  m_edit->setText(QString::number(std::clamp(value, m_min, m_max)));
}

void TSpinEdit::resizeEvent(QResizeEvent*) {
  // Text field on the left, the two arrows stacked on the right.
  const int arrowWidth = 15;
  const int half = height() / 2;
  m_edit->setGeometry(0, 0, std::max(0, width() - arrowWidth), height());
  m_up->setGeometry(width() - arrowWidth, 0, arrowWidth, half);
  m_down->setGeometry(width() - arrowWidth, half, arrowWidth, height() - half);
}

// Steps from the clamped reading: with minimum 1, the text "abc" steps up to 2.
void TSpinEdit::Step(int delta) {
  SetValue(Value() + delta);
}

void TSpinEdit::ClampText() {
  SetValue(Value());
}

}  // namespace pinchpic

// A pop-up strip of equally sized buttons in one row or one column: the touch system menu and
// the viewer's file-filter menu. The owner fills it, shows it beside its opener and hides it.
#pragma once

#include <QLabel>
#include <QString>

class QPushButton;

class QButtonMenu : public QLabel {
  Q_OBJECT
 public:
  static constexpr int kMaxButtons = 32;

  explicit QButtonMenu(Qt::Orientation orientation, QWidget* parent = nullptr);

  // Replaces the buttons by count (at most 32) new ones of width x height with spacing around
  // them; the menu takes the size that holds them. The selection becomes -1.
  void setButtons(int count, int width, int height, int spacing, bool checkable, const QString& style);
  QPushButton* button(int index) const;
  void setText(int index, const QString& text);
  // Checks button index alone (none when index is out of range) and stores index when it is
  // below the count; no signal.
  void setSelection(int index);
  int selection() const { return m_selection; }
  int count() const { return m_count; }
  int ButtonToIndex(QPushButton* b) const;
  void Show();
  // Hides the menu and emits buttonRestore(selection), so a preview made on press can be undone.
  void Hide();

 signals:
  void buttonClicked(int index);
  void buttonPressed(int index);
  void buttonRestore(int index);

 public slots:
  void PressButton();
  void ClickButton();

 private:
  QPushButton* m_buttons[kMaxButtons] = {};
  int m_count = 0;
  Qt::Orientation m_orientation;
  int m_selection = -1;
};

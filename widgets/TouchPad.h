// The modal on-screen keypad for every typed number. It edits text only: the caller reads the
// value after exec() accepts and clamps it to the range itself.
#pragma once

#include <QDialog>
#include <QString>

class Ui_TouchPad;

class TouchPad : public QDialog {
  Q_OBJECT
 public:
  // Integer keypad showing value in decimal.
  TouchPad(const QString& title, int value, int min, int max, bool allowSign, QWidget* parent = nullptr);
  // Decimal keypad showing value as QString::number(value, 'g', 6).
  TouchPad(const QString& title, double value, double min, double max, bool allowSign,
           QWidget* parent = nullptr);
  ~TouchPad() override;

  // Wires the keys: digits, clear, delete, OK; the point only when decimal, the sign only when
  // allowed. The other two keys stay visible and do nothing.
  void Initialize(const QString& title, bool isDecimal, bool allowSign, QWidget* parent);

  int GetValue() const;
  double GetDblValue() const;
  QString text() const;

  int minimum() const { return m_nMin; }
  int maximum() const { return m_nMax; }
  double dblMinimum() const { return m_dMin; }
  double dblMaximum() const { return m_dMax; }

  // Layout helpers for forms built around the keypad.
  static void CenterControls(QWidget** list, QWidget* a, QWidget* b, QWidget* c);
  static void ResizeControls(int percent, QWidget** list, QWidget* origin, QWidget* ignored);

 public slots:
  void DigitClicked();
  void DigitDeleted();
  void SetPoint();
  void ClearAll();
  void ChangeSign();

 protected:
  enum class Look { Touch, Viewer };
  TouchPad(Look look, const QString& title, int value, int min, int max, QWidget* parent);
  TouchPad(Look look, const QString& title, double value, double min, double max, QWidget* parent);
  void Wire(bool isDecimal, bool allowSign);
  void keyPressEvent(QKeyEvent* e) override;
  void DigitClick(int digit);

  bool m_signPending = false;

 private:
  void Setup(Look look, const QString& title, const QString& valueText);

  Ui_TouchPad* m_ui = nullptr;
  int m_nMin = 0;
  int m_nMax = 0;
  double m_dMin = 0;
  double m_dMax = 0;
  bool m_decimal = false;
};

namespace replay {

// The viewer's keypad: a black dialog background; otherwise the same keys and rules.
class TouchPad : public ::TouchPad {
  Q_OBJECT
 public:
  TouchPad(const QString& title, int value, int min, int max, bool allowSign, QWidget* parent = nullptr);
  TouchPad(const QString& title, double value, double min, double max, bool allowSign,
           QWidget* parent = nullptr);
  // Wires the keys as the touch keypad does and clears the sign-pending flag.
  void Initialize(bool isDecimal, bool allowSign);
};

}  // namespace replay

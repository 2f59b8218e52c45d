// The console's save panel: one button per download mode the camera offers (RAW always, JPEG
// and HDMI playback when available) and, when recordings are named, a field for the name. It
// only reports the choice; the main window runs the download.
#pragma once

#include <QLabel>
#include <QString>

class QLineEdit;
class QPushButton;

class SaveOpt : public QLabel {
  Q_OBJECT
 public:
  explicit SaveOpt(QWidget* parent = nullptr);

  // Lays the panel out for its next showing: the name field (with name) above the buttons
  // when showName is set, the JPEG and HDMI buttons only when offered.
  void init(bool jpeg, bool hdmi, bool showName, QString& name);
  void getName(QString& name) const;

  QLineEdit* nameField() const { return m_name; }
  // 0 RAW, 1 JPEG, 2 HDMI.
  QPushButton* button(int mode) const;

 signals:
  void downloadImages(int mode);

 public slots:
  void OnButtonRaw();
  void OnButtonJpeg();
  void OnButtonHDMI();

 private:
  QLineEdit* m_name = nullptr;
  QPushButton* m_buttons[3] = {};
};

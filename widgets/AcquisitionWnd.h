// The row of recording thumbnails at the top of the playback layout: green frame when saved,
// red when not, thicker when selected, an information button in each corner, and to the right
// the free camera memory and the free disk space of the download folder.
#pragma once

#include <QLabel>
#include <QString>

#include <functional>

class QPushButton;

class AcquisitionWnd : public QLabel {
  Q_OBJECT
 public:
  static constexpr int kMaxThumbs = 48;

  explicit AcquisitionWnd(QWidget* parent = nullptr);

  int thumbsCount() const { return m_count; }
  int selectedThumb() const { return m_selected; }
  // Above 48 the count becomes 48 and nothing stays selected.
  void setThumbsCount(int n);
  // Null for an empty slot or an index outside 0..47.
  QLabel* thumbnail(int i) const;
  QPushButton* infoButton(int i) const;
  void setThumb(int i, QLabel* thumb, int status);
  void setThumbStatus(int i, int status);
  void selectThumb(int i);
  void removeThumb(int i);
  void removeThumbs();
  void setGeneralInfo(int freeMiB, int totalMiB, QString& folder);
  QLabel* infoLabel() const { return m_info; }

  // Where the free bytes of a folder's file system come from; tests set their own.
  using FreeSpaceFn = std::function<qint64(const QString& folder)>;
  static void setFreeSpaceSource(FreeSpaceFn fn);
  // The memory and disk text for the given figures.
  static QString GeneralInfoText(int freeMiB, int totalMiB, qint64 freeBytes);

 signals:
  void acquisitionPressed(int index, int x, int y);
  void acquisitionInfo(int index);

 public slots:
  void AcquisitionInfo();

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  void ResizeThumbs();
  void RefreshThumbs();

  QLabel* m_thumbs[kMaxThumbs] = {};
  QPushButton* m_buttons[kMaxThumbs] = {};
  int m_status[kMaxThumbs] = {};
  int m_count = 0;
  int m_selected = -1;
  QLabel* m_info = nullptr;
};

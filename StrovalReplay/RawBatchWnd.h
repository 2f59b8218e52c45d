// The batch conversion window: lists the RAW recordings of the download folder, keeps a
// selection flag per recording, offers the output options (file type, codec and quality,
// frames per second, numbering, conversion folder) and runs the batch conversion with two
// progress bars. The run works on a thread of its own while the window stays usable; its
// options are taken when it starts, and the option controls are locked until it ends.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <memory>

#include "CodecInfo.h"
#include "Convert.h"
#include "RawBatch.h"
#include "ZirraDrv.h"

class QTableWidgetItem;
struct Ui_RawBatchWnd;

class RawBatchWnd : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kRows = 13;
  static constexpr int kMaxItems = 128;

  // folder is shown as the conversion folder; cfg is copied; items is kept (not owned).
  RawBatchWnd(QString folder, SAVE_CFG* cfg, _ZR_ENUMITEM* items, int count, QWidget* parent = nullptr);
  ~RawBatchWnd() override;

  // The options as the window holds them: the settings, the folder and, for a codec type with
  // a listed codec, the codec (codec is left as it was otherwise).
  void ReadParameters(SAVE_CFG* cfg, _CODEC_INFO* codec, QString& folder);
  int GetSelectedCount() const;

  void RefreshRawList();
  void RefreshConversionStatus();
  void RefreshLabels();
  void SelectFileTypeBtn(int index);
  void InitCodecTable(int type);

  // ---- state (the tests read it) ----
  Ui_RawBatchWnd* form = nullptr;
  _ZR_ENUMITEM* items = nullptr;
  int itemCount = 0;
  int firstRow = 0;
  uint8_t selected[kMaxItems] = {};
  SAVE_CFG saveCfg{};
  _CODEC_INFO codecs[kMaxItems] = {};
  int codecCount = 0;
  int currentCodec = 0;
  bool abortRequested = false;
  bool running = false;
  // The outcome of the last run (empty before the first).
  RawBatchResult lastResult;

 public slots:
  void NextSegment();
  void PrevSegment();
  void OnFileType();
  void OnResetNumbers();
  void OnDeleteRaw();
  void OnCodecPrev();
  void OnCodecNext();
  void OnCodecQualPrev();
  void OnCodecQualNext();
  void OnFpsPrev();
  void OnFpsNext();
  void OnBrowse();
  void SelectAll();
  void DeselectAll();
  void ConvertRawFiles();
  void RawItemClicked(QTableWidgetItem* item);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void reject() override;

 private:
  void ShowMessage(const QString& text, int kind);
  int AskYesNo(const QString& text);
  void LockOptions(bool locked);
  void ShowPreview(const QImage& frame);

  std::unique_ptr<RawBatchRun> m_run;
  QRect m_previewGeometry;
};

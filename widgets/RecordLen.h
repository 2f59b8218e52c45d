// The floating record-length panel behind BUFFER: the recording length (LENGTH), the frames
// before the trigger (TRIGGER) and, on cameras that record bursts, the burst mode (BROC) and
// its length. Every change is emitted at once; values show in frames and in seconds.
#pragma once

#include <QLabel>
#include <cstdint>

class QLPushLabel;
class QPushButtonNF;

// The panel's record (40 bytes; filled by the main window, copied by the panel).
struct RECBUF_CFG {
  uint8_t bBrocSupported;  // the BROC rows exist only then
  uint8_t bSsdControls;    // always 0: no save-to-disk toggles
  int32_t nFrames;         // FRAMES
  int32_t nPreTrigger;     // PRE_TRIG
  int32_t nSaveMode;       // post-recording disk mode 0-2, passed through
  uint8_t bBrocOn;         // burst mode
  int32_t nBrocLength;     // BROC_LEN
  int32_t nRate;           // fps, for the seconds shown
  int32_t nMinimum;        // smallest length
  int32_t nMaximum;        // largest length (frame capacity)
  int32_t nMaximumCopy;    // the same again; not read
};
static_assert(sizeof(RECBUF_CFG) == 40, "RECBUF_CFG is 40 bytes");

class RecordLen : public QLabel {
  Q_OBJECT
 public:
  RecordLen(const RECBUF_CFG* cfg, QWidget* parent);
  void SyncValues(const RECBUF_CFG* cfg);
  void SyncRateValue(int fps);
  void ShowBROCControls(bool on);
  void DisplayValues(bool emitSelect);
  // Hides the panel, then emits recordLenRestore.
  void Hide();
  const RECBUF_CFG& config() const { return m_cfg; }

  QLabel* lengthLabel() const { return m_lbl[0]; }
  QLabel* triggerLabel() const { return m_lbl[1]; }
  QLabel* brocLengthLabel() const { return m_lbl[2]; }
  QPushButtonNF* minusButton(int row) const { return m_minus[row]; }
  QPushButtonNF* plusButton(int row) const { return m_plus[row]; }
  QLPushLabel* brocToggle() const { return m_broc; }

 signals:
  void recordLenSelect(int frames, int preTrigger, int brocOn, int brocLength, int saveMode);
  void recordLenRestore(int frames, int preTrigger, int brocOn, int brocLength, int rate);

 public slots:
  void OnMinus1();
  void OnPlus1();
  void OnMinus2();
  void OnPlus2();
  void OnBrc();
  void OnBrcMinus();
  void OnBrcPlus();

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  void Row(int row, int y);
  QString Seconds(int frames) const;
  int TriggerCap() const;
  int LengthCap() const;

  RECBUF_CFG m_cfg = {};
  QLabel* m_lbl[3] = {};
  QPushButtonNF* m_minus[3] = {};
  QPushButtonNF* m_plus[3] = {};
  QLPushLabel* m_broc = nullptr;
};

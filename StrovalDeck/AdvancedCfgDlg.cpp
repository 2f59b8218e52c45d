/*
 * Works on copies of the camera's parameters, read once in the constructor: buttons, the touch pad
 * and label presses change the copies, the Refresh methods redraw them and send the whole set out
 * as a signal. A calibration is one blocking call on the camera whose progress slot runs the event
 * loop, so presses and close requests can arrive in the middle of it. m_calibrating turns these
 * away, and m_closeWhenDone remembers a close until the run has ended. Leaving the dialog by any
 * route ends in Hide, which emits restoreAdvCfg.
 */
#include "AdvancedCfgDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "DeckUi.h"
#include "KVNCamera.h"
#include "TouchPad.h"
#include "PanelLook.h"

namespace {

// While it lives, input and close requests meant for other windows than the dialog are
// dropped.
class InputBlocker : public QObject {
 public:
  // A filter on the application object sees events before their receivers do, so a single
  // installation covers all other windows. Its lifetime is the blocking period: RunCalibration
  // keeps it in an inner scope around the camera call.
  explicit InputBlocker(QWidget* keep) : m_keep(keep) { qApp->installEventFilter(this); }
  ~InputBlocker() override { qApp->removeEventFilter(this); }

 protected:
  // Returning true drops the event. A message box counts as another window even when the dialog is
  // its parent, so none can be answered while the blocker lives.
  bool eventFilter(QObject* o, QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::Wheel:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::Close: {
        // Receivers that are not widgets give null here and their events pass; the test is made
        // when the event reaches a widget.
        auto* w = qobject_cast<QWidget*>(o);
        return w && w->window() != m_keep;
      }
      default: return false;
    }
  }

 private:
  QWidget* m_keep;
};

}  // namespace

AdvancedCfgDlg::AdvancedCfgDlg(QKVNCamera* camera, QWidget* parent) : QDialog(parent), m_camera(camera) {
  setObjectName("AdvancedCfgDlg");
  setWindowTitle(tr("Advanced Parameters"));
  // The bottom row holds the button that closes the dialog: a touch console has no keyboard
  // and may have no title bar.
  resize(380, 306);
  setStyleSheet(deck::kDialogStyle);

  // The two capability flags come first: the denoise value below and EnableControls depend on
  // them.
  m_dnr2 = camera->IsDNR2Supported() != 0;
  m_ccSupported = camera->IsCCCalibrationSupported() != 0;
  // Values outside the dialog's ranges are pulled in, so a sharpening threshold of 200 shows as
  // 128. Only the copy changes; nothing is written back here.
  m_value[kTnk] = std::clamp(int(camera->GetParam(ZR_PARAM_DYNAMIC_NR)), 0, kMax[kTnk]);
  m_value[kAntiAlias] = std::clamp(int(camera->GetParam(ZR_PARAM_GAUSS_FLT)), 0, kMax[kAntiAlias]);
  m_value[kDenoise] = m_dnr2 ? std::clamp(int(camera->GetParam(ZR_PARAM_DYNAMIC_NR2)), 0, kMax[kDenoise]) : 0;
  m_value[kSharpen] = std::clamp(int(camera->GetParam(ZR_PARAM_SHARPEN_THR)), 0, kMax[kSharpen]);
  m_fctBkg = camera->GetParam(ZR_PARAM_NOISE_RED) != 0;
  m_fctPsc = camera->GetParam(ZR_PARAM_NOISE_SENS) != 0;
  m_curBkg = camera->GetParam(ZR_PARAM_NOISE_AUTO) != 0;
  m_curPsc = camera->GetParam(ZR_PARAM_NOISE_APSC) != 0;

  // Same order as enum Row. The prefixes form the object names, such as "TNKMi" and "TNKPl" for
  // the first row.
  static const char* const kPrefix[kRows] = {"TNK", "DNR", "Gau", "SHT"};
  for (int r = 0; r < kRows; ++r) {
    // Rows start at 6, 54, 102 and 150; the 44 pixel controls leave a gap of 4 between them.
    const int y = 6 + r * 48;
    m_mi[r] = new QPushButton(QString(QChar(0x2013)), this);
    m_mi[r]->setObjectName(QString("%1Mi").arg(kPrefix[r]));
    m_mi[r]->setGeometry(6, y, 44, 44);
    m_lbl[r] = new QLabel(this);
    m_lbl[r]->setObjectName(QString("%1Lbl").arg(kPrefix[r]));
    m_lbl[r]->setGeometry(52, y, 96, 44);
    m_lbl[r]->setAlignment(Qt::AlignCenter);
    m_lbl[r]->setTextFormat(Qt::RichText);
    m_lbl[r]->setStyleSheet(deck::kValueLabelStyle);
    m_pl[r] = new QPushButton("+", this);
    m_pl[r]->setObjectName(QString("%1Pl").arg(kPrefix[r]));
    m_pl[r]->setGeometry(150, y, 44, 44);
    for (QPushButton* b : {m_mi[r], m_pl[r]}) {
      b->setFocusPolicy(Qt::NoFocus);
      // Without this, Enter in the dialog could press one of the step buttons.
      b->setAutoDefault(false);
      b->setStyleSheet(deck::kStepButtonStyle);
    }
    connect(m_mi[r], &QPushButton::clicked, this, &AdvancedCfgDlg::OnMinus);
    connect(m_pl[r], &QPushButton::clicked, this, &AdvancedCfgDlg::OnPlus);
  }
  // The toggles are plain labels without a click signal; mousePressEvent finds them by their
  // geometry.
  auto toggle = [this](const char* name, int x, int y) {
    auto* l = new QLabel(this);
    l->setObjectName(name);
    l->setGeometry(x, y, 86, 44);
    l->setAlignment(Qt::AlignCenter);
    l->setTextFormat(Qt::RichText);
    l->setStyleSheet(deck::kValueLabelStyle);
    return l;
  };
  m_fctBkgLbl = toggle("FctBkg", 200, 6);
  m_curBkgLbl = toggle("CurBkg", 290, 6);
  m_fctPscLbl = toggle("FctPsc", 200, 54);
  m_curPscLbl = toggle("CurPsc", 290, 54);
  auto action = [this](const QString& text, const char* name, int y) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    b->setGeometry(200, y, 176, 40);
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoDefault(false);
    b->setStyleSheet(deck::kStepButtonStyle);
    return b;
  };
  m_bkgDo = action(tr("Acquire Curr BKG"), "CurBkgDo", 102);
  m_pscDo = action(tr("Acquire Curr PSC"), "CurPscDo", 146);
  m_reset = action(tr("Reset"), "CurReset", 190);
  m_close = action(tr("Close"), "closeButton", 260);
  m_progress = new QProgressBar(this);
  m_progress->setObjectName("Progress");
  m_progress->setGeometry(6, 232, 370, 22);
  m_progress->setRange(0, 1000);

  EnableControls(true);
  connect(m_bkgDo, &QPushButton::clicked, this, &AdvancedCfgDlg::StartCCBkgCalibration);
  connect(m_pscDo, &QPushButton::clicked, this, &AdvancedCfgDlg::StartCCPscCalibration);
  connect(m_reset, &QPushButton::clicked, this, &AdvancedCfgDlg::ResetCCCalibration);
  connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
  connect(this, &AdvancedCfgDlg::progressCC, this, &AdvancedCfgDlg::CCCalibrationProgress);
  // Both endings lead to OnExit, so restoreAdvCfg goes out whether the dialog was accepted or
  // rejected.
  connect(this, &QDialog::accepted, this, &AdvancedCfgDlg::OnExit);
  connect(this, &QDialog::rejected, this, &AdvancedCfgDlg::OnExit);
  RefreshLabels(false);
  RefreshCCControls(false);
  m_progress->reset();
}

AdvancedCfgDlg::~AdvancedCfgDlg() = default;

// enable is the wish, the capability flags have the last word: after a run the denoise buttons
// stay off without DNR2, and the three calibration buttons stay off without calibration support.
void AdvancedCfgDlg::EnableControls(bool enable) {
  for (int r = 0; r < kRows; ++r) {
    const bool row = enable && (r != kDenoise || m_dnr2);
    m_mi[r]->setEnabled(row);
    m_pl[r]->setEnabled(row);
  }
  m_lbl[kDenoise]->setEnabled(m_dnr2);
  m_curBkgLbl->setEnabled(m_ccSupported);
  for (QPushButton* b : {m_bkgDo, m_pscDo, m_reset}) b->setEnabled(enable && m_ccSupported);
  m_close->setEnabled(enable); // a close asked for during a run waits for its end anyway
}

// Redraws all four values even when one changed. With notify the signal carries all four too, in
// the order of enum Row; the constructor passes false because it only shows what the camera
// already has.
void AdvancedCfgDlg::RefreshLabels(bool notify) {
  m_lbl[kTnk]->setText(panel::ValueText("TNK", QString::number(m_value[kTnk])));
  m_lbl[kDenoise]->setText(m_dnr2 ? panel::ValueText("DENOISE", QString::number(m_value[kDenoise]))
                                  : QString("<p>DENOISE<br/>N/A</p>"));
  m_lbl[kAntiAlias]->setText(panel::ValueText("ANTI-ALIAS", QString::number(m_value[kAntiAlias])));
  m_lbl[kSharpen]->setText(panel::ValueText("SHARPEN THR", QString::number(m_value[kSharpen])));
  if (notify) emit refreshAdvCfg(m_value[kTnk], m_value[kDenoise], m_value[kAntiAlias], m_value[kSharpen]);
}

// The active word is orange and in capitals, the other grey. An unavailable toggle gets no
// colours, so the disabled label's own look shows.
QString AdvancedCfgDlg::Toggle(const char* name, bool available, bool on) const {
  if (!available) return QString("<p>%1<br/>OFF / On</p>").arg(name);
  if (on) return QString("<p>%1<br/><font color=#606060>Off</font> / <font color=#FF8000>ON</font></p>").arg(name);
  return QString("<p>%1<br/><font color=#FF8000>OFF</font> / <font color=#606060>On</font></p>").arg(name);
}

// A PSC set can be chosen only while one of the background sets is on, and the current PSC also
// needs calibration support. With the factory background on and no support, Factory PSC is enabled
// and Current PSC is not. mousePressEvent relies on the enabled states set here.
void AdvancedCfgDlg::RefreshCCControls(bool notify) {
  const bool bkg = m_fctBkg || m_curBkg;
  m_fctBkgLbl->setText(Toggle("Factory BKG", true, m_fctBkg));
  m_fctPscLbl->setEnabled(bkg);
  m_fctPscLbl->setText(Toggle("Factory PSC", bkg, m_fctPsc));
  m_curBkgLbl->setText(Toggle("Current BKG", m_ccSupported, m_curBkg));
  m_curPscLbl->setEnabled(bkg && m_ccSupported);
  m_curPscLbl->setText(Toggle("Current PSC", bkg && m_ccSupported, m_curPsc));
  if (notify) emit refreshAdvCal(m_fctBkg, m_fctPsc, m_curBkg, m_curPsc);
}

// One slot serves all rows and finds its row by comparing sender() with the buttons; called
// directly, without a sender, it changes nothing. At 0 a press is ignored and no signal goes out.
void AdvancedCfgDlg::OnMinus() {
  for (int r = 0; r < kRows; ++r)
    if (sender() == m_mi[r] && m_value[r] > 0) {
      --m_value[r];
      RefreshLabels(true);
    }
}

// The upper limit is the row's own kMax: TNK stops at 20, DENOISE at 5.
void AdvancedCfgDlg::OnPlus() {
  for (int r = 0; r < kRows; ++r)
    if (sender() == m_pl[r] && m_value[r] < kMax[r]) {
      ++m_value[r];
      RefreshLabels(true);
    }
}

// Labels leave a press unhandled, so it arrives here. They are direct children, so their geometry
// and the event position share the dialog's coordinates.
void AdvancedCfgDlg::mousePressEvent(QMouseEvent* e) {
  // During a calibration the values and toggles stay as the run found them.
  if (m_calibrating) return;
  const QPoint p = e->position().toPoint();
  static const char* const kTitles[kRows] = {"TNK", "DENOISE", "ANTI-ALIAS", "SHARPEN THRESHOLD"};
  for (int r = 0; r < kRows; ++r) {
    if (!m_lbl[r]->geometry().contains(p)) continue;
    // An unsupported denoise row swallows the press instead of opening a pad for a value the
    // camera lacks.
    if (r == kDenoise && !m_dnr2) return;
    TouchPad pad(tr(kTitles[r]), m_value[r], 0, kMax[r], false, this);
    if (pad.exec() == QDialog::Accepted) {
      m_value[r] = std::clamp(pad.GetValue(), 0, kMax[r]);
      RefreshLabels(true);
    }
    return;
  }
  // Factory BKG has no enabled test because it is available in every state; the other three depend
  // on what RefreshCCControls last decided.
  if (m_fctBkgLbl->geometry().contains(p)) OnFactoryBkg();
  else if (m_fctPscLbl->geometry().contains(p) && m_fctPscLbl->isEnabled()) OnFactoryPsc();
  else if (m_curBkgLbl->geometry().contains(p) && m_curBkgLbl->isEnabled()) OnCurrentBkg();
  else if (m_curPscLbl->geometry().contains(p) && m_curPscLbl->isEnabled()) OnCurrentPsc();
  else QDialog::mousePressEvent(e);
}

// Switching the set off also clears both PSC choices, which need a background. Switching it on
// only replaces the current background: with current BKG and current PSC on, a press gives factory
// BKG with current PSC still on.
void AdvancedCfgDlg::OnFactoryBkg() {
  if (m_fctBkg) {
    m_fctBkg = false;
    m_fctPsc = false;
    m_curPsc = false;
  } else {
    m_fctBkg = true;
    m_curBkg = false;
  }
  RefreshCCControls(true);
}

// Mirror of OnFactoryBkg, so that a press never leaves both background sets on.
void AdvancedCfgDlg::OnCurrentBkg() {
  if (m_curBkg) {
    m_curBkg = false;
    m_fctPsc = false;
    m_curPsc = false;
  } else {
    m_curBkg = true;
    m_fctBkg = false;
  }
  RefreshCCControls(true);
}

// The two PSC sets exclude each other, but both may be off. That a background set is on is checked
// by mousePressEvent, not here.
void AdvancedCfgDlg::OnFactoryPsc() {
  m_fctPsc = !m_fctPsc;
  if (m_fctPsc) m_curPsc = false;
  RefreshCCControls(true);
}

void AdvancedCfgDlg::OnCurrentPsc() {
  m_curPsc = !m_curPsc;
  if (m_curPsc) m_fctPsc = false;
  RefreshCCControls(true);
}

// ctx is the dialog that RunCalibration passed. Going through a signal lets Qt queue the step if
// it is reported from a thread other than the dialog's.
void AdvancedCfgDlg::ProgressCallback(void* ctx, uint32_t done, uint32_t total) {
  emit static_cast<AdvancedCfgDlg*>(ctx)->progressCC(int(done), int(total));
}

// Scales to the bar's range of 1000: 3 of 8 steps give 375. The product is formed in 64 bits,
// since 3,000,000 * 1000 no longer fits an int. A total of 0 leaves the bar as it is.
void AdvancedCfgDlg::CCCalibrationProgress(int done, int total) {
  if (total > 0) m_progress->setValue(int(qint64(done) * 1000 / total));
  // The calibration call keeps control from the event loop, so the bar is repainted only by
  // running the loop here. This is also how presses get in during a run.
  QApplication::processEvents();
}

// Type 1 ends with the current background set on, type 2 with the current PSC set;
// ResetCCCalibration passes 0 to the same camera call.
void AdvancedCfgDlg::StartCCBkgCalibration() { RunCalibration(1); }
void AdvancedCfgDlg::StartCCPscCalibration() { RunCalibration(2); }

void AdvancedCfgDlg::RunCalibration(int type) {
  // The progress steps run the event loop: a press that arrives then starts nothing.
  if (m_calibrating) return;
  const QString question =
      type == 1 ? tr("Acquiring background images. Set lens cap on before proceding. Continue?")
                : tr("Acquiring PSC images. Remove the lens and illuminate with constant light before proceding. Continue?");
  // Asked before anything is touched, so a refusal has nothing to undo.
  if (deck::MessageBoxYesNo(this, question) != QMessageBox::Yes) return;
  // Both preview hooks are optional; calling an empty std::function would throw.
  if (m_stopPreview) m_stopPreview();
  m_progress->setFormat(tr("Calibrating... (%p%)"));
  m_progress->reset();
  // Until the run returns, the dialog stays (a close is put off), its controls are off and
  // the other windows take no input (nothing closes the cameras under the run).
  m_calibrating = true;
  EnableControls(false);
  ZR_ERROR r;
  {
    InputBlocker block(this);
    r = m_camera->CCCalibration(type, &AdvancedCfgDlg::ProgressCallback, this);
  }
  // Close can be pressed again from here, but m_calibrating is still set, so reject only notes the
  // request until the result box is gone.
  EnableControls(true);
  if (r != ZR_ERROR_NONE) {
    // The live image runs again, and the driver's code tells the operator (and support)
    // what went wrong.
    if (m_startPreview) m_startPreview();
    deck::ShowMessageBox(this, tr("An error occured during the calibration procedure.") +
                                   QString(" (%1 %2)").arg(tr("error")).arg(int(r)),
                         0);
  } else {
    if (type == 1) {
      m_curBkg = true;
      m_fctBkg = false;
    } else {
      m_curPsc = true;
      m_fctPsc = false;
    }
    // The flags above are set first and listeners are told before the preview restarts. After a
    // failure none of this happens and the choice of sets stays as it was.
    m_camera->Configure();
    RefreshCCControls(true);
    if (m_startPreview) m_startPreview();
    deck::ShowMessageBox(this, tr("Calibration images have been successfully acquired!"), 1);
  }
  m_progress->reset();
  // The result box ran the event loop too: a close asked for until now is done here.
  m_calibrating = false;
  // m_calibrating has to be false by now, or Hide would merely set m_closeWhenDone again.
  if (m_closeWhenDone) {
    m_closeWhenDone = false;
    Hide();
  }
}

// No callback is passed, so no progress slot runs the event loop during this call.
void AdvancedCfgDlg::ResetCCCalibration() {
  if (m_calibrating) return;
  const ZR_ERROR r = m_camera->CCCalibration(0, nullptr, this);
  if (r != ZR_ERROR_NONE)
    deck::ShowMessageBox(this, tr("An error occured during the calibration procedure.") +
                                   QString(" (%1 %2)").arg(tr("error")).arg(int(r)),
                         0);
}

// Hides first, then tells the listeners. m_closing stops a listener of restoreAdvCfg that calls
// Hide again from causing a second signal.
void AdvancedCfgDlg::Hide() {
  if (m_calibrating) {
    m_closeWhenDone = true;
    return;
  }
  if (m_closing) return;
  m_closing = true;
  hide();
  emit restoreAdvCfg();
  m_closing = false;
}

void AdvancedCfgDlg::OnExit() { Hide(); }

// The event must be ignored during a run, or the window would vanish while the camera still
// reports to it. Otherwise QDialog turns the close into reject, and from there into OnExit.
void AdvancedCfgDlg::closeEvent(QCloseEvent* e) {
  if (m_calibrating) {
    m_closeWhenDone = true;
    e->ignore();
    return;
  }
  QDialog::closeEvent(e);
}

// The Close button lands here too: its connection names QDialog::reject, but the call is virtual.
void AdvancedCfgDlg::reject() {
  // Escape during a run: the dialog closes when the run has ended.
  if (m_calibrating) {
    m_closeWhenDone = true;
    return;
  }
  QDialog::reject();
}

// The console's acquisition settings: resolution and region of interest on the live image,
// frame rate and exposure (rate table, half stops, keypad, low light), auto exposure, record
// length and buffer, trigger input with the motion trigger tried on the live image, and sync
// input with the master/slave test of a pair. Every write goes through the camera manager into
// the settings blocks and reaches the cameras when they are configured; the labels then show
// what the camera holds, so a value the rules fitted or the driver refused is not misreported.
#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QMutexLocker>
#include <algorithm>
#include <functional>

#include "AutoExpCfg.h"
#include "Config3D.h"
#include "MainWindow.h"
#include "NetAdapters.h"
#include "PanelLook.h"
#include "QImageView.h"
#include "QImageWidget.h"
#include "QLPushLabel.h"
#include "QPushButtonNF.h"
#include "QPushLabel.h"
#include "QRoiControl.h"
#include "QRoiFrame.h"
#include "QZoomControl.h"
#include "RecordLen.h"
#include "TouchPad.h"
#include "TriggerCfg.h"

namespace {

// Rate steps of the minus and plus buttons (fps).
const int g_anRates[43] = {30,    40,    50,    60,    70,    80,    90,     100,    200,    300,    400,
                           500,   600,   700,   800,   900,   1000,  1100,   1200,   1300,   1400,   1500,
                           2000,  2500,  3000,  4000,  5000,  6000,  7000,   8000,   9000,   10000,  20000,
                           25000, 30000, 40000, 50000, 75000, 100000, 125000, 150000, 200000, 300000};

// Magnifications of the dynamic-magnification cameras.
const char* const g_pszDMag[15] = {"1X", "1.25X", "1.5X", "2X",  "3X",  "4X",  "5X", "6X",
                                   "7X", "8X",    "9X",   "10X", "12X", "14X", "16X"};

// Shared by the rate and the exposure step buttons. The checked colour matters only for the two
// checkable ones, low light and auto exposure. CreateExposureControls appends a second rule to
// this sheet, so the selector of the first rule has to stay a plain QPushButton for the later one
// to win.
const char kStepStyle[] =
    "QPushButton { color: #c0c0c0; font-size: 20px; border: 1px solid #444444; border-radius: 4px;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #404040, stop:1 #101010); }"
    "QPushButton:pressed { background: #777777; }"
    "QPushButton:checked { color: #FF8000; background: #3a3a3a; }"
    "QPushButton:disabled { color: #484848; }";

// The disabled colour is what greys the exposure value once ApplyAE has taken manual control away.
const char kExpTextStyle[] = "QLabel { color: #a0a0a0; background: transparent; border: none; }"
                             "QLabel:disabled { color: #484848; }";

// Frame looks by object name, so the inner size label keeps its own.
QString HandleFrameStyle(const QString& name, const char* tint = "transparent") {
  // The id selector matches only a widget whose objectName equals the given name, so callers must
  // set that same name on the frame. The tint is replaced at run time to show whether the motion
  // trigger would fire.
  return QString("QLabel#%1 { border: 1px solid #c0c0c0; background: %2; image: url(:/res/handle2.png);"
                 " image-position: bottom right; }")
      .arg(name, tint);
}
QString PlainFrameStyle(const QString& name) {
  return QString("QLabel#%1 { border: 1px solid #c0c0c0; background: transparent; }").arg(name);
}
const char kMtRed[] = "rgba(255,0,0,64)";
const char kMtGreen[] = "rgba(0,255,0,64)";

// Durations are derived from frame counts: 1000 frames at 300 fps give "3.333".
QString Seconds(int frames, int rate) {
  // A rate not known yet (0) shows 0 s instead of dividing by it.
  return QString::number(rate > 0 ? double(frames) / double(rate) : 0.0, 'f', 3);
}

// Drags of the region frames: a press on a frame starts a move or a resize (by the frame's
// corner), moves step the frame by the pointer's displacement, the release ends the drag.
class FrameDrag : public QObject {
 public:
  // The owner becomes the QObject parent and deletes the filter. One instance serves the region,
  // motion and auto-exposure frames, which is enough because a single pointer drags one frame at a
  // time.
  explicit FrameDrag(QObject* owner) : QObject(owner) {}
  void Watch(QRoiFrame* f) { f->installEventFilter(this); }
  // Both callbacks are optional. This one runs after the press has been accepted as a drag, so it
  // may close panels without disturbing the drag state.
  std::function<void(QRoiFrame*)> started;
  std::function<void(QRoiFrame*)> ended;

 protected:
  // Returning true consumes the event, so the frame's own mouse handlers do not see it; presses of
  // other buttons and other event types pass through.
  bool eventFilter(QObject* o, QEvent* e) override {
    auto* f = qobject_cast<QRoiFrame*>(o);
    if (!f) return false;
    switch (e->type()) {
      case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() != Qt::LeftButton) return false;
        // frameStatus is asked in the coordinates of the frame's parent, hence the mapping. As
        // used below, 0 means that the press grabs nothing, 1 starts a resize and any other value
        // starts a move.
        m_state = f->frameStatus(f->mapToParent(m->position().toPoint()));
        // Global positions are compared because the frame itself travels under the pointer.
        // Positions local to the frame would shift with it, and the measured displacement would be
        // wrong.
        m_last = m->globalPosition().toPoint();
        if (m_state && started) started(f);
        return true;
      }
      case QEvent::MouseMove: {
        if (!m_state) return true;
        auto* m = static_cast<QMouseEvent*>(e);
        const QPoint p = m->globalPosition().toPoint();
        const QPoint d = p - m_last;
        // The reference point advances with every move, so each step applies only the displacement
        // since the previous one and not the whole distance from the press.
        m_last = p;
        if (m_state == 1) f->resizeRoi(d.x(), d.y());
        else f->offsetRoi(d.x(), d.y());
        return true;
      }
      case QEvent::MouseButtonRelease: {
        // The state is cleared before the callback runs, so the callback already finds the drag
        // finished. A release without a grabbed frame calls nothing.
        const bool dragged = m_state != 0;
        m_state = 0;
        if (dragged && ended) ended(f);
        return true;
      }
      default: return false;
    }
  }

 private:
  int m_state = 0;
  QPoint m_last;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Set-up and controls

void MainWindow::SetUpAcquisitionSettings() {
  // Runs after the parameter labels exist, since the controls are laid out inside the rate and
  // exposure labels and the other labels are connected here.
  CreateFpsControls();
  CreateExposureControls();
  connect(m_rateLbl, &QPushLabel::clicked, this, &MainWindow::EditFps);
  connect(m_resLbl, &QPushLabel::clicked, this, &MainWindow::EditResolution);
  connect(m_bufLbl, &QPushLabel::clicked, this, &MainWindow::EditRecordLen);
  connect(m_trigLbl, &QPushLabel::clicked, this, &MainWindow::EditTriggerIn);
  connect(m_syncLbl, &QPushLabel::clicked, this, &MainWindow::EditSyncIn);
  // The handler touches widgets and must run in the GUI thread. The default connection type sees
  // to that: a signal emitted from another thread is queued to this object's thread.
  connect(this, &MainWindow::testMT, this, &MainWindow::TestMotionTriggerCondition);
  auto* drag = new FrameDrag(this);
  // Each frame passes the reason that spares its own panel, so grabbing a frame closes the
  // competing panels but not the editing it belongs to.
  drag->started = [this](QRoiFrame* f) {
    if (f == m_roiFrame && m_roiMode) HideAcquisitionPanels(1);
    else if (f == m_mtFrame) HideAcquisitionPanels(2);
    else if (f == m_aeFrame) HideAcquisitionPanels(3);
  };
  drag->ended = [this](QRoiFrame* f) {
    // A moved motion frame covers other pixels, so its reference is taken again. Without that, the
    // test would compare the new place with the image content of the old one.
    if (f == m_mtFrame && m_mtTest) {
      RefreshMotionTrigger();
    } else if (f == m_aeFrame && m_aeFrame->isVisible()) {
      // The dropped rectangle goes through ValidateAE with the current region size and is then
      // shown again. Nothing is written to the camera here: ApplyAE reads the frame once the
      // operator confirms.
      QKVNCameraM* cam = CurrentCamera();
      if (!cam) return;
      int rw = 0, rh = 0, x = 0, y = 0, w = 0, h = 0;
      CurrentRegion(&rw, &rh);
      m_aeFrame->getRoi(&x, &y, &w, &h);
      cam->ValidateAE(x, y, w, h, rw, rh);
      m_aeFrame->setRoi(x, y, w, h, rw, rh);
    }
  };
  // Kept as a plain QObject because FrameDrag is local to this source. The code that creates the
  // frames casts it back with static_cast, so this member must hold nothing else and must be set
  // before the first frame is built.
  m_frameDrag = drag;
}

// The buttons are children of the rate label, and the stretch between them leaves the middle free
// for the label's own text.
void MainWindow::CreateFpsControls() {
  auto* l = new QHBoxLayout(m_rateLbl);
  l->setContentsMargins(1, 0, 1, 0);
  l->setSpacing(0);
  m_rateDown = new QPushButtonNF(QString(QChar(0x2013)), m_rateLbl);
  m_rateUp = new QPushButtonNF("+", m_rateLbl);
  for (QPushButtonNF* b : {m_rateDown, m_rateUp}) {
    b->setFixedSize(48, 40);
    b->setStyleSheet(kStepStyle);
  }
  l->addWidget(m_rateDown, 0, Qt::AlignLeft | Qt::AlignVCenter);
  l->addStretch(1);
  l->addWidget(m_rateUp, 0, Qt::AlignRight | Qt::AlignVCenter);
  connect(m_rateDown, &QPushButton::clicked, this, &MainWindow::EditFpsDown);
  connect(m_rateUp, &QPushButton::clicked, this, &MainWindow::EditFpsUp);
}

void MainWindow::CreateExposureControls() {
  // The label's own text is emptied because the value moves to the inner m_expText. From here on
  // SetExposureText writes there, otherwise two texts would be drawn over each other.
  m_expLbl->setText(QString());
  auto* l = new QHBoxLayout(m_expLbl);
  l->setContentsMargins(1, 0, 1, 0);
  l->setSpacing(0);
  m_lowLight = new QPushButtonNF(m_expLbl);
  m_lowLight->setCheckable(true);
  QIcon moon(":/res/hmoon_on.png");
  // Qt picks this second picture by itself whenever the button is disabled, so no other code has
  // to swap the icon.
  moon.addFile(":/res/hmoon_off.png", QSize(), QIcon::Disabled);
  m_lowLight->setIcon(moon);
  m_lowLight->setIconSize(QSize(32, 32));
  m_expDown = new QPushButtonNF(tr("-\u00BD f"), m_expLbl);
  m_expText = new QPushLabel(m_expLbl);
  m_expText->setText(tr("EXP"));
  m_expText->setAlignment(Qt::AlignCenter);
  // The value is always parsed as markup, which is why SetExposureText escapes a text that
  // contains a "less than" sign.
  m_expText->setTextFormat(Qt::RichText);
  m_expText->setMinimumSize(48, 40);
  m_expText->setStyleSheet(kExpTextStyle);
  m_expUp = new QPushButtonNF(tr("+\u00BD f"), m_expLbl);
  m_autoExp = new QPushButtonNF(QString(QChar(0x00C6)), m_expLbl);
  m_autoExp->setCheckable(true);
  for (QPushButtonNF* b : {m_lowLight, m_expDown, m_expUp, m_autoExp}) {
    b->setFixedSize(48, 40);
    // Both rules use the same selector and the later one wins: the half-stop buttons get 13px text
    // so that their longer captions fit in 48 pixels, and keep the rest of the common look.
    b->setStyleSheet(QString(kStepStyle) + (b == m_expDown || b == m_expUp ? "QPushButton { font-size: 13px; }" : ""));
  }
  l->addWidget(m_lowLight, 0, Qt::AlignLeft | Qt::AlignVCenter);
  l->addWidget(m_expDown, 0, Qt::AlignLeft | Qt::AlignVCenter);
  l->addWidget(m_expText, 1, Qt::AlignVCenter);
  l->addWidget(m_expUp, 0, Qt::AlignRight | Qt::AlignVCenter);
  l->addWidget(m_autoExp, 0, Qt::AlignRight | Qt::AlignVCenter);
  connect(m_lowLight, &QPushButton::clicked, this, &MainWindow::EditExposureLowLight);
  connect(m_expDown, &QPushButton::clicked, this, &MainWindow::EditExposureDown);
  connect(m_expText, &QPushLabel::clicked, this, &MainWindow::EditExposure);
  connect(m_expUp, &QPushButton::clicked, this, &MainWindow::EditExposureUp);
  connect(m_autoExp, &QPushButton::clicked, this, &MainWindow::EditExposureAuto);
}

// These accessors are defined here and not in the header because converting a QPushButtonNF
// pointer to its base needs the full class, which the header only declares.
QPushButton* MainWindow::rateDownButton() const { return m_rateDown; }
QPushButton* MainWindow::rateUpButton() const { return m_rateUp; }
QPushButton* MainWindow::exposureDownButton() const { return m_expDown; }
QPushButton* MainWindow::exposureUpButton() const { return m_expUp; }
QPushButton* MainWindow::lowLightButton() const { return m_lowLight; }
QPushButton* MainWindow::autoExposureButton() const { return m_autoExp; }

// ---------------------------------------------------------------------------------------------
// Label texts

QString MainWindow::ResolutionText(int w, int h) const {
  return panel::ValueText("RESOLUTION", QString("%1x%2").arg(w).arg(h));
}

QString MainWindow::BufferText(int frames, int preTrigger, int brocOn, int brocLength, int rate) const {
  if (brocOn)
    return QString("<p>BUFFER (BROC)<br/><font color=#FF8000><font size=2>TIME:%1s (%2s - %3s)</font></p>")
        .arg(Seconds(frames, rate), Seconds(brocLength, rate), Seconds(preTrigger, rate));
  return QString("<p>BUFFER<br/><font color=#FF8000><font size=2>TIME:%1s TR:%2s</font></p>")
      .arg(Seconds(frames, rate), Seconds(preTrigger, rate));
}

// Reads the values back from the camera, so the label shows what it holds. Record mode 2 is the
// BROC mode, the same value SelectRecordLen writes.
QString MainWindow::CurrentBufferText() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return tr("BUFFER");
  return BufferText(int(cam->GetParam(ZR_PARAM_FRAMES)), int(cam->GetParam(ZR_PARAM_PRE_TRIG)),
                    cam->GetParam(ZR_PARAM_REC_MODE) == 2, int(cam->GetParam(ZR_PARAM_BROC_LEN)), cam->GetRate());
}

QString MainWindow::CurrentTriggerText() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return tr("TRIGGER");
  // The motion trigger is in force while MT_CFG is set, whatever TRIGIN_CFG holds.
  const int code = cam->GetParam(ZR_PARAM_MT_CFG) != 0 ? 6 : int(cam->GetParam(ZR_PARAM_TRIGIN_CFG));
  // The name serves as the translation key. The temporary byte array lives until the end of the
  // full expression, so the pointer is still valid while tr reads it.
  return panel::ValueText("TRIGGER", tr(trig::TriggerName(code).toLatin1().constData()));
}

QString MainWindow::CurrentSyncInText() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return tr("SYNC-IN");
  // With two or more cameras the choice belongs to the manager, not to one camera, and the same
  // number then has another name. The pair flag therefore selects both the source of the number
  // and the list of names.
  const bool pair = m_mgr.openCamerasCount() >= 2;
  const int choice = pair ? m_mgr.GetMultiCameraSyncIn() : int(cam->GetParam(ZR_PARAM_SYNCIN_CFG));
  return panel::ValueText("SYNC-IN", trig::SyncInName(choice, pair));
}

void MainWindow::SetExposureText(int exposureUs, int maxUs) {
  QString v;
  // Degrees are the share of the longest exposure: 2000 us of 4000 us shows 180. The product is
  // 64-bit because 360 times an exposure above about 5.9 seconds no longer fits an int. With an
  // unknown maximum of 0 the text falls back to microseconds.
  if (m_exposureUnits == 1 && maxUs > 0) {
    v = QString("%1%2").arg(int64_t(exposureUs) * 360 / maxUs).arg(QChar(0x00B0));
  } else if (m_exposureUnits == 2) {
    // Below 1 us the fraction has no whole denominator: the shortest one is shown as a bound.
    v = exposureUs > 0 ? QString("1/%1 s").arg(1000000 / exposureUs) : QString("<1/1000000 s");
    // The bound starts with a "less than" sign, which rich text would otherwise take as the start
    // of a tag and swallow.
    v = v.toHtmlEscaped();
  } else {
    v = QString("%1 %2s").arg(exposureUs).arg(QChar(0x00B5));
  }
  const QString text = panel::ValueText("EXP", v);
  // Until CreateExposureControls has run there is no inner label, and the text goes to the outer
  // one.
  if (m_expText) m_expText->setText(text);
  else m_expLbl->setText(text);
}

// ---------------------------------------------------------------------------------------------
// Helpers

int MainWindow::CurrentRegion(int* w, int* h) {
  QKVNCameraM* cam = CurrentCamera();
  // Without a camera the outputs stay untouched, so callers start them at 0.
  if (!cam) return 0;
  cam->GetROI(nullptr, nullptr, w, h);
  return 1;
}

// The acquisition panels beside the image, by the same rule that keeps them there on a resize.
void MainWindow::PlacePanelRight(QWidget* panel) { PlaceFloatingPanel(panel, 2); }
void MainWindow::PlacePanelLeft(QWidget* panel) { PlaceFloatingPanel(panel, 0); }

void MainWindow::ShowLiveImage() {
  // Called with the window mutex held.
  m_mgr.ReadCameraLive(true, 5000);
  // The display buffer is rebuilt from the image just read before its size and pointer are asked
  // for. This method must not lock by itself: EditResolution and ExitRoiMode call it with the
  // mutex held, and locking a non-recursive QMutex twice in one thread deadlocks.
  m_mgr.RefreshCameraQImageBuffer();
  int w = 0, h = 0;
  m_mgr.GetImageSize(&w, &h);
  // With no image pointer or an empty size the view keeps what it showed before.
  if (uint8_t* p = m_mgr.GetImagePointer(); p && w > 0 && h > 0) m_view->setImage(p, w, h);
}

void MainWindow::EnableRateControls(bool on) {
  // The casts give the list a single element type. EditFps also looks at the plus button's state,
  // so the three widgets have to be switched together.
  for (QWidget* w : {static_cast<QWidget*>(m_rateLbl), static_cast<QWidget*>(m_rateDown),
                     static_cast<QWidget*>(m_rateUp)})
    w->setEnabled(on);
}

// One panel at a time: the acquisition panels close with the others.
void MainWindow::HideAcquisitionPanels(int reason) { HideWidgets(reason); }

// ---------------------------------------------------------------------------------------------
// Frame rate and exposure

void MainWindow::RefreshRateDisplay(int fps) {
  m_rateLbl->setText(panel::ValueText("RATE", QString("%1 fps").arg(fps)));
  // While the record length panel is open it takes the new rate and the buffer label keeps its
  // bare caption. Otherwise the label is rebuilt, since its times depend on the rate: 1000 frames
  // show 2.000 s at 500 fps and 1.000 s at 1000 fps.
  if (m_recLen && m_recLen->isVisible()) {
    m_recLen->SyncRateValue(fps);
    return;
  }
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  m_bufLbl->setText(BufferText(int(cam->GetParam(ZR_PARAM_FRAMES)), int(cam->GetParam(ZR_PARAM_PRE_TRIG)),
                               cam->GetParam(ZR_PARAM_REC_MODE) == 2, int(cam->GetParam(ZR_PARAM_BROC_LEN)), fps));
}

// Lowers an exposure that exceeds the present maximum and never raises one. It changes the setting
// only, so the caller still has to configure the cameras. It takes the window mutex itself and
// must not be called with it held.
void MainWindow::CheckExposure() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  const uint32_t max = cam->GetParam(ZR_PARAM_EXPOSURE_MAX);
  if (max < cam->GetParam(ZR_PARAM_EXPOSURE)) {
    QMutexLocker lock(&m_mutex);
    m_mgr.SetCameraParameter(ZR_PARAM_EXPOSURE, int(max));
  }
  // The camera keeps exposures in nanoseconds, while the labels and the keypad work in
  // microseconds.
  SetExposureText(int(cam->GetParam(ZR_PARAM_EXPOSURE) / 1000), int(cam->GetParam(ZR_PARAM_EXPOSURE_MAX) / 1000));
}

// Counterpart of CheckExposure for the rate: it only lowers it, and leaves configuring to the
// caller.
void MainWindow::CheckRate() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  const int max = cam->ComputeMaxRate();
  if (max < cam->GetRate()) {
    {
      // The lock covers the write alone and is released before the labels are refreshed.
      QMutexLocker lock(&m_mutex);
      m_mgr.SetCameraRate(max);
    }
    RefreshRateDisplay(cam->GetRate());
  }
}

namespace {
// Finds the first table entry above the rate, which relies on the table being ascending: 1200 and
// 1250 both go to 1300, and 15 goes to 30. At or beyond the last entry the result is 300000, and
// EditFpsUp then limits it to what the camera can do.
int RateStepUp(int current) {
  if (current < 30) return 30;
  for (int r : g_anRates)
    if (r > current) return r;
  return g_anRates[42];
}
// The loop runs to the end of the ascending table, so the last hit is the largest entry below the
// rate: 1250 gives 1200. With no smaller entry the rate comes back unchanged, and a rate above the
// table comes down to its last entry.
int RateStepDown(int current) {
  if (current > g_anRates[42]) return g_anRates[42];
  int found = current;
  for (int r : g_anRates)
    if (r < current) found = r;
  return found;
}

// Half a stop longer, in microseconds, from an exposure of ns nanoseconds.
int HalfStopUp(uint32_t ns) {
  const int e = int(ns / 1000);
  // Below 8 us the step is a whole microsecond, because the truncated product would stand still on
  // the smallest values: 1 times 1.4142 gives 1 again. From 8 us on the factor applies: 8 gives 11
  // and 100 gives 141.
  return ns >= 8000 ? int(e * 1.4142) : e + 1;
}

// Half a stop shorter. A step up reaches any value from one exposure at most: a step down from
// that value goes back to it, so that "+1/2 f" then "-1/2 f" gives the exposure back (the plain
// product by 0.7071 lands one microsecond short of it). Values no step up reaches take the
// plain product.
int HalfStopDown(uint32_t ns) {
  const int e = int(ns / 1000);
  // Values up to 8 us were reached by adding one, so taking one away is the exact way back. The
  // caller keeps out exposures below 2 us, so the result does not fall to 0.
  if (ns < 9000) return e - 1;
  const int near = int(e / 1.4142);
  // Looks around the quotient for the value whose step up gives this one. For 141 the quotient
  // truncates to 99, the candidates are 98, 99 and 100, and 100 steps up to 141, so 100 is
  // returned. For 139 no candidate matches and the plain product gives 98. Candidates below 8 are
  // left out because they step up by adding one.
  for (int c = near - 1; c <= near + 1; ++c)
    if (c >= 8 && HalfStopUp(uint32_t(c) * 1000) == e) return c;
  return int(e * 0.7071);
}
}  // namespace

// A new rate for the cameras, the exposure fitted to it, then the label.
void MainWindow::ApplyRate(int rate) {
  {
    QMutexLocker lock(&m_mutex);
    m_mgr.SetCameraRate(rate);
  }
  // The exposure is fitted before the cameras are configured, so a single configuration carries
  // both values. The lock above has to be released by now, because CheckExposure takes the mutex
  // itself.
  CheckExposure();
  ConfigureCamera();
  if (QKVNCameraM* cam = CurrentCamera()) RefreshRateDisplay(cam->GetRate());
}

void MainWindow::EditFpsUp() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  // The step is limited by the camera: from 1000 fps with a maximum of 1050 the result is 1050,
  // not 1100. At the maximum the rate stays as it is.
  const int rate = std::min(RateStepUp(cam->GetRate()), cam->ComputeMaxRate());
  ApplyRate(rate);
}

void MainWindow::EditFpsDown() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  const int current = cam->GetRate();
  // The lowest step of the table is 30. Lower rates, down to 10, are offered only by the keypad in
  // EditFps.
  if (current <= 30) return;
  const int rate = RateStepDown(current);
  ApplyRate(rate);
}

void MainWindow::EditFps() {
  QKVNCameraM* cam = CurrentCamera();
  // The plus button's state stands for all rate controls. It is off under external sync and in low
  // light, when the operator must not set the rate.
  if (!cam || !m_rateUp->isEnabled()) return;
  // The maximum is taken once, so the limit offered on the keypad and the limit applied after it
  // are the same.
  const int max = cam->ComputeMaxRate();
  TouchPad pad(tr("FPS"), cam->GetRate(), 10, max, false, this);
  if (pad.exec() != QDialog::Accepted) return;
  const int v = pad.GetValue();
  if (v <= 0) return;
  ApplyRate(std::min(v, max));
}

// Common end of the half-stop buttons and the keypad. It takes microseconds, stores fitted
// nanoseconds, configures the cameras and then shows the value read back from the camera, which
// may differ from the request.
void MainWindow::WriteExposure(int us) {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  {
    QMutexLocker lock(&m_mutex);
    // Brought into the camera's range first; the driver refuses what lies outside it.
    m_mgr.SetCameraParameterFromSelection(ZR_PARAM_EXPOSURE, cam->FitExposure(int(std::min<int64_t>(
                                                                 int64_t(us) * 1000, INT32_MAX))));
  }
  ConfigureCamera();
  SetExposureText(int(cam->GetParam(ZR_PARAM_EXPOSURE) / 1000), int(cam->GetParam(ZR_PARAM_EXPOSURE_MAX) / 1000));
}

void MainWindow::EditExposureUp() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  const uint32_t ns = cam->GetParam(ZR_PARAM_EXPOSURE);
  // Capped in whole microseconds: from 100 us the step gives 141, but with a maximum of 120 us the
  // request is 120.
  const int e = std::min(HalfStopUp(ns), int(cam->GetParam(ZR_PARAM_EXPOSURE_MAX) / 1000));
  WriteExposure(e);
}

void MainWindow::EditExposureDown() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  const uint32_t ns = cam->GetParam(ZR_PARAM_EXPOSURE);
  // From 1 us there is no shorter whole microsecond to go to.
  if (ns < 2000) return;
  WriteExposure(HalfStopDown(ns));
}

void MainWindow::EditExposure() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam || !m_expText->isEnabled()) return;
  const int e = int(cam->GetParam(ZR_PARAM_EXPOSURE) / 1000);
  const int m = int(cam->GetParam(ZR_PARAM_EXPOSURE_MAX) / 1000);
  // The keypad works in the unit the label shows. For an exposure of 2000 us and a maximum of 4000
  // us it opens with 180 in the range 1 to 360 for degrees, or with 500 in the range 250 to
  // 1000000 for fractions of a second.
  int value = e, lo = 1, hi = m;
  if (m_exposureUnits == 1 && m > 0) {
    value = int(int64_t(e) * 360 / m);
    hi = 360;
  } else if (m_exposureUnits == 2) {
    value = e > 0 ? 1000000 / e : 1000000;
    // In fractions the order turns round: the longest exposure has the smallest denominator, so
    // the camera's maximum gives the lower limit of the entry.
    lo = m > 0 ? std::max(1, 1000000 / m) : 1;
    hi = 1000000;
  }
  TouchPad pad(tr("EXPOSURE"), value, lo, hi, false, this);
  if (pad.exec() != QDialog::Accepted) return;
  int v = pad.GetValue();
  // Written out instead of using std::clamp, which requires the lower limit not to exceed the
  // upper one. With an unknown maximum of 0 the upper limit is 0 and the lower one is 1.
  v = v >= lo ? std::min(v, hi) : lo;
  // Converts back to microseconds: 180 degrees of 4000 us give 2000 us, and on the next line a
  // denominator of 500 gives 2000 us as well.
  if (m_exposureUnits == 1 && m > 0) v = int(int64_t(m) * v / 360);
  else if (m_exposureUnits == 2) v = 1000000 / std::max(1, v);
  WriteExposure(v);
}

void MainWindow::EditExposureLowLight() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  {
    QMutexLocker lock(&m_mutex);
    // The new state is the opposite of the one the camera holds, not the button's check state,
    // which the click has already flipped.
    cam->SetLowLight(cam->GetLowLight() ? 0 : 1);
  }
  ConfigureCamera();
  SetExposureText(int(cam->GetParam(ZR_PARAM_EXPOSURE) / 1000), int(cam->GetParam(ZR_PARAM_EXPOSURE_MAX) / 1000));
  RefreshRateDisplay(cam->GetRate());
  // The state is read again after configuring, so the button and the disabled controls follow the
  // camera even if the change did not take effect. Rate and auto exposure stay out of reach while
  // low light is on.
  const bool on = cam->GetLowLight() != 0;
  EnableRateControls(!on);
  m_autoExp->setEnabled(!on);
  m_lowLight->setChecked(on);
}

// ---------------------------------------------------------------------------------------------
// Record length and buffer

void MainWindow::FillRecBufData(RECBUF_CFG* cfg) {
  QKVNCameraM* cam = CurrentCamera();
  // On a null structure or without a camera nothing is written, not even the defaults, so callers
  // check for a camera before they use the result.
  if (!cfg || !cam) return;
  *cfg = RECBUF_CFG{};
  cfg->bBrocSupported = cam->IsBrocSupported() ? 1 : 0;
  cfg->bSsdControls = 0;
  cfg->nFrames = int(cam->GetParam(ZR_PARAM_FRAMES));
  cfg->nPreTrigger = int(cam->GetParam(ZR_PARAM_PRE_TRIG));
  const uint32_t prop = cam->GetParam(ZR_PARAM_PROP);
  // Translates the camera's value into the panel's save mode: 2 becomes 1, 5 becomes 2 and
  // anything else 0. SelectRecordLen holds the reverse mapping, and the two have to be changed
  // together.
  cfg->nSaveMode = prop == 2 ? 1 : prop == 5 ? 2 : 0;
  cfg->bBrocOn = cam->GetParam(ZR_PARAM_REC_MODE) == 2 ? 1 : 0;
  cfg->nBrocLength = int(cam->GetParam(ZR_PARAM_BROC_LEN));
  cfg->nRate = cam->GetRate();
  cfg->nMinimum = 2;
  // The length goes to every open camera: the smallest memory of them bounds it.
  int capacity = cam->GetMaxFramesCount();
  // With capacities of 8000 and 5000 frames the limit is 5000. A single camera that reports 0
  // makes the limit 0, which CheckBuffer treats as unknown.
  for (int i = 0; i < m_mgr.openCamerasCount(); ++i)
    if (QKVNCameraM* c = m_mgr.camera(i)) capacity = std::min(capacity, c->GetMaxFramesCount());
  cfg->nMaximum = capacity;
  cfg->nMaximumCopy = capacity;
}

void MainWindow::EditRecordLen() {
  if (!CurrentCamera()) return;
  RECBUF_CFG cfg;
  FillRecBufData(&cfg);
  if (m_recLen) {
    // The label works as a toggle: a click while the panel is open closes it and goes no further.
    if (m_recLen->isVisible()) {
      m_recLen->Hide();
      return;
    }
    // The panel is built once and kept. Settings may have changed since it was last open, so it is
    // filled again before it is shown.
    m_recLen->SyncValues(&cfg);
  } else {
    m_recLen = new RecordLen(&cfg, this);
    m_recLen->setObjectName("recordLenPanel");
    m_recLen->hide();
    connect(m_recLen, &RecordLen::recordLenSelect, this, &MainWindow::SelectRecordLen);
    connect(m_recLen, &RecordLen::recordLenRestore, this, &MainWindow::RestoreRecordLen);
    RegisterFloatingPanel(m_recLen, 2);
  }
  // The other panels are closed before this one is shown, because reason 0 spares none of them.
  // The image is then fitted before the panel takes its place beside it.
  HideAcquisitionPanels(0);
  FitImageBesidePanel();
  PlacePanelRight(m_recLen);
  m_recLen->show();
  m_recLen->raise();
  m_view->showFrame();
  m_bufLbl->setText(tr("BUFFER"));
  m_bufLbl->SetChecked(true);
  SwitchToLiveMode(true);
}

void MainWindow::SelectRecordLen(int frames, int preTrigger, int brocOn, int brocLength, int saveMode) {
  if (!CurrentCamera()) return;
  {
    // One lock spans the whole group, so the worker cannot run a step between two of these writes
    // and meet a new length with an old pre-trigger.
    QMutexLocker lock(&m_mutex);
    m_mgr.SetCameraParameter(ZR_PARAM_FRAMES, frames);
    m_mgr.SetCameraParameter(ZR_PARAM_PRE_TRIG, preTrigger);
    m_mgr.SetCameraParameter(ZR_PARAM_BROC_LEN, brocLength);
    m_mgr.SetCameraParameter(ZR_PARAM_FRAMES2, frames);
    m_mgr.SetCameraParameter(ZR_PARAM_REC_MODE, brocOn ? 2 : 1);
    // Reverse of the mapping in FillRecBufData: save mode 1 is stored as 2, save mode 2 as 5 and
    // anything else as 0.
    m_mgr.SetCameraParameter(ZR_PARAM_PROP, saveMode == 2 ? 5 : saveMode == 1 ? 2 : 0);
  }
  ConfigureCamera();
}

void MainWindow::RestoreRecordLen(int frames, int preTrigger, int brocOn, int brocLength, int rate) {
  // Takes the values the panel hands over, then undoes what EditRecordLen set up: checked label,
  // view frame, fitted zoom and live mode.
  m_bufLbl->setText(BufferText(frames, preTrigger, brocOn, brocLength, rate));
  m_bufLbl->SetChecked(false);
  m_view->hideFrame();
  m_view->restoreZoom();
  SwitchToLiveMode(false);
}

bool MainWindow::CheckBuffer() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return false;
  bool cut = false;
  RECBUF_CFG cfg;
  FillRecBufData(&cfg);
  // A capacity of 0 means the camera could not tell it: the recording is not cut to nothing.
  if (cfg.nMaximum > 0 && cfg.nMaximum < cfg.nFrames) {
    cfg.nFrames = cfg.nMaximum;
    // The pre-trigger is part of the recording and cannot exceed it. With 8000 frames, 6000 of
    // them before the trigger, and room for 5000, both values end at 5000.
    cfg.nPreTrigger = std::min(cfg.nPreTrigger, cfg.nFrames);
    {
      QMutexLocker lock(&m_mutex);
      m_mgr.SetCameraParameter(ZR_PARAM_FRAMES, cfg.nFrames);
      m_mgr.SetCameraParameter(ZR_PARAM_PRE_TRIG, cfg.nPreTrigger);
    }
    m_bufLbl->setText(BufferText(cfg.nFrames, cfg.nPreTrigger, cfg.bBrocOn, cfg.nBrocLength, cfg.nRate));
    cut = true;
  }
  // The panel is synchronised even when nothing was cut, since its upper limit may have changed in
  // either direction.
  if (m_recLen) m_recLen->SyncValues(&cfg);
  return cut;
}

// ---------------------------------------------------------------------------------------------
// Resolution and region of interest

void MainWindow::CreateRoiControls() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  // Both widgets are rebuilt for the current camera. The floating panel list refers to its panels
  // through QPointer, so the entry of the deleted control turns null by itself.
  delete m_roiCtl;
  delete m_roiFrame;
  const int t = cam->GetModel();
  const bool dynMag = t == 22 || t == 23 || t == 24 || t == 25 || t == 32;
  _RES_CFG cfg{};
  // Mode 2 has precedence: a model with dynamic magnification gets it whether or not IsHD also
  // holds. The zoom-to-region flag and the list of magnifications are filled in for this mode
  // alone.
  cfg.nMode = dynMag ? 2 : cam->IsHD() ? 1 : 0;
  cfg.nDisplayDecimated = m_optimizeForTablet;
  cfg.nZoomToRoi = cfg.nMode == 2 ? int(cam->GetParam(ZR_PARAM_FREE_ROI)) : 0;
  cfg.nResCount = cam->GetFixedRoiCount();
  cfg.nMagCount = cfg.nMode == 2 ? 15 : 0;
  cfg.nJpegSupported = cam->IsJPEGSupported();
  cfg.nJpegOn = int(cam->GetParam(ZR_PARAM_JPEG));
  m_roiCtl = new QRoiControl(this);
  m_roiCtl->setObjectName("roiControl");
  m_roiCtl->hide();
  m_roiCtl->init(&cfg);
  RegisterFloatingPanel(m_roiCtl, 0);
  connect(m_roiCtl, &QRoiControl::imageCenter, this, &MainWindow::CenterResolution);
  connect(m_roiCtl, &QRoiControl::imageReset, this, &MainWindow::ResetResolution);
  connect(m_roiCtl, &QRoiControl::imageRoi, this, &MainWindow::SelectResolution);
  connect(m_roiCtl, &QRoiControl::imageOptimize, this, &MainWindow::SelectOptimization);
  connect(m_roiCtl, &QRoiControl::imageZ2R, this, &MainWindow::SelectZ2R);
  connect(m_roiCtl, &QRoiControl::imageJPG, this, &MainWindow::SelectJpeg);
  if (cfg.nMode == 2) connect(m_roiCtl, &QRoiControl::imageDynMag, this, &MainWindow::SelectDynamicMagnification);
  for (int i = 0; i < cfg.nResCount; ++i) {
    int w = 0, h = 0, kind = 0;
    cam->GetFixedRoi(i, &w, &h, &kind);
    const char* form = kind == 1 ? "%1 x %2 (U)" : kind == 2 ? "%1 x %2 (D)" : "%1 x %2";
    m_roiCtl->setText(i, QString(form).arg(w).arg(h));
    m_roiCtl->setValue(i, w, h);
  }
  for (int i = 0; i < cfg.nMagCount; ++i) m_roiCtl->setDText(i, g_pszDMag[i]);
  // Pointer, serial number and model together identify the camera the panel was built for. The
  // pointer alone is not enough, because another camera could later be found at the same address.
  m_roiCamera = cam;
  m_roiSerial = cam->GetSerialNumber();
  m_roiModel = cam->GetModel();
  m_roiFrame = new QRoiFrame(m_view->imageWidget());
  m_roiFrame->setObjectName("roiFrame");
  m_roiFrame->setMinimumSize(32, 32);
  m_roiFrame->hide();
  m_roiFrame->setStyleSheets(HandleFrameStyle("roiFrame"), QString());
  m_roiFrame->enableMaxFps(true);
  connect(m_roiFrame, &QRoiFrame::calculateMaxFrameRate, this, &MainWindow::ComputeMaxFrameRate);
  static_cast<FrameDrag*>(m_frameDrag)->Watch(m_roiFrame);
}

void MainWindow::EditResolution() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  // The panel is built for the camera of the session; a new session builds it again (and an
  // editing left open by a closed session is over).
  if (!m_roiCtl || !m_roiFrame || m_roiCamera != cam || m_roiSerial != cam->GetSerialNumber() ||
      m_roiModel != cam->GetModel()) {
    m_roiMode = false;
    CreateRoiControls();
  }
  // The second click on the label ends the editing, and ExitRoiMode then applies the chosen
  // region.
  if (m_roiMode) {
    ExitRoiMode();
    return;
  }
  // Reason 1 closes the other panels without going through the ROI mode exit.
  HideAcquisitionPanels(1);
  SwitchToLiveMode(true);
  m_mgr.DisableMultiCameraView();
  int maxW = 0, maxH = 0, x = 0, y = 0, w = 0, h = 0, s = 0, hdSel = 0, magSel = 0;
  bool canMove = true, canResize = true;
  const int t = cam->GetModel();
  const bool dynMag = t == 22 || t == 23 || t == 24 || t == 25 || t == 32;
  {
    // The camera goes through several half-set states here, from region to rate to exposure. The
    // mutex is held until it is configured and a fresh image is shown, so the preview step does
    // not read in between.
    QMutexLocker lock(&m_mutex);
    maxW = int(cam->GetParam(ZR_PARAM_MAX_WIDTH));
    maxH = int(cam->GetParam(ZR_PARAM_MAX_HEIGHT));
    // Showing the whole sensor may force a lower rate. The operator's rate is kept so that
    // ExitRoiMode can ask for it again with the new region.
    m_roiSavedRate = cam->GetRate();
    // The panel shows the camera's choice as it was: the whole-sensor view below resets it.
    hdSel = int(cam->GetParam(ZR_PARAM_HD_ROI));
    magSel = int(cam->GetParam(ZR_PARAM_HD_ZOOM));
    if (dynMag) {
      const bool z2r = cam->GetParam(ZR_PARAM_FREE_ROI) != 0;
      if (z2r) cam->GetROI(&x, &y, &w, &h);
      else cam->GetDigitalZoomROI(&x, &y, &w, &h);
      canResize = z2r;
      // Brings the region from the camera's present selection to the whole view set on the next
      // line, so that the frame can be drawn over it. ExitRoiMode makes the opposite call with the
      // selection first and 0 second.
      cam->ConvertDigitalZoomROI(0, hdSel, &x, &y, &w, &h);
      cam->SetHDROI(0, 0, 0, 0, 0, 0, 0);
    } else if (cam->IsHD()) {
      cam->GetROI(&x, &y, &w, &h);
      cam->SetHDROI(0);
      canMove = canResize = false;
    } else {
      s = int(cam->GetParam(ZR_PARAM_HD_ROI));
      // On these cameras a selection of 2 or more names an entry of the fixed list, offset by two.
      // Below that the region is free and is read directly.
      if (s >= 2) cam->GetExtendedROISize(s, &x, &y, &w, &h);
      else cam->GetROI(&x, &y, &w, &h);
      // Copies are passed, so whatever SetROI does with its arguments, maxW and maxH still
      // describe the whole sensor when the frame is placed below.
      int fx = 0, fy = 0, fw = maxW, fh = maxH;
      cam->SetROI(fx, fy, fw, fh);
      canMove = t != 21;
    }
    // The region's rate rule: type 11 shows the whole sensor at 300 fps at most.
    if (t == 11 && cam->GetRate() > 300) cam->SetRate(300);
    const int max = cam->ComputeMaxRate();
    // The rate is settled first and the longest exposure is read after it, so that the exposure is
    // checked against the limit of the new rate.
    if (max < cam->GetRate()) m_mgr.SetCameraRate(max);
    const uint32_t emax = cam->GetParam(ZR_PARAM_EXPOSURE_MAX);
    if (emax < cam->GetParam(ZR_PARAM_EXPOSURE)) m_mgr.SetCameraParameter(ZR_PARAM_EXPOSURE, int(emax));
    cam->Configure();
    ShowLiveImage();
  }
  // The frame asks for its maximum rate as it is placed, which takes the mutex itself.
  m_view->fitToWindow();
  m_zoomCtl->setZoomFitLabel(m_view->m_zoom);
  // The zoom is saved before the image is narrowed, so that a later restore goes back to the
  // full-window fit. The next line leaves 456 pixels of width for the panel.
  m_view->backupZoom();
  m_view->fitTo(m_view->width() - 456, m_view->height());
  m_roiFrame->setStyleSheets(canResize ? HandleFrameStyle("roiFrame") : PlainFrameStyle("roiFrame"), QString());
  // The selection is set before the frame is placed, because placing it calls ComputeMaxFrameRate,
  // which reads the selection from the panel. A camera value of 3 on a model that is not HD
  // selects list entry 1.
  if (cam->IsHD()) m_roiCtl->setSelection(hdSel);
  else if (s >= 2) m_roiCtl->setSelection(s - 2);
  else m_roiCtl->setSelectionByVal(w, h);
  if (dynMag) m_roiCtl->setDSelection(magSel);
  m_roiFrame->enableMove(canMove);
  m_roiFrame->enableResize(canResize);
  m_roiFrame->setRoi(x, y, w, h, maxW, maxH);
  m_roiFrame->show();
  m_roiFrame->raise();
  MoveRoiControls();
  m_roiCtl->show();
  m_roiCtl->raise();
  RefreshRateDisplay(cam->GetRate());
  SetExposureText(int(cam->GetParam(ZR_PARAM_EXPOSURE) / 1000), int(cam->GetParam(ZR_PARAM_EXPOSURE_MAX) / 1000));
  m_resLbl->setText(tr("RESOLUTION"));
  m_resLbl->SetChecked(true);
  // Set only when everything is in place. From now on a click on the label means leaving, not
  // entering.
  m_roiMode = true;
}

void MainWindow::SelectResolution(int index) {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam || !m_roiCtl) return;
  m_roiCtl->setSelection(index);
  const int t = cam->GetModel();
  if (t == 22 || t == 23 || t == 24 || t == 25 || t == 32) {
    int w = 0, h = 0;
    m_roiFrame->getRoi(nullptr, nullptr, &w, &h);
    // On dynamic-magnification models the frame keeps its size and only the rate label is computed
    // again for the new choice.
    ComputeMaxFrameRate(w, h);
    return;
  }
  int w = 0, h = 0, kind = 0;
  if (!cam->GetFixedRoi(index, &w, &h, &kind)) return;
  // Camera selections start the fixed list at 2, hence the offset: list entry 1 is asked for as 3.
  // For these entries the size comes from GetExtendedROISize and replaces the one in the list.
  if (kind != 0 && !cam->IsHD()) cam->GetExtendedROISize(index + 2, nullptr, nullptr, &w, &h);
  m_roiFrame->setRoi(w, h);
}

void MainWindow::SelectDynamicMagnification(int index) {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam || !m_roiCtl) return;
  m_roiCtl->setDSelection(index);
  const int t = cam->GetModel();
  if (!(t == 22 || t == 23 || t == 24 || t == 25 || t == 32)) return;
  int w = 0, h = 0;
  cam->GetROI(nullptr, nullptr, &w, &h);
  // The frame is sized from the camera's present region converted for this magnification. Nothing
  // is written to the camera until ExitRoiMode.
  cam->ConvertDigitalZoomROI(index, &w, &h);
  m_roiFrame->setRoi(w, h);
}

void MainWindow::SelectZ2R(int on) {
  if (!m_roiFrame || !m_roiCtl) return;
  int w = 0, h = 0;
  m_roiFrame->getRoi(nullptr, nullptr, &w, &h);
  // Zoom to region and magnification exclude each other: switching it on returns the magnification
  // to its first entry, 1X, and lets the frame be resized. Switching it off resets the frame and
  // fixes its size.
  if (on) {
    m_roiFrame->setStyleSheets(HandleFrameStyle("roiFrame"), QString());
    m_roiCtl->setDSelection(0);
  } else {
    m_roiFrame->setStyleSheets(PlainFrameStyle("roiFrame"), QString());
    m_roiFrame->resetRoi();
  }
  m_roiFrame->enableResize(on != 0);
  // The size was read before any reset. That does no harm with the option off, because
  // ComputeMaxFrameRate then replaces it by the size of the selected fixed region.
  ComputeMaxFrameRate(w, h);
}

// Works out the highest rate for the frame as drawn and writes it on the frame, changing no
// setting. It locks the window mutex, so frames that report to it must be placed with the mutex
// released.
void MainWindow::ComputeMaxFrameRate(int w, int h) {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam || !m_roiCtl || !m_roiFrame) return;
  const int c = m_roiCtl->selection();
  const int t = cam->GetModel();
  int rate = 0, lw = w, lh = h;
  if (cam->IsHD()) {
    int mag = 0, zoom = 0;
    // Three cases of HD models: with zoom to region the drawn size is converted for the selection,
    // with dynamic magnification the fixed size counts together with the magnification, and
    // otherwise the fixed size counts alone.
    if ((t == 22 || t == 23 || t == 24 || t == 25 || t == 32) && m_roiCtl->zoomToRoi()) {
      cam->ConvertDigitalZoomROI(c, 0, nullptr, nullptr, &w, &h);
      zoom = 1;
    } else if (t == 22 || t == 23 || t == 24 || t == 25 || t == 32) {
      cam->GetFixedRoi(c, &w, &h, nullptr);
      mag = m_roiCtl->dselection();
    } else {
      cam->GetFixedRoi(c, &w, &h, nullptr);
    }
    QMutexLocker lock(&m_mutex);
    rate = cam->ComputeMaxRate(w, h, c, mag, zoom);
  } else {
    {
      QMutexLocker lock(&m_mutex);
      rate = cam->ComputeMaxRate(w, h, 0, 0, 0);
    }
    // For an entry of the fixed list the label shows the listed size in place of the drawn one.
    // With a free region the selection lies outside the list and the drawn size stays.
    const int n = cam->GetExtendedRoiCount();
    if (n > 0 && c >= 0 && c < n) cam->GetFixedRoi(c, &lw, &lh, nullptr);
  }
  m_roiFrame->updateLabelFps(lw, lh, rate);
}

void MainWindow::CenterResolution() {
  if (m_roiFrame) m_roiFrame->centerRoi();
}

void MainWindow::ResetResolution() {
  if (m_roiFrame) m_roiFrame->resetRoi();
}

void MainWindow::CloseAcquisitionPanels() {
  // No camera is shown any more: the acquisition panels and frames of the last one are put
  // away without writing to it, and their labels are no longer checked.
  m_roiMode = false;
  // Any of these may still be null, as panels are created on first use. They are hidden through
  // QWidget, so the plain hide() runs and not the panels' own Hide().
  QWidget* const panels[] = {m_roiCtl, m_roiFrame, m_recLen, m_trgCfg, m_mtFrame,
                             m_syncCfg, m_aeCfg,    m_aeFrame, m_cfg3D};
  for (QWidget* p : panels)
    if (p) p->hide();
  {
    // The preview worker shares these flags, so they are cleared under its mutex.
    QMutexLocker lock(&m_mutex);
    m_mtTest = m_mtDue = false;
  }
  for (QPushLabel* l : {m_resLbl, m_bufLbl, m_trigLbl, m_syncLbl}) l->SetChecked(false);
  m_autoExp->setChecked(false);
  m_camAB->setChecked(false);
  m_view->hideFrame();
}

void MainWindow::ExitRoiMode() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam || !m_roiMode) return;
  // Cleared first, so that a nested call made from the steps below returns at the check above.
  m_roiMode = false;
  m_roiFrame->hide();
  m_roiCtl->hide();
  m_mgr.RestoreMultiCameraView();
  int rw = 0, rh = 0, x = 0, y = 0, w = 0, h = 0;
  bool fitted = false;
  {
    QMutexLocker lock(&m_mutex);
    const int b = m_roiCtl->selection();
    const int t = cam->GetModel();
    // The frame is hidden by now but still holds its rectangle, which is the operator's choice.
    m_roiFrame->getRoi(&x, &y, &w, &h);
    if (t == 22 || t == 23 || t == 24 || t == 25 || t == 32) {
      cam->ConvertDigitalZoomROI(b, 0, &x, &y, &w, &h);
      m_mgr.SetCameraHDROI(b, m_roiCtl->dselection(), m_roiCtl->zoomToRoi(), x, y, w, h);
    } else if (cam->IsHD()) {
      m_mgr.SetCameraHDROI(b);
    } else {
      const int n = cam->GetExtendedRoiCount();
      if (b >= 0 && b < n) {
        // Turns the list index back into the camera's selection, the reverse of the subtraction in
        // EditResolution.
        m_mgr.SetCameraHDROI(b + 2);
      } else {
        // The dragged window, fitted to the camera's steps, is what the frame then shows.
        m_mgr.SetCameraROI(x, y, w, h);
        fitted = true;
      }
    }
    // Read back after the write, so that the labels and the auto-exposure frame use the region the
    // camera holds and not the one requested.
    cam->GetROI(nullptr, nullptr, &rw, &rh);
  }
  // Done after the lock is released: placing this frame triggers ComputeMaxFrameRate, which takes
  // the mutex itself.
  if (fitted) m_roiFrame->setRoi(x, y, w, h);
  // The old rectangle may lie outside the new region, so the auto-exposure frame starts again from
  // the whole of it.
  if (m_aeFrame) m_aeFrame->setRoi(0, 0, rw, rh, rw, rh);
  {
    QMutexLocker lock(&m_mutex);
    // Asks for the rate from before the editing, then lowers it if the new region cannot reach it,
    // and only then checks the exposure, whose limit goes with the rate.
    m_mgr.SetCameraRate(m_roiSavedRate);
  }
  RefreshRateDisplay(cam->GetRate());
  CheckRate();
  CheckExposure();
  int liveW = 1008, liveH = 512;
  _TV_ADAPTER adapters[32];
  const int na = TV_EnumerateNetworkAdapters(adapters, 32);
  // The live size is reduced to 512 by 384 when the network adapter this camera is connected
  // through is marked for it. The adapter is recognised by its address.
  for (int i = 0; i < na; ++i)
    if (adapters[i].ipAddress == cam->GetNetAdpIPAddress() && adapters[i].reducedLive) {
      liveW = 512;
      liveH = 384;
    }
  {
    QMutexLocker lock(&m_mutex);
    m_mgr.SetCameraOptimalZoom(m_optimizeForTablet, liveW, liveH);
    m_mgr.ConfigureCameras();
  }
  // The memory's capacity at the new region is known once the cameras have it (a recorded
  // segment keeps the frame size of the region before until then): the length is cut to that.
  if (CheckBuffer()) {
    QMutexLocker lock(&m_mutex);
    m_mgr.ConfigureCameras();
  }
  {
    QMutexLocker lock(&m_mutex);
    ShowLiveImage();
    m_view->fitToWindow();
    m_zoomCtl->setZoomFitLabel(m_view->m_zoom);
  }
  SwitchToLiveMode(false);
  m_resLbl->setText(ResolutionText(rw, rh));
  m_resLbl->SetChecked(false);
}

// ---------------------------------------------------------------------------------------------
// Auto exposure

void MainWindow::EditExposureAuto() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) {
    // The button is checkable and has flipped itself with the click. Without a camera it is put
    // back.
    m_autoExp->setChecked(false);
    return;
  }
  if (!m_aeCfg) {
    m_aeCfg = new AutoExpCfg(this);
    m_aeCfg->setObjectName("autoExposurePanel");
    m_aeCfg->hide();
    connect(m_aeCfg, &AutoExpCfg::aeCenterFrame, this, &MainWindow::CenterAEFrame);
    connect(m_aeCfg, &AutoExpCfg::aeResetFrame, this, &MainWindow::ResetAEFrame);
    connect(m_aeCfg, &AutoExpCfg::aeApply, this, &MainWindow::ApplyAE);
    connect(m_aeCfg, &AutoExpCfg::aeRestore, this, &MainWindow::RestoreAE);
    RegisterFloatingPanel(m_aeCfg, 0);
    m_aeFrame = new QRoiFrame(m_view->imageWidget());
    m_aeFrame->setObjectName("aeFrame");
    m_aeFrame->setMinimumSize(32, 32);
    m_aeFrame->hide();
    m_aeFrame->setStyleSheets(HandleFrameStyle("aeFrame"), QString());
    static_cast<FrameDrag*>(m_frameDrag)->Watch(m_aeFrame);
  } else if (cam->IsAutoExposure() || m_aeCfg->isVisible()) {
    // An existing panel makes the button a toggle: if it is open or auto exposure is running, the
    // click ends that instead of opening anything.
    m_aeCfg->Hide();
    return;
  }
  HideAcquisitionPanels(3);
  FitImageBesidePanel();
  int rw = 0, rh = 0, x = 0, y = 0, w = 0, h = 0;
  CurrentRegion(&rw, &rh);
  cam->GetAutoExposureROI(&x, &y, &w, &h);
  cam->ValidateAE(x, y, w, h, rw, rh);
  m_aeFrame->setRoi(x, y, w, h, rw, rh);
  PlacePanelLeft(m_aeCfg);
  m_aeCfg->show();
  m_aeCfg->raise();
  m_aeFrame->show();
  m_aeFrame->raise();
  m_autoExp->setChecked(true);
  // Reached with auto exposure on only when the panel has just been created, since an existing
  // panel returns above. It is switched off while its window is being chosen, and ApplyAE switches
  // it on again.
  if (cam->IsAutoExposure()) {
    {
      QMutexLocker lock(&m_mutex);
      cam->SetAutoExposure(0);
    }
    ConfigureCamera();
  }
  SwitchToLiveMode(true);
}

void MainWindow::ApplyAE() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam || !m_aeFrame) return;
  m_aeFrame->hide();
  int x = 0, y = 0, w = 0, h = 0, iw = 0, ih = 0;
  m_aeFrame->getRoi(&x, &y, &w, &h);
  int reference = 0;
  {
    QMutexLocker lock(&m_mutex);
    cam->GetImageInfo(&iw, &ih, nullptr);
    cam->SetAutoExposureROI(x, y, w, h);
  }
  SwitchToLiveMode(false);
  // A luma of 0 is taken as no measurement from the camera, and the reference is then averaged
  // from the displayed image inside the window. Any other value is used as it is, before the limit
  // below.
  const int luma = int(cam->GetParam(ZR_PARAM_AE_LUMA));
  SwitchToLiveMode(true);
  if (luma == 0) {
    QMutexLocker lock(&m_mutex);
    reference = cam->ReadAverageValueFromARGB(x, y, w, h, iw, ih);
  } else {
    reference = luma;
  }
  {
    QMutexLocker lock(&m_mutex);
    // The camera takes references 1-254: a black window or a bright colour mean is brought
    // into that range instead of being refused.
    cam->SetParameter(ZR_PARAM_AE_REFERENCE, uint32_t(std::clamp(reference, 1, 254)));
    cam->SetAutoExposure(1);
  }
  ConfigureCamera();
  SwitchToLiveMode(false);
  // The manual controls are locked while the camera sets the exposure itself. RestoreAE is the
  // method that unlocks them.
  m_expText->setEnabled(false);
  m_expDown->setEnabled(false);
  m_expUp->setEnabled(false);
  // The plain hide() is used because RestoreAE, which answers the panel's restore signal, would
  // switch off the auto exposure just applied.
  m_aeCfg->hide();
  m_aeFrame->hide();
  m_view->restoreZoom();
}

// Ends auto exposure and gives manual control back. The controls are enabled even without a
// camera, so they do not stay locked after one has gone.
void MainWindow::RestoreAE() {
  QKVNCameraM* cam = CurrentCamera();
  if (m_aeFrame) m_aeFrame->hide();
  if (cam && cam->IsAutoExposure()) {
    {
      QMutexLocker lock(&m_mutex);
      cam->SetAutoExposure(0);
    }
    ConfigureCamera();
  }
  if (cam)
    SetExposureText(int(cam->GetParam(ZR_PARAM_EXPOSURE) / 1000), int(cam->GetParam(ZR_PARAM_EXPOSURE_MAX) / 1000));
  m_autoExp->setChecked(false);
  m_expText->setEnabled(true);
  m_expDown->setEnabled(true);
  m_expUp->setEnabled(true);
  m_view->restoreZoom();
  if (cam) SwitchToLiveMode(false);
}

void MainWindow::CenterAEFrame() {
  if (m_aeFrame) m_aeFrame->centerRoi();
}

void MainWindow::ResetAEFrame() {
  if (m_aeFrame) m_aeFrame->resetRoi();
}

// ---------------------------------------------------------------------------------------------
// Trigger input and motion trigger

void MainWindow::EditTriggerIn() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  int x = 0, y = 0, w = 0, h = 0;
  if (m_trgCfg) {
    if (m_trgCfg->isVisible()) {
      m_trgCfg->Hide();
      return;
    }
    // On a later opening the rectangle comes from the frame, so a region the operator placed but
    // did not apply is kept. Only the first opening takes it from the camera.
    m_mtFrame->getRoi(&x, &y, &w, &h);
  } else {
    m_trgCfg = new TriggerCfg(int(cam->GetParam(ZR_PARAM_TRIGIN_CFG)), int(cam->GetParam(ZR_PARAM_MT_CFG)),
                              int(cam->GetParam(ZR_PARAM_MT_THRESHOLD)), this);
    m_trgCfg->setObjectName("triggerPanel");
    m_trgCfg->hide();
    connect(m_trgCfg, &TriggerCfg::triggerSelect, this, &MainWindow::SelectTriggerIn);
    connect(m_trgCfg, &TriggerCfg::triggerMTApply, this, &MainWindow::ApplyTriggerMT);
    connect(m_trgCfg, &TriggerCfg::triggerMTReset, this, &MainWindow::ResetMTFrame);
    connect(m_trgCfg, &TriggerCfg::triggerMTCenter, this, &MainWindow::CenterMTFrame);
    connect(m_trgCfg, &TriggerCfg::triggerRestore, this, &MainWindow::RestoreTriggerIn);
    RegisterFloatingPanel(m_trgCfg, 2);
    m_mtFrame = new QRoiFrame(m_view->imageWidget());
    m_mtFrame->setObjectName("mtFrame");
    m_mtFrame->setMinimumSize(32, 32);
    m_mtFrame->hide();
    m_mtFrame->setStyleSheets(HandleFrameStyle("mtFrame", kMtRed), QString());
    static_cast<FrameDrag*>(m_frameDrag)->Watch(m_mtFrame);
    cam->GetMotionTriggerROI(&x, &y, &w, &h);
  }
  HideAcquisitionPanels(0);
  FitImageBesidePanel();
  int rw = 0, rh = 0;
  CurrentRegion(&rw, &rh);
  {
    QMutexLocker lock(&m_mutex);
    // The rectangle is checked against the current region, which may have changed since the last
    // opening, and the reference is then taken for it. Both happen under the mutex, because the
    // worker writes the display image.
    cam->ValidateMT(x, y, w, h, rw, rh);
    cam->ComputeMotionTriggerReference(x, y, w, h);
  }
  m_mtFrame->setRoi(x, y, w, h, rw, rh);
  PlacePanelRight(m_trgCfg);
  if (m_trgCfg->isMotionTriggerSelected()) {
    m_mtFrame->show();
    m_mtFrame->raise();
    m_view->hideFrame();
    // Starts the test on the live image. Both flags are shared with the worker and are therefore
    // set under its mutex.
    QMutexLocker lock(&m_mutex);
    m_mtTest = m_mtDue = true;
  } else {
    m_view->showFrame();
  }
  m_trgCfg->show();
  m_trgCfg->raise();
  m_trigLbl->setText(tr("TRIGGER"));
  m_trigLbl->SetChecked(true);
  SwitchToLiveMode(true);
}

void MainWindow::SelectTriggerIn(int cameraCode) {
  if (!CurrentCamera()) return;
  // Choosing the motion trigger only starts the trial on the live image. The camera keeps its
  // present trigger until ApplyTriggerMT writes the new one.
  if (cameraCode == 6) {
    m_mtFrame->show();
    m_mtFrame->raise();
    m_view->hideFrame();
    QMutexLocker lock(&m_mutex);
    m_mtTest = m_mtDue = true;
    return;
  }
  {
    QMutexLocker lock(&m_mutex);
    m_mgr.SetCameraParameter(ZR_PARAM_TRIGIN_CFG, cameraCode);
    // The motion setting overrides the trigger input while it is not 0, so an ordinary choice has
    // to clear it in order to take effect.
    m_mgr.SetCameraParameter(ZR_PARAM_MT_CFG, 0);
    m_mtTest = m_mtDue = false;
  }
  ConfigureCamera();
  m_mtFrame->hide();
  m_view->showFrame();
}

void MainWindow::TestMotionTriggerCondition() {
  QKVNCameraM* cam = CurrentCamera();
  // A queued call can still arrive after the panel was closed and the test ended, and is dropped
  // here.
  if (!cam || !m_mtTest || !m_trgCfg || !m_mtFrame) return;
  int mode = 0, threshold = 0, x = 0, y = 0, w = 0, h = 0, level = 0, fire = 0;
  m_trgCfg->ReadMotionTriggerParameters(&mode, &threshold);
  m_mtFrame->getRoi(&x, &y, &w, &h);
  {
    QMutexLocker lock(&m_mutex);
    // The panel counts modes from 0, while the camera uses 0 for off, so the first mode is passed
    // as 1. ApplyTriggerMT stores it with the same offset.
    fire = cam->GetMotionTriggerCondition(mode + 1, threshold, x, y, w, h, level);
  }
  // Green means that the trigger would fire on the present image with these settings, red that it
  // would not. The measured level goes to the panel beside the threshold the operator is choosing.
  m_mtFrame->setStyleSheets(HandleFrameStyle("mtFrame", fire ? kMtGreen : kMtRed), QString());
  m_trgCfg->SetCurrentThreshold(level);
}

void MainWindow::ApplyTriggerMT(int modeIndex, int threshold) {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam || !m_mtFrame) return;
  int x = 0, y = 0, w = 0, h = 0;
  m_mtFrame->getRoi(&x, &y, &w, &h);
  {
    QMutexLocker lock(&m_mutex);
    cam->SetMotionTriggerROI(x, y, w, h);
    m_mgr.SetCameraParameter(ZR_PARAM_MT_THRESHOLD, threshold);
    // Written last of the group, after the region and the threshold it relies on.
    m_mgr.SetCameraParameter(ZR_PARAM_MT_CFG, modeIndex + 1);
  }
  ConfigureCamera();
  // The panel closes after the camera is configured, because the label text in RestoreTriggerIn is
  // read back from the camera and has to find the new mode there.
  m_trgCfg->Hide();
}

void MainWindow::RefreshMotionTrigger() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam || !m_mtFrame) return;
  int rw = 0, rh = 0, x = 0, y = 0, w = 0, h = 0;
  CurrentRegion(&rw, &rh);
  m_mtFrame->getRoi(&x, &y, &w, &h);
  {
    // The reference is taken from the display image, which the preview step writes under
    // this mutex.
    QMutexLocker lock(&m_mutex);
    cam->ValidateMT(x, y, w, h, rw, rh);
    cam->ComputeMotionTriggerReference(x, y, w, h);
  }
  m_mtFrame->setRoi(x, y, w, h, rw, rh);
  // Back to red until the next test has judged the new reference.
  m_mtFrame->setStyleSheets(HandleFrameStyle("mtFrame", kMtRed), QString());
}

void MainWindow::ResetMTFrame() {
  if (!m_mtFrame) return;
  m_mtFrame->resetRoi();
  // The reference belongs to one rectangle, so every change of the frame has to be followed by a
  // new one.
  RefreshMotionTrigger();
}

void MainWindow::CenterMTFrame() {
  if (!m_mtFrame) return;
  m_mtFrame->centerRoi();
  RefreshMotionTrigger();
}

void MainWindow::RestoreTriggerIn(int) {
  // The label tells what the camera does: a motion choice that was never applied leaves the
  // camera's own trigger in force, and that is what shows.
  m_trigLbl->setText(CurrentTriggerText());
  m_trigLbl->SetChecked(false);
  if (m_mtFrame) {
    m_mtFrame->hide();
    // Leaves the frame in its neutral look, so that the next opening does not start with the green
    // of an old test.
    m_mtFrame->setStyleSheets(HandleFrameStyle("mtFrame", kMtRed), QString());
  }
  {
    QMutexLocker lock(&m_mutex);
    m_mtTest = m_mtDue = false;
  }
  m_view->restoreZoom();
  m_view->hideFrame();
  SwitchToLiveMode(false);
}

// ---------------------------------------------------------------------------------------------
// Sync input

void MainWindow::EditSyncIn() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  const bool pair = m_mgr.openCamerasCount() >= 2;
  // The caption of the first button tells which list of choices the existing panel was built with.
  if (m_syncCfg && m_syncCfg->button(0)->button()->text() != trig::SyncInName(0, pair)) {
    // Built for a single camera and now showing a pair, or the reverse: the choices differ.
    delete m_syncCfg;
    // Cleared so that the branch below builds a new panel for the present number of cameras.
    m_syncCfg = nullptr;
  }
  if (m_syncCfg) {
    if (m_syncCfg->isVisible()) {
      m_syncCfg->Hide();
      return;
    }
  } else {
    const int n = m_mgr.openCamerasCount();
    m_syncCfg = new SyncInCfg(n, n == 1 ? int(cam->GetParam(ZR_PARAM_SYNCIN_CFG)) : 0, this);
    m_syncCfg->setObjectName("syncInPanel");
    m_syncCfg->hide();
    connect(m_syncCfg, &SyncInCfg::syncInSelect, this, &MainWindow::SelectSyncIn);
    connect(m_syncCfg, &SyncInCfg::syncInRestore, this, &MainWindow::RestoreSyncIn);
    RegisterFloatingPanel(m_syncCfg, 2);
  }
  HideAcquisitionPanels(0);
  FitImageBesidePanel();
  PlacePanelRight(m_syncCfg);
  m_syncCfg->show();
  m_syncCfg->raise();
  m_syncLbl->setText(tr("SYNC-IN"));
  m_syncLbl->SetChecked(true);
  m_view->showFrame();
  SwitchToLiveMode(true);
}

void MainWindow::SelectSyncIn(int index) {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  if (m_mgr.openCamerasCount() < 2) {
    if (index >= 1 && index <= 4) {
      int period = 0, width = 0;
      // An external choice needs a signal at the input. A measured period of 0 means there is
      // none, and both the panel and the setting fall back to 0 instead of leaving the camera
      // waiting.
      cam->ReadExtPeriodAndPulseWidth(period, width);
      if (period == 0) {
        m_syncCfg->SelectSyncIn(0);
        index = 0;
      }
    }
    {
      QMutexLocker lock(&m_mutex);
      cam->SetSyncIn(index);
    }
    ConfigureCamera();
    // Taken from the camera's setting after configuring, not from the requested index. Under
    // external sync the signal gives the rate, so the rate controls are off; in low light they
    // stay off even with internal sync.
    const bool external = int(cam->GetParam(ZR_PARAM_SYNCIN_CFG)) >= 1 && int(cam->GetParam(ZR_PARAM_SYNCIN_CFG)) <= 4;
    EnableRateControls(!external && !cam->GetLowLight());
    if (!external) RefreshRateDisplay(cam->GetRate());
    return;
  }
  if (index == 1 || index == 2) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool running = m_thread.isRunning();
    // The worker is stopped for the test, so that no preview step competes for the cameras while
    // their sync is being changed.
    if (running) m_thread.ExitThread();
    int mode = 0;
    {
      QMutexLocker lock(&m_mutex);
      mode = m_mgr.TestCameraMasterSlave(index);
    }
    // The wait cursor is removed before the message box, which waits for the operator.
    QApplication::restoreOverrideCursor();
    if (mode == 0) {
      // The manager has put both cameras back on internal sync; the panel says so too.
      ShowMessageBox(tr("Master/Slave time out. The cameras are not properly connected. Please make sure that the "
                        "'Master' camera Sync Out is connected to the 'Slave' camera Sync In."),
                     0);
      m_syncCfg->SelectSyncIn(0);
    }
    // Preview is started again after either outcome, so the live image comes back even when the
    // test failed.
    m_thread.StartThread(false, true, 20);
    return;
  }
  if (index >= 3) {
    // For a pair, choices from 3 on depend on an outside signal, while 1 and 2 were handled above
    // by linking the cameras to each other. The check for a missing signal is the same as for a
    // single camera.
    int period = 0, width = 0;
    cam->ReadExtPeriodAndPulseWidth(period, width);
    if (period == 0) {
      m_syncCfg->SelectSyncIn(0);
      index = 0;
    }
  }
  {
    QMutexLocker lock(&m_mutex);
    m_mgr.SetMultiCameraSyncIn(index);
  }
  ConfigureCamera();
}

void MainWindow::RestoreSyncIn(int) {
  // The argument is ignored and the text is read back, so a choice that fell back to internal sync
  // is not shown as external.
  m_syncLbl->setText(CurrentSyncInText());
  m_syncLbl->SetChecked(false);
  m_view->hideFrame();
  m_view->restoreZoom();
  SwitchToLiveMode(false);
}

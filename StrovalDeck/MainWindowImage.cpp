// The console's image settings: the IMAGE panels (image parameters, exposure mode, pixel depth,
// flip, rotation and video output), white balance and colour tables, look-up curves, the live
// histogram, the parameter label texts and the rule that one parameter panel is open at a time.
#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>
#include <algorithm>
#include <memory>

#include "AutoExpCfg.h"
#include "Config3D.h"
#include "DeckUi.h"
#include "HistogramDsp.h"
#include "ImageCfg.h"
#include "LutCfg.h"
#include "MainWindow.h"
#include "PixDepthCfg.h"
#include "QButtonMenu.h"
#include "QHistogramWnd.h"
#include "QImageView.h"
#include "QImageWidget.h"
#include "QPushButtonNF.h"
#include "QPushLabel.h"
#include "QZoomControl.h"
#include "RecordLen.h"
#include "SaveOpt.h"
#include "TriggerCfg.h"
#include "WhiteBalCfg.h"
#include "PanelLook.h"

namespace {

// Room the side panels take from the image.
constexpr int kPanelRoom = 456;
// The matrix value for a gain of 1.0: CalculateWhiteBalance hands it to the panel when its message
// reports gains of 1.0.
constexpr uint32_t kUnity = 0x10000;

// Colour-table group of a sensor model.
int SensorGroup(int model) {
  // Models with no case of their own share group 0, so a new sensor model gets that group's tables
  // until it is listed here.
  switch (model) {
    case 8:
    case 9: return 1;
    case 6:
    case 7: return 2;
    case 10: return 3;
    default: return 0;
  }
}

// Neither locks nor configures: both callers hold m_mutex and call Configure() afterwards, which
// lets them add further parameters to the same configuration.
void WriteIdentity(QKVNCamera* cam) {
  static const ZR_PARAM kMatrix[9] = {ZR_PARAM_WB_11, ZR_PARAM_WB_12, ZR_PARAM_WB_13, ZR_PARAM_WB_21, ZR_PARAM_WB_22,
                                      ZR_PARAM_WB_23, ZR_PARAM_WB_31, ZR_PARAM_WB_32, ZR_PARAM_WB_33};
  // Row by row, i % 4 == 0 holds for i = 0, 4 and 8, which are WB_11, WB_22 and WB_33. The
  // diagonal gets 1.0 and the other six entries get 0, so no colour channel mixes into another.
  for (int i = 0; i < 9; ++i) cam->SetParameter(kMatrix[i], i % 4 == 0 ? kUnity : 0u);
}

}  // namespace

// Must run once, after the buttons exist. The image, colour and look-up handlers are toggles, so a
// second connection would open a panel and close it again on the same click.
void MainWindow::SetupImageSettings() {
  connect(m_image, &QPushButton::clicked, this, &MainWindow::EditImageParameters);
  connect(m_colour, &QPushButton::clicked, this, &MainWindow::EditWhiteBalance);
  connect(m_lut, &QPushButton::clicked, this, &MainWindow::EditLookupTable);
  connect(m_histo, &QPushButton::clicked, this, &MainWindow::EditHistogram);
}

QPushButton* MainWindow::imageButton() const { return m_image; }
QPushButton* MainWindow::colourButton() const { return m_colour; }
QPushButton* MainWindow::lutButton() const { return m_lut; }
QPushButton* MainWindow::histogramButton() const { return m_histo; }

// The index order is exposure, rate, resolution, buffer, sync, trigger. An index outside 0 to 5
// gives null, so callers have to check the result.
QPushLabel* MainWindow::parameterLabel(int i) const {
  // The exposure strip shows its text in its middle label.
  QPushLabel* const labels[6] = {m_expText ? m_expText : m_expLbl, m_rateLbl, m_resLbl, m_bufLbl, m_syncLbl,
                                 m_trigLbl};
  return i >= 0 && i < 6 ? labels[i] : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Placement beside the image

void MainWindow::FitImageBesidePanel() {
  // The zoom is saved before the image shrinks. The Restore handlers of the panels bring it back
  // with restoreZoom(), so saving after fitTo() would keep the narrowed view instead.
  m_view->backupZoom();
  // Only the width gives way: a view 1920 pixels wide leaves 1464 for the image.
  m_view->fitTo(m_view->width() - kPanelRoom, m_view->height());
}

// Kinds 0 and 1 left of the image, 2 and 3 right of it; 0 and 2 at the top, 1 and 3 at the
// bottom. The result is 4 pixels higher than the anchor.
QPoint MainWindow::AnchorPanel(int kind, const QSize& panel) const {
  // Everything is worked out in window coordinates, because the panels are children of this
  // window. Without an image widget the whole view serves as the image.
  const QRect view = m_view->geometry();
  const QWidget* frame = m_view->imageWidget();
  const QRect image = frame ? QRect(frame->mapTo(this, QPoint(0, 0)), frame->size()) : view;
  int x = 0, y = 0;
  if (kind <= 1) {
    // The panel ends where the image begins, but never starts left of the view. With the view at 0
    // and a panel 456 wide, an image at 500 gives x = 44; an image at 300 would give -156, so x
    // becomes 0 and the panel covers part of the image.
    x = std::max(image.left() - panel.width(), view.left());
  } else {
    x = image.right() + 1;
    // QRect::right() is the last pixel inside, hence the + 1. In a view covering 0 to 1919 with a
    // panel 456 wide, an image ending at 1463 gives x = 1464, which just fits. One ending at 1599
    // would need 2056 pixels, so x is pulled back to 1464.
    if (x + panel.width() > view.right() + 1) x = view.right() + 1 - panel.width();
  }
  if (kind == 0 || kind == 2) {
    // An image that starts below the top of the view has a margin above it. If it is also lower
    // than the panel, the panel is centred on the view: view top 100 and height 800 with a panel
    // of 500 give y = 250. Otherwise the panel lines up with the top of the image.
    if (image.top() > view.top()) y = image.height() < panel.height() ? view.top() + (view.height() - panel.height()) / 2
                                                                       : image.top();
    else y = view.top();
  } else {
    // The lower of the two possible edges is not used: the panel stands on the image's bottom
    // edge, or on the view's when the image reaches beyond it.
    y = std::min(view.bottom(), image.bottom()) + 1 - panel.height();
  }
  return QPoint(x, y - 4);
}

// ---------------------------------------------------------------------------------------------
// Image parameters and output

void MainWindow::EditImageParameters() {
  // A toggle: with panels present it closes and drops them, otherwise it builds both from the
  // camera's current values. HideWidgets relies on the closing half.
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  if (m_imgCfg) {
    if (m_imgCfg->isVisible()) {
      m_imgCfg->Hide();
      if (m_pdCfg) m_pdCfg->hide();
    }
    // The next opening reads the camera again.
    m_imgCfg->deleteLater();
    // deleteLater() destroys the panel only when control is back in the event loop, which matters
    // if a signal of that panel is still being handled. The pointer is cleared at once so that
    // nothing uses the panel meanwhile.
    m_imgCfg = nullptr;
    if (m_pdCfg) m_pdCfg->deleteLater();
    m_pdCfg = nullptr;
    return;
  }
  const int type = cam->GetModel();
  IMG_CFG img{};
  img.nColor = cam->IsColor();
  img.nGain = int(cam->GetParam(ZR_PARAM_GAIN));
  img.nSharpen = int(cam->GetParam(ZR_PARAM_SHARPEN));
  img.nGamma = int(cam->GetParam(ZR_PARAM_GAMMA));
  img.nBrightness = int(cam->GetParam(ZR_PARAM_BRIGHTNESS));
  img.nContrast = int(cam->GetParam(ZR_PARAM_CONTRAST));
  img.nHue = int(cam->GetParam(ZR_PARAM_HUE));
  img.nSaturation = int(cam->GetParam(ZR_PARAM_SATURATION));
  img.nCIThr = int(cam->GetParam(ZR_PARAM_CI_THR));
  img.nExpMode = int(cam->GetParam(ZR_PARAM_EXP_MODE));
  img.nExpModeOn = type != 21;
  img.nDCS = int(cam->GetParam(ZR_PARAM_NOISE_DKCOL));
  // The dark-column setting is offered for type 19, and for type 18 only with submodel 3.
  img.nDCSOn = type == 19 || (type == 18 && cam->GetSubModel() == 3);
  _PD_CFG pd{};
  pd.nColor = cam->IsColor();
  pd.nPDCount = cam->GetMaxExtPixDepth(cam->GetModel(), cam->GetSubModel());
  pd.nPD = cam->GetExtPixDepth();
  // The same seven types as in HasHDMIOutput() of the download code, which switches their HDMI
  // mode off while frames are read. A type added to one list belongs in the other too.
  pd.nVideoOutOn = type == 9 || type == 10 || type == 11 || type == 21 || type == 22 || type == 24 || type == 26;
  pd.nVideoOut = cam->GetVideoOutput();
  pd.nHDMIMode = cam->GetHDMIMode();
  pd.nFlip = int(cam->GetParam(ZR_PARAM_FLIP));
  pd.nRotate = int(cam->GetParam(ZR_PARAM_ROT_ANGLE));

  m_imgCfg = new ImageCfg(&img, this);
  m_pdCfg = new PixDepthCfg(&pd, this);
  // Both stay hidden until HideWidgets(0) has run. It closes a visible m_imgCfg by calling this
  // method, which would delete the pair just built.
  m_imgCfg->hide();
  m_pdCfg->hide();
  connect(m_imgCfg, &ImageCfg::refreshedImgParam, this, &MainWindow::SelectImgParameter);
  connect(m_imgCfg, &ImageCfg::refreshedExpMode, this, &MainWindow::SelectExpMode);
  connect(m_imgCfg, &ImageCfg::restoreImgParam, this, &MainWindow::RestoreImg);
  connect(m_pdCfg, &PixDepthCfg::pixelDepthSelect, this, &MainWindow::SelectPixelDepth);
  connect(m_pdCfg, &PixDepthCfg::flipRotateSelect, this, &MainWindow::SelectFlipRotate);
  connect(m_pdCfg, &PixDepthCfg::hdmiSelect, this, &MainWindow::SelectHDMI);
  connect(m_pdCfg, &PixDepthCfg::videoOutSelect, this, &MainWindow::SelectVideoOutput);
  RegisterFloatingPanel(m_imgCfg, 2);
  RegisterFloatingPanel(m_pdCfg, 0);

  // Any other panel has to close first, because closing it puts the zoom back. Only then does
  // FitImageBesidePanel() save the operator's own zoom and not the one narrowed for the previous
  // panel.
  HideWidgets(0);
  FitImageBesidePanel();
  MoveImageControls();
  m_imgCfg->show();
  m_pdCfg->show();
  m_imgCfg->raise();
  m_pdCfg->raise();
  m_image->setChecked(true);
  m_view->showFrame();
  SwitchToLiveMode(true);
}

// The index is a position in kParams, so the order of that table must agree with the indexes the
// panel sends. Any index that is neither in 0 to 8 nor kResetAll leaves without configuring the
// camera.
void MainWindow::SelectImgParameter(int index, int value) {
  if (!CurrentCamera()) return;
  static const ZR_PARAM kParams[9] = {ZR_PARAM_GAIN,     ZR_PARAM_SHARPEN, ZR_PARAM_GAMMA,
                                      ZR_PARAM_BRIGHTNESS, ZR_PARAM_CONTRAST, ZR_PARAM_HUE,
                                      ZR_PARAM_SATURATION, ZR_PARAM_CI_THR,  ZR_PARAM_NOISE_DKCOL};
  {
    // The worker reads the same settings blocks.
    QMutexLocker lock(&m_mutex);
    if (index == ImageCfg::kResetAll) {
      // Resets seven of the nine parameters: the interpolation threshold and the dark-column
      // setting keep their values. Hue 180 and saturation 10 are also the neutral values that
      // CalculateWhiteBalance measures with.
      const struct { ZR_PARAM p; int v; } neutral[] = {{ZR_PARAM_GAIN, 0},        {ZR_PARAM_SHARPEN, 0},
                                                       {ZR_PARAM_GAMMA, 10},      {ZR_PARAM_BRIGHTNESS, 25},
                                                       {ZR_PARAM_CONTRAST, 10},   {ZR_PARAM_HUE, 180},
                                                       {ZR_PARAM_SATURATION, 10}};
      for (const auto& n : neutral) m_mgr.SetCameraParameterFromSelection(n.p, n.v);
    } else if (index >= 0 && index < 9) {
      m_mgr.SetCameraParameterFromSelection(kParams[index], value);
      // A threshold of 255 switches colour interpolation off.
      if (index == ImageCfg::kCFAFilter) m_mgr.SetCameraParameterFromSelection(ZR_PARAM_CI_MODE, value != 255 ? 1 : 0);
    } else {
      return;
    }
  }
  ConfigureCamera();
}

// The caller must have checked that there is a current camera and must hold m_mutex. This method
// does neither, and locking here again would deadlock if the mutex is not recursive.
void MainWindow::LimitRateAndExposure() {
  QKVNCameraM* cam = CurrentCamera();
  const int max = cam->ComputeMaxRate();
  // The rate is only ever lowered: a limit of 500 brings 1000 down to 500 and leaves 300 alone. A
  // limit of 0 or less counts as unknown and changes nothing.
  if (max > 0 && max < cam->GetRate()) {
    m_mgr.SetCameraRate(max);
    m_rateLbl->setText(panel::ValueText("RATE", QString("%1 fps").arg(cam->GetRate())));
    m_bufLbl->setText(CurrentBufferText());
  }
  // Read after the rate has been settled, so that the exposure is held against the limit in force
  // for the new rate.
  const uint32_t exposureMax = cam->GetParam(ZR_PARAM_EXPOSURE_MAX);
  if (exposureMax < cam->GetParam(ZR_PARAM_EXPOSURE)) m_mgr.SetCameraParameter(ZR_PARAM_EXPOSURE, int(exposureMax));
  // Both values are cut to whole thousands for the label, so 1999 shows as 1.
  SetExposureText(int(cam->GetParam(ZR_PARAM_EXPOSURE) / 1000), int(exposureMax / 1000));
}

void MainWindow::SelectExpMode(int mode) {
  if (!CurrentCamera()) return;
  {
    QMutexLocker lock(&m_mutex);
    m_mgr.SetCameraParameterFromSelection(ZR_PARAM_EXP_MODE, mode);
    // A double exposure lengthens the shortest period: the rate and the exposure follow
    // before the camera is configured.
    LimitRateAndExposure();
  }
  ConfigureCamera();
}

void MainWindow::SelectPixelDepth(int index) {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  BuildCamString(cam, index);
  {
    QMutexLocker lock(&m_mutex);
    cam->SetExtPixDepth(index);
  }
  ConfigureCamera();
  SetStatus(cam->IsDisabled() ? "Disconnected" : "Live");
}

void MainWindow::SelectFlipRotate(int flip, int rotation) {
  if (!CurrentCamera()) return;
  {
    // Flip and rotation change under one lock, so the worker cannot see the new flip together with
    // the old rotation.
    QMutexLocker lock(&m_mutex);
    m_mgr.SetCameraParameterFromSelection(ZR_PARAM_FLIP, flip);
    m_mgr.SetCameraParameterFromSelection(ZR_PARAM_ROT_ANGLE, rotation);
  }
  ConfigureCamera();
}

void MainWindow::SelectHDMI(int mode) {
  if (!CurrentCamera()) return;
  {
    QMutexLocker lock(&m_mutex);
    m_mgr.SetCameraHDMIMode(mode);
  }
  ConfigureCamera();
}

void MainWindow::SelectVideoOutput(int output) {
  if (!CurrentCamera()) return;
  {
    QMutexLocker lock(&m_mutex);
    m_mgr.SetCameraVideoOutput(output);
  }
  ConfigureCamera();
}

// Undoes what opening the panels did to the view, the button and live mode. The panels themselves
// are deleted by EditImageParameters.
void MainWindow::RestoreImg() {
  m_view->hideFrame();
  m_view->restoreZoom();
  m_image->setChecked(false);
  SwitchToLiveMode(false);
}

// ---------------------------------------------------------------------------------------------
// White balance

void MainWindow::EditWhiteBalance() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  if (m_wbCfg) {
    if (m_wbCfg->isVisible()) m_wbCfg->Hide();
    m_wbCfg->deleteLater();
    m_wbCfg = nullptr;
    return;
  }
  // The panel starts from the diagonal of the matrix, which holds the red, green and blue gains.
  int gains[3] = {int(cam->GetParam(ZR_PARAM_WB_11)), int(cam->GetParam(ZR_PARAM_WB_22)),
                  int(cam->GetParam(ZR_PARAM_WB_33))};
  // The group has to be selected before the table count and the tables are fetched, since both are
  // those of the selected group.
  m_colorBalance.SelectSensor(SensorGroup(cam->GetSensorModel()));
  const int count = m_colorBalance.GetTableCount();
  m_wbCfg = new WhiteBalCfg(gains, m_colorBalance.GetTable(0), count, cam->GetColorBalanceTable(), this);
  m_wbCfg->hide();
  connect(m_wbCfg, &WhiteBalCfg::refreshedWhiteBalance, this, &MainWindow::SelectWhiteBalance);
  connect(m_wbCfg, &WhiteBalCfg::resetWhiteBalance, this, &MainWindow::ResetWhiteBalance);
  connect(m_wbCfg, &WhiteBalCfg::refreshedColorTable, this, &MainWindow::SelectColorTable);
  connect(m_wbCfg, &WhiteBalCfg::restoreWhiteBalance, this, &MainWindow::RestoreWhiteBalance);
  RegisterFloatingPanel(m_wbCfg, 2);

  HideWidgets(0);
  FitImageBesidePanel();
  // Placed only after the image has been fitted, because AnchorPanel() measures where the image
  // stands now.
  m_wbCfg->move(AnchorPanel(2, m_wbCfg->size()));
  m_wbCfg->show();
  m_wbCfg->raise();
  m_view->showFrame();
  m_colour->setChecked(true);
  SwitchToLiveMode(true);
}

// Writes the diagonal only, so the mixing terms of a colour table chosen earlier stay in effect.
void MainWindow::SelectWhiteBalance(int r, int g, int b) {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  QMutexLocker lock(&m_mutex);
  cam->SetParameter(ZR_PARAM_WB_11, uint32_t(r));
  cam->SetParameter(ZR_PARAM_WB_22, uint32_t(g));
  cam->SetParameter(ZR_PARAM_WB_33, uint32_t(b));
  cam->Configure();
}

void MainWindow::SelectColorTable(int table, int m11, int m12, int m13, int m21, int m22, int m23, int m31, int m32,
                                  int m33) {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  const int m[9] = {m11, m12, m13, m21, m22, m23, m31, m32, m33};
  QMutexLocker lock(&m_mutex);
  cam->SetColorBalanceTable(table);
  // Counts on the nine matrix parameters having consecutive values in row order: i = 4 must land
  // on WB_22. WriteIdentity names them one by one and does not depend on this.
  for (int i = 0; i < 9; ++i) cam->SetParameter(ZR_PARAM(ZR_PARAM_WB_11 + i), uint32_t(m[i]));
  cam->Configure();
}

void MainWindow::ResetWhiteBalance() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  QMutexLocker lock(&m_mutex);
  cam->SetColorBalanceTable(0);
  WriteIdentity(cam);
  cam->Configure();
}

// Takes a point in window coordinates, maps it to an image pixel, reads a fresh frame with neutral
// colour settings and derives the three gains from that pixel.
void MainWindow::CalculateWhiteBalance(const QPoint& p) {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  const QPoint inView = m_view->mapFrom(this, p);
  const QPoint pixel = m_view->mapToImagePixmap(inView);
  int gains[3] = {};
  bool ok = false;
  {
    // Held over the whole measurement, so the worker cannot read a frame or change settings
    // between the neutral configuration and the restored one.
    QMutexLocker lock(&m_mutex);
    const uint32_t hue = cam->GetParam(ZR_PARAM_HUE);
    const uint32_t saturation = cam->GetParam(ZR_PARAM_SATURATION);
    // Measure on a neutral image: unit matrix, no hue shift, unit saturation.
    WriteIdentity(cam);
    cam->SetParameter(ZR_PARAM_HUE, 180);
    cam->SetParameter(ZR_PARAM_SATURATION, 10);
    cam->Configure();
    // The frame must be read after Configure(), and the image buffer refreshed from it, or the
    // gains would be computed from pixels that still carry the old colour settings.
    if (cam->ReadLiveImage(5000) == ZR_ERROR_NONE) {
      cam->RefreshQImageBuffer();
      ok = cam->WhiteBalance(pixel.x(), pixel.y(), gains) != 0;
    }
    if (ok) {
      cam->SetParameter(ZR_PARAM_WB_11, uint32_t(gains[0]));
      cam->SetParameter(ZR_PARAM_WB_22, uint32_t(gains[1]));
      cam->SetParameter(ZR_PARAM_WB_33, uint32_t(gains[2]));
    }
    // The operator's hue and saturation come back whatever the measurement gave; a failed
    // measurement leaves the unit matrix.
    cam->SetParameter(ZR_PARAM_HUE, hue);
    cam->SetParameter(ZR_PARAM_SATURATION, saturation);
    cam->Configure();
  }
  // From here on the mutex is free, so the message box further down does not stall the worker
  // while it waits for the operator.
  if (ok) {
    if (m_wbCfg) m_wbCfg->SyncWhiteBalance(gains[0], gains[1], gains[2]);
    return;
  }
  if (m_wbCfg) m_wbCfg->SyncWhiteBalance(int(kUnity), int(kUnity), int(kUnity));
  ShowMessageBox(tr("The white balance cannot be measured at this point. The colour gains are set to 1.0."), 2);
}

void MainWindow::RestoreWhiteBalance() {
  m_view->hideFrame();
  m_view->restoreZoom();
  m_colour->setChecked(false);
  SwitchToLiveMode(false);
}

// ---------------------------------------------------------------------------------------------
// Look-up tables

void MainWindow::EditLookupTable() {
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  if (m_lutCfg) {
    if (m_lutCfg->isVisible()) m_lutCfg->Hide();
    m_lutCfg->deleteLater();
    m_lutCfg = nullptr;
    return;
  }
  // The panel gets the same curve object, lut(-1), that SelectLookupTable converts for the user
  // curve, so what is edited there is what gets loaded.
  m_lutCfg = new LutCfg(int(cam->GetParam(ZR_PARAM_LUT)), m_mgr.lut(-1), this);
  m_lutCfg->hide();
  connect(m_lutCfg, &LutCfg::selectLutIdx, this, &MainWindow::SelectLookupTable);
  connect(m_lutCfg, &LutCfg::lutCfgRestore, this, &MainWindow::RestoreLookupTable);
  RegisterFloatingPanel(m_lutCfg, 2);
  HideWidgets(0);
  FitImageBesidePanel();
  m_lutCfg->move(AnchorPanel(2, m_lutCfg->size()));
  m_lutCfg->show();
  m_lutCfg->raise();
  m_view->showFrame();
  m_lut->setChecked(true);
  SwitchToLiveMode(true);
}

// m_lutBusy drops a selection that arrives while an earlier one is still in processEvents(). No
// path after setting the flag may return early, or later selections would all be ignored.
void MainWindow::SelectLookupTable(int index) {
  if (m_lutBusy) return;
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  m_lutBusy = true;
  QCoreApplication::processEvents();
  // The camera is fetched again because the events just processed may have closed it or made
  // another one current.
  if ((cam = CurrentCamera())) {
    QMutexLocker lock(&m_mutex);
    cam->SetParameter(ZR_PARAM_LUT, uint32_t(index));
    const int sensorDepth = cam->GetSensorPixelDepth();
    // The curve object holds tables of up to 12 input bits.
    if (index == LutCfg::kUser && sensorDepth >= 1 && sensorDepth <= 12) {
      // The table needs one entry for each sensor value: 10 bits give 1024 entries, 12 bits give
      // 4096. The conversion also takes the camera's current pixel depth as the output side.
      if (QKVNLut* lut = m_mgr.lut(-1)) {
        uint16_t* table = lut->ConvertLut(1, sensorDepth, int(cam->GetParam(ZR_PARAM_PIX_DEPTH)));
        cam->LoadLookupTable(table, 1u << sensorDepth);
      }
    }
  }
  ConfigureCamera();
  m_lutBusy = false;
}

void MainWindow::RestoreLookupTable() {
  m_view->hideFrame();
  m_view->restoreZoom();
  m_lut->setChecked(false);
  SwitchToLiveMode(false);
}

// ---------------------------------------------------------------------------------------------
// Histogram

void MainWindow::EditHistogram() {
  // Unlike the other panels this one is built once and then only shown and hidden. It does not go
  // through HideWidgets(), so it can stay open beside a parameter panel.
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  if (!m_histoDsp) {
    m_histoDsp = new HistogramDsp(cam->IsColor() != 0, this);
    m_histoDsp->hide();
    RegisterFloatingPanel(m_histoDsp, kAboveBottomPanel);
  }
  if (m_histoDsp->isVisible()) {
    m_histoDsp->hide();
    // A choice of -1 tells the worker to skip the histogram. The atomic lets RefreshHistogram read
    // it without touching the widget.
    m_histoChoice.storeRelaxed(-1);
    m_histo->setChecked(false);
    return;
  }
  // Centred over the bottom strip, directly above it.
  MoveFloatingPanel(m_histoDsp);
  m_histoChoice.storeRelaxed(m_histoDsp->selection());
  m_histo->setChecked(true);
  m_histoDsp->show();
  m_histoDsp->raise();
}

void MainWindow::RefreshHistogram() {
  // Worker thread, window mutex held by the preview step: nothing here touches a widget.
  const int choice = m_histoChoice.loadRelaxed();
  if (choice < 0) return;
  QKVNCameraM* cam = CurrentCamera();
  if (!cam) return;
  // Luma needs one table; the other choices fill three, with the second argument telling YUV from
  // the rest. m_histoCurves records how many are valid, and ShowHistogram copies just those.
  if (choice == HistogramDsp::kLuma) {
    m_histoTables[0] = _HISTO_TBL{};
    cam->Histogram(1, 0, m_histoTables);
    m_histoCurves = 1;
  } else {
    for (_HISTO_TBL& t : m_histoTables) t = _HISTO_TBL{};
    cam->Histogram(3, choice == HistogramDsp::kYUV ? 1 : 0, m_histoTables);
    m_histoCurves = 3;
  }
  // Set under the mutex once the tables are complete. ShowHistogram clears it, so each set of
  // tables is drawn at most once.
  m_histoFresh = true;
}

void MainWindow::ShowHistogram() {
  // GUI thread: the choice for the next frames, then the tables of the last one.
  const bool shown = m_histoDsp && m_histoDsp->isVisible();
  m_histoChoice.storeRelaxed(shown ? m_histoDsp->selection() : -1);
  if (!shown) return;
  auto tables = std::make_unique<_HISTO_TBL[]>(3);
  int curves = 0;
  {
    QMutexLocker lock(&m_mutex);
    // No new frame since the last call: the graph keeps what it shows.
    if (!m_histoFresh) return;
    m_histoFresh = false;
    curves = m_histoCurves;
    // The tables are copied so that the drawing below runs without the mutex and the worker can go
    // on to the next frame.
    std::copy(m_histoTables, m_histoTables + curves, tables.get());
  }
  int bins = 0;
  const int* counts[3] = {};
  for (int c = 0; c < curves; ++c) {
    // The graph gets one bin count for all curves, the largest, held within 0 to 1024. Tables with
    // 256, 256 and 1024 bins give 1024.
    bins = std::max(bins, std::clamp(tables[c].bins, 0, 1024));
    counts[c] = tables[c].count;
  }
  m_histoDsp->graph()->setValues(tables[0].value, counts, tables[0].pixels, bins, curves);
}

// ---------------------------------------------------------------------------------------------
// Labels and panel coordination

void MainWindow::SetDefaultParameterLabels() {
  // The exposure strip shows its title in its own middle label.
  (m_expText ? m_expText : m_expLbl)->setText("EXP");
  m_rateLbl->setText("FPS");
  m_bufLbl->setText("BUFFER");
  m_resLbl->setText("RESOLUTION");
  m_syncLbl->setText("SYNC-IN");
  m_trigLbl->setText("TRIGGER");
}

void MainWindow::CloseImagePanels() {
  // No camera is shown any more: the panels of the last one go, without touching it.
  auto drop = [](auto*& panel) {
    if (!panel) return;
    panel->hide();
    panel->deleteLater();
    panel = nullptr;
  };
  // The lambda takes the member pointer by reference, so it is cleared as well and the next click
  // on the button builds a new panel.
  drop(m_imgCfg);
  drop(m_pdCfg);
  drop(m_wbCfg);
  drop(m_lutCfg);
  if (m_histoDsp) m_histoDsp->hide();
  m_histoChoice.storeRelaxed(-1);
  // setChecked() does not emit clicked(), so none of the toggle handlers runs here.
  for (QPushButton* b : {m_image, m_colour, m_lut, m_histo}) b->setChecked(false);
  m_view->hideFrame();
}

// Closes at most one parameter panel, in the fixed order below, which is enough while every
// opening goes through here first. Reason 0 spares none; 1 spares the region edit, 2 the trigger
// panel, 3 the exposure panel and 4 the white balance panel.
void MainWindow::HideWidgets(int reason) {
  if (m_sysMenu) m_sysMenu->hide();
  m_zoomCtl->hide();
  if (m_saveOpt) m_saveOpt->hide();
  // The first open panel closes, through its own handler, which also puts the view back.
  if (m_syncCfg && m_syncCfg->isVisible()) {
    m_syncCfg->Hide();
    return;
  }
  if (m_recLen && m_recLen->isVisible()) {
    m_recLen->Hide();
    return;
  }
  if (m_lutCfg && m_lutCfg->isVisible()) {
    // The panel is visible, so the toggle takes its closing half. That half does not call
    // HideWidgets(), so the two cannot call each other without end.
    EditLookupTable();
    return;
  }
  if (m_imgCfg && m_imgCfg->isVisible()) {
    EditImageParameters();
    return;
  }
  if (m_cfg3D && m_cfg3D->isVisible()) {
    EditViewAB();
    return;
  }
  // A region edit, a frame drag and a white-reference tap keep their own panel open.
  if (reason != 1 && m_roiMode) {
    ExitRoiMode();
    return;
  }
  if (reason != 2 && m_trgCfg && m_trgCfg->isVisible()) {
    m_trgCfg->Hide();
    return;
  }
  if (reason != 3 && m_aeCfg && m_aeCfg->isVisible()) {
    m_aeCfg->Hide();
    return;
  }
  // With reason 4 the white balance panel stays, so it is still there to receive the measured
  // gains through SyncWhiteBalance().
  if (reason != 4 && m_wbCfg && m_wbCfg->isVisible()) EditWhiteBalance();
}

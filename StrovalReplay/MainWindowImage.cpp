// The window's image adjustment of an open RAW recording: the image-parameter, pixel-depth and
// white-balance panels, their handlers that write the recording's settings and show the frame
// again, the white-reference pick on the image and the panels' placement beside the image.
#include <QMouseEvent>
#include <algorithm>

// The panel classes first: the window's panel members name them by an elaborated type, which
// must find these (the viewer's) and no class of the same name elsewhere.
#include "ReplayImageCfg.h"
#include "ReplayPixDepthCfg.h"
#include "ReplayWhiteBalCfg.h"

#include "MainWindow.h"
#include "QImageView.h"
#include "QImageWidget.h"
#include "QPushButtonNF.h"

namespace replay {

namespace {

// The parameter of each image-parameter row.
const ZR_PARAM kRowParam[kImageRows] = {ZR_PARAM_CI_THR,      ZR_PARAM_GAUSS_FLT, ZR_PARAM_SHARPEN,
                                        ZR_PARAM_SHARPEN_THR, ZR_PARAM_GAMMA,     ZR_PARAM_BRIGHTNESS,
                                        ZR_PARAM_CONTRAST,    ZR_PARAM_HUE,       ZR_PARAM_SATURATION};
const ZR_PARAM kMatrix[9] = {ZR_PARAM_WB_11, ZR_PARAM_WB_12, ZR_PARAM_WB_13, ZR_PARAM_WB_21, ZR_PARAM_WB_22,
                             ZR_PARAM_WB_23, ZR_PARAM_WB_31, ZR_PARAM_WB_32, ZR_PARAM_WB_33};
constexpr uint32_t kUnity = 0x10000;

// The colour-balance group of a sensor model.
int SensorGroup(int model) {
  if (model == 8 || model == 9) return 1;
  if (model == 6 || model == 7) return 2;
  if (model == 10) return 3;
  return 0;
}

// Top of a panel beside the image: the view's top when the image reaches it, centred in the
// view when the image is lower than the panel, else the image's top; raised by 4 pixels.
int PanelTop(const QRect& view, const QRect& image, int height) {
  int top;
  if (image.top() <= view.top())
    top = view.top();
  else if (image.height() < height)
    top = view.top() + (view.height() - height) / 2;
  else
    top = image.top();
  return top - 4;
}

}  // namespace

void MainWindow::SetupImagePanels() {
  connect(imageCfgButton, &QPushButton::clicked, this, &MainWindow::OnImageProcessing);
}

void MainWindow::OnImageProcessing() {
  if (openItem == -1 || IsSequenceFilter() || !reader.IsOpen()) return;
  if (!imageCfgPanel) {
    IMG_CFG cfg{};
    cfg.color = reader.IsColor();
    for (int r = 0; r < kImageRows; ++r) cfg.param[r] = int(reader.GetParam(kRowParam[r]));
    cfg.lut = int(reader.GetParam(ZR_PARAM_LUT));
    imageCfgPanel = new ImageCfg(&cfg, this);
    imageCfgPanel->hide();
    connect(imageCfgPanel, &ImageCfg::refreshedImgParam, this, &MainWindow::SelectImgParameter);
    connect(imageCfgPanel, &ImageCfg::refreshedLut, this, &MainWindow::SelectLut);
    connect(imageCfgPanel, &ImageCfg::restoreImgParam, this, &MainWindow::RestoreImg);
    const uint32_t depth = reader.GetParam(ZR_PARAM_PIX_DEPTH);
    if (depth != 8 && depth != 24) {
      _PD_CFG pd{};
      pd.color = cfg.color;
      // Every depth the recording holds is offered: 11 and 12 bits (33 and 36) beyond the
      // camera family's usual choices when its samples have them.
      const int channel = int(depth > 16 ? depth / 3 : depth);
      pd.depthCount = std::clamp(std::max(reader.GetMaxExtPixDepth(0, 0), channel - 4), 0, 8);
      pd.depth = reader.GetExtPixDepth();
      pixDepthPanel = new PixDepthCfg(&pd, this);
      pixDepthPanel->hide();
      connect(pixDepthPanel, &PixDepthCfg::pixelDepthSelect, this, &MainWindow::SelectPixelDepth);
    }
    if (cfg.color) {
      int gains[3] = {int(reader.GetParam(ZR_PARAM_WB_11)), int(reader.GetParam(ZR_PARAM_WB_22)),
                      int(reader.GetParam(ZR_PARAM_WB_33))};
      colorTables.SelectSensor(SensorGroup(reader.GetSensorModel()));
      whiteBalPanel = new WhiteBalCfg(gains, colorTables.GetTable(0), colorTables.GetTableCount(), this);
      whiteBalPanel->hide();
      connect(whiteBalPanel, &WhiteBalCfg::refreshedWhiteBalance, this, &MainWindow::SelectWhiteBalance);
      connect(whiteBalPanel, &WhiteBalCfg::resetWhiteBalance, this, &MainWindow::ResetWhiteBalance);
      connect(whiteBalPanel, &WhiteBalCfg::refreshedColorTable, this, &MainWindow::SelectColorTable);
    }
  } else if (imageCfgPanel->isVisible()) {
    imageCfgPanel->Hide();
    if (whiteBalPanel) whiteBalPanel->Hide();
    if (pixDepthPanel) pixDepthPanel->hide();
    PlaceBackArrow();
    return;
  }
  HideWidgets(0);
  imageView->backupZoom();
  imageView->fitTo(imageView->width() - 352, imageView->height());
  PlaceImagePanels();
  for (QLabel* p : {static_cast<QLabel*>(imageCfgPanel), static_cast<QLabel*>(pixDepthPanel),
                    static_cast<QLabel*>(whiteBalPanel)})
    if (p) {
      p->show();
      p->raise();
    }
  PlaceBackArrow();
}

void MainWindow::PlaceBackArrow() {
  const QRect view = imageView->geometry();
  const QRect centred(view.left(), view.top() + (view.height() - 40) / 2, 40, 40);
  QList<QRect> panels;
  for (QLabel* p : {static_cast<QLabel*>(imageCfgPanel), static_cast<QLabel*>(pixDepthPanel),
                    static_cast<QLabel*>(whiteBalPanel)})
    if (p && p->isVisible()) panels << p->geometry();
  auto free = [&](const QRect& r) {
    for (const QRect& p : panels)
      if (p.intersects(r)) return false;
    return true;
  };
  // The arrow that closes the recording never lies under a panel: it takes the free place on
  // the view's left edge nearest to the middle, or stays in the middle above them all.
  QRect arrow = centred;
  if (!free(centred)) {
    int best = -1;
    for (int y = view.top(); y + 40 <= view.bottom() + 1; ++y) {
      const QRect r(view.left(), y, 40, 40);
      if (free(r) && (best < 0 || std::abs(y - centred.y()) < std::abs(best - centred.y()))) best = y;
    }
    if (best >= 0) arrow.moveTop(best);
  }
  navLeft->move(arrow.topLeft());
  navLeft->raise();
}

bool MainWindow::PlaceImagePanels() {
  if (!imageCfgPanel) return false;
  const QRect view = imageView->geometry();
  const QImageWidget* iw = imageView->imageWidget();
  const QRect image(imageView->mapTo(this, iw->pos()), iw->size());
  {
    int x = image.right() + 1;
    if (x + imageCfgPanel->width() > view.right() + 1) x = view.right() + 1 - imageCfgPanel->width();
    imageCfgPanel->move(x, PanelTop(view, image, imageCfgPanel->height()));
  }
  if (pixDepthPanel) {
    const int x = std::max(view.left(), image.left() - pixDepthPanel->width());
    pixDepthPanel->move(x, PanelTop(view, image, pixDepthPanel->height()));
  }
  if (whiteBalPanel) {
    const int x = std::max(view.left(), image.left() - whiteBalPanel->width());
    int y;
    if (!pixDepthPanel)
      y = PanelTop(view, image, whiteBalPanel->height());
    else
      y = std::min(image.bottom(), view.bottom()) + 1 - whiteBalPanel->height() - 4;
    whiteBalPanel->move(x, y);
  }
  // Above the image; the left arrow is then placed beside them.
  for (QLabel* p : {static_cast<QLabel*>(imageCfgPanel), static_cast<QLabel*>(pixDepthPanel),
                    static_cast<QLabel*>(whiteBalPanel)})
    if (p && p->isVisible()) p->raise();
  PlaceBackArrow();
  return imageCfgPanel->isVisible();
}

void MainWindow::HideImagePanels() {
  if (imageCfgPanel && imageCfgPanel->isVisible()) OnImageProcessing();
}

void MainWindow::DeleteImagePanels() {
  delete imageCfgPanel;
  delete whiteBalPanel;
  delete pixDepthPanel;
  imageCfgPanel = nullptr;
  whiteBalPanel = nullptr;
  pixDepthPanel = nullptr;
}

bool MainWindow::PickWhiteBalance(QMouseEvent* e) {
  if (!whiteBalPanel || !whiteBalPanel->isVisible() || !whiteBalPanel->isWHiteBalanceOn()) return false;
  if (e->button() != Qt::LeftButton) return false;
  const QPoint p = e->position().toPoint();
  QWidget* hit = childAt(p);
  if (hit != imageView->imageWidget() && hit != imageView->overlay()) return false;
  CalculateWhiteBalance(p);
  HideWidgets(1);
  return true;
}

void MainWindow::RenderAdjusted(bool configure) {
  if (configure) reader.Configure();
  // Playback renders the next frame with the new settings; a slider move or a playback step
  // being shown does so as well.
  if (playbackThread.isRunning() || sliderBusy || displayBusy) return;
  reader.ReadMemory(0, currentFrame);
  reader.RefreshQImageBuffer();
  RefreshImage();
}

void MainWindow::SelectImgParameter(int row, int value) {
  if (!reader.IsOpen()) return;
  if (row == kRowCfaFilter) {
    reader.SetParameter(ZR_PARAM_CI_THR, uint32_t(value));
    reader.SetParameter(ZR_PARAM_CI_MODE, value == 255 ? 0 : 1);
  } else if (row == -1) {
    reader.SetParameter(ZR_PARAM_CI_MODE, 0);
    for (int r = 0; r < kImageRows; ++r)
      reader.SetParameter(kRowParam[r], uint32_t(ImageRowRuleOf(r).reset));
  } else if (row > 0 && row < kImageRows) {
    reader.SetParameter(kRowParam[row], uint32_t(value));
  } else {
    return;
  }
  RenderAdjusted(true);
}

void MainWindow::SelectLut(int index) {
  if (!reader.IsOpen()) return;
  reader.SetParameter(ZR_PARAM_LUT, uint32_t(index));
  if (index == 1) {
    const int s = reader.GetSensorPixelDepth();
    uint16_t* table = lut.ConvertLut(1, s, int(reader.GetParam(ZR_PARAM_PIX_DEPTH)));
    if (s > 0 && s <= 12) reader.LoadLookupTable(table, 1u << s);
  }
  RenderAdjusted(true);
}

void MainWindow::RestoreImg() { imageView->restoreZoom(); }

void MainWindow::SelectPixelDepth(int index) {
  if (!reader.IsOpen()) return;
  reader.SetExtPixDepth(index);
  RenderAdjusted(false);
}

void MainWindow::SelectWhiteBalance(int r, int g, int b) {
  if (!reader.IsOpen()) return;
  reader.SetParameter(ZR_PARAM_WB_11, uint32_t(r));
  reader.SetParameter(ZR_PARAM_WB_22, uint32_t(g));
  reader.SetParameter(ZR_PARAM_WB_33, uint32_t(b));
  RenderAdjusted(true);
}

void MainWindow::SelectColorTable(int m11, int m12, int m13, int m21, int m22, int m23, int m31, int m32,
                                  int m33) {
  if (!reader.IsOpen()) return;
  const int m[9] = {m11, m12, m13, m21, m22, m23, m31, m32, m33};
  for (int i = 0; i < 9; ++i) reader.SetParameter(kMatrix[i], uint32_t(m[i]));
  RenderAdjusted(true);
}

void MainWindow::ResetWhiteBalance() {
  if (!reader.IsOpen()) return;
  for (int i = 0; i < 9; ++i) reader.SetParameter(kMatrix[i], i % 4 == 0 ? kUnity : 0u);
  RenderAdjusted(true);
}

void MainWindow::CalculateWhiteBalance(const QPoint& p) {
  if (!whiteBalPanel || !reader.IsOpen()) return;
  const QPoint inView = imageView->mapFrom(this, p);
  if (playbackThread.isRunning()) StopPlayback();
  // Measure on the image with a neutral diagonal, hue and saturation.
  const uint32_t hue = reader.GetParam(ZR_PARAM_HUE), saturation = reader.GetParam(ZR_PARAM_SATURATION);
  for (ZR_PARAM id : {ZR_PARAM_WB_11, ZR_PARAM_WB_22, ZR_PARAM_WB_33}) reader.SetParameter(id, kUnity);
  reader.SetParameter(ZR_PARAM_HUE, 180);
  reader.SetParameter(ZR_PARAM_SATURATION, 10);
  reader.Configure();
  reader.ReadMemory(0, currentFrame);
  reader.RefreshQImageBuffer();
  const QPoint px = imageView->mapToImagePixmap(inView);
  int gains[3] = {0, 0, 0};
  const bool measured = reader.WhiteBalance(px.x(), px.y(), gains) != 0;
  // The operator's hue and saturation come back either way; a failed pick keeps the unit
  // diagonal, shows it on the panel and says why.
  reader.SetParameter(ZR_PARAM_HUE, hue);
  reader.SetParameter(ZR_PARAM_SATURATION, saturation);
  if (measured) {
    reader.SetParameter(ZR_PARAM_WB_11, uint32_t(gains[0]));
    reader.SetParameter(ZR_PARAM_WB_22, uint32_t(gains[1]));
    reader.SetParameter(ZR_PARAM_WB_33, uint32_t(gains[2]));
    whiteBalPanel->SyncWhiteBalance(gains[0], gains[1], gains[2]);
  } else {
    whiteBalPanel->SyncWhiteBalance(int(kUnity), int(kUnity), int(kUnity));
  }
  reader.Configure();
  reader.ReadMemory(0, currentFrame);
  reader.RefreshQImageBuffer();
  RefreshImage();
  if (!measured)
    ShowMessageBox(tr("White balance failed: no usable white reference at this point (too close to the image "
                      "edge or without light in a colour). The colour gains are reset to 1.0."),
                   2);
}

}  // namespace replay

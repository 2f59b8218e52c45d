// The viewer's single window: the file pages of one folder (RAW recordings found by the
// driver's RAW plug-in, or image sequences), opening one of them as a virtual camera or a
// sequence, playback with its bar and status text, file information, deletion by dragging
// to the recycle bin, and the viewer's settings.
#pragma once

#include <QImage>
#include <QMutex>
#include <QRect>
#include <QString>
#include <QWidget>

#include "KVNCamera.h"
#include "KVNFileSequence.h"
#include "KVNLut.h"
#include "KvnColorBalance.h"
#include "PlaybackThread.h"
#include "ReplayRules.h"
#include "Convert.h"

class QButtonMenu;
class QImageView;
class QLabel;
class QProgressBar;
class QPushButton;
class QPushButtonNF;
class QPushLabel;
class QZoomControl;
class QGridLayout;
class QDialog;
class SaveToFile;

namespace replay {

class QPlaybackWnd;

// The picture shown for a frame that cannot be read: dark grey, crossed out.
QImage MissingFramePicture(int width, int height);
// True when the folder is there but cannot be opened for listing by this user.
bool FolderIsUnreadable(const QString& folder);

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  void InitColorBalanceTables(const QString& appDir);
  void ReadGlobalSettings();
  void WriteGlobalSettings();
  void ShowMessageBox(const QString& text, int kind);
  int MessageBoxYesNo(const QString& text);
  void HideWidgets(int keep);
  void SwitchLayout(int layout);
  void MoveButtonControls();

  // File pages.
  void AddFilesButtons(int first);
  void RemoveFilesButtons();
  void ShowArrows();
  int FindFileLabelIndex(QLabel* label);
  void OpenRawFile(int slot);
  void OpenImgFile(int slot);
  void CloseOpenItem();
  int DeleteItem(int slot);

  // Playback.
  bool NextFrame();
  bool PreviousFrame();
  void RefreshData(int frame);
  void RefreshImage();
  void RefreshIndexAndTime(int frame);
  void CreateThumbnails();
  bool IsSequenceFilter() const { return fileFilter == 1 || fileFilter == 3; }
  // The end of a thumbnail's drag with the action it ended with: the question and the deletion
  // after a drop on the bin, the thumbnail shown again otherwise, and the opening of a
  // recording that was only clicked.
  void FinishDrag(int slot, Qt::DropAction action);

  // ---- members (the tests read them) ----
  QKVNCamera reader;
  QKVNFileSequence sequence;
  _ZR_ENUMITEM rawItems[kMaxItems];
  // Why a listed RAW record cannot be read (a recording the driver could not take); empty for
  // the driver's own records.
  QString rawUnreadable[kMaxItems];
  _ZR_IMGITEM seqItems[kMaxItems];
  QKvnColorBalance colorTables;
  PlaybackThread playbackThread;
  QMutex displayMutex;
  QKVNLut lut;
  QPushLabel* fileTiles[kPageTiles] = {};
  QPushLabel* thumbLabels[kPageTiles] = {};
  QPushButton* infoButtons[kPageTiles] = {};

  int listedCount = 0;
  int pageItemCount = 0;
  int pageFirst = 0;
  int openItem = -1;
  int currentFrame = 0;
  bool loopPlayback = false;
  int speedIndex = 0;
  int frameCount = 0;
  int preTrigger = 0;
  QString openTitle;
  bool abortPending = false;
  bool sliderBusy = false;
  // The frame on display could not be read: a picture that says so is shown instead.
  bool frameMissing = false;
  QRect dragDeadZone;
  bool dragMoved = false;

  QString downloadFolder;
  QString batchFolder;
  int fileFilter = 0;
  int outputFileType = 1;
  double outputFps = 24.0;
  QString imagePrefix;

  QImageView* imageView = nullptr;
  QLabel* topBar = nullptr;
  QLabel* bottomBar = nullptr;
  QPushButtonNF* navLeft = nullptr;
  QPushButtonNF* navRight = nullptr;
  QLabel* folderLabel = nullptr;
  QPushButtonNF* browseButton = nullptr;
  QLabel* statusLabel = nullptr;
  QProgressBar* progressBar = nullptr;
  QPushButtonNF* abortButton = nullptr;
  QLabel* toolbarPanel = nullptr;
  QPlaybackWnd* playbackBar = nullptr;
  QLabel* pageLabel = nullptr;
  QZoomControl* zoomControl = nullptr;
  QButtonMenu* filterMenu = nullptr;

  QPushButtonNF* refreshButton = nullptr;
  QPushButtonNF* convertButton = nullptr;
  QPushButtonNF* filterButton = nullptr;
  QPushButtonNF* batchButton = nullptr;
  QPushButtonNF* imageCfgButton = nullptr;
  QPushButtonNF* recycleBin = nullptr;
  QPushButtonNF* zoomButton = nullptr;
  QPushButtonNF* loopButton = nullptr;
  QPushButtonNF* firstButton = nullptr;
  QPushButtonNF* previousButton = nullptr;
  QPushButtonNF* rewindButton = nullptr;
  QPushButtonNF* stopButton = nullptr;
  QPushButtonNF* speedButton = nullptr;
  QPushButtonNF* forwardButton = nullptr;
  QPushButtonNF* nextButton = nullptr;
  QPushButtonNF* lastButton = nullptr;

 signals:
  // The information dialog, just before it runs.
  void infoShown(QDialog* dlg);

 public slots:
  void ShowMainWindow();
  void OnRefresh();
  void OnBrowse();
  void OnEditFilter();
  void SelectFilter(int filter);
  void GotoLeft();
  void GotoRight();
  void OnOpenFile();
  void OnFileInfo();
  void OnDelete();
  void StartDragRawFile(QPoint hotSpot);
  void OnAbort();
  void OnZoom();
  void EditZoom(int value);
  void DisplayImage(bool forward);
  void SliderMoving(int position);
  void OnPlaybackForward();
  void OnPlaybackRewind();
  void OnPlaybackStop();
  void OnPlaybackNextFrame();
  void OnPlaybackPreviousFrame();
  void OnPlaybackFirstFrame();
  void OnPlaybackLastFrame();
  void OnPlaybackSpeed();
  void OnPlaybackLoop();

  // ---- Conversion: save dialog and batch window ----
  // The save panel's toggle (the Convert button), its start, the two runs and the batch command.
  void OnSaveConfiguration();
  void SaveImages();
  void OnBatchConversion();
  void OnConvertAbort();

 public:
  void ConvertRawFile(SAVE_CFG* cfg);
  void ConvertImgFile(SAVE_CFG* cfg);
  // The TP2 border block of the open recording (source 0 or 2) or sequence (1 or 3), and its
  // per-frame update.
  void InitBorderData(void* block, int source);
  void UpdateBorderData(void* block, int frame);
  bool IsConverting() const { return convertControl != nullptr; }
  SaveToFile* savePanel = nullptr;
  // The outcome of the last single conversion.
  ConvertResult lastConvertResult;

 signals:
  // The batch window, just before it runs.
  void batchShown(QDialog* dlg);

 public slots:

  // ---- Image adjustment panels ----
  void OnImageProcessing();
  void SelectImgParameter(int row, int value);
  void SelectLut(int lut);
  void RestoreImg();
  void SelectPixelDepth(int index);
  void SelectWhiteBalance(int r, int g, int b);
  void ResetWhiteBalance();
  void SelectColorTable(int m11, int m12, int m13, int m21, int m22, int m23, int m31, int m32, int m33);
  // p in the window's coordinates.
  void CalculateWhiteBalance(const QPoint& p);

 public:
  // The floating image-adjustment panels of the open recording (null until first opened).
  class ImageCfg* imageCfgPanel = nullptr;
  class WhiteBalCfg* whiteBalPanel = nullptr;
  class PixDepthCfg* pixDepthPanel = nullptr;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  QPushButtonNF* ToolButton(const QString& icon, const QString& tip, const QString& checkedIcon = QString());
  void StopPlayback();
  void OpenRawThumbnail(int record, QPushLabel* tile, QPushLabel** thumb);
  void OpenSeqThumbnail(int record, QPushLabel* tile, QPushLabel** thumb);
  void PlaceThumbnail(QPushLabel* tile, QPushLabel** thumb, uint8_t* argb, int width, int height);
  QGridLayout* pageGrid = nullptr;
  // Guards of the loops that process events: a page being built (or a drag running) and a
  // frame being shown refuse the handlers that would change what they work on.
  bool pageBusy = false;
  bool displayBusy = false;
  int pendingOpen = -1;
  QImage missingPicture;
  // A listing asked for while a page was built: the filter chosen then (-1: none) and a refresh.
  int pendingFilter = -1;
  bool refreshPending = false;
  bool ListingPending() const;

  // Conversion: save dialog and batch window.
  void SetupConversion();
  bool eventFilter(QObject* watched, QEvent* event) override;
  void RunConversion(SAVE_CFG* cfg, bool raw);
  bool savePanelFilled = false;
  ConvertControl* convertControl = nullptr;

  // Image adjustment panels.
  void SetupImagePanels();
  // Re-reads and shows the current frame after a settings change (applied first when asked),
  // unless playback runs and renders the next frame itself.
  void RenderAdjusted(bool configure);
  // Places the shown panels beside the image; true when the image-parameter panel is shown.
  bool PlaceImagePanels();
  // Places the left arrow on the view's left edge where no shown panel covers it.
  void PlaceBackArrow();
  // Closes a shown image-parameter panel (with its companions) through its toggle.
  void HideImagePanels();
  // Deletes the three panels (the recording closes).
  void DeleteImagePanels();
  // A press that picks the white reference while TARGET is on; true when it was one.
  bool PickWhiteBalance(QMouseEvent* e);

};

}  // namespace replay

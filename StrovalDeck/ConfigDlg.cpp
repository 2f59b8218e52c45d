/*
 * Builds a form of value rows and edits a private copy of the options, so that a cancelled dialog
 * leaves the caller's values as they were. A minus or plus click goes through OnMinus or OnPlus to
 * Step, which moves one value inside its range and redraws the labels. OnClose turns the list
 * positions back into stored values and accepts; the caller reads them with GetConfig after that.
 */
#include "ConfigDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <algorithm>
#include <cstring>

#include "DeckUi.h"
#include "MessageBoxes.h"
#include "TouchPad.h"
#include "PanelLook.h"

namespace {

const char* const kDatagramText[7] = {"Optimal", "1500 (standard)", "2920", "4360", "5800", "7240", "8680"};
const char* const kUnitsText[3] = {"Microseconds", "Shutter Angle", "Fractions of second"};
const char* const kAcqNameText[2] = {"Automatic (date and time)", "Edit when save"};
const char* const kAfterAcqText[2] = {"Playback Images", "Download, erase and arm the camera"};
const char* const kBackgroundText[4] = {"Black", "Gray (-90%)", "Gray (-80%)", "Gray (-70%)"};
const char* const kTraceText[2] = {"OFF", "ON"};

// A value one step past an end comes back at the other: in 0..6, 7 gives 0 and -1 gives 6.
int Wrap(int v, int lo, int hi) { return v < lo ? hi : (v > hi ? lo : v); }

}  // namespace

ConfigDlg::ConfigDlg(_CONFIG* config, const QString& folder, const QString& adapter, QWidget* parent)
    : QDialog(parent), m_cfg(*config), m_folderText(folder), m_adapterText(adapter) {
  // Stored values index the text tables: bring them into their ranges first.
  m_cfg.nJumboPacket = std::clamp(m_cfg.nJumboPacket, -1, 5);
  m_cfg.nNetworkPerformance = std::clamp(m_cfg.nNetworkPerformance, 100, 15000);
  m_cfg.nExposureUnits = std::clamp(m_cfg.nExposureUnits, 0, 2);
  m_cfg.nAcqNameOption = std::clamp(m_cfg.nAcqNameOption, 0, 1);
  m_cfg.nAutoDownloadOption = std::clamp(m_cfg.nAutoDownloadOption, 0, 1);
  m_cfg.nBackground = std::clamp(m_cfg.nBackground, 0, 3);
  // A nonzero value, even a negative one, means ON here; a clamp would turn -1 into OFF.
  m_cfg.nTrace = m_cfg.nTrace ? 1 : 0;

  setObjectName("ConfigDlg");
  setWindowTitle(tr("General Options"));
  resize(420, 520);
  setMinimumSize(200, 200);
  setStyleSheet(deck::kDialogStyle);

  auto* folderLbl = new QLabel(tr("Download Folder:"), this);
  folderLbl->setGeometry(10, 10, 400, 20);
  m_folder = new QLineEdit(m_folderText, this);
  m_folder->setObjectName("folderEdit");
  m_folder->setReadOnly(true);
  m_folder->setGeometry(10, 32, 300, 30);
  m_browse = new QPushButton(tr("Browse..."), this);
  m_browse->setObjectName("browseBtn");
  m_browse->setGeometry(316, 32, 94, 30);
  m_browse->setFocusPolicy(Qt::NoFocus);

  static const char* const kNames[kRows] = {"Adapter", "Datagram", "Performance", "Background",
                                            "Exposure", "AcqName", "AfterAcq", "Trace"};
  // Rows are 50 pixels apart: row 0 starts at 72 and row 7 at 422, so the last one ends at 466,
  // above the buttons at 474.
  for (int r = 0; r < kRows; ++r) {
    const int y = 72 + r * 50;
    m_minus[r] = new QPushButton(QString(QChar(0x2013)), this);
    m_minus[r]->setObjectName(QString("%1Mi").arg(kNames[r]));
    m_minus[r]->setGeometry(10, y, 60, 44);
    m_value[r] = new QLabel(this);
    m_value[r]->setObjectName(QString("%1Lbl").arg(kNames[r]));
    m_value[r]->setGeometry(74, y, 272, 44);
    m_value[r]->setAlignment(Qt::AlignCenter);
    m_value[r]->setTextFormat(Qt::RichText);
    QString style = deck::kValueLabelStyle;
    if (r == kPerformance) style += "QLabel {background-color:rgba(64,64,64,128); }";
    m_value[r]->setStyleSheet(style);
    m_plus[r] = new QPushButton("+", this);
    m_plus[r]->setObjectName(QString("%1Pl").arg(kNames[r]));
    m_plus[r]->setGeometry(350, y, 60, 44);
    for (QPushButton* b : {m_minus[r], m_plus[r]}) {
      b->setFocusPolicy(Qt::NoFocus);
      b->setStyleSheet(deck::kStepButtonStyle);
    }
    connect(m_minus[r], &QPushButton::clicked, this, &ConfigDlg::OnMinus);
    connect(m_plus[r], &QPushButton::clicked, this, &ConfigDlg::OnPlus);
  }
  m_ok = new QPushButton(tr("OK"), this);
  m_ok->setObjectName("okBtn");
  m_ok->setGeometry(110, 474, 140, 36);
  m_cancel = new QPushButton(tr("Cancel"), this);
  m_cancel->setObjectName("cancelBtn");
  m_cancel->setGeometry(270, 474, 140, 36);
  for (QPushButton* b : {m_ok, m_cancel}) b->setFocusPolicy(Qt::NoFocus);

  std::memset(m_adapters, 0, sizeof m_adapters);
  const int n = TV_EnumerateNetworkAdapters(m_adapters, kMaxAdapters);
  // Position 0 is broadcast and record i stands at position i + 1, so two adapters found give a
  // count of 3. A stored adapter that is no longer present leaves the position at 0.
  m_adapterCount = n + 1;
  m_adapterIndex = 0;
  for (int i = 0; i < n; ++i)
    if (MacText(m_adapters[i].mac) == m_adapterText) {
      m_adapterIndex = i + 1;
      break;
    }
  // Choosing the automatic download resets the folder name to automatic, here and in Step.
  if (m_cfg.nAutoDownloadOption == 1) m_cfg.nAcqNameOption = 0;
  // The stored -1..5 is shifted to 0..6 to index the datagram texts, so -1 shows "Optimal";
  // OnClose shifts it back.
  m_datagramIndex = m_cfg.nJumboPacket + 1;

  connect(m_ok, &QPushButton::clicked, this, &ConfigDlg::OnClose);
  connect(m_browse, &QPushButton::clicked, this, &ConfigDlg::OnBrowse);
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::close);
  RefreshLabels();
}

ConfigDlg::~ConfigDlg() = default;

// Two lower-case hex digits per byte with leading zeros: 0, 27, 160 at the start give "00:1b:a0".
// This text is the stored form of the adapter and the constructor compares it as it stands, so a
// change of format would lose saved choices.
QString ConfigDlg::MacText(const uint8_t* mac) {
  return QString("%1:%2:%3:%4:%5:%6")
      .arg(mac[0], 2, 16, QChar('0'))
      .arg(mac[1], 2, 16, QChar('0'))
      .arg(mac[2], 2, 16, QChar('0'))
      .arg(mac[3], 2, 16, QChar('0'))
      .arg(mac[4], 2, 16, QChar('0'))
      .arg(mac[5], 2, 16, QChar('0'));
}

void ConfigDlg::Step(int row, int dir) {
  switch (row) {
    case kAdapter: m_adapterIndex = Wrap(m_adapterIndex + dir, 0, m_adapterCount - 1); break;
    case kDatagram: m_datagramIndex = Wrap(m_datagramIndex + dir, 0, 6); break;
    case kPerformance: {
      int& v = m_cfg.nNetworkPerformance;
      // A step that would overshoot stops at the end first, and the next one wraps: 14950 goes to
      // 15000, then to 100; downward 150 goes to 100, then to 15000.
      if (dir > 0) v = v >= 15000 ? 100 : std::min(v + 100, 15000);
      else v = v <= 100 ? 15000 : std::max(v - 100, 100);
      break;
    }
    case kBackground: m_cfg.nBackground = Wrap(m_cfg.nBackground + dir, 0, 3); break;
    case kExposure: m_cfg.nExposureUnits = Wrap(m_cfg.nExposureUnits + dir, 0, 2); break;
    case kAcqName: m_cfg.nAcqNameOption = Wrap(m_cfg.nAcqNameOption + dir, 0, 1); break;
    case kAfterAcq:
      m_cfg.nAutoDownloadOption = Wrap(m_cfg.nAutoDownloadOption + dir, 0, 1);
      if (m_cfg.nAutoDownloadOption == 1) m_cfg.nAcqNameOption = 0;
      break;
    case kTrace: m_cfg.nTrace = m_cfg.nTrace ? 0 : 1; break;
    default: return;
  }
  RefreshLabels();
}

void ConfigDlg::OnPlus() {
  // Both slots serve all rows and find theirs by the button that sent the signal; called directly,
  // with no sender, they change nothing.
  for (int r = 0; r < kRows; ++r)
    if (sender() == m_plus[r]) Step(r, +1);
}

void ConfigDlg::OnMinus() {
  for (int r = 0; r < kRows; ++r)
    if (sender() == m_minus[r]) Step(r, -1);
}

void ConfigDlg::mousePressEvent(QMouseEvent* e) {
  // A tap on the performance label opens the keypad. The label is a child of the dialog, so its
  // geometry is in the same coordinates as the event position.
  if (m_value[kPerformance]->geometry().contains(e->position().toPoint())) {
    TouchPad pad(tr("NETWORK PERFORMANCE"), m_cfg.nNetworkPerformance, 100, 15000, false, this);
    if (pad.exec() == QDialog::Accepted) {
      m_cfg.nNetworkPerformance = std::clamp(pad.GetValue(), 100, 15000);
      RefreshLabels();
    }
    return;
  }
  QDialog::mousePressEvent(e);
}

void ConfigDlg::OnBrowse() {
  // The readable chooser both applications share (the field is read-only: this is the way in).
  const QString dir = zrui::ChooseFolder(this, tr("Open Download Folder"), m_folder->text());
  // An empty answer means no folder was chosen and leaves the field alone.
  if (!dir.isEmpty()) m_folder->setText(dir);
}

void ConfigDlg::OnClose() {
  m_cfg.nJumboPacket = m_datagramIndex - 1;
  m_folderText = m_folder->text();
  m_adapterText = m_adapterIndex == 0 ? QString("*ALL*") : MacText(m_adapters[m_adapterIndex - 1].mac);
  accept();
}

// Meant for after OnClose: before that the datagram size, folder and adapter are still those the
// dialog was opened with.
void ConfigDlg::GetConfig(_CONFIG* config, QString& folder, QString& adapter) const {
  *config = m_cfg;
  folder = m_folderText;
  adapter = m_adapterText;
}

void ConfigDlg::RefreshLabels() {
  // The tables are indexed without a check here; the clamps in the constructor and the wrapping in
  // Step keep the values in range.
  const QString adapter =
      m_adapterIndex == 0 ? QString("BROADCAST") : QString::fromLocal8Bit(m_adapters[m_adapterIndex - 1].name);
  m_value[kAdapter]->setText(panel::ValueText("NETWORK ADAPTER", adapter));
  m_value[kDatagram]->setText(panel::ValueText("ETHERNET DATAGRAM SIZE", kDatagramText[m_datagramIndex]));
  m_value[kPerformance]->setText(panel::ValueText("NETWORK PERFORMANCE", QString::number(m_cfg.nNetworkPerformance)));
  m_value[kExposure]->setText(panel::ValueText("EXPOSURE FORMAT", kUnitsText[m_cfg.nExposureUnits]));
  m_value[kBackground]->setText(panel::ValueText("BACKGROUND", kBackgroundText[m_cfg.nBackground]));
  m_value[kAcqName]->setText(panel::ValueText("ACQUISITION FOLDER NAME", kAcqNameText[m_cfg.nAcqNameOption]));
  m_value[kAfterAcq]->setText(panel::ValueText("AFTER ACQUISITION", kAfterAcqText[m_cfg.nAutoDownloadOption]));
  m_value[kTrace]->setText(panel::ValueText("ENABLE TRACE", kTraceText[m_cfg.nTrace]));
}

// The HISTOGRAM panel.
#include "HistogramDsp.h"

#include <QIcon>

#include "ImagePanelLook.h"
#include "QHistogramWnd.h"
#include "QLPushLabel.h"
#include "QPushButtonNF.h"

// Places the graph and, for colour cameras, a row of three toggles below it. A click runs one of
// the On slots, and Select stores the choice and updates the check marks.
HistogramDsp::HistogramDsp(bool colour, QWidget* parent) : QLabel(parent) {
  setObjectName("histogramDsp");
  setStyleSheet("QLabel#histogramDsp { background: transparent; }");
  // The graph with its margins takes 4 + 144 + 4 = 152; the toggles add 40 and a margin of 4.
  setFixedSize(264, colour ? 196 : 152);
  m_graph = new QHistogramWnd(155, 5, 3, QColor(208, 208, 208, 192), this);
  m_graph->setGeometry(4, 4, 256, 144);
  // Without colour the buttons stay null and the choice keeps its initial kLuma.
  if (!colour) return;
  static const char* const kIcons[3] = {":/res/luma.png", ":/res/rgb.png", ":/res/yuv.png"};
  for (int i = 0; i < 3; ++i) {
    m_buttons[i] = zrui::PanelToggle(this, QString(), 4 + 86 * i, 152, 82, 40);
    m_buttons[i]->button()->setIcon(QIcon(kIcons[i]));
    m_buttons[i]->button()->setIconSize(QSize(32, 32));
  }
  connect(m_buttons[0], &QLPushLabel::clicked, this, &HistogramDsp::OnLuma);
  connect(m_buttons[1], &QLPushLabel::clicked, this, &HistogramDsp::OnRGB);
  connect(m_buttons[2], &QLPushLabel::clicked, this, &HistogramDsp::OnYUV);
  Select(kLuma);
}

// Setting all three toggles makes them exclusive. No signal is sent, so users of the panel read
// selection().
void HistogramDsp::Select(int choice) {
  m_choice = choice;
  for (int i = 0; i < 3; ++i)
    if (m_buttons[i]) m_buttons[i]->SetChecked(i == choice);
}

void HistogramDsp::OnLuma() { Select(kLuma); }
void HistogramDsp::OnRGB() { Select(kRGB); }
void HistogramDsp::OnYUV() { Select(kYUV); }

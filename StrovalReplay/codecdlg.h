// The codec list of movie output: a modal, paged list (fourteen codecs a page) of the codecs
// the image-file library reported, with the current choice preselected.
#pragma once

#include <QDialog>
#include <QString>
#include <cstddef>

#include "CodecInfo.h"

class QPushButton;
class QTableWidget;

namespace replay {
// A codec's name as the codec list, the save panel and the batch window show it. The image-file
// library keeps at most kCodecNameBound characters of a compressor's name, so a name of that
// length may end inside a word ("... / MPEG-4 AV"): it is shown up to its last whole part (before
// an unclosed " (", else before its last " / ", else before its last space).
inline constexpr int kCodecNameBound = 31;
QString CodecShownName(const char* name, size_t size);
}  // namespace replay

class codecdlg : public QDialog {
  Q_OBJECT
 public:
  // list is kept (not copied); only the names are read.
  codecdlg(_CODEC_INFO* list, int count, int selected, QWidget* parent = nullptr);
  ~codecdlg() override;
  int selectedItem() const { return m_selected; }
  int firstShown() const { return m_first; }

 public slots:
  void NextSegment();
  void PrevSegment();
  void OKCodec();
  void PressCell(int row, int column);
  void DblClickCell(int row, int column);

 private:
  void FillPage();

  static constexpr int kRows = 14;
  _CODEC_INFO* m_list;
  int m_count;
  int m_first;
  int m_selected;
  QPushButton* m_select;
  QTableWidget* m_table;
  QPushButton* m_up;
  QPushButton* m_down;
  QPushButton* m_exit;
};

// The save panel: how the open RAW recording or image sequence is converted (name prefix, file
// type, codec and quality, frame range, output depth, frame rate, numbering). It floats over the
// viewer's window, holds one SAVE_CFG and emits saveImages() when SAVE is pressed. The file-type
// tables and the type rules are shared with the batch window.
#pragma once

#include <QLabel>
#include <QString>

#include "CodecInfo.h"
#include "Convert.h"

class QLineEdit;
class QPushButton;

// File types offered by the save panel and the batch window, in button order, and their texts.
inline constexpr int kOfferedTypes = 8;
extern const int g_anFTList[kOfferedTypes];
extern const char* const g_szFStrng[kOfferedTypes];
inline constexpr int kMaxCodecs = 128;

bool IsCodecFileType(int type);      // codec and quality apply: 3, 17, 20
bool IsFpsFileType(int type);        // a frame rate is written: 12, 13, 14, 17, 20
bool IsFreeDepthFileType(int type);  // the output depth can be chosen: 1, 4, 11, 12, 14
// "<p>NAME<br/><font color=#FF8000><font size=2>value</font></p>"; without the orange colour
// when the control does not apply.
QString ValueLabelText(const QString& name, const QString& value, bool active = true);
// Quality steps of 500 within 0..10000.
uint32_t QualityDown(uint32_t q);
uint32_t QualityUp(uint32_t q);
// The dark look of the conversion dialogs (buttons, labels, values).
extern const char* const kConversionStyle;
// An arrow button with its picture and its disabled picture (":/res/arr_<name>.png").
void SetArrowButton(QPushButton* b, const char* name);

class SaveToFile : public QLabel {
  Q_OBJECT
 public:
  explicit SaveToFile(QWidget* parent = nullptr);
  ~SaveToFile() override;

  void SetConfiguration(const SAVE_CFG* cfg);
  // Copies the record into out and, for codec types with a listed codec, the selected codec
  // into codec; answers whether codec was filled (it is left as it was otherwise).
  bool GetConfiguration(SAVE_CFG* out, _CODEC_INFO* codec) const;
  // Display name of a file type id; 0 (name unchanged) for an unknown id.
  static int FileTypeToString(int type, QString& name);

  const SAVE_CFG& configuration() const { return m_cfg; }
  int codecCount() const { return m_codecCount; }
  int currentCodec() const { return m_codecIndex; }
  const _CODEC_INFO* codecs() const { return m_codecs; }

 signals:
  void saveImages();

 public slots:
  void OnFileType();
  void OnButtonMinus();
  void OnButtonPlus();
  void OnResetNumbers();
  void OnDeleteRaw();
  void OnTextEdited(const QString& text);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void SelectFileTypeBtn(int index);
  void FixPixelDepth();
  void InitCodecTable(int type);
  void RefreshLabels();
  _CODEC_INFO* Codec() { return m_codecCount > 0 ? &m_codecs[m_codecIndex] : nullptr; }
  QPushButton* Button(const char* name, const QString& text, int x, int y, int w, int h);
  QLabel* Value(const char* name, int x, int y, int w, int h);

  SAVE_CFG m_cfg{};
  _CODEC_INFO m_codecs[kMaxCodecs] = {};
  int m_codecCount = 0;
  int m_codecIndex = 0;

  QLineEdit* m_name = nullptr;
  QPushButton* m_type[kOfferedTypes] = {};
  QPushButton *m_codMi, *m_codPl, *m_qualMi, *m_qualPl;
  QPushButton *m_fromMi, *m_fromPl, *m_toMi, *m_toPl, *m_outMi, *m_outPl, *m_fpsMi, *m_fpsPl;
  QLabel *m_codVal, *m_qualVal, *m_fromVal, *m_toVal, *m_outVal, *m_fpsVal;
  QPushButton *m_reset, *m_delete, *m_save;
};

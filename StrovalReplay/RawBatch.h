// The batch conversion run: every selected RAW recording into its own sub-folder of the batch
// folder, all frames, 8 or 24 bits. The options (settings, codec, folder, extension) are taken
// once when the run starts; a recording that fails is reported in the result and the run goes
// on with the next one. Progress, the preview of each recording's first frame and the abort
// go through callbacks and RawBatchRun::RequestAbort, so the run can live off the GUI thread.
#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <vector>

#include "Convert.h"
#include "ZirraDrv.h"

struct RawBatchOptions {
  SAVE_CFG cfg{};           // namePrefix, fileType, resetIndexes, fps are used
  _CODEC_INFO codec{};
  bool hasCodec = false;    // hand codec to the library for JPEG, AVI with codec and MOV
  QString folder;           // the batch folder
};

struct RawBatchEntry {
  QString name;             // the recording's name
  int status = CONVERT_DONE;
  int framesWritten = 0;
  int framesTotal = 0;
  QString message;          // the recording's message (empty after success)
  QString detail;
};

struct RawBatchResult {
  int status = CONVERT_DONE;  // FAILED when any recording failed, ABORTED when stopped
  int opened = 0;             // recordings opened (Progress1's last value)
  int selected = 0;           // recordings selected at the start (Progress1's range)
  QList<RawBatchEntry> entries;
  QString message;            // the final message
  QString detail;             // one line per failed recording, or what an abort left
  bool information = false;   // the final message is the success message
  QString Text() const { return detail.isEmpty() ? message : message + "\n" + detail; }
};

class RawBatchRun {
 public:
  explicit RawBatchRun(const RawBatchOptions& options) : m_opt(options) {}

  std::function<void(int value, int maximum)> sequenceProgress;  // Progress1
  std::function<void(int value, int maximum)> frameProgress;     // Progress2
  // First frame of each recording, after it was read (display buffer refreshed).
  std::function<void(QKVNCamera& camera, int width, int height)> preview;
  // Asked after a frame when an abort was requested; true = stop (no answer given: stop).
  std::function<bool()> confirmAbort;

  void RequestAbort() { m_control.RequestAbort(); }
  bool Running() const { return m_running; }

  // Converts records[i] for each i whose isSelected(i) answers true when the run reaches it.
  RawBatchResult Run(const std::vector<_ZR_ENUMITEM>& records, const std::function<bool(int)>& isSelected);

 private:
  RawBatchOptions m_opt;
  ConvertControl m_control;
  std::atomic<bool> m_running{false};
};

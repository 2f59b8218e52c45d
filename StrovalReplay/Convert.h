// Conversion engine of the viewer: turns a frame range of the open RAW recording or image
// sequence into image files or one movie file through the image-file library. The functions
// do not touch any window: progress goes to a callback after every frame, an abort is
// requested through ConvertControl (from any thread) and confirmed through a callback, and the
// outcome comes back as a ConvertResult with the message to show. They may run off the GUI
// thread as long as nothing else uses the camera or sequence object meanwhile.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>

#include "CodecInfo.h"

struct _ZR_ENUMITEM;
struct _GFILE_HEADER;
struct _RGBQ;
class QKVNCamera;
class QKVNFileSequence;

// Conversion settings of the save dialog and the batch window.
struct SAVE_CFG {
  uint8_t rawSource;       // 1 RAW recording, 0 image sequence
  uint8_t colorSequence;   // image sequence of colour images
  char namePrefix[130];    // prefix of the written names
  int32_t fileType;        // output file type id
  int32_t start, stop;     // first and last frame number, both included
  uint8_t resetIndexes;    // number the files from 0
  uint8_t deleteRaw;
  int32_t minStart, maxStop;
  double fps;              // rate written into movie files
  int32_t sourceDepth;
  int32_t outputDepth;
};

enum ConvertStatus : int {
  CONVERT_DONE = 0,
  CONVERT_FAILED = 1,   // a file could not be written (full disk, unwritable folder ...)
  CONVERT_ABORTED = 2,  // stopped by the operator; what was written stays readable
  CONVERT_REFUSED = 3,  // nothing written: the settings would leave the folder or replace source files
};

// Messages of the runs.
inline const char* const kMsgRawFailed = "Unable to convert the RAW sequence";
inline const char* const kMsgImgFailed = "Unable to save the images";
inline const char* const kMsgAborted = "The conversion procedure has been aborted.";
inline const char* const kMsgAbortQuestion = "Abort the conversion?";
inline const char* const kMsgBatchDone = "The raw files have been successfully converted.";
inline const char* const kMsgOpenFailed = "Unable to open RAW file";

struct ConvertResult {
  int status = CONVERT_DONE;
  int framesWritten = 0;  // frames written to files that are complete and readable
  int framesTotal = 0;
  int readers = 1;        // handles that read the frames
  QString message;        // the run's message (empty after success)
  QString detail;         // what was written, or why the run failed
  // The message box text: message, then detail on its own line.
  QString Text() const { return detail.isEmpty() ? message : message + "\n" + detail; }
};

// Progress and abort of one run. RequestAbort may be called from any thread; the run looks at
// the request once per frame, after the frame has been written, and then asks confirmAbort
// on its own thread (no answer given: abort). The answer No clears the request.
class ConvertControl {
 public:
  std::function<void(int value, int maximum)> progress;  // 0 at the start, then after each frame
  std::function<bool()> confirmAbort;                    // true = stop the run
  // Threads that write one-image-per-file types, at most; 0 = one per processor. A run starts
  // them as its frames find none free. Movies and page containers are written by the run's
  // own thread.
  int writers = 0;
  // Handles that read a RAW recording's frames in such a run: the caller's reader and further
  // ones opened on the same recording in its state. 0 = one per two writers and per 100 frames
  // of the run, up to 4, the further ones opened one after the other while the caller's reads,
  // each handle reading the next frame none has started; n = n, up to 4, all opened before the
  // reading starts, handle k of n reading frames k, k + n, k + 2n ...; 1 = the caller's reader
  // alone.
  int readers = 0;
  void RequestAbort() { m_abort.store(true); }
  bool AbortPending() const { return m_abort.load(); }
  void ClearAbort() { m_abort.store(false); }

 private:
  std::atomic<bool> m_abort{false};
};

// Output depth of a file type for a source of `sourceDepth` bits: the chosen depth for the
// free-depth types (1, 4, 11, 12, 14), else 8 for sources up to 16 bits and 24 above.
int OutputDepthFor(int fileType, int sourceDepth, int outputDepth);
// True for the types that hold raw colour-filter data (5, 6, 12, 14).
bool IsRawCfaType(int fileType);
// Name of one frame's file: base + "%06d" (n >= 0) or "%07d" (n < 0) + "." + ext.
QString FrameFileName(const QString& base, int number, const QString& ext);
// A prefix that names visible files inside the folder: no path separator, no leading point,
// no control character; an empty prefix only for one-image-per-file types.
bool IsBarePrefix(const char* prefix, int fileType);
// Why a prefix is refused (empty when it is a bare prefix): a folder separator, a leading
// point (hidden files, "." and ".."), a control character, no terminator, or none for a movie.
QString PrefixProblem(const char* prefix, int fileType);

// One frame from a source: its pixels, or why there are none.
struct FrameRead {
  const uint8_t* pixels = nullptr;  // null and not failed: the frame cannot be prepared
  bool failed = false;              // the source could not deliver the frame
};

// The frame loop of a run, which the batch run shares: frames i = 0 .. count-1 with the numbers
// first + i, read by read(number) and written to base + (reset ? i : number) + "." + ext, files
// of one image each on several writers, or all to the movie or page file base + "." + ext.
// Progress, abort, a frame that cannot be read and a failed write end it as in the conversions.
struct FrameLoop {
  int type = 0;
  int count = 0;
  int first = 0;
  bool reset = false;
  QString base, ext;
  const _GFILE_HEADER* header = nullptr;  // kept by the caller for the run
  const _RGBQ* palette = nullptr;         // 256 grey entries or null
  std::function<FrameRead(int number)> read;
  size_t frameBytes = 0;          // pixel bytes of one frame
  const char* failMessage = kMsgRawFailed;
  QString sourceName = "recording";  // where the frames come from, for the messages
};

ConvertResult RunFrameLoop(const FrameLoop& loop, ConvertControl& control);

// Converts frames cfg.start .. cfg.stop of the RAW recording held open by `reader` (its record
// `item`, recorded with `preTrigger` frames before the trigger) into the recording's folder
// downloadFolder/item.Name, with the rate-and-exposure side file for the prefix.
ConvertResult ConvertRawFile(QKVNCamera& reader, const _ZR_ENUMITEM& item, const QString& downloadFolder,
                             int preTrigger, const SAVE_CFG& cfg, ConvertControl& control);
// Converts frames cfg.start .. cfg.stop (numbered from the trigger frame) of the open image
// sequence into new files in the sequence's own folder.
ConvertResult ConvertImgFile(QKVNFileSequence& sequence, const SAVE_CFG& cfg, ConvertControl& control);

// The save dialog's start: hands the codec to the library for the codec types (3, 17, 20),
// then converts the RAW recording (rawSource set: reader and item given) or the sequence.
struct SaveSource {
  bool raw = true;
  QKVNCamera* reader = nullptr;
  const _ZR_ENUMITEM* item = nullptr;
  QString downloadFolder;
  int preTrigger = 0;
  QKVNFileSequence* sequence = nullptr;
};
ConvertResult SaveImages(const SaveSource& source, const SAVE_CFG& cfg, const _CODEC_INFO* codec,
                         ConvertControl& control);

// Runs work on a worker thread while the calling (window) thread keeps handling its events,
// so progress reports reach the window; returns once the work and those reports are done.
void RunOffWindowThread(const std::function<void()>& work);

// The diagnostic trace log of the driver and of every port plug-in: one text line per event,
// appended to one file (level 1) or to one file per day (level 2 and above). Each deliverable
// compiles in its own copy with its own static state; all copies may write the same file.
#pragma once

// Source ids 0 and 0xFFFFFFFF are the driver's own lines ("DRV FN").
#define ZR_TRACE_DRIVER_ID 0xFFFFFFFFu

class CWTrace {
public:
  CWTrace() {}
  ~CWTrace() {}

  // Sizes of the caller buffers of the text helpers below (terminator included).
  static constexpr int kCommandDescrSize = 42;   // GetKVNCommandDescr, GetQFCommandDescr
  static constexpr int kHardwareErrorSize = 55;  // GetHardwareErrorString
  static constexpr int kCommandStringSize = 323; // GetKVNCommandString
  static constexpr int kQFCommandStringSize = 301; // GetQFCommandString
  static constexpr int kHeaderSize = 26;          // FormatHeader: 25 characters
  static constexpr int kLineSize = 2048;

  // Sets path and level (0 off, 1 one file, 2+ one file per day).
  static void EnableTrace(const char* path, int level);
  static char* LogPath();
  static int EnableFlag();

  // Writes one line "<header><message>\r\n" of at most 2047 characters. force has no effect.
  static void Trace(unsigned int id, int force, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  // Writes the words as lines "Reg: HH,LL HH,LL ..." of at most 32 registers.
  static void TraceRegs(unsigned int id, int force, const unsigned short* regs, int count);
  // Formats and discards.
  static void OutDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

  // "hh:mm:ss:000 IIII TAGTAG " (UTC), 25 characters.
  static void FormatHeader(unsigned int id, char* out, int size);
  // Appends the finished line to the current file with a single write.
  static void WriteToLogFile(const char* line);
  // The file a line written now goes to (level 1 the path, 2+ the daily name); "" when off.
  static void GetLogFileName(char* out, int size);

  static void GetKVNCommandDescr(int code, char* out);
  static void GetKVNCommandString(const void* packet, int length, char* out);
  static void GetQFCommandDescr(int code, char* out);
  static int GetQFCommandString(const char* command, char* out);
  static void GetHardwareErrorString(int error, char* out);

  // The device tag of a source id ("DRV FN", "ETH QF", ...).
  static const char* DeviceTag(unsigned int id);

  static char m_szLogPath[512];
  static char m_szLogName[512];
  static char m_szLogExt[256];
  static int m_bLog;
};

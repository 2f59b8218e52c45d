// The trace log: line formatting, the per-day file name, single-write appends, and the text
// tables for command codes, command packets and hardware error numbers.
#include "WTrace.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

#include "libzros.h"
#include "os_internal.h"

// Builds timestamped text lines and appends them to a log file chosen by the current level, and
// turns command codes, packets and error numbers into readable text. EnableTrace stores the path
// parts and the level under one lock. Trace then formats a message, puts the header in front and
// hands the line to WriteToLogFile, which asks GetLogFileName for the target under the same lock
// and opens, writes and closes the file. Until EnableTrace sets a nonzero level, Trace and
// TraceRegs return at once. The text helpers use only constant tables and the caller's buffer, so
// they work at any level.
char CWTrace::m_szLogPath[512];
// Folder and file name without the extension; the date of a daily file goes between this and
// m_szLogExt.
char CWTrace::m_szLogName[512];
// Keeps its leading dot, and is empty when the file name has none.
char CWTrace::m_szLogExt[256];
// Static storage starts at zero, so tracing is off until EnableTrace is called.
int CWTrace::m_bLog;

namespace {
// Guards the path members: EnableTrace may run while other threads write lines.
std::mutex g_stateLock;

// The Get... helpers copy these texts with strcpy, so the longest entry fixes the buffer size in
// WTrace.h. "Download Rate Limit (Network Performance)" has 41 characters and fills
// kCommandDescrSize (42) exactly; a longer name needs a larger constant and larger caller buffers.
struct CodeText {
  int code;
  const char* text;
};

// Binary command protocol names, code in decimal.
const CodeText kKvnCommands[] = {
    {1, "Enumerate"},
    {2, "Get Info"},
    {3, "Set Info"},
    {4, "Attach"},
    {5, "Detach"},
    {6, "Get Parameter"},
    {7, "Set Parameter"},
    {9, "Read Live Image"},
    {10, "Read Memory"},
    {11, "Start Grab"},
    {12, "Stop Grab"},
    {13, "Get Trigger Position"},
    {14, "Get Status"},
    {15, "Software Trigger"},
    {16, "Reset"},
    {18, "Stop Read"},
    {19, "Open Flash memory"},
    {20, "Write Flash memory"},
    {21, "Read Flash memory"},
    {22, "Close Flash Memory"},
    {23, "Set IP Address"},
    {24, "Get Hardware Error Code"},
    {25, "Set Contr/Bright/Gamma/Hue/Sat Matrix"},
    {26, "Get N Address List"},
    {27, "Set CCMC"},
    {28, "Set Lookup Table"},
    {29, "Set TNK/DNR"},
    {30, "Read Video"},
    {31, "Set Gateway"},
    {32, "Send Playback Video"},
    {33, "Get Video Playback Status"},
    {34, "Get BROC configuration"},
    {192, "Get Info Structure"},
    {193, "Set Info Structure"},
    {194, "Set DAC"},
    {195, "Get ADC"},
    {196, "Set ADC"},
    {197, "Get Sensor Registers"},
    {198, "Set Sensor Registers"},
    {199, "Flash Memory Operation"},
    {200, "Set Segment"},
    {201, "Set Segment Address"},
    {202, "Debug"},
    {203, "Flush Sensor Data"},
    {204, "Get Register"},
    {205, "Set Register"},
    {207, "Save Configuration"},
    {208, "Get recording Segment"},
    {209, "Read TNK"},
    {210, "Get Firmware Info"},
    {211, "Configure PIV Settings"},
    {212, "Current Conditions Calibration"},
    {213, "Read Memory Block"},
    {214, "Write Memory Block"},
    {215, "Set PLL Phase"},
};

// Text protocol names, code in hexadecimal.
const CodeText kQfCommands[] = {
    {0x01, "Attach to Camera"},
    {0x04, "Trigger Position"},
    {0x05, "Get Frame Rate Info"},
    {0x06, "Frame Rate"},
    {0x07, "Exposure"},
    {0x08, "Time"},
    {0x09, "Date"},
    {0x0A, "Camera Orientation"},
    {0x0B, "Reticle"},
    {0x0C, "Session ID"},
    {0x0D, "Timestamp Reference"},
    {0x0E, "Session Length"},
    {0x0F, "Ancillary Data"},
    {0x12, "White Balance Values"},
    {0x14, "Automatic Save"},
    {0x19, "Stop"},
    {0x1A, "Live"},
    {0x1B, "Ready"},
    {0x1C, "Play"},
    {0x1D, "Play rate"},
    {0x1E, "Block Playback"},
    {0x23, "Goto frame"},
    {0x28, "Download"},
    {0x2C, "White patch box"},
    {0x30, "Baud rate"},
    {0x40, "Get Camera State"},
    {0x45, "Get Frame Number Range"},
    {0x47, "IRIG Time"},
    {0x48, "Get Camera Type"},
    {0x4B, "Set download frames"},
    {0x4D, "IP Address"},
    {0x4E, "Subnet Mask"},
    {0x50, "Get Temperature"},
    {0x51, "Get Session Length"},
    {0x52, "Camera ID"},
    {0x53, "Datagram Size"},
    {0x54, "Identify"},
    {0x55, "Auto exposure"},
    {0x56, "Directory listing"},
    {0x57, "Change directory"},
    {0x58, "Make directory"},
    {0x59, "Rename directory"},
    {0x5A, "Delete file(s)"},
    {0x5C, "Download start delay"},
    {0x5D, "Trigger Delay"},
    {0x5F, "Reset"},
    {0x65, "Split frame select"},
    {0x66, "Frame sync"},
    {0x68, "Set Video Output"},
    {0x69, "Set On-Screen Display Mode"},
    {0x6B, "Disable Rear panel buttons"},
    {0x6C, "Auto Acquire Record Mode"},
    {0x6E, "Select Video Output"},
    {0x6F, "File Format"},
    {0x70, "Edge Enhancement"},
    {0x71, "Light Source Select"},
    {0x72, "Live Quick Look"},
    {0x73, "Sharpening Gain"},
    {0x74, "Record"},
    {0x80, "Command Port Number"},
    {0x81, "Battery Level"},
    {0x82, "Configure Configurable Input"},
    {0x83, "Configre Strobe Output"},
    {0x84, "Configure External Trigger Input"},
    {0x86, "Abort Download"},
    {0x87, "Download Frame Format"},
    {0x88, "Download Frame Request"},
    {0x89, "Download Rate Limit (Network Performance)"},
    {0x8A, "Live Frame Format"},
    {0x8B, "Thumbnail Frame Format"},
    {0x8C, "Live Frame Request"},
    {0x8D, "Live Frame Size"},
    {0x8E, "Thumb Frame Size"},
    {0x8F, "Live Frame Limit"},
    {0x90, "Sensor Active Area"},
    {0x91, "Get Serial Number"},
    {0x92, "Thumbnail Frame Request"},
    {0x93, "Color Correction Matrix"},
    {0x94, "Sharpening LUT"},
    {0x95, "Get Camera Status"},
    {0x96, "Delete Recording"},
    {0x97, "Get Camera Info"},
    {0x98, "Exposure Select"},
    {0x99, "Abort Live"},
    {0x9A, "Get Frame Size"},
    {0x9B, "BROC Burst Length"},
    {0x9C, "Download Frame Size"},
    {0x9D, "Announcement Setup"},
    {0x9E, "Fast Network Port"},
    {0x9F, "Get Sensor Size"},
};

// The longest text, the one about a valid High-Speed USB camera, has 54 characters and with its
// terminator fills kHardwareErrorSize (55).
const CodeText kHardwareErrors[] = {
    {0, "Successfull Operation."},
    {1, "Generic Error."},
    {2, "The port is invalid."},
    {3, "Timeout error."},
    {4, "Unable to read data from camera EEPROM."},
    {5, "Unable to initialize the HDMI output."},
    {1001, "USB - Cannot open device driver."},
    {1002, "USB - 'DeviceIoControl' call failed."},
    {1003, "USB - 'Send Data' operation failed."},
    {1004, "USB - 'Receive Data' operation failed."},
    {1005, "USB - The device is not High-Speed USB."},
    {1006, "USB - The device is not a valid High-Speed USB camera."},
    {1007, "USB - The device is diconnected from the USB port."},
    {2001, "GE - Image segment out of order."},
    {2002, "GE - Error on read."},
    {2003, "GE - Error on select."},
    {2004, "GE - Error on opening socket."},
    {2005, "GE - Error on setting socket options."},
    {2006, "GE - Error on binding to port."},
    {2007, "GE - Error on sending command."},
    {2008, "GE - The device is disconnected."},
    {2009, "GE - Error on connecting procedure."},
    {2010, "GE - The camera is connected to a 10/100 Mbps device."},
    {3001, "CL - Unable to open CameraLink serial port."},
    {3002, "CL - Unable to write to CameraLink serial port."},
    {3003, "CL - Unable to read from CameraLink serial port."},
    {3004, "CL - Write To Disk Data Buffer Overrun."},
    {4001, "CL - Unable to open Virtual Camera."},
    {4002, "CL - Unable to read data from Virtual Camera."},
    {10000, "K Hw Error: can not read EEPROM."},
};

// Linear search in table order. The array length is deduced from the argument, so entries can be
// added without keeping a count. An unknown code gives null, and each caller supplies its own
// fallback text.
template <size_t N>
const char* LookUp(const CodeText (&table)[N], int code) {
  for (const CodeText& e : table)
    if (e.code == code) return e.text;
  return nullptr;
}

// Device tags by bits 12-15 of the source id.
const char* const kDeviceTags[16] = {
    "USB  W", "ETH  W", "ETH QF", "CLI  J", "USB  K", "ETH  K", "CLI  J", "ETH TW",
    "UNDEFD", "CLI  J", "ETH  P", "CLI  J", "UNDEFD", "UNDEFD", "UNDEFD", "UNDEFD",
};

// Command codes whose payload is too long to dump.
bool IsLongPayload(unsigned int code) {
  switch (code) {
  case 3: case 20: case 21: case 25: case 26: case 28: case 34:
  case 206: case 208: case 210: case 212: case 213: case 214:
    return true;
  default:
    // Codes 192 to 200 count as long as a block, while 201 to 205 are still dumped.
    return code >= 192 && code <= 200;
  }
}

// Cuts src to size - 1 characters and always terminates. size must be at least 1, because size - 1
// would wrap at zero, and the two buffers must not overlap.
void CopyBounded(char* dst, size_t size, const char* src) {
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}
} // namespace

const char* CWTrace::DeviceTag(unsigned int id) {
  // Tested before the table, since bits 12-15 of id 0 would select "USB  W" and those of
  // 0xFFFFFFFF "UNDEFD".
  if (id == 0 || id == 0xFFFFFFFFu) return "DRV FN";
  // The mask keeps the index within the 16 entries: id 0x2001 gives 2, "ETH QF".
  return kDeviceTags[(id >> 12) & 0xF];
}

// Each entry defers cancellation, so a thread ended by force while tracing never leaves the
// state lock held.

void CWTrace::EnableTrace(const char* path, int level) {
  // Declared before the lock and so destroyed after it: the mutex is already released when the
  // deferral ends.
  zros::DeferCancel defer;
  std::lock_guard<std::mutex> lock(g_stateLock);
  const char* p = path ? path : "";
  CopyBounded(m_szLogPath, sizeof m_szLogPath, p);
  CopyBounded(m_szLogName, sizeof m_szLogName, p);
  // Without this, a path with no extension would keep the one from an earlier call.
  m_szLogExt[0] = '\0';
  // The extension is split off the file name only, never off a folder name.
  char* dot = strrchr(m_szLogName, '.');
  char* slash = strrchr(m_szLogName, '/');
  // "/tmp/zr.log" splits into "/tmp/zr" and ".log"; in "/tmp/a.b/zr" the last dot lies before the
  // last slash, so the name stays whole.
  if (dot && (!slash || dot > slash)) {
    CopyBounded(m_szLogExt, sizeof m_szLogExt, dot);
    *dot = '\0';
  }
  // Stored last and still under the lock, so GetLogFileName sees a level and path parts from the
  // same call. The store is atomic because EnableFlag reads the level without the lock.
  __atomic_store_n(&m_bLog, level, __ATOMIC_RELEASE);
}

char* CWTrace::LogPath() { return m_szLogPath; }

int CWTrace::EnableFlag() { return __atomic_load_n(&m_bLog, __ATOMIC_ACQUIRE); }

// The size argument is ignored: out must hold kHeaderSize bytes.
void CWTrace::FormatHeader(unsigned int id, char* out, int /*size*/) {
  _OS_SYSTEMTIME t;
  OS_GetLocalTime(&t);
  char head[64];
  // The remainders hold the time fields to their printed widths and the id is cut to 16 bits. With
  // six-character tags this makes 12 + 1 + 4 + 1 + 6 + 1 = 25 characters.
  snprintf(head, sizeof head, "%02d:%02d:%02d:%03d %04X %s ", t.wHour % 100, t.wMinute % 100,
           t.wSecond % 100, t.wMilliseconds % 1000, id & 0xFFFFu, DeviceTag(id));
  CopyBounded(out, kHeaderSize, head);
}

void CWTrace::GetLogFileName(char* out, int size) {
  if (!out || size <= 0) return;
  // Set first, so that every later early return leaves an empty name, which WriteToLogFile takes
  // as nothing to write.
  out[0] = '\0';
  zros::DeferCancel defer;
  std::lock_guard<std::mutex> lock(g_stateLock);
  int level = m_bLog;
  // A negative level passes the nonzero test in Trace but ends here, so no line is written.
  if (level <= 0) return;
  if (level == 1) {
    CopyBounded(out, static_cast<size_t>(size), m_szLogPath);
    return;
  }
  _OS_SYSTEMTIME t;
  OS_GetLocalTime(&t);
  char name[512];
  // With "/tmp/zr" and ".log", 5 March 2024 gives "/tmp/zr_2024-03-05.log".
  int n = snprintf(name, sizeof name, "%s_%d-%02d-%02d%s", m_szLogName, t.wYear, t.wMonth,
                   t.wDay, m_szLogExt);
  if (n < 0) return;
  CopyBounded(out, static_cast<size_t>(size), name);
}

void CWTrace::WriteToLogFile(const char* line) {
  if (!line) return;
  char file[512];
  // Asked for again on every line, so a new day or a new EnableTrace call takes effect with the
  // next line. The state lock is released before the file is opened.
  GetLogFileName(file, sizeof file);
  if (file[0] == '\0') return;
  // Append mode with one write per line: writers in this and in other deliverables never
  // overwrite each other's lines. A link planted as the log file is not followed.
  int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  // Tracing reports no failure to its caller; the line is simply dropped.
  if (fd < 0) return;
  size_t len = strlen(line);
  ssize_t done = write(fd, line, len);
  (void)done;
  close(fd);
}

void CWTrace::Trace(unsigned int id, int /*force*/, const char* format, ...) {
  // Tested before any formatting, so a call with tracing off costs little more than one atomic
  // load.
  if (EnableFlag() == 0 || !format) return;
  // Spans the write as well, so a cancelled thread does not leave the descriptor of WriteToLogFile
  // open.
  zros::DeferCancel defer;
  char message[kLineSize];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // Only a formatting error gives a negative count; an overlong message is cut to 2047 characters
  // and goes on.
  if (n < 0) return;
  char line[kLineSize];
  FormatHeader(id, line, sizeof line);
  size_t head = strlen(line);
  // The whole line, CR LF included, stays within 2047 characters.
  size_t room = sizeof line - 1 - head - 2;
  size_t msg = strnlen(message, room);
  memcpy(line + head, message, msg);
  // Three bytes: CR, LF and the terminator that WriteToLogFile needs for strlen.
  memcpy(line + head + msg, "\r\n", 3);
  WriteToLogFile(line);
}

void CWTrace::TraceRegs(unsigned int id, int force, const unsigned short* regs, int count) {
  if (EnableFlag() == 0 || count <= 0 || !regs) return;
  // 70 registers become lines of 32, 32 and 6, each with its own header from Trace.
  for (int start = 0; start < count; start += 32) {
    int end = start + 32 < count ? start + 32 : count;
    // A full line needs 5 for the prefix, 5 for the first register, 31 * 6 for the others and a
    // terminator, 197 of these 200 bytes. A longer chunk or wider format needs a larger array.
    char text[8 + 32 * 6];
    int len = snprintf(text, sizeof text, "Reg: ");
    for (int i = start; i < end; ++i)
      len += snprintf(text + len, sizeof text - len, i == start ? "%02X,%02X" : " %02X,%02X",
                      regs[i] >> 8, regs[i] & 0xFF);
    Trace(id, force, "%s", text);
  }
}

// The arguments are still formatted, so they must match the format although the text goes nowhere.
void CWTrace::OutDebug(const char* format, ...) {
  if (!format) return;
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
}

// out must hold kCommandDescrSize bytes. An unlisted code is printed in hexadecimal, so 206 gives
// "Command CE".
void CWTrace::GetKVNCommandDescr(int code, char* out) {
  if (!out) return;
  const char* text = LookUp(kKvnCommands, code);
  if (text)
    strcpy(out, text);
  else
    snprintf(out, kCommandDescrSize, "Command %02X", static_cast<unsigned int>(code));
}

void CWTrace::GetKVNCommandString(const void* packet, int length, char* out) {
  if (!out) return;
  out[0] = '\0';
  const auto* p = static_cast<const unsigned char*>(packet);
  if (!p || length <= 0) return;
  // Too short for the eight-byte header, so the bytes are dumped without separators. Each snprintf
  // writes two digits and a terminator that the next one overwrites.
  if (length < 8) {
    for (int i = 0; i < length; ++i) snprintf(out + 2 * i, 3, "%02X", p[i]);
    return;
  }
  // The last two fields are 16-bit words, low byte first: bytes 34 12 print as 1234. The result is
  // 21 characters long.
  int len = snprintf(out, kCommandStringSize, "%02X %02X %02X %02X %04X %04X", p[0], p[1], p[2],
                     p[3], p[4] | (p[5] << 8), p[6] | (p[7] << 8));
  // Byte 3 is the command code. Long payloads show the header only.
  if (IsLongPayload(p[3]) || length == 8) return;
  out[len++] = ' ';
  // The cap of 150 bytes fits the buffer exactly: 21 + 1 + 300 digits + terminator = 323,
  // kCommandStringSize.
  int payload = length - 8 < 150 ? length - 8 : 150;
  for (int i = 0; i < payload; ++i) snprintf(out + len + 2 * i, 3, "%02X", p[8 + i]);
  out[len + 2 * payload] = '\0';
}

void CWTrace::GetQFCommandDescr(int code, char* out) {
  if (!out) return;
  const char* text = LookUp(kQfCommands, code);
  if (text)
    strcpy(out, text);
  else
    snprintf(out, kCommandDescrSize, "Command %02X", static_cast<unsigned int>(code));
}

// Returns the number of characters copied, at most 300, so out needs kQFCommandStringSize bytes.
// Line ends become spaces to keep the command on one log line; a null command gives an empty
// string and 0.
int CWTrace::GetQFCommandString(const char* command, char* out) {
  if (!out) return 0;
  int n = 0;
  if (command) {
    for (; n < 300 && command[n] != '\0'; ++n)
      out[n] = (command[n] == '\r' || command[n] == '\n') ? ' ' : command[n];
  }
  out[n] = '\0';
  return n;
}

void CWTrace::GetHardwareErrorString(int error, char* out) {
  if (!out) return;
  const char* text = LookUp(kHardwareErrors, error);
  // An unknown error number gives an empty string, not a numbered fallback as for commands.
  strcpy(out, text ? text : "");
}

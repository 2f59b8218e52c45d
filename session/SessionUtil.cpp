// Session-layer helpers: XML element text and the date-time folder name.
#include "SessionUtil.h"

#include <QDateTime>
#include <cstring>

namespace zrsession {

// Cuts the value out of one line of XML text and turns a date and time into folder-name text.
// CreateDateTimeString only passes the current time to FormatDateTimeString; no state is shared.
void ExtractXmlString(const char* line, char* out) {
  // Cleared before the search, so line and out must be separate buffers.
  out[0] = '\0';
  const char* gt = std::strchr(line, '>');
  if (!gt) return;
  std::strcpy(out, gt + 1);
  // An earlier '<' stays part of the value; without any '<' the whole rest is kept.
  char* lt = std::strrchr(out, '<');
  if (lt) *lt = '\0';
}

QString CreateDateTimeString() { return FormatDateTimeString(QDateTime::currentDateTime()); }

QString FormatDateTimeString(const QDateTime& when) {
  const QDate d = when.date();
  const QTime t = when.time();
  return QString("%1-%2-%3 %4.%5.%6")
      .arg(d.year())
      .arg(d.month(), 2, 10, QChar('0'))
      .arg(d.day(), 2, 10, QChar('0'))
      .arg(t.hour(), 2, 10, QChar('0'))
      .arg(t.minute(), 2, 10, QChar('0'))
      .arg(t.second(), 2, 10, QChar('0'));
}

}  // namespace zrsession

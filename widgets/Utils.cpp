// Free helpers of both applications: times, texts, folders and addresses.
#include "Utils.h"

#include "SessionUtil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ut {

int TimeOfDayMS(const QTime& t) {
  return t.hour() * 3600000 + t.minute() * 60000 + t.second() * 1000 + t.msec();
}

QString MacKey(const QString& mac) {
  QString key;
  for (QChar c : mac) {
    if (c == ':' || c == '-') continue;
    key.append(c.toLower());
  }
  return key;
}

bool IPAddressFromMacAddress(const QList<Adapter>& adapters, const QString& mac, int* ip) {
  *ip = 0;
  const QString wanted = MacKey(mac);
  for (const Adapter& a : adapters) {
    if (a.hardwareAddress.isEmpty()) continue;
    if (MacKey(a.hardwareAddress) != wanted) continue;
    for (const QHostAddress& addr : a.addresses) {
      if (addr.protocol() == QAbstractSocket::IPv4Protocol) {
        *ip = static_cast<int>(addr.toIPv4Address());
        return true;
      }
    }
  }
  return false;
}

}  // namespace ut

int Ut_GetTimeMS() { return ut::TimeOfDayMS(QTime::currentTime()); }

void Ut_Sleep(int ms) {
  if (ms <= 0) return;
  QElapsedTimer clock;
  clock.start();
  // The wait is measured on the elapsed clock; the thread sleeps in short slices between the
  // polls instead of spinning, so a camera wait loop does not hold a core.
  for (qint64 left = ms - clock.elapsed(); left > 0; left = ms - clock.elapsed())
    QThread::usleep(left > 1 ? 1000 : 200);
}

void Ut_SetUnityPalette(_RGBQ* palette, int count) {
  for (int i = 0; i < count; ++i) {
    const unsigned char v = static_cast<unsigned char>(i & 0xFF);
    palette[i].rgbBlue = v;
    palette[i].rgbGreen = v;
    palette[i].rgbRed = v;
    palette[i].rgbReserved = 1;
  }
}

void Ut_ExtractXMLString(char* line, char* out) { zrsession::ExtractXmlString(line, out); }

void Ut_ConvertToOSPath(QString& path) { (void)path; }

bool Ut_FolderContainsFile(QString folder, QString pattern) {
  QDir dir(folder);
  if (!dir.exists()) return false;
  return !dir.entryList(QStringList() << pattern, QDir::Files, QDir::Unsorted).isEmpty();
}

bool Ut_DeleteFolder(QString path) {
  const QFileInfo self(path);
  // A link given as the folder is removed itself; what it points to is not ours to delete.
  if (self.isSymLink()) return QFile::remove(path);
  QDir dir(path);
  if (!dir.exists()) return false;
  bool ok = true;
  const QFileInfoList subs = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
  for (const QFileInfo& sub : subs) {
    // Links to folders are removed as links; only real sub-folders are descended into.
    if (sub.isSymLink())
      ok = QFile::remove(sub.absoluteFilePath()) && ok;
    else
      ok = Ut_DeleteFolder(path + "/" + sub.fileName()) && ok;
  }
  const QStringList files = dir.entryList(QDir::Files, QDir::Unsorted);
  for (const QString& name : files) {
    if (!QFile::remove(dir.filePath(name))) return false;
  }
  // Removing the folder fails while anything is left in it (hidden entries, a sub-folder that
  // could not be emptied), so the result tells whether the whole tree is gone.
  return dir.rmdir(dir.absolutePath()) && ok;
}

void Ut_IPAddressToString(unsigned int ip, char* out) {
  std::snprintf(out, 16, "%u.%u.%u.%u", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
}

void Ut_MACAddressToString(unsigned int low, unsigned int high, char* out) {
  std::snprintf(out, 18, "%02X-%02X-%02X-%02X-%02X-%02X", (high >> 8) & 0xFF, high & 0xFF,
                (low >> 24) & 0xFF, (low >> 16) & 0xFF, (low >> 8) & 0xFF, low & 0xFF);
}

namespace {

// One piece of a dotted address: an optional sign and decimal digits, nothing else.
bool ParsePiece(const char* begin, const char* end, long* value) {
  if (begin == end) return false;
  const char* p = begin;
  if (*p == '-' || *p == '+') ++p;
  if (p == end) return false;
  for (const char* q = p; q < end; ++q)
    if (*q < '0' || *q > '9') return false;
  char piece[32];
  const size_t len = static_cast<size_t>(end - begin);
  if (len >= sizeof(piece)) return false;
  std::memcpy(piece, begin, len);
  piece[len] = '\0';
  errno = 0;
  *value = std::strtol(piece, nullptr, 10);
  return errno == 0;
}

}  // namespace

int Ut_StringToIPAddress(char* text, int* ip) {
  *ip = 0;
  if (!text) return 0;
  char work[256];
  const size_t len = strnlen(text, sizeof(work));
  // Room for the text and the '.' that closes its last number.
  if (len + 2 > sizeof(work)) return 0;
  std::memcpy(work, text, len);
  work[len] = '\0';
  if (char* br = std::strchr(work, ']'))
    *br = '.';
  else
    std::strcat(work, ".");
  unsigned int parts[4];
  const char* p = work;
  for (unsigned int& part : parts) {
    const char* dot = std::strchr(p, '.');
    if (!dot) return 0;
    long v = 0;
    if (!ParsePiece(p, dot, &v)) return 0;
    if (v < 0 || v > 255) return 0;
    part = static_cast<unsigned int>(v);
    p = dot + 1;
  }
  *ip = static_cast<int>((parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3]);
  return 1;
}

bool Ut_IPAddressFromMacAddress(QString mac, int* ip) {
  QList<ut::Adapter> adapters;
  const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
  for (const QNetworkInterface& nif : all) {
    ut::Adapter a;
    a.hardwareAddress = nif.hardwareAddress();
    for (const QNetworkAddressEntry& e : nif.addressEntries()) a.addresses.append(e.ip());
    adapters.append(a);
  }
  return ut::IPAddressFromMacAddress(adapters, mac, ip);
}

void Ut_GetDateTime(int& year, int& month, int& day, int& hour, int& minute, int& second) {
  const QDateTime now = QDateTime::currentDateTime();
  year = now.date().year();
  month = now.date().month();
  day = now.date().day();
  hour = now.time().hour();
  minute = now.time().minute();
  second = now.time().second();
}

void Ut_CreateDateTimeString(QString& out) { out = zrsession::CreateDateTimeString(); }

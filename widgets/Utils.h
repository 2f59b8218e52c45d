// Free helpers of both applications: time of day and waits, date-time texts, the grey palette
// of 8-bit output files, one-line XML values, folder tests and deletion, and the IPv4 and MAC
// address texts. They keep no state and may be called from any thread.
#pragma once

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTime>

// One palette entry: three colour bytes and a fourth byte.
struct _RGBQ {
  unsigned char rgbBlue;
  unsigned char rgbGreen;
  unsigned char rgbRed;
  unsigned char rgbReserved;
};
static_assert(sizeof(_RGBQ) == 4, "a palette entry is four bytes");

// Local time of day in milliseconds since midnight (wraps to 0 at midnight).
int Ut_GetTimeMS();
// Blocks the calling thread until at least ms milliseconds have passed; ms <= 0 returns at once.
void Ut_Sleep(int ms);
// Entry i gets i & 0xFF in its three colour bytes and 1 in its fourth byte.
void Ut_SetUnityPalette(_RGBQ* palette, int count);
// The value of a one-line XML element; out must hold as many bytes as line.
void Ut_ExtractXMLString(char* line, char* out);
// Converts a path to the platform's form in place (unchanged here).
void Ut_ConvertToOSPath(QString& path);
// True when folder holds at least one plain, visible file matching the wildcard pattern.
bool Ut_FolderContainsFile(QString folder, QString pattern);
// Deletes the folder tree at path. Symbolic links inside it are removed as links and never
// followed. False when anything, the folder itself included, could not be removed.
bool Ut_DeleteFolder(QString path);
// "%u.%u.%u.%u" with the first octet in the high byte; out holds 16 bytes.
void Ut_IPAddressToString(unsigned int ip, char* out);
// "11-22-33-44-55-66" from the high word's two low bytes and the low word's four; out holds 18.
void Ut_MACAddressToString(unsigned int low, unsigned int high, char* out);
// Parses a dotted IPv4 address, also one closed by ']'; 1 on success, 0 (and *ip = 0) otherwise.
int Ut_StringToIPAddress(char* text, int* ip);
// The IPv4 address of the local adapter whose hardware address is mac; false and *ip = 0 when none.
bool Ut_IPAddressFromMacAddress(QString mac, int* ip);
// The current local date and time; month 1-12, hour 0-23.
void Ut_GetDateTime(int& year, int& month, int& day, int& hour, int& minute, int& second);
// The current local date and time as "YYYY-MM-DD hh.mm.ss", the download folder name.
void Ut_CreateDateTimeString(QString& out);

// The pieces above over given inputs instead of the clock and the adapter list.
namespace ut {
int TimeOfDayMS(const QTime& t);
// One local adapter as the MAC look-up sees it.
struct Adapter {
  QString hardwareAddress;
  QList<QHostAddress> addresses;
};
bool IPAddressFromMacAddress(const QList<Adapter>& adapters, const QString& mac, int* ip);
// A MAC text reduced to its twelve hexadecimal digits in lower case; the dashed and the colon
// forms (any case) give the same key.
QString MacKey(const QString& mac);
}  // namespace ut

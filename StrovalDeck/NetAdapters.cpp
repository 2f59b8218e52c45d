/*
 * Copies adapter records into the caller's array, taken from a replacement function when one is
 * set and otherwise built from Qt's interface list. The list is fetched anew at each call, so
 * nothing is cached between calls.
 */
#include "NetAdapters.h"

#include <QNetworkInterface>
#include <cstring>

namespace {

std::function<std::vector<_TV_ADAPTER>()>& Source() {
  static std::function<std::vector<_TV_ADAPTER>()> fn;
  return fn;
}

std::vector<_TV_ADAPTER> SystemAdapters() {
  std::vector<_TV_ADAPTER> out;
  for (const QNetworkInterface& nif : QNetworkInterface::allInterfaces()) {
    if (nif.flags() & QNetworkInterface::IsLoopBack) continue;
    // Zeroed first, so an interface without IPv4 is still listed, with address 0, and a name cut
    // to 255 bytes stays terminated.
    _TV_ADAPTER a{};
    const QByteArray name = nif.humanReadableName().toUtf8();
    std::strncpy(a.name, name.constData(), sizeof a.name - 1);
    for (const QNetworkAddressEntry& e : nif.addressEntries()) {
      if (e.ip().protocol() != QAbstractSocket::IPv4Protocol) continue;
      a.ipAddress = e.ip().toIPv4Address();
      a.netmask = e.netmask().toIPv4Address();
      break;
    }
    const QStringList bytes = nif.hardwareAddress().split(':');
    for (int i = 0; i < 6 && i < bytes.size(); ++i) a.mac[i] = uint8_t(bytes[i].toUInt(nullptr, 16));
    out.push_back(a);
  }
  return out;
}

}  // namespace

int TV_EnumerateNetworkAdapters(_TV_ADAPTER* list, int max) {
  if (!list || max <= 0) return 0;
  const std::vector<_TV_ADAPTER> all = Source() ? Source()() : SystemAdapters();
  const int n = std::min<int>(max, int(all.size()));
  for (int i = 0; i < n; ++i) {
    list[i] = all[size_t(i)];
    // A replacement source may have filled the whole name array, so the terminator is set again
    // here.
    list[i].name[sizeof list[i].name - 1] = '\0';
  }
  return n;
}

namespace deck {
void SetAdapterSource(std::function<std::vector<_TV_ADAPTER>()> source) { Source() = std::move(source); }
}  // namespace deck

// CCamFinder: scanning the port kinds, the discovery and open-camera lists, and the
// renumbering of camera IDs that clash with open cameras.
#include "CamFinder.h"

#include <algorithm>
#include <cstring>

#include "WTrace.h"

uint32_t g_nNetAdIPAdd = 0xFFFFFFFFu;
uint32_t g_nCmdPort = 0;
char g_szFld[1024] = "";

const ZR_PORT_KIND g_PortKinds[kPortKindCount] = {
    {0, 0x1, "ZrPortUSB.dylib", 0x0000, 0x0FFF, false, false},
    {1, 0x2, "ZRPORTGE", 0x1000, 0x1FFF, false, false},
    {2, 0x4, "ZrPortQF.dylib", 0x2000, 0x2FFF, true, true},
    {3, 0x8, "ZRPORTCL", 0x3000, 0x3FFF, false, false},
    {4, 0x10, "ZrPortKUSB.dylib", 0x4000, 0x4FFF, false, true},
    {5, 0x20, "ZrPortKGE.dylib", 0x5000, 0x5FFF, true, true},
    {6, 0x8, "ZRPORTNI", 0x6000, 0x6FFF, false, false},
    {7, 0x40, "ZrPortTW.dylib", 0x7000, 0x7FFF, true, true},
    {8, 0x8, "ZRPORTEP", 0x9000, 0x9FFF, false, false},
    {9, 0x80, "ZrPortPGE.dylib", 0xA000, 0xAFFF, true, true},
    {10, 0x8, "ZRPORTBF", 0xB000, 0xBFFF, false, false},
    {11, 0, "ZRPORTFLS", 0xF000, 0xF0FF, false, false},
    {12, 0x10000, "ZrPortRAW.dylib", 0xF100, 0xF1FF, true, true},
};

const ZR_PORT_KIND* FindPortKindById(uint32_t cameraId) {
  for (const ZR_PORT_KIND& kind : g_PortKinds)
    if (cameraId >= kind.firstId && cameraId <= kind.lastId) return &kind;
  return nullptr;
}

void CCamFinder::Initialize(void* module) {
  // A new load of the driver starts from empty discovery and open-camera lists.
  m_enumerated.clear();
  m_open.clear();
}

void CCamFinder::Uninitialize() {
  m_enumerated.clear();
  m_open.clear();
}

uint32_t CCamFinder::EnumCameras(uint32_t filter) {
  m_enumerated.clear();
  // One work array for all kinds, zeroed per kind (128 records of 1004 bytes, on the heap).
  std::vector<_ZR_ENUMITEMEX> work(kWorkItems);
  uint32_t total = 0;
  for (const ZR_PORT_KIND& kind : g_PortKinds) total += ScanKind(kind, filter, work);
  return total;
}

uint32_t CCamFinder::ScanKind(const ZR_PORT_KIND& kind, uint32_t filter,
                              std::vector<_ZR_ENUMITEMEX>& work) {
  if (!(kind.filterMask & filter)) return 0;
  CWPort& port = m_ports[kind.index];
  if (!port.IsLoaded() && !port.LoadPortLibrary(kind.plugin)) return 0;
  if (kind.linkInit) port.LinkInit(g_nNetAdIPAdd, g_nCmdPort, g_szFld);
  port.EnablePortLog(CWTrace::LogPath(), CWTrace::EnableFlag());

  std::memset(work.data(), 0, work.size() * sizeof(_ZR_ENUMITEMEX));
  // Every open camera of this kind is listed as in use, whatever its momentary state, so
  // that the plug-in keeps it and a second open of it is refused.
  uint32_t known = 0;
  for (const OpenCamera& open : m_open) {
    if (known == kWorkItems) break;
    const uint32_t id = open.item.Item.CameraID;
    if (id < kind.firstId || id > kind.lastId) continue;
    work[known] = open.item;
    work[known].Item.InUse = 1;
    ++known;
  }

  uint32_t count = kWorkItems;
  port.Enumerate(work.data(), &count, known);
  count = std::min(count, kWorkItems);  // never trust a count beyond the array

  // New records that carry the ID of an open camera get a free ID of the kind's range.
  // A record for which the range has no free ID left is not listed.
  std::vector<bool> keep(count, true);
  if (known > 0 && known < count) {
    for (uint32_t i = known; i < count; ++i) {
      const uint32_t id = work[i].Item.CameraID;
      bool clash = false;
      for (uint32_t j = 0; j < known && !clash; ++j) clash = work[j].Item.CameraID == id;
      if (!clash) continue;
      const uint32_t fresh = FindNewCameraID(kind, work.data(), count);
      if (fresh == kNoCameraId)
        keep[i] = false;
      else
        work[i].Item.CameraID = fresh;
    }
  }

  uint32_t appended = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (!keep[i]) continue;
    m_enumerated.push_back(work[i]);
    ++appended;
  }
  return appended;
}

uint32_t CCamFinder::FindNewCameraID(const ZR_PORT_KIND& kind, const _ZR_ENUMITEMEX* items,
                                     uint32_t count) const {
  for (uint32_t id = kind.firstId + 1; id <= kind.lastId; ++id) {
    bool taken = false;
    for (uint32_t i = 0; i < count && !taken; ++i) taken = items[i].Item.CameraID == id;
    if (!taken) return id;
  }
  return kNoCameraId;
}

uint32_t CCamFinder::FindNewCameraID(const _ZR_ENUMITEMEX* items, uint32_t count) const {
  if (!items || count == 0) return kNoCameraId;
  const uint32_t id = items[0].Item.CameraID;
  if (const ZR_PORT_KIND* kind = FindPortKindById(id)) return FindNewCameraID(*kind, items, count);
  // An ID of no port kind: its 4096-wide block.
  const ZR_PORT_KIND block{0, 0, "", id & 0xF000u, (id & 0xF000u) + 0x0FFFu, false, false};
  return FindNewCameraID(block, items, count);
}

uint32_t CCamFinder::IdForOpen(const _ZR_ENUMITEMEX& item) const {
  const uint32_t id = item.Item.CameraID;
  if (!GetOpenCamera(0, id, id)) return id;
  std::vector<_ZR_ENUMITEMEX> taken{item};
  for (const OpenCamera& open : m_open) taken.push_back(open.item);
  taken.insert(taken.end(), m_enumerated.begin(), m_enumerated.end());
  return FindNewCameraID(taken.data(), static_cast<uint32_t>(taken.size()));
}

int CCamFinder::GetEnumItem(int index, _ZR_ENUMITEM* out) const {
  if (index < 0 || static_cast<size_t>(index) >= m_enumerated.size() || !out) return 0;
  std::memcpy(out, &m_enumerated[index].Item, sizeof(_ZR_ENUMITEM));
  return 1;
}

int CCamFinder::FindEnumItem(uint32_t cameraId, _ZR_ENUMITEMEX* out) const {
  for (const _ZR_ENUMITEMEX& item : m_enumerated) {
    if (item.Item.CameraID != cameraId) continue;
    if (out) std::memcpy(out, &item, sizeof(item));
    return 1;
  }
  return 0;
}

void CCamFinder::AddEnumeratedCamera(const _ZR_ENUMITEMEX* item) {
  if (item) m_enumerated.push_back(*item);
}

void CCamFinder::AddOpenCamera(CKvnCamera* camera, const _ZR_ENUMITEMEX* item) {
  OpenCamera node{camera, {}};
  if (item) node.item = *item;
  m_open.push_back(node);
}

void CCamFinder::RemoveOpenCamera(CKvnCamera* camera) {
  auto it = std::find_if(m_open.begin(), m_open.end(),
                         [camera](const OpenCamera& o) { return o.camera == camera; });
  if (it != m_open.end()) m_open.erase(it);
}

void CCamFinder::GetOpenUSBCamerasCount(int& a, int& b) const {
  a = b = 0;
  for (const OpenCamera& open : m_open) {
    const uint32_t id = open.item.Item.CameraID;
    if (id >= g_PortKinds[0].firstId && id <= g_PortKinds[0].lastId) ++a;
    if (id >= g_PortKinds[4].firstId && id <= g_PortKinds[4].lastId) ++b;
  }
}

CKvnCamera* CCamFinder::GetOpenCamera(int index, uint32_t low, uint32_t high) const {
  CKvnCamera* last = nullptr;
  int n = 0;
  for (const OpenCamera& open : m_open) {
    const uint32_t id = open.item.Item.CameraID;
    if (id < low || id > high) continue;
    if (n++ == index) return open.camera;
    last = open.camera;
  }
  return last;
}

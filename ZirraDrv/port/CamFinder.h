// CCamFinder: the driver's knowledge of which cameras and RAW recordings exist and which
// are open. It scans the port kinds a caller selects, each through its own port plug-in
// (bound on first use and kept for the whole run), and keeps the discovery records and the
// list of open cameras. Also the table of port kinds (filter mask, plug-in, camera-ID
// range) and the pre-open link settings handed to the plug-ins.
#pragma once

#include <cstdint>
#include <vector>

#include "WPort.h"
#include "ZrEnumItem.h"

class CKvnCamera;

// One port kind: the filter bit that selects it, the plug-in that serves it and the range
// of camera IDs its cameras carry.
struct ZR_PORT_KIND {
  uint32_t index;
  uint32_t filterMask;     // bit of the ZrEnumCameras filter; 0: never selected
  const char* plugin;      // name handed to CWPort::LoadPortLibrary
  uint32_t firstId;        // range of camera IDs, inclusive
  uint32_t lastId;
  bool linkInit;           // gets PoLinkInit with the link settings before each scan
  bool delivered;          // a plug-in of this kind exists
};

constexpr int kPortKindCount = 13;
extern const ZR_PORT_KIND g_PortKinds[kPortKindCount];
// The port kind whose ID range holds cameraId; null for IDs of no kind (0x8000-0x8FFF ...).
const ZR_PORT_KIND* FindPortKindById(uint32_t cameraId);

// Link settings written by ZrPreConfigCamera and read at every plug-in binding.
extern uint32_t g_nNetAdIPAdd;  // host adapter for cameras, 0xFFFFFFFF = any
extern uint32_t g_nCmdPort;     // UDP command port, 0 = each plug-in's default
extern char g_szFld[1024];      // root folder of RAW recordings

// Returned by FindNewCameraID when the kind's whole range is taken.
constexpr uint32_t kNoCameraId = 0xFFFFFFFFu;

class CCamFinder {
 public:
  static constexpr uint32_t kWorkItems = 128;

  CCamFinder() = default;
  // Unbinds the plug-ins from kind 12 down to 0 and frees both lists.
  ~CCamFinder() = default;
  CCamFinder(const CCamFinder&) = delete;
  CCamFinder& operator=(const CCamFinder&) = delete;

  void Initialize(void* module);
  void Uninitialize();

  // Rescans every kind the filter selects; returns the number of records now listed.
  uint32_t EnumCameras(uint32_t filter);
  // Copies the first 356 bytes of the index-th record; 0 (nothing written) past the end.
  int GetEnumItem(int index, _ZR_ENUMITEM* out) const;
  // Copies the first record with that camera ID; 0 when there is none.
  int FindEnumItem(uint32_t cameraId, _ZR_ENUMITEMEX* out) const;
  void AddEnumeratedCamera(const _ZR_ENUMITEMEX* item);
  void AddOpenCamera(CKvnCamera* camera, const _ZR_ENUMITEMEX* item);
  void RemoveOpenCamera(CKvnCamera* camera);
  // The first free ID of the port kind of items[0], above the kind's first ID and inside
  // its range; kNoCameraId when the range is full.
  uint32_t FindNewCameraID(const _ZR_ENUMITEMEX* items, uint32_t count) const;
  // The camera ID a camera opened with this record gets: the record's own, unless an open
  // camera carries it; then the first free ID of its kind's range, taken by no open camera
  // and no listed record (kNoCameraId when none is left). Two open cameras never share an ID.
  uint32_t IdForOpen(const _ZR_ENUMITEMEX& item) const;

  int GetEnumCamerasCount() const { return static_cast<int>(m_enumerated.size()); }
  int GetOpenCamerasCount() const { return static_cast<int>(m_open.size()); }
  // Open cameras in the ID range of port kind 0 (a) and of port kind 4 (b).
  void GetOpenUSBCamerasCount(int& a, int& b) const;
  // The index-th open camera whose ID lies in [low, high]; the last such camera when
  // fewer exist; null when none.
  CKvnCamera* GetOpenCamera(int index, uint32_t low, uint32_t high) const;
  void ResetOpenCameras() { m_open.clear(); }
  void ResetEnumeratedCameras() { m_enumerated.clear(); }

  // The proxy of one port kind (the driver opens cameras through its own proxies).
  CWPort& Port(int kind) { return m_ports[kind]; }

  uint32_t m_nFlags = 0;  // written by the driver's load calls; read by nothing here

 private:
  struct OpenCamera {
    CKvnCamera* camera;
    _ZR_ENUMITEMEX item;  // the record at open time
  };
  uint32_t FindNewCameraID(const ZR_PORT_KIND& kind, const _ZR_ENUMITEMEX* items,
                           uint32_t count) const;
  uint32_t ScanKind(const ZR_PORT_KIND& kind, uint32_t filter, std::vector<_ZR_ENUMITEMEX>& work);

  CWPort m_ports[kPortKindCount];  // destroyed from the last to the first
  std::vector<OpenCamera> m_open;
  std::vector<_ZR_ENUMITEMEX> m_enumerated;  // in discovery order
};

extern CCamFinder g_CamFinder;

// Records that pass between the driver and its port plug-ins: the discovery records
// (_ZR_ENUMITEM, _ZR_ENUMITEMEX), memory spaces, burst sections, register constraints and
// the acquisition-steps block. Each is defined once here, packed, with its size and every
// offset the two sides rely on checked at compile time. Plain C so that the Po* interface
// can use it. All fields are little-endian (the host order on every supported machine).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define ZR_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZR_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#pragma pack(push, 1)

// Link types of a discovery record (field LinkType).
enum {
  ZR_LINK_USB = 0,
  ZR_LINK_ETHERNET = 1,
  ZR_LINK_GRABBER = 2,    // other host link (frame grabber)
  ZR_LINK_NO_PLUGIN = 3,  // port kind without a plug-in
  ZR_LINK_RAW = 4         // 4 and above: RAW recording
};

// One discovered camera or RAW recording (356 bytes). The plug-ins fill it; the driver
// hands it to the applications, keeps it per open camera and stores it in RAW recordings.
typedef struct _ZR_ENUMITEM {
  uint32_t Size;           //   0: 356; 0 marks a record the plug-in could not fill
  uint32_t CameraID;       //   4: unique while the driver runs, inside its port kind's range
  uint32_t CameraType;     //   8: camera type code 1-32
  uint32_t SensorType;     //  12: 1 colour (Bayer filter), 0 monochrome
  uint32_t SensorModel;    //  16: sensor model code
  uint32_t SerialNumber;   //  20
  uint32_t Revision;       //  24: hardware revision
  uint32_t FwVersion;      //  28: firmware version (RAW: file version 0-4)
  uint32_t CfwVersion;     //  32: controller firmware version
  uint32_t InUse;          //  36: 1 while open in this driver
  uint32_t LinkType;       //  40: ZR_LINK_*
  uint32_t Irig;           //  44: IRIG time code available
  uint32_t Intensified;    //  48: image intensifier fitted
  uint32_t SensorClock;    //  52: Hz
  uint32_t Reserved56;     //  56
  uint32_t SubModel;       //  60: sensor variant of the camera type
  uint32_t Edr;            //  64: extended dynamic range available
  uint32_t MinExposure;    //  68: ns
  uint32_t AdapterMtu;     //  72: MTU of the host adapter reaching the camera
  uint32_t MiscCaps;       //  76: feature bits (bit 6 JPEG, bit 9 calibration mode, bit 10 PIV)
  uint32_t FeatureFlag;    //  80: family-specific
  uint32_t NewDesign;      //  84
  uint32_t Light;          //  88: light-source flag
  uint32_t Plus;           //  92: Plus mode available
  uint32_t Gigabit;        //  96: gigabit board fitted
  uint32_t UsbVendorID;    // 100
  uint32_t UsbProductID;   // 104
  uint32_t UsbPort;        // 108: 0 on network cameras
  uint32_t CamMacLow;      // 112: octets 2-5
  uint32_t CamMacHigh;     // 116: octets 0-1
  uint32_t CamIpAddress;   // 120: first octet in bits 24-31
  uint32_t CamNetmask;     // 124
  uint32_t LinkWord;       // 128: plug-in-specific
  uint32_t CmdPort;        // 132: UDP command port of the camera
  uint32_t AdMacLow;       // 136: host adapter MAC, octets 2-5
  uint32_t AdMacHigh;      // 140: octets 0-1
  uint32_t AdIpAddress;    // 144
  uint32_t AdNetmask;      // 148
  char Name[128];          // 152: NUL-terminated; RAW: the recording's folder name
  uint32_t Cfw2Version;    // 280: second controller firmware version
  uint32_t GrabberKind;    // 284: frame-grabber kind (types 6-8)
  uint32_t Fw3Version;     // 288: third firmware version
  uint32_t BayerPattern;   // 292: colour filter pattern code 0-3
  uint32_t MemoryLow;      // 296: camera memory in bytes, low word
  uint32_t MemoryHigh;     // 300
  uint8_t Reserved304[52]; // 304: zero
} _ZR_ENUMITEM;

// The extended discovery record exchanged with the plug-ins (1004 bytes); it begins with
// the _ZR_ENUMITEM. Records are zeroed before they are filled.
typedef struct _ZR_ENUMITEMEX {
  _ZR_ENUMITEM Item;       //    0
  char CamMacText[128];    //  356: "%02X-%02X-%02X-%02X-%02X-%02X"
  char CamIpText[128];     //  484: dotted, no brackets
  char AdMacText[128];     //  612: "%02X:%02X:%02X:%02X:%02X:%02X"
  char AdIpText[128];      //  740: "[%s]"
  char AdMaskText[128];    //  868: "[%s]"
  uint8_t CamAddress;      //  996: camera address of the text-protocol families
  uint8_t Reserved997[3];  //  997
  uint8_t InterfaceMajor;  // 1000: interface byte set by the family
  uint8_t InterfaceMinor;  // 1001: 0
  uint8_t Reserved1002[2]; // 1002
} _ZR_ENUMITEMEX;

// Memory space of PoReadMemory / PoWriteMemory; other values pass to the camera unchanged.
typedef uint32_t ZR_MEM_TYPE;
enum {
  ZR_MEM_CONFIG = 0,  // configuration area (disk operations)
  ZR_MEM_IMAGE = 2    // recorded image memory
};

// One burst (BROC) section (16 bytes).
typedef struct _ZR_BROC_SECTION {
  uint32_t StartLow;    //  0: section start address, low 32 bits
  uint32_t StartHigh;   //  4: high 32 bits
  uint32_t FirstFrame;  //  8: first frame index
  uint32_t Info;        // 12: port BROC parameter 1055 entry
} _ZR_BROC_SECTION;

// A register constraint (12 bytes): later writes of Register become
// (value | SetMask) & ~ClearMask.
typedef struct _ZR_REGISTER_CONSTRAINT {
  uint32_t Register;
  uint32_t ClearMask;
  uint32_t SetMask;
} _ZR_REGISTER_CONSTRAINT;

// One step of the acquisition-steps block (80 bytes). A "pair" holds its first value in
// the high 16 bits and its second in the low 16 bits.
typedef struct _PROGSTEP {
  uint32_t Flags;        //  0
  uint32_t Word1;        //  4
  uint32_t Word2;        //  8
  uint32_t Period;       // 12: clock steps
  uint32_t Exposure;     // 16: clock steps
  uint32_t RoiOrigin;    // 20: pair (x, y), sensor
  uint32_t RoiSize;      // 24: pair (width, height), sensor
  uint32_t Frames;       // 28
  uint32_t AeOrigin;     // 32: pair, sensor
  uint32_t AeSize;       // 36: pair, sensor
  uint32_t Result;       // 40: value reported by the camera
  uint32_t ReqOrigin;    // 44: pair, output pixels
  uint32_t ReqSize;      // 48: pair, output pixels
  uint32_t Format;       // 52: format selector
  uint32_t ZoomPos;      // 56: pair
  uint32_t ReqAeOrigin;  // 60: pair
  uint32_t ReqAeSize;    // 64: pair
  uint32_t Reserved68[3];
} _PROGSTEP;

#define ZR_PROGSTEPS_MAX 20
#define ZR_PROGSTEPS_V2 0x12340002u
#define ZR_PROGSTEPS_V1 0x12340001u

// The acquisition-steps block sent with PoConfigureSteps (1608 bytes, version 2 layout).
// Byte 6 (bits 16-23 of Control) holds the options; bit 0 of it asks for the camera's
// answer to be copied back, bit 3 makes the plug-in forget its settings cache.
typedef struct _PROGSTEPS_DATA {
  uint32_t Version;                    // 0: ZR_PROGSTEPS_V2
  uint32_t Control;                    // 4: bits 8-15 step count, bits 16-23 options
  _PROGSTEP Steps[ZR_PROGSTEPS_MAX];   // 8 + 80 n
} _PROGSTEPS_DATA;

#pragma pack(pop)

ZR_STATIC_ASSERT(sizeof(_ZR_ENUMITEM) == 356, "_ZR_ENUMITEM is 356 bytes");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, CameraID) == 4, "CameraID");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, CameraType) == 8, "CameraType");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, SensorType) == 12, "SensorType");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, SensorModel) == 16, "SensorModel");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, SerialNumber) == 20, "SerialNumber");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, Revision) == 24, "Revision");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, FwVersion) == 28, "FwVersion");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, CfwVersion) == 32, "CfwVersion");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, InUse) == 36, "InUse");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, LinkType) == 40, "LinkType");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, Irig) == 44, "Irig");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, Intensified) == 48, "Intensified");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, SensorClock) == 52, "SensorClock");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, SubModel) == 60, "SubModel");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, Edr) == 64, "Edr");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, MinExposure) == 68, "MinExposure");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, AdapterMtu) == 72, "AdapterMtu");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, MiscCaps) == 76, "MiscCaps");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, FeatureFlag) == 80, "FeatureFlag");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, NewDesign) == 84, "NewDesign");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, Light) == 88, "Light");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, Plus) == 92, "Plus");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, Gigabit) == 96, "Gigabit");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, UsbVendorID) == 100, "UsbVendorID");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, UsbProductID) == 104, "UsbProductID");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, UsbPort) == 108, "UsbPort");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, CamMacLow) == 112, "CamMacLow");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, CamMacHigh) == 116, "CamMacHigh");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, CamIpAddress) == 120, "CamIpAddress");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, CamNetmask) == 124, "CamNetmask");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, LinkWord) == 128, "LinkWord");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, CmdPort) == 132, "CmdPort");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, AdMacLow) == 136, "AdMacLow");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, AdMacHigh) == 140, "AdMacHigh");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, AdIpAddress) == 144, "AdIpAddress");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, AdNetmask) == 148, "AdNetmask");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, Name) == 152, "Name");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, Cfw2Version) == 280, "Cfw2Version");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, GrabberKind) == 284, "GrabberKind");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, Fw3Version) == 288, "Fw3Version");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, BayerPattern) == 292, "BayerPattern");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, MemoryLow) == 296, "MemoryLow");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEM, Reserved304) == 304, "Reserved304");

ZR_STATIC_ASSERT(sizeof(_ZR_ENUMITEMEX) == 1004, "_ZR_ENUMITEMEX is 1004 bytes");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEMEX, CamMacText) == 356, "CamMacText");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEMEX, CamIpText) == 484, "CamIpText");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEMEX, AdMacText) == 612, "AdMacText");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEMEX, AdIpText) == 740, "AdIpText");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEMEX, AdMaskText) == 868, "AdMaskText");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEMEX, CamAddress) == 996, "CamAddress");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEMEX, InterfaceMajor) == 1000, "InterfaceMajor");
ZR_STATIC_ASSERT(offsetof(_ZR_ENUMITEMEX, InterfaceMinor) == 1001, "InterfaceMinor");

ZR_STATIC_ASSERT(sizeof(_ZR_BROC_SECTION) == 16, "_ZR_BROC_SECTION is 16 bytes");
ZR_STATIC_ASSERT(offsetof(_ZR_BROC_SECTION, FirstFrame) == 8, "FirstFrame");
ZR_STATIC_ASSERT(offsetof(_ZR_BROC_SECTION, Info) == 12, "Info");

ZR_STATIC_ASSERT(sizeof(_ZR_REGISTER_CONSTRAINT) == 12, "_ZR_REGISTER_CONSTRAINT is 12 bytes");
ZR_STATIC_ASSERT(offsetof(_ZR_REGISTER_CONSTRAINT, ClearMask) == 4, "ClearMask");
ZR_STATIC_ASSERT(offsetof(_ZR_REGISTER_CONSTRAINT, SetMask) == 8, "SetMask");

ZR_STATIC_ASSERT(sizeof(_PROGSTEP) == 80, "_PROGSTEP is 80 bytes");
ZR_STATIC_ASSERT(offsetof(_PROGSTEP, Result) == 40, "Result");
ZR_STATIC_ASSERT(offsetof(_PROGSTEP, ReqAeSize) == 64, "ReqAeSize");
ZR_STATIC_ASSERT(sizeof(_PROGSTEPS_DATA) == 1608, "_PROGSTEPS_DATA is 1608 bytes");
ZR_STATIC_ASSERT(offsetof(_PROGSTEPS_DATA, Control) == 4, "Control");
ZR_STATIC_ASSERT(offsetof(_PROGSTEPS_DATA, Steps) == 8, "Steps");

// Camera groups, model classes and DAC-table groups by camera type code.
//
// This is the one place that decides which class a camera belongs to. Everything
// that branches on the camera type code (geometry, timing, read-out, defaults,
// calibration) asks these lookups instead of repeating the type lists.
//
// Two groupings reuse the same letters for different sets of cameras:
//  - ModelClass (Ka, KaS, Kb, Pc, Kd, Ke, Kf, Kh, Uc, Ue) selects the geometry
//    helpers, timing rules and read-out stages of the newer cameras;
//  - DacTable / DacCheck name the per-model DAC information tables of the default
//    settings block and the per-model DAC checks before a recording. Their "Kb",
//    "Pb", "Pc" are other sets than the model classes of the same name, so they
//    have their own enumerations and predicates (IsDacTable*, IsDacCheck*).
//
// All functions are pure and may run on any thread.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Camera groups
// ---------------------------------------------------------------------------

enum class CamGroup : uint8_t {
    Unknown = 0,  // type code 0 or above 32
    Older,        // types 1-8: older families, plug-ins not delivered
    TextProtocol, // types 12-17: QF (12-14) and TW (15-17), text commands over UDP
    Newer,        // types 9-11 and 18-32: settings kept in the camera, wire-image block
};

CamGroup CameraGroup(uint32_t type);

bool IsOlderType(uint32_t type);        // 1-8
bool IsTextProtocolType(uint32_t type); // 12-17
bool IsQFType(uint32_t type);           // 12-14
bool IsTWType(uint32_t type);           // 15-17
bool IsNewerType(uint32_t type);        // 9-11, 18-32

// ---------------------------------------------------------------------------
// Model classes of the newer cameras
// ---------------------------------------------------------------------------

enum class ModelClass : uint8_t {
    None = 0, // not a newer camera with a model class (types 1-8, 12-17, unknown)
    Ka,       // 9 with SUB_MODEL 0 or 3; 18 and 27 with SUB_MODEL 0-2
    KaS,      // 9 with another SUB_MODEL; 18 and 27 with SUB_MODEL 3 and above
    Kb,       // 10, 19, 28
    Pc,       // 11, 20; 29 with SUB_MODEL 0
    Kd,       // 21
    Ke,       // 22, 23
    Kf,       // 24, 25, 32
    Kh,       // 26, 30
    Uc,       // 29 with SUB_MODEL other than 0
    Ue,       // 31
};

// One row of the classifier: the types (bit t of typeMask = type code t) and the
// sensor variants (bit v of subMask = SUB_MODEL v; bit 31 stands for 31 and above)
// that form a class. The first matching row wins.
struct ModelClassRow {
    uint64_t typeMask;
    uint32_t subMask;
    ModelClass cls;
};

extern const ModelClassRow g_aModelClassRows[];
extern const unsigned g_nModelClassRows;

ModelClass ClassifyModel(uint32_t type, uint32_t subModel);
const char* ModelClassName(ModelClass cls); // "Ka", "KaS", ... ; "" for None

inline bool IsClassKa(uint32_t t, uint32_t s) { return ClassifyModel(t, s) == ModelClass::Ka; }
inline bool IsClassKaS(uint32_t t, uint32_t s) { return ClassifyModel(t, s) == ModelClass::KaS; }
inline bool IsClassKb(uint32_t t, uint32_t s) { return ClassifyModel(t, s) == ModelClass::Kb; }
inline bool IsClassPc(uint32_t t, uint32_t s) { return ClassifyModel(t, s) == ModelClass::Pc; }
inline bool IsClassKd(uint32_t t, uint32_t s) { return ClassifyModel(t, s) == ModelClass::Kd; }
inline bool IsClassKe(uint32_t t, uint32_t s) { return ClassifyModel(t, s) == ModelClass::Ke; }
inline bool IsClassKf(uint32_t t, uint32_t s) { return ClassifyModel(t, s) == ModelClass::Kf; }
inline bool IsClassKh(uint32_t t, uint32_t s) { return ClassifyModel(t, s) == ModelClass::Kh; }
inline bool IsClassUc(uint32_t t, uint32_t s) { return ClassifyModel(t, s) == ModelClass::Uc; }
inline bool IsClassUe(uint32_t t, uint32_t s) { return ClassifyModel(t, s) == ModelClass::Ue; }

// Geometry groups that are not model classes: the 4K predefined regions (26, 30,
// and 29 with SUB_MODEL other than 0) and the P-family zone index (19, 23, 25, 28, 32).
bool Uses4KPredefinedROI(uint32_t type, uint32_t subModel);
bool UsesPbZoneIndex(uint32_t type);

// ---------------------------------------------------------------------------
// DAC information tables of the default settings block
// ---------------------------------------------------------------------------

enum class DacTable : uint8_t {
    None = 0, // no table (types 7, 0, above 32)
    ZRa,      // 1
    ZRb,      // 2
    ZRc,      // 3
    ZRd,      // 4
    ZRe,      // 5
    Ja,       // 6
    Jc,       // 8
    Ka,       // 9 SUB_MODEL 0 or 3
    Kb,       // 9 other SUB_MODEL; 10, 22, 24
    Kc,       // 11
    Zero,     // 12-17: all DAC words 0
    Pa,       // 18, 27 SUB_MODEL 0-2
    Pb,       // 18, 27 SUB_MODEL above 2; 19, 23, 25, 28, 32
    Pc,       // 20, 29
    Kd,       // 21, with extra words
    Kh,       // 26, 30: one set for all gain steps, with extra words
    Ue,       // 31: one set for all gain steps, with extra words
};

struct DacTableRow {
    uint64_t typeMask;
    uint32_t subMask;
    DacTable table;
};

extern const DacTableRow g_aDacTableRows[];
extern const unsigned g_nDacTableRows;

DacTable DacTableOf(uint32_t type, uint32_t subModel);
const char* DacTableName(DacTable t); // "ZRa", ... ; "" for None
bool DacTableHasExtraWords(DacTable t); // Kd, Kh, Ue
bool DacTableIsOneSet(DacTable t);      // Kh, Ue: the same words for all four gain steps

inline bool IsDacTableKa(uint32_t t, uint32_t s) { return DacTableOf(t, s) == DacTable::Ka; }
inline bool IsDacTableKb(uint32_t t, uint32_t s) { return DacTableOf(t, s) == DacTable::Kb; }
inline bool IsDacTableKc(uint32_t t, uint32_t s) { return DacTableOf(t, s) == DacTable::Kc; }
inline bool IsDacTablePa(uint32_t t, uint32_t s) { return DacTableOf(t, s) == DacTable::Pa; }
inline bool IsDacTablePb(uint32_t t, uint32_t s) { return DacTableOf(t, s) == DacTable::Pb; }
inline bool IsDacTablePc(uint32_t t, uint32_t s) { return DacTableOf(t, s) == DacTable::Pc; }

// ---------------------------------------------------------------------------
// Per-model DAC checks before a recording or a grab
// ---------------------------------------------------------------------------

enum class DacCheck : uint8_t {
    None = 0, // no check for this camera
    ZRa,      // 1 above revision 1
    ZRb,      // 2
    ZRce,     // 3, 5, 6
    Ka,       // 9 SUB_MODEL 0 or 3; 18 and 27 SUB_MODEL 0-2
    Kb,       // 9 other SUB_MODEL; 10, 22, 24
    Kc,       // 11
    Pb,       // 18 and 27 SUB_MODEL 3 and up; 19, 23, 25, 28, 32
    Pc,       // 20, 29
};

struct DacCheckRow {
    uint64_t typeMask;
    uint32_t subMask;
    uint32_t minRevision; // the row applies from this revision on
    DacCheck check;
};

extern const DacCheckRow g_aDacCheckRows[];
extern const unsigned g_nDacCheckRows;

DacCheck DacCheckOf(uint32_t type, uint32_t subModel, uint32_t revision);
const char* DacCheckName(DacCheck c);

inline bool IsDacCheckKa(uint32_t t, uint32_t s) { return DacCheckOf(t, s, 0) == DacCheck::Ka; }
inline bool IsDacCheckKb(uint32_t t, uint32_t s) { return DacCheckOf(t, s, 0) == DacCheck::Kb; }
inline bool IsDacCheckKc(uint32_t t, uint32_t s) { return DacCheckOf(t, s, 0) == DacCheck::Kc; }
inline bool IsDacCheckPb(uint32_t t, uint32_t s) { return DacCheckOf(t, s, 0) == DacCheck::Pb; }
inline bool IsDacCheckPc(uint32_t t, uint32_t s) { return DacCheckOf(t, s, 0) == DacCheck::Pc; }

// ---------------------------------------------------------------------------
// Mask helpers for the tables above (also used by the per-model tables elsewhere)
// ---------------------------------------------------------------------------

// Bit of a camera type code; codes 63 and above share bit 63, so a full mask
// also matches any code out of range.
constexpr uint64_t CamTypeBit(uint32_t t) { return uint64_t{1} << (t < 63 ? t : 63); }
constexpr uint64_t CamTypeRange(uint32_t first, uint32_t last)
{
    uint64_t m = 0;
    for (uint32_t t = first; t <= last && t < 63; ++t)
        m |= CamTypeBit(t);
    return m;
}
constexpr uint64_t kAllCamTypes = ~uint64_t{0};

// Bit of a sensor variant; variants 31 and above share bit 31.
constexpr uint32_t SubModelBit(uint32_t s) { return uint32_t{1} << (s < 31 ? s : 31); }
constexpr uint32_t SubModelFrom(uint32_t first) { return first >= 31 ? SubModelBit(31) : ~((uint32_t{1} << first) - 1); }
constexpr uint32_t kAllSubModels = ~uint32_t{0};

inline bool CamTypeIn(uint64_t mask, uint32_t type) { return (mask & CamTypeBit(type)) != 0; }
inline bool SubModelIn(uint32_t mask, uint32_t sub) { return (mask & SubModelBit(sub)) != 0; }


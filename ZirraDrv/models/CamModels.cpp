// Camera groups, model classes and DAC-table groups: the tables and their lookups.
#include "CamModels.h"

namespace {

// Short forms for the table rows: T(9) is 0x200, and TR(12, 17) is 0x3F000 with both ends
// included.
constexpr uint64_t T(uint32_t t) { return CamTypeBit(t); }
constexpr uint64_t TR(uint32_t a, uint32_t b) { return CamTypeRange(a, b); }
constexpr uint32_t S(uint32_t s) { return SubModelBit(s); }

struct GroupRow {
    uint64_t typeMask;
    CamGroup group;
};

// The masks don't overlap and together cover 1 to 32, so row order is free here, unlike in the
// tables searched by FirstMatch.
const GroupRow kGroupRows[] = {
    {TR(1, 8), CamGroup::Older},
    {TR(12, 17), CamGroup::TextProtocol},
    {TR(9, 11) | TR(18, 32), CamGroup::Newer},
};

// Works for any row type with typeMask and subMask. Rows are tried in order, so a narrow row must
// stand before a wider one for the same type. The result points into the table, or is null when
// nothing matches.
template <class Row>
const Row* FirstMatch(const Row* rows, unsigned n, uint32_t type, uint32_t sub)
{
    for (unsigned i = 0; i < n; ++i)
        if (CamTypeIn(rows[i].typeMask, type) && SubModelIn(rows[i].subMask, sub))
            return &rows[i];
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------

CamGroup CameraGroup(uint32_t type)
{
    if (type == 0 || type > 32)
        return CamGroup::Unknown;
    for (const GroupRow& r : kGroupRows)
        if (CamTypeIn(r.typeMask, type))
            return r.group;
    return CamGroup::Unknown;
}

bool IsOlderType(uint32_t type) { return CameraGroup(type) == CamGroup::Older; }
bool IsTextProtocolType(uint32_t type) { return CameraGroup(type) == CamGroup::TextProtocol; }
// This range and the one in IsTWType split the TextProtocol row of kGroupRows without a gap; a
// change to that row must be carried over to both.
bool IsQFType(uint32_t type) { return type >= 12 && type <= 14; }
bool IsTWType(uint32_t type) { return type >= 15 && type <= 17; }
bool IsNewerType(uint32_t type) { return CameraGroup(type) == CamGroup::Newer; }

// ---------------------------------------------------------------------------

// Type 9 has two sensors: variants 0 and 3 carry the Ka sensor, every other variant
// the KaS sensor (the per-model constants treat all of them alike).
const ModelClassRow g_aModelClassRows[] = {
    {T(9), S(0) | S(3), ModelClass::Ka},
    {T(9), kAllSubModels, ModelClass::KaS},
    {T(18) | T(27), S(0) | S(1) | S(2), ModelClass::Ka},
    {T(18) | T(27), SubModelFrom(3), ModelClass::KaS},
    {T(10) | T(19) | T(28), kAllSubModels, ModelClass::Kb},
    {T(11) | T(20), kAllSubModels, ModelClass::Pc},
    {T(29), S(0), ModelClass::Pc},
    {T(29), SubModelFrom(1), ModelClass::Uc},
    {T(21), kAllSubModels, ModelClass::Kd},
    {T(22) | T(23), kAllSubModels, ModelClass::Ke},
    {T(24) | T(25) | T(32), kAllSubModels, ModelClass::Kf},
    {T(26) | T(30), kAllSubModels, ModelClass::Kh},
    {T(31), kAllSubModels, ModelClass::Ue},
};
// Counted here because the header declares the array without a size, so other files can't use
// sizeof on it.
const unsigned g_nModelClassRows = sizeof(g_aModelClassRows) / sizeof(g_aModelClassRows[0]);

// Type 9 with variant 3 stops at the first row and is Ka; variant 1 falls through to the second
// and is KaS. A variant such as 40 is tested as bit 31, so type 18 still gets KaS.
ModelClass ClassifyModel(uint32_t type, uint32_t subModel)
{
    const ModelClassRow* r = FirstMatch(g_aModelClassRows, g_nModelClassRows, type, subModel);
    return r ? r->cls : ModelClass::None;
}

const char* ModelClassName(ModelClass cls)
{
    // Indexed by the enum value, so the names must keep the order of ModelClass; a class added in
    // the middle needs its name at the same place.
    static const char* const kNames[] = {"", "Ka", "KaS", "Kb", "Pc", "Kd", "Ke", "Kf", "Kh", "Uc", "Ue"};
    unsigned i = static_cast<unsigned>(cls);
    // A value outside the enum gives an empty string, not null.
    return i < sizeof(kNames) / sizeof(kNames[0]) ? kNames[i] : "";
}

bool Uses4KPredefinedROI(uint32_t type, uint32_t subModel)
{
    // Matches the model classes Kh and Uc taken together.
    return type == 26 || type == 30 || (type == 29 && subModel != 0);
}

bool UsesPbZoneIndex(uint32_t type)
{
    // Not the same set as DacTable::Pb: types 18 and 27 use that table from variant 3 up but are
    // left out here. The types listed belong to the model classes Kb, Ke and Kf.
    return CamTypeIn(T(19) | T(23) | T(25) | T(28) | T(32), type);
}

// ---------------------------------------------------------------------------

const DacTableRow g_aDacTableRows[] = {
    {T(1), kAllSubModels, DacTable::ZRa},
    {T(2), kAllSubModels, DacTable::ZRb},
    {T(3), kAllSubModels, DacTable::ZRc},
    {T(4), kAllSubModels, DacTable::ZRd},
    {T(5), kAllSubModels, DacTable::ZRe},
    {T(6), kAllSubModels, DacTable::Ja},
    {T(8), kAllSubModels, DacTable::Jc},
    {T(9), S(0) | S(3), DacTable::Ka},
    {T(9) | T(10) | T(22) | T(24), kAllSubModels, DacTable::Kb},
    {T(11), kAllSubModels, DacTable::Kc},
    {TR(12, 17), kAllSubModels, DacTable::Zero},
    {T(18) | T(27), S(0) | S(1) | S(2), DacTable::Pa},
    {T(18) | T(27) | T(19) | T(23) | T(25) | T(28) | T(32), kAllSubModels, DacTable::Pb},
    {T(20) | T(29), kAllSubModels, DacTable::Pc},
    {T(21), kAllSubModels, DacTable::Kd},
    {T(26) | T(30), kAllSubModels, DacTable::Kh},
    {T(31), kAllSubModels, DacTable::Ue},
};
const unsigned g_nDacTableRows = sizeof(g_aDacTableRows) / sizeof(g_aDacTableRows[0]);

// The catch-all rows for types 9, 18 and 27 work only because their variant rows come first: type
// 18 gets Pa for variant 2 and Pb for variant 3. Type 7 has no row and returns None, which differs
// from the Zero table of types 12 to 17.
DacTable DacTableOf(uint32_t type, uint32_t subModel)
{
    const DacTableRow* r = FirstMatch(g_aDacTableRows, g_nDacTableRows, type, subModel);
    return r ? r->table : DacTable::None;
}

const char* DacTableName(DacTable t)
{
    // Same order as DacTable, including the empty name for None.
    static const char* const kNames[] = {"",   "ZRa", "ZRb", "ZRc", "ZRd",  "ZRe", "Ja", "Jc", "Ka",
                                         "Kb", "Kc",  "Zero", "Pa", "Pb", "Pc",  "Kd", "Kh", "Ue"};
    unsigned i = static_cast<unsigned>(t);
    return i < sizeof(kNames) / sizeof(kNames[0]) ? kNames[i] : "";
}

bool DacTableHasExtraWords(DacTable t)
{
    // Kd is the one table here that has extra words without being a single set, so the two
    // predicates can't replace each other.
    return t == DacTable::Kd || t == DacTable::Kh || t == DacTable::Ue;
}

bool DacTableIsOneSet(DacTable t)
{
    return t == DacTable::Kh || t == DacTable::Ue;
}

// ---------------------------------------------------------------------------

const DacCheckRow g_aDacCheckRows[] = {
    {T(1), kAllSubModels, 2, DacCheck::ZRa},
    {T(2), kAllSubModels, 0, DacCheck::ZRb},
    {T(3) | T(5) | T(6), kAllSubModels, 0, DacCheck::ZRce},
    {T(9), S(0) | S(3), 0, DacCheck::Ka},
    {T(18) | T(27), S(0) | S(1) | S(2), 0, DacCheck::Ka},
    {T(9) | T(10) | T(22) | T(24), kAllSubModels, 0, DacCheck::Kb},
    {T(11), kAllSubModels, 0, DacCheck::Kc},
    {T(18) | T(27) | T(19) | T(23) | T(25) | T(28) | T(32), kAllSubModels, 0, DacCheck::Pb},
    {T(20) | T(29), kAllSubModels, 0, DacCheck::Pc},
};
const unsigned g_nDacCheckRows = sizeof(g_aDacCheckRows) / sizeof(g_aDacCheckRows[0]);

// Has its own loop because of the revision limit. The first row matching type and variant decides:
// if the revision is too low the answer is None and later rows aren't tried. Type 1 gives None at
// revision 1 and ZRa at revision 2.
DacCheck DacCheckOf(uint32_t type, uint32_t subModel, uint32_t revision)
{
    for (unsigned i = 0; i < g_nDacCheckRows; ++i) {
        const DacCheckRow& r = g_aDacCheckRows[i];
        // The IsDacCheck predicates in the header pass revision 0, so they hold only while the
        // rows they ask about have a minRevision of 0.
        if (CamTypeIn(r.typeMask, type) && SubModelIn(r.subMask, subModel))
            return revision >= r.minRevision ? r.check : DacCheck::None;
    }
    // Reached for types without a row, such as 4, 7, 8, 12 to 17, 21, 26, 30 and 31.
    return DacCheck::None;
}

const char* DacCheckName(DacCheck c)
{
    // Must follow the order of DacCheck; ZRce is one entry shared by types 3, 5 and 6.
    static const char* const kNames[] = {"", "ZRa", "ZRb", "ZRce", "Ka", "Kb", "Kc", "Pb", "Pc"};
    unsigned i = static_cast<unsigned>(c);
    return i < sizeof(kNames) / sizeof(kNames[0]) ? kNames[i] : "";
}

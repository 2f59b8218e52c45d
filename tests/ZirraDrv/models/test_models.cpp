// Camera groups, model classes and DAC-table groups by type code and sensor variant.
#include <gtest/gtest.h>

#include <set>

#include "CamModels.h"

namespace {

struct ClassCase {
    uint32_t type, sub;
    ModelClass cls;
};

// The rows sit where the answer changes. Type 9 has no single threshold: subs 0 and 3 give Ka,
// while 1, 2 and 4 give KaS. Type 18 gives Ka at sub 2 and KaS at 3 and 40, and type 29 is Pc at
// sub 0 but Uc at 1 and 99. The last two rows hold codes without a class, which must give None and
// not fall into a neighbouring class.
const ClassCase kClassCases[] = {
    {9, 0, ModelClass::Ka},    {9, 3, ModelClass::Ka},    {9, 1, ModelClass::KaS},   {9, 2, ModelClass::KaS},
    {9, 4, ModelClass::KaS},   {18, 0, ModelClass::Ka},   {18, 2, ModelClass::Ka},   {18, 3, ModelClass::KaS},
    {18, 40, ModelClass::KaS}, {27, 1, ModelClass::Ka},   {27, 3, ModelClass::KaS},  {10, 0, ModelClass::Kb},
    {19, 5, ModelClass::Kb},   {28, 0, ModelClass::Kb},   {11, 0, ModelClass::Pc},   {20, 7, ModelClass::Pc},
    {29, 0, ModelClass::Pc},   {29, 1, ModelClass::Uc},   {29, 99, ModelClass::Uc},  {21, 0, ModelClass::Kd},
    {22, 0, ModelClass::Ke},   {23, 2, ModelClass::Ke},   {24, 0, ModelClass::Kf},   {25, 0, ModelClass::Kf},
    {32, 0, ModelClass::Kf},   {26, 0, ModelClass::Kh},   {30, 1, ModelClass::Kh},   {31, 0, ModelClass::Ue},
    {1, 0, ModelClass::None},  {8, 0, ModelClass::None},  {12, 0, ModelClass::None}, {17, 0, ModelClass::None},
    {0, 0, ModelClass::None},  {33, 0, ModelClass::None}, {63, 0, ModelClass::None}, {1000, 0, ModelClass::None},
};

TEST(CamModels, ModelClassOfEveryListedTypeAndVariant)
{
    for (const ClassCase& c : kClassCases)
        EXPECT_EQ(ClassifyModel(c.type, c.sub), c.cls) << "type " << c.type << " sub " << c.sub;
}

// The table above checks which class comes back; this sweep checks only that there is one. A type
// code that gains or loses a class must change the range test here as well as the table.
TEST(CamModels, EveryNewerTypeHasAClassAndNoOtherHasOne)
{
    // Going up to 70 also tries codes above 63, which cannot be a bit position in a 64-bit word.
    for (uint32_t t = 0; t <= 70; ++t) {
        for (uint32_t s : {0u, 1u, 2u, 3u, 4u, 31u, 200u}) {
            // The gap from 12 to 17 is deliberate: those codes have a camera group, TextProtocol,
            // but no model class.
            const bool newer = (t >= 9 && t <= 11) || (t >= 18 && t <= 32);
            EXPECT_EQ(ClassifyModel(t, s) != ModelClass::None, newer) << "type " << t << " sub " << s;
        }
    }
}

TEST(CamModels, ClassPredicatesAgreeWithClassifier)
{
    // The pairs (9, 3) and (9, 1), and below (29, 0) and (29, 1), differ in sub alone, so a
    // predicate that looked only at the type would fail here.
    EXPECT_TRUE(IsClassKa(9, 3));
    EXPECT_FALSE(IsClassKa(9, 1));
    EXPECT_TRUE(IsClassKaS(27, 3));
    EXPECT_TRUE(IsClassKb(28, 0));
    EXPECT_TRUE(IsClassPc(29, 0));
    EXPECT_FALSE(IsClassPc(29, 1));
    EXPECT_TRUE(IsClassUc(29, 1));
    EXPECT_TRUE(IsClassKd(21, 0));
    EXPECT_TRUE(IsClassKe(23, 0));
    EXPECT_TRUE(IsClassKf(32, 0));
    EXPECT_TRUE(IsClassKh(30, 0));
    EXPECT_TRUE(IsClassUe(31, 0));
    EXPECT_STREQ(ModelClassName(ModelClass::KaS), "KaS");
    // None has an empty name, not a null one; EXPECT_STREQ tells the two apart.
    EXPECT_STREQ(ModelClassName(ModelClass::None), "");
}

TEST(CamModels, CameraGroups)
{
    for (uint32_t t = 0; t <= 40; ++t) {
        // Codes that match no branch keep Unknown; in this sweep they are 0 and 33 to 40.
        CamGroup want = CamGroup::Unknown;
        if (t >= 1 && t <= 8)
            want = CamGroup::Older;
        else if (t >= 12 && t <= 17)
            want = CamGroup::TextProtocol;
        else if ((t >= 9 && t <= 11) || (t >= 18 && t <= 32))
            want = CamGroup::Newer;
        EXPECT_EQ(CameraGroup(t), want) << "type " << t;
        // Comparing with want checks both directions: the predicate must hold for its own group
        // and be false for the other codes, so no type can be in two groups.
        EXPECT_EQ(IsOlderType(t), want == CamGroup::Older);
        EXPECT_EQ(IsTextProtocolType(t), want == CamGroup::TextProtocol);
        EXPECT_EQ(IsNewerType(t), want == CamGroup::Newer);
        // QF and TW split the TextProtocol range into two halves without gap or overlap, 12 to 14
        // and 15 to 17.
        EXPECT_EQ(IsQFType(t), t >= 12 && t <= 14);
        EXPECT_EQ(IsTWType(t), t >= 15 && t <= 17);
    }
    EXPECT_EQ(CameraGroup(0xFFFFFFFFu), CamGroup::Unknown);
}

TEST(CamModels, GeometryGroupsBeyondTheClasses)
{
    // This group cuts across the classes: it takes types 26 and 30 of class Kh and the Uc side of
    // type 29, but leaves out type 31. For type 29 the sub decides.
    EXPECT_TRUE(Uses4KPredefinedROI(26, 0));
    EXPECT_TRUE(Uses4KPredefinedROI(30, 0));
    EXPECT_TRUE(Uses4KPredefinedROI(29, 1));
    EXPECT_FALSE(Uses4KPredefinedROI(29, 0));
    EXPECT_FALSE(Uses4KPredefinedROI(31, 0));
    // These types draw on three classes: 19 and 28 are Kb, 23 is Ke, 25 and 32 are Kf. Types 18
    // and 27 reach the Pb DAC table only from some subs, and as UsesPbZoneIndex gets no sub, they
    // stay out.
    const std::set<uint32_t> pb = {19, 23, 25, 28, 32};
    for (uint32_t t = 0; t <= 40; ++t)
        EXPECT_EQ(UsesPbZoneIndex(t), pb.count(t) == 1) << "type " << t;
}

struct DacCase {
    uint32_t type, sub;
    DacTable table;
    ModelClass cls; // the model class, to show where the two groupings part
};

// The DAC tables reuse Kb, Pb, Pc for other sets than the model classes.
const DacCase kDacCases[] = {
    {1, 0, DacTable::ZRa, ModelClass::None},  {2, 0, DacTable::ZRb, ModelClass::None},
    {3, 0, DacTable::ZRc, ModelClass::None},  {4, 0, DacTable::ZRd, ModelClass::None},
    {5, 0, DacTable::ZRe, ModelClass::None},  {6, 0, DacTable::Ja, ModelClass::None},
    {7, 0, DacTable::None, ModelClass::None}, {8, 0, DacTable::Jc, ModelClass::None},
    {9, 0, DacTable::Ka, ModelClass::Ka},     {9, 3, DacTable::Ka, ModelClass::Ka},
    {9, 1, DacTable::Kb, ModelClass::KaS},    {9, 2, DacTable::Kb, ModelClass::KaS},
    {10, 0, DacTable::Kb, ModelClass::Kb},    {22, 0, DacTable::Kb, ModelClass::Ke},
    {24, 0, DacTable::Kb, ModelClass::Kf},    {11, 0, DacTable::Kc, ModelClass::Pc},
    {12, 0, DacTable::Zero, ModelClass::None}, {17, 0, DacTable::Zero, ModelClass::None},
    {18, 0, DacTable::Pa, ModelClass::Ka},    {27, 2, DacTable::Pa, ModelClass::Ka},
    {18, 3, DacTable::Pb, ModelClass::KaS},   {27, 9, DacTable::Pb, ModelClass::KaS},
    {19, 0, DacTable::Pb, ModelClass::Kb},    {23, 0, DacTable::Pb, ModelClass::Ke},
    {25, 0, DacTable::Pb, ModelClass::Kf},    {28, 0, DacTable::Pb, ModelClass::Kb},
    {32, 0, DacTable::Pb, ModelClass::Kf},    {20, 0, DacTable::Pc, ModelClass::Pc},
    {29, 0, DacTable::Pc, ModelClass::Pc},    {29, 1, DacTable::Pc, ModelClass::Uc},
    {21, 0, DacTable::Kd, ModelClass::Kd},    {26, 0, DacTable::Kh, ModelClass::Kh},
    {30, 0, DacTable::Kh, ModelClass::Kh},    {31, 0, DacTable::Ue, ModelClass::Ue},
    {0, 0, DacTable::None, ModelClass::None}, {33, 0, DacTable::None, ModelClass::None},
};

TEST(CamModels, DacTablesAreTheirOwnGrouping)
{
    for (const DacCase& c : kDacCases) {
        // Each row is checked against both groupings, so a change that merges them fails even
        // where the table and class names look alike. Type 22 has table Kb but class Ke, for
        // example.
        EXPECT_EQ(DacTableOf(c.type, c.sub), c.table) << "type " << c.type << " sub " << c.sub;
        EXPECT_EQ(ClassifyModel(c.type, c.sub), c.cls) << "type " << c.type << " sub " << c.sub;
    }
    // Same letters, other sets.
    EXPECT_TRUE(IsDacTableKb(22, 0));
    EXPECT_FALSE(IsClassKb(22, 0));
    EXPECT_TRUE(IsClassKb(19, 0));
    EXPECT_FALSE(IsDacTableKb(19, 0));
    EXPECT_TRUE(IsDacTablePc(29, 1));
    EXPECT_FALSE(IsClassPc(29, 1));
    EXPECT_TRUE(IsClassPc(11, 0));
    EXPECT_FALSE(IsDacTablePc(11, 0));
    EXPECT_TRUE(IsDacTableKc(11, 0));
}

TEST(CamModels, DacTableKinds)
{
    // The tables with extra words, Kd, Kh and Ue, belong to types 21, 26, 30 and 31, the same
    // types whose expected DAC count is 24 in the sensor constants test.
    EXPECT_TRUE(DacTableHasExtraWords(DacTable::Kd));
    EXPECT_TRUE(DacTableHasExtraWords(DacTable::Kh));
    EXPECT_TRUE(DacTableHasExtraWords(DacTable::Ue));
    EXPECT_FALSE(DacTableHasExtraWords(DacTable::Kb));
    // Having extra words does not imply being one set: Kd has the words but is not one set, while
    // Kh and Ue are both.
    EXPECT_FALSE(DacTableIsOneSet(DacTable::Kd));
    EXPECT_TRUE(DacTableIsOneSet(DacTable::Kh));
    EXPECT_TRUE(DacTableIsOneSet(DacTable::Ue));
    EXPECT_STREQ(DacTableName(DacTable::Pb), "Pb");
}

struct CheckCase {
    uint32_t type, sub, rev;
    DacCheck check;
};

// The check is a third grouping, and rev counts too: type 1 has no check at rev 1 and ZRa at rev
// 2. Types 3, 5 and 6 use three different DAC tables but share the ZRce check. A type can also
// have a table and no check, as 4, 8, 21, 26 and 31 show.
const CheckCase kCheckCases[] = {
    {1, 0, 1, DacCheck::None},  {1, 0, 2, DacCheck::ZRa},   {2, 0, 0, DacCheck::ZRb},  {3, 0, 0, DacCheck::ZRce},
    {5, 0, 0, DacCheck::ZRce},  {6, 0, 0, DacCheck::ZRce},  {4, 0, 0, DacCheck::None}, {7, 0, 0, DacCheck::None},
    {8, 0, 0, DacCheck::None},  {9, 0, 0, DacCheck::Ka},    {9, 3, 0, DacCheck::Ka},   {18, 2, 0, DacCheck::Ka},
    {27, 0, 0, DacCheck::Ka},   {9, 1, 0, DacCheck::Kb},    {10, 0, 0, DacCheck::Kb},  {22, 0, 0, DacCheck::Kb},
    {24, 0, 0, DacCheck::Kb},   {11, 0, 0, DacCheck::Kc},   {18, 3, 0, DacCheck::Pb},  {27, 5, 0, DacCheck::Pb},
    {19, 0, 0, DacCheck::Pb},   {23, 0, 0, DacCheck::Pb},   {25, 0, 0, DacCheck::Pb},  {28, 0, 0, DacCheck::Pb},
    {32, 0, 0, DacCheck::Pb},   {20, 0, 0, DacCheck::Pc},   {29, 1, 0, DacCheck::Pc},  {21, 0, 0, DacCheck::None},
    {26, 0, 0, DacCheck::None}, {31, 0, 0, DacCheck::None}, {12, 0, 0, DacCheck::None},
};

TEST(CamModels, DacChecks)
{
    for (const CheckCase& c : kCheckCases)
        EXPECT_EQ(DacCheckOf(c.type, c.sub, c.rev), c.check)
            << "type " << c.type << " sub " << c.sub << " rev " << c.rev;
    EXPECT_TRUE(IsDacCheckPb(19, 0));
    EXPECT_TRUE(IsDacCheckKb(9, 2));
    EXPECT_TRUE(IsDacCheckPc(29, 0));
    EXPECT_STREQ(DacCheckName(DacCheck::ZRce), "ZRce");
}

TEST(CamModels, MaskHelpers)
{
    // A range includes both of its ends, so 12 and 17 match and 18 does not.
    EXPECT_TRUE(CamTypeIn(CamTypeRange(12, 17), 12));
    EXPECT_TRUE(CamTypeIn(CamTypeRange(12, 17), 17));
    EXPECT_FALSE(CamTypeIn(CamTypeRange(12, 17), 18));
    // The full mask must accept even the largest code, which has no bit of its own.
    EXPECT_TRUE(CamTypeIn(kAllCamTypes, 0xFFFFFFFFu));
    EXPECT_FALSE(CamTypeIn(CamTypeRange(0, 62), 70)); // far codes only match full masks
    EXPECT_TRUE(SubModelIn(SubModelFrom(3), 3));
    // SubModelFrom is open upwards: a sub far above the start still matches.
    EXPECT_TRUE(SubModelIn(SubModelFrom(3), 1000));
    EXPECT_FALSE(SubModelIn(SubModelFrom(3), 2));
    // Single bits can be joined into a set with a hole. Subs 0 and 3 without 1 is the very shape
    // that type 9 needs for class Ka.
    EXPECT_FALSE(SubModelIn(SubModelBit(0) | SubModelBit(3), 1));
}

} // namespace

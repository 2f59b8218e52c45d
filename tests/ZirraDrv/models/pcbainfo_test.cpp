// The board record CPcbaInfo and the board catalogue.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pcbainfo.h"

namespace {

std::string Comment(const CPcbaInfo& p)
{
    char out[65];
    p.GetComment(out);
    return out;
}

}  // namespace

TEST(PcbaInfo, NewRecord)
{
    CPcbaInfo p;
    uint8_t block[256];
    EXPECT_EQ(p.GetList(block), 1);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(block[i], ' ');
    EXPECT_EQ(std::memcmp(block + 64, "pCb", 3), 0);
    for (int i = 67; i < 256; ++i)
        EXPECT_EQ(block[i], 0) << i;
    EXPECT_EQ(Comment(p), "");
}

TEST(PcbaInfo, Comment)
{
    CPcbaInfo p;
    const std::string seventy(70, 'c');
    EXPECT_EQ(p.SetComment(seventy.c_str()), 1);
    uint8_t block[256];
    p.GetList(block);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 64), std::string(64, 'c'));
    EXPECT_EQ(std::memcmp(block + 64, "pCb", 3), 0);
    EXPECT_EQ(Comment(p), std::string(64, 'c'));  // terminated although all 64 are used
    p.SetComment("AB");
    EXPECT_EQ(Comment(p), "AB");
    p.SetComment("A B  ");
    EXPECT_EQ(Comment(p), "A B");
}

TEST(PcbaInfo, Items)
{
    CPcbaInfo p;
    EXPECT_EQ(p.FindItem(7), 0);
    EXPECT_EQ(p.EditItem(7, 1, 2), 0);
    EXPECT_EQ(p.AddItem(7, 1, 2), 1);
    EXPECT_EQ(p.AddItem(9, 3, 4), 1);
    EXPECT_EQ(p.Count(), 2u);
    EXPECT_EQ(p.AddItem(7, 300, 5), 1);  // edits; values are stored as bytes
    EXPECT_EQ(p.Count(), 2u);
    EXPECT_EQ(p.Record().Items[0].Value1, 300 & 0xFF);
    EXPECT_EQ(p.RemoveItem(7), 1);
    EXPECT_EQ(p.Count(), 1u);
    EXPECT_EQ(p.Record().Items[0].BoardId, 9);
    EXPECT_EQ(p.Record().Items[0].Value2, 4);
    EXPECT_EQ(p.RemoveItem(7), 0);

    for (uint16_t id = 100; p.Count() < 47; ++id)
        ASSERT_EQ(p.AddItem(id, 0, 0), 1);
    EXPECT_EQ(p.AddItem(5000, 0, 0), 0);  // a 48th id
    EXPECT_EQ(p.AddItem(9, 8, 8), 1);     // an existing id on a full list edits
    EXPECT_EQ(p.Count(), 47u);
}

TEST(PcbaInfo, SetListFromTheCamera)
{
    CPcbaInfo p;
    p.AddItem(1, 1, 1);
    uint8_t block[256] = {};
    std::memcpy(block, "Camera 7", 8);
    // Without the tag only the comment changes.
    EXPECT_EQ(p.SetList(block), 0);
    EXPECT_EQ(Comment(p), "Camera 7");
    EXPECT_EQ(p.Count(), 1u);
    // With the tag the whole record is taken; an impossible count is limited to the list.
    std::memcpy(block + 64, "pCb", 3);
    block[67] = 200;
    block[68] = 0x34, block[69] = 0x12, block[70] = 5, block[71] = 6;
    EXPECT_EQ(p.SetList(block), 1);
    EXPECT_EQ(p.Count(), 47u);
    EXPECT_EQ(p.Record().Items[0].BoardId, 0x1234);
    EXPECT_EQ(p.FindItem(0x1234), 1);
    // An unterminated 64-byte comment is taken as 64 characters.
    std::memset(block, 'z', 64);
    p.SetList(block);
    EXPECT_EQ(Comment(p), std::string(64, 'z'));
}

TEST(PcbaInfo, Catalogue)
{
    const int n = CPcbaInfo::GetDBaseCount();
    EXPECT_GT(n, 0);
    EXPECT_LT(n, 2048);
    _PCBA_ITEMEX row;
    std::memset(&row, 0x7E, sizeof(row));
    EXPECT_EQ(CPcbaInfo::GetDBaseItem(2048, &row), 0);
    EXPECT_EQ(CPcbaInfo::GetDBaseItem(-1, &row), 0);
    EXPECT_EQ(row.BoardId, 0x7E7E);  // nothing copied
    EXPECT_EQ(CPcbaInfo::GetDBaseItem(n, &row), 1);  // the end row
    EXPECT_EQ(row.BoardId, 0);
    ASSERT_EQ(CPcbaInfo::GetDBaseItem(0, &row), 1);
    const uint16_t id = row.BoardId;
    _PCBA_ITEMEX found{};
    EXPECT_EQ(CPcbaInfo::FindDBaseItem(id, &found), 1);
    EXPECT_EQ(std::memcmp(&found, &row, sizeof(row)), 0);
    EXPECT_EQ(CPcbaInfo::FindDBaseItem(0xFFFF, &found), 0);
    EXPECT_EQ(CPcbaInfo::FindDBaseItem(0, &found), 0);
}

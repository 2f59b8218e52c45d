// The board record of a camera and the board catalogue.
#include "pcbainfo.h"

#include <cstring>

namespace {

// Callers keep n within 0-64. Filling with spaces first means a shorter text leaves no remains of
// the previous comment.
void FillComment(char* comment, const char* text, size_t n)
{
    std::memset(comment, ' ', 64);
    std::memcpy(comment, text, n);
}

// The known boards. The rows after the last entry are zero, so the table always holds
// its end row.
constexpr _PCBA_ITEMEX Row(uint16_t id, const char* description, const char* part, char revision)
{
    // Zeroing the whole row supplies the terminators: the loops stop one byte short of each array,
    // and RevisionCode[1] stays 0.
    _PCBA_ITEMEX r{};
    r.BoardId = id;
    for (int i = 0; description[i] && i < 511; ++i)
        r.Description[i] = description[i];
    for (int i = 0; part[i] && i < 63; ++i)
        r.PartNumber[i] = part[i];
    r.RevisionCode[0] = revision;
    return r;
}

}  // namespace

// New boards go directly after the last entry with a non-zero id, since both the count and the
// lookup stop at the first id of 0.
const _PCBA_ITEMEX g_aPcbaCatalogue[kPcbaCatalogueRows] = {
    Row(0x0101, "Sensor board", "PCB-SNS-0101", 'A'),
    Row(0x0102, "Sensor board, colour", "PCB-SNS-0102", 'A'),
    Row(0x0201, "Controller board", "PCB-CTL-0201", 'B'),
    Row(0x0301, "Memory board", "PCB-MEM-0301", 'A'),
    Row(0x0401, "Gigabit Ethernet board", "PCB-GBE-0401", 'C'),
    Row(0x0501, "Power supply board", "PCB-PWR-0501", 'A'),
    Row(0x0601, "Video output board", "PCB-VID-0601", 'A'),
    Row(0x0701, "Disk interface board", "PCB-DSK-0701", 'A'),
};

CPcbaInfo::CPcbaInfo()
{
    // The tag is set even for an empty list, so a block from GetList passes the tag test in
    // SetList.
    std::memset(&m_Record, 0, sizeof(m_Record));
    std::memset(m_Record.Comment, ' ', sizeof(m_Record.Comment));
    std::memcpy(m_Record.Tag, "pCb", 3);
}

int CPcbaInfo::SetList(const uint8_t* block)
{
    // The comment may fill all 64 bytes without a NUL, so the scan is bounded.
    size_t n = 0;
    while (n < 64 && block[n] != 0)
        ++n;
    FillComment(m_Record.Comment, reinterpret_cast<const char*>(block), n);
    if (std::memcmp(block + 64, "pCb", 3) != 0)
        return 0;
    std::memcpy(&m_Record, block, sizeof(m_Record));
    // A count from the camera never reaches past the item list.
    if (m_Record.Count > kPcbaMaxItems)
        m_Record.Count = kPcbaMaxItems;
    return 1;
}

int CPcbaInfo::GetList(uint8_t* block) const
{
    std::memcpy(block, &m_Record, sizeof(m_Record));
    return 1;
}

int CPcbaInfo::SetComment(const char* text)
{
    // Null clears the comment to spaces; text beyond 64 characters is cut off.
    const size_t n = text ? strnlen(text, 64) : 0;
    FillComment(m_Record.Comment, text ? text : "", n);
    return 1;
}

int CPcbaInfo::GetComment(char* out) const
{
    std::memcpy(out, m_Record.Comment, 64);
    out[64] = 0;
    // Trims the padding from the end only: "AB" plus 62 spaces stops at end = 2, and an all-space
    // comment becomes an empty string.
    int end = 64;
    while (end > 0 && out[end - 1] == ' ')
        out[--end] = 0;
    return 1;
}

int CPcbaInfo::IndexOf(uint16_t id) const
{
    for (unsigned i = 0; i < m_Record.Count && i < kPcbaMaxItems; ++i)
        if (m_Record.Items[i].BoardId == id)
            return static_cast<int>(i);
    return -1;
}

int CPcbaInfo::FindItem(uint16_t id) const { return IndexOf(id) >= 0 ? 1 : 0; }

int CPcbaInfo::EditItem(uint16_t id, int value1, int value2)
{
    const int i = IndexOf(id);
    if (i < 0)
        return 0;
    // Only the low 8 bits are kept, so 300 is stored as 44.
    m_Record.Items[i].Value1 = static_cast<uint8_t>(value1);
    m_Record.Items[i].Value2 = static_cast<uint8_t>(value2);
    return 1;
}

int CPcbaInfo::AddItem(uint16_t id, int value1, int value2)
{
    // Updating first keeps an id from being added twice and lets a known board change even when
    // all 47 slots are taken.
    if (EditItem(id, value1, value2))
        return 1;
    if (m_Record.Count >= kPcbaMaxItems)
        return 0;
    _PCBA_ITEM& it = m_Record.Items[m_Record.Count++];
    it.BoardId = id;
    it.Value1 = static_cast<uint8_t>(value1);
    it.Value2 = static_cast<uint8_t>(value2);
    return 1;
}

int CPcbaInfo::RemoveItem(uint16_t id)
{
    const int i = IndexOf(id);
    if (i < 0)
        return 0;
    // Closes the gap in order: with Count 5 and i 1, three items move down. For the last item the
    // size is 0.
    std::memmove(&m_Record.Items[i], &m_Record.Items[i + 1], (m_Record.Count - i - 1) * sizeof(_PCBA_ITEM));
    --m_Record.Count;
    // Clears the vacated slot, which GetList would otherwise still copy out.
    std::memset(&m_Record.Items[m_Record.Count], 0, sizeof(_PCBA_ITEM));
    return 1;
}

int CPcbaInfo::GetDBaseCount()
{
    int n = 0;
    while (n < kPcbaCatalogueRows && g_aPcbaCatalogue[n].BoardId != 0)
        ++n;
    return n;
}

int CPcbaInfo::FindDBaseItem(int id, _PCBA_ITEMEX* out)
{
    for (int i = 0; i < kPcbaCatalogueRows && g_aPcbaCatalogue[i].BoardId != 0; ++i) {
        if (g_aPcbaCatalogue[i].BoardId == id) {
            std::memcpy(out, &g_aPcbaCatalogue[i], sizeof(*out));
            return 1;
        }
    }
    return 0;
}

int CPcbaInfo::GetDBaseItem(int index, _PCBA_ITEMEX* out)
{
    // The limit is the table size, not GetDBaseCount: index 8 succeeds and yields an all-zero row.
    if (index < 0 || index >= kPcbaCatalogueRows)
        return 0;
    std::memcpy(out, &g_aPcbaCatalogue[index], sizeof(*out));
    return 1;
}

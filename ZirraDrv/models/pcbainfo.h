// The board record of a camera (CPcbaInfo): the 256-byte comment block of the gigabit
// cameras, which carries a 64-byte comment and the list of the circuit boards fitted;
// and the catalogue of known boards (_PCBA_ITEMEX rows).
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// One board of the record: board id and two values.
struct _PCBA_ITEM {
    uint16_t BoardId;
    uint8_t Value1;
    uint8_t Value2;
};

// The 256-byte record as it travels in the camera's comment block.
struct _PCBA_RECORD {
    char Comment[64];        //  0: padded with spaces, no terminator
    char Tag[3];             // 64: "pCb" when the block holds a board list
    uint8_t Count;           // 67: valid items, 0-47
    _PCBA_ITEM Items[47];    // 68
};

// One row of the board catalogue (580 bytes).
struct _PCBA_ITEMEX {
    uint16_t BoardId;        //   0
    char Description[512];   //   2: NUL-terminated
    char PartNumber[64];     // 514: NUL-terminated
    char RevisionCode[2];    // 578: one character and a NUL
};

#pragma pack(pop)

static_assert(sizeof(_PCBA_ITEM) == 4, "board item is 4 bytes");
static_assert(sizeof(_PCBA_RECORD) == 256, "board record is 256 bytes");
static_assert(offsetof(_PCBA_RECORD, Tag) == 64, "Tag");
static_assert(offsetof(_PCBA_RECORD, Count) == 67, "Count");
static_assert(offsetof(_PCBA_RECORD, Items) == 68, "Items");
static_assert(sizeof(_PCBA_ITEMEX) == 580, "catalogue row is 580 bytes");
static_assert(offsetof(_PCBA_ITEMEX, Description) == 2, "Description");
static_assert(offsetof(_PCBA_ITEMEX, PartNumber) == 514, "PartNumber");
static_assert(offsetof(_PCBA_ITEMEX, RevisionCode) == 578, "RevisionCode");

constexpr unsigned kPcbaMaxItems = 47;
constexpr int kPcbaCatalogueRows = 2048;

// The board catalogue: rows in use first, ended by the first row whose BoardId is 0.
extern const _PCBA_ITEMEX g_aPcbaCatalogue[kPcbaCatalogueRows];

class CPcbaInfo {
public:
    CPcbaInfo();
    ~CPcbaInfo() {}

    // Takes a 256-byte comment block read from the camera: the comment always, the board
    // list only when the block carries the tag (1), else 0 and the list stays.
    int SetList(const uint8_t* block);
    int GetList(uint8_t* block) const;
    int SetComment(const char* text);
    // Copies the 64 comment bytes into out (room for 65: a terminator always follows).
    int GetComment(char* out) const;
    int FindItem(uint16_t id) const;
    int EditItem(uint16_t id, int value1, int value2);
    int AddItem(uint16_t id, int value1, int value2);
    int RemoveItem(uint16_t id);

    static int GetDBaseCount();
    static int FindDBaseItem(int id, _PCBA_ITEMEX* out);
    static int GetDBaseItem(int index, _PCBA_ITEMEX* out);

    const _PCBA_RECORD& Record() const { return m_Record; }
    unsigned Count() const { return m_Record.Count; }

private:
    int IndexOf(uint16_t id) const;
    _PCBA_RECORD m_Record;
};

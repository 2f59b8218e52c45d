// Camera information: what an open camera is and what it can do, answered by key
// mostly from its discovery record and the values kept since open, a few by asking the
// camera; and the two keys a caller may set (name and comment).
#include <cstring>

#include "CamModels.h"
#include "Rates.h"
#include "Services.h"
#include "WPort.h"
#include "ZrCamera.h"
#include "pcbainfo.h"

namespace {

// Keys answered by one word of the discovery record (value2 a second word, or -1).
struct InfoItemRow {
    uint32_t Key;
    // Byte offset into _ZR_ENUMITEM, not a word index; ItemWord copies four bytes from there.
    int16_t Offset;
    int16_t Offset2;
};

// GetInfo searches this table before its switch, so a key listed here never reaches a case. The
// offsets repeat the layout of _ZR_ENUMITEM by hand: moving a field there makes a row answer with
// the wrong word, and nothing at compile time catches it. A row with two offsets fills both
// values, as 112 and 116 do for the camera's MAC address.
const InfoItemRow kInfoItemRows[] = {
    {ZR_INFO_CAMERA_MODEL, 8, -1},   {ZR_INFO_CAMERA_ID, 4, -1},      {ZR_INFO_FW_VERSION, 28, -1},
    {ZR_INFO_SERIAL, 20, -1},        {ZR_INFO_REVISION, 24, -1},      {ZR_INFO_SNS_TYPE, 12, -1},
    {ZR_INFO_SNS_MODEL, 16, -1},     {ZR_INFO_CFW_VERSION, 32, -1},   {ZR_INFO_INTENSIFIED, 48, -1},
    {ZR_INFO_LINK, 40, -1},          {ZR_INFO_MISC_CAPS, 76, -1},     {ZR_INFO_LIGHT, 88, -1},
    {ZR_INFO_GIGA_ETHERNET, 96, -1}, {ZR_INFO_CFW2_VERSION, 280, -1}, {ZR_INFO_FG_TYPE, 284, -1},
    {ZR_INFO_NEW_DESIGN, 84, -1},    {ZR_INFO_SUB_MODEL, 60, -1},     {ZR_INFO_EDR_SUPPORT, 64, -1},
    {ZR_INFO_USB_VID, 100, -1},      {ZR_INFO_USB_PID, 104, -1},      {ZR_INFO_USB_PORT, 108, -1},
    {ZR_INFO_GE_CAM_MACADD, 112, 116}, {ZR_INFO_GE_CAM_IPADD, 120, -1}, {ZR_INFO_GE_ADP_MACADD, 136, 140},
    {ZR_INFO_GE_ADP_IPADD, 144, -1}, {ZR_INFO_GE_ADP_NETMASK, 148, -1}, {ZR_INFO_GE_CAM_NETMASK, 124, -1},
    {ZR_INFO_GE_CAM_EXTRA, 72, -1},
};

// The offset must leave four bytes inside the record, as nothing is checked here. Copying with
// memcpy keeps the read valid whatever the type of the field at that offset.
uint32_t ItemWord(const _ZR_ENUMITEM& item, int offset)
{
    uint32_t v = 0;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&item) + offset, sizeof(v));
    return v;
}

bool In(uint32_t t, std::initializer_list<uint32_t> list)
{
    for (uint32_t x : list)
        if (x == t)
            return true;
    return false;
}

// Types 23 and 25 are left out although their neighbours 22, 24 and 26 belong; the capability
// tests below handle those two together with 18, 19 and 20.
bool IsHdmiFamily(uint32_t t) { return (t >= 9 && t <= 11) || t == 21 || t == 22 || t == 24 || t == 26; }

}  // namespace

// Answers 0 for the listed types even when the discovery record has the word set. The memory key
// in GetInfo tests the record's own word, not this filtered answer.
uint32_t CKvnCamera::InfoPlus() const
{
    const uint32_t t = Type();
    if (t == 21 || (t == 9 && SubModel() == 3) || (t >= 22 && t <= 25) || t == 32)
        return 0;
    return m_EnumItem.Plus;
}

// The tests run from special cases to the general one, and 10 is the answer when none applies.
// Type 9 with sub-model 0 shows the firmware limit: version 66 gives 8, version 67 falls through
// to 10.
uint32_t CKvnCamera::InfoSnsPixDepth() const
{
    const uint32_t t = Type();
    if (t == 1)
        return 10;
    if (t == 21)
        return 12;
    if (t == 10 && !NewDesign())
        return 8;
    if (t == 9 && SubModel() == 0 && CfwVersion() <= 66)
        return 8;
    if ((t >= 2 && t <= 8) || IsTextProtocolType(t))
        return 8;
    return 10;
}

uint32_t CKvnCamera::InfoXdrSupport() const
{
    const uint32_t t = Type();
    if (IsTextProtocolType(t) || t == 21)
        return 0;
    if (In(t, {18, 19, 20, 23, 25}) && !NewDesign())
        return 0;
    // Open leaves the firmware block zeroed when its read fails, so a first word of 0 means there
    // is nothing to judge by. Such a camera is reported as supporting the feature, and the bit
    // decides only when the block has content.
    uint32_t first = 0;
    std::memcpy(&first, m_abFwInfo, sizeof(first));
    return (first == 0 || FwInfoBit(76, 4)) ? 1 : 0;
}

// value1 is required and value2 optional. For the name, path, comment and board list keys, value1
// is really the start of a larger caller buffer, so its size must suit the key. value2 is cleared
// before the key is looked at, so it reads 0 even when the key turns out to be unsupported.
ZR_ERROR CKvnCamera::GetInfo(uint32_t key, uint32_t* value1, uint32_t* value2)
{
    if (!value1)
        return ZR_ERROR_ARGUMENT;
    // Stands in for a missing value2, so that the cases can write v2 without testing for null.
    uint32_t scratch2 = 0;
    uint32_t& v2 = value2 ? *value2 : scratch2;
    v2 = 0;
    uint32_t& v1 = *value1;
    const _ZR_ENUMITEM& it = m_EnumItem;
    const uint32_t t = Type(), sub = SubModel(), cfw = CfwVersion(), cfw2 = Cfw2Version();
    const bool nd = NewDesign(), newer = IsNewerType(t);

    for (const auto& r : kInfoItemRows) {
        if (r.Key == key) {
            v1 = ItemWord(it, r.Offset);
            if (r.Offset2 >= 0)
                v2 = ItemWord(it, r.Offset2);
            return ZR_ERROR_NONE;
        }
    }

    switch (key) {
    case ZR_INFO_MEMORY: {
        uint64_t m = m_nMemorySize;
        // Doubled only when the camera has the capability and the active settings use it. The sum
        // stays in 64 bits until it is split: 0x180000000 bytes give value1 0x80000000 and value2
        // 1.
        if (it.Plus && Active()->Plus)
            m *= 2;
        v1 = static_cast<uint32_t>(m);
        v2 = static_cast<uint32_t>(m >> 32);
        return ZR_ERROR_NONE;
    }
    case ZR_INFO_REC_SIZE_SELECTABLE: v1 = 1; return ZR_ERROR_NONE;
    case ZR_INFO_COOLED: v1 = newer ? 1 : 0; return ZR_ERROR_NONE;
    case ZR_INFO_DACS_COUNT: v1 = m_CameraFile.DacCount; return ZR_ERROR_NONE;
    case ZR_INFO_INT_CLOCK: v1 = m_CameraFile.SensorClock; return ZR_ERROR_NONE;
    case ZR_INFO_EXTRA_ROWS: v1 = m_CameraFile.ExtraRows; return ZR_ERROR_NONE;
    case ZR_INFO_ROW_CLOCKS: v1 = m_CameraFile.RowClocks; return ZR_ERROR_NONE;
    case ZR_INFO_SNS_WIDTH: v1 = SensorWidth(); return ZR_ERROR_NONE;
    case ZR_INFO_SNS_HEIGHT: v1 = SensorHeight(); return ZR_ERROR_NONE;
    case ZR_INFO_LIVE_WHILE_REC:
    case ZR_INFO_SOFT_TRIGGER:
        // Types up to 5 need firmware 10, and type 1 also needs revision 2: type 1 with firmware
        // 12 and revision 1 still answers 0.
        if (t >= 15 && t <= 17)
            v1 = 0;
        else if (t <= 5 && (cfw < 10 || (t == 1 && Revision() < 2)))
            v1 = 0;
        else
            v1 = 1;
        return ZR_ERROR_NONE;
    case ZR_INFO_FCAL_FILE_ON: v1 = IsTextProtocolType(t) ? 0 : static_cast<uint32_t>(CamCfgFileExist(it.SerialNumber)); return ZR_ERROR_NONE;
    case ZR_INFO_IRIG: v1 = (newer && cfw < 85) ? 0 : it.Irig; return ZR_ERROR_NONE;
    case ZR_INFO_BNC_CONNECTORS: v1 = (cfw < 13 || Revision() < 4) ? 2 : 3; return ZR_ERROR_NONE;
    case ZR_INFO_EXP_STEPS: v1 = m_CameraFile.StepClocks; return ZR_ERROR_NONE;
    // Open stores this one below the nominal time except for text protocol types. With vendor word
    // 98 at zero, the nominal 1000 is kept as 999.
    case ZR_INFO_MIN_EXP: v1 = m_CameraFile.MinExposureNs; return ZR_ERROR_NONE;
    case ZR_INFO_CFW_CLK_1: v1 = 0; return ZR_ERROR_NONE;
    case ZR_INFO_INT_REG_0: v1 = m_CameraFile.IntReg0; return ZR_ERROR_NONE;
    case ZR_INFO_INT_REG_1: v1 = m_CameraFile.IntReg1; return ZR_ERROR_NONE;
    case ZR_INFO_FLASH_MEMORY: v1 = m_nFlashSize; return ZR_ERROR_NONE;
    case ZR_INFO_VIDEO_MODE: v1 = (GigaEthernet() && cfw >= 42) ? 1 : 0; return ZR_ERROR_NONE;
    case ZR_INFO_PLUS: v1 = InfoPlus(); return ZR_ERROR_NONE;
    case ZR_INFO_CAMERA_NAME: {
        // The caller's buffer holds ZR_INFO_NAME_BYTES; the copy is always terminated.
        char* out = reinterpret_cast<char*>(value1);
        // The limit is one short of the field, which leaves room for the terminator and stops the
        // scan if the stored name has none.
        const size_t n = strnlen(it.Name, sizeof(it.Name) - 1);
        std::memcpy(out, it.Name, n);
        out[n] = 0;
        return ZR_ERROR_NONE;
    }
    // Open packs the major number into the upper 16 bits and adds the minor one: major 2, minor 5
    // reads 0x00020005.
    case ZR_INFO_LINK_FW_VER: v1 = m_nLinkFwVersion; return ZR_ERROR_NONE;
    case ZR_INFO_ROI_MIN: ROIParameters(t, &v1, &v2, nullptr, nullptr); return ZR_ERROR_NONE;
    case ZR_INFO_ROI_STEP: ROIParameters(t, nullptr, nullptr, &v1, &v2); return ZR_ERROR_NONE;
    case ZR_INFO_CCAL_FILE_ON:
        // New-design cameras are asked directly, and only from firmware 130 on; below that the
        // answer is 0 without a port call. The others are judged by whether a file for the serial
        // number exists on the host.
        if (nd) {
            v1 = 0;
            if (cfw >= 130) {
                uint32_t a = 0, b = 0;
                if (!m_pPort || m_pPort->ReadInfo(31, &a, &b) != 0)
                    return ZR_ERROR_HARDWARE;
                v1 = a;
            }
        } else {
            v1 = static_cast<uint32_t>(CamCurFileExist(it.SerialNumber));
        }
        return ZR_ERROR_NONE;
    case ZR_INFO_FCAL_FILE_FLASH: v1 = m_bCalInFlash; return ZR_ERROR_NONE;
    case ZR_INFO_CAL_PATH: {
        char* out = reinterpret_cast<char*>(value1);
        // Makes the buffer an empty string first, so the caller has valid text even if no
        // directory is filled in.
        out[0] = 0;
        FindCalDirectory(out, ZR_INFO_PATH_BYTES);
        return ZR_ERROR_NONE;
    }
    case ZR_INFO_CFA_PATTERN: v1 = m_nCfaPattern; return ZR_ERROR_NONE;
    case ZR_INFO_MAX_FRM_SIZE: v1 = ComputeFrameSize(Active(), 1); return ZR_ERROR_NONE;
    case ZR_INFO_CAL_NAME: {
        char* out = reinterpret_cast<char*>(value1);
        out[0] = 0;
        CreateFileName(it.SerialNumber, out, ZR_INFO_CALNAME_BYTES, 0);
        return ZR_ERROR_NONE;
    }
    case ZR_INFO_MOTION_TRIG: v1 = (nd && cfw2 >= 119) ? 1 : 0; return ZR_ERROR_NONE;
    case ZR_INFO_WRITE_2_DISK: v1 = ((t >= 6 && t <= 8) || (t >= 27 && t <= 32)) ? 1 : 0; return ZR_ERROR_NONE;
    case ZR_INFO_COMPRESSION: v1 = (t == 18 && sub <= 2 && !nd) ? 1 : 0; return ZR_ERROR_NONE;
    case ZR_INFO_DGR_SIZE:
        if (In(t, {18, 19, 20, 23, 25}) || (t >= 27 && t <= 32))
            v1 = nd ? 1 : 0;
        else if (IsHdmiFamily(t))
            v1 = cfw2 > 121 ? 1 : 0;
        else
            v1 = 0;
        return ZR_ERROR_NONE;
    case ZR_INFO_AUTO_EXPOSURE:
        if (LinkType() > 2 || t == 21)
            v1 = 0;
        else if (newer)
            v1 = (nd && cfw2 > 123) ? 1 : 0;
        else
            v1 = 0;
        return ZR_ERROR_NONE;
    case ZR_INFO_POST_REC_OP:
        if (IsHdmiFamily(t))
            v1 = cfw >= 98 ? 1 : 0;
        else
            v1 = (t >= 27 && t <= 32) ? 1 : 0;
        return ZR_ERROR_NONE;
    case ZR_INFO_MARKER: v1 = (newer && cfw2 > 127) ? 1 : 0; return ZR_ERROR_NONE;
    case ZR_INFO_SNS_PIX_DEPTH: v1 = InfoSnsPixDepth(); return ZR_ERROR_NONE;
    case ZR_INFO_XDR_SUPPORT: v1 = InfoXdrSupport(); return ZR_ERROR_NONE;
    case ZR_INFO_LIVE_BUF_SIZE: v1 = ComputeLiveBufSize(); return ZR_ERROR_NONE;
    case ZR_INFO_RESIZE: v1 = (nd && cfw > 107) ? 1 : 0; return ZR_ERROR_NONE;
    case ZR_INFO_HW_BOARDS:
    case ZR_INFO_HW_INFO: {
        // Without the Ethernet link there is no list to read: the count is 0, and the list request
        // has just its first byte cleared.
        if (!GigaEthernet()) {
            if (key == ZR_INFO_HW_INFO)
                *reinterpret_cast<uint8_t*>(value1) = 0;
            else
                v1 = 0;
            return ZR_ERROR_NONE;
        }
        CPcbaInfo board;
        uint8_t block[256] = {};
        // The board list is parsed from the block that the same port call returns for the camera
        // comment. A failed read may leave part of it filled, so it is zeroed again and the query
        // still succeeds, whereas the comment key reports a hardware error.
        if (!m_pPort || m_pPort->ReadWriteCameraComment(0, block) != 0)
            std::memset(block, 0, sizeof(block));
        board.SetList(block);
        // The list copy is as long as the count says, so a caller should ask for ZR_INFO_HW_BOARDS
        // first and provide that many _PCBA_ITEM entries.
        if (key == ZR_INFO_HW_BOARDS)
            v1 = board.Count();
        else
            std::memcpy(value1, board.Record().Items, board.Count() * sizeof(_PCBA_ITEM));
        return ZR_ERROR_NONE;
    }
    case ZR_INFO_TNR_SUPPORT: v1 = FwInfoBit(76, 5) ? 1 : 0; return ZR_ERROR_NONE;
    case ZR_INFO_PIV_READY: v1 = (it.MiscCaps >> 10) & 1; return ZR_ERROR_NONE;
    case ZR_INFO_CUR_CAL:
        // Firmware 133 is an exception for the five listed types: type 18 answers 1 at 132, 0 at
        // 133 and 1 again at 134.
        if (nd)
            v1 = (In(t, {18, 19, 20, 23, 25}) && cfw == 133) ? 0 : (cfw > 129 ? 1 : 0);
        else
            v1 = 1;
        return ZR_ERROR_NONE;
    case ZR_INFO_JPEG_SUPPORT: v1 = (it.MiscCaps >> 6) & 1; return ZR_ERROR_NONE;
    case ZR_INFO_TNR2_SUPPORT: v1 = FwInfoBit(73, 0) ? 1 : 0; return ZR_ERROR_NONE;
    case ZR_INFO_BROC_SUPPORT: v1 = FwInfoBit(68, 3) ? 1 : 0; return ZR_ERROR_NONE;
    case ZR_INFO_ASYNC_HDMI_PLAYBACK: v1 = (IsHdmiFamily(t) && cfw > 135) ? 1 : 0; return ZR_ERROR_NONE;
    case ZR_INFO_EXT_ROI_COUNT:
        v1 = 0;
        // Sub-models 3 and up of types 18 and 27 match no branch below and keep the 0 set above.
        if (nd && cfw >= 108) {
            if (t == 9 && sub == 0)
                v1 = 1;
            else if ((t == 18 || t == 27) && sub < 3)
                v1 = 1;
            else if (In(t, {11, 20, 26, 29, 30}))
                v1 = 3;
            else if (t == 21)
                v1 = 2;
        }
        return ZR_ERROR_NONE;
    case ZR_INFO_MAX_OUT_WIDTH:
    case ZR_INFO_MAX_OUT_HEIGHT: {
        const bool w = key == ZR_INFO_MAX_OUT_WIDTH;
        v1 = w ? SensorWidth() : SensorHeight();
        // Below this firmware, or for a model not listed, the sensor size stands. ModelWorkSize
        // sizes the work buffers with the same 1504 by 1128 for the first group, so change the two
        // together.
        if (nd && cfw > 107) {
            if ((t == 9 && sub == 0) || ((t == 18 || t == 27) && sub < 3))
                v1 = w ? 1504 : 1128;
            else if (t == 11 || t == 20 || (t == 29 && sub == 0))
                v1 = w ? 2560 : 1920;
            else if (t == 21)
                v1 = w ? 1920 : 1080;
        }
        return ZR_ERROR_NONE;
    }
    case ZR_INFO_EXT_SYNC: v1 = (newer && FwInfoBit(61, 0)) ? 1 : 0; return ZR_ERROR_NONE;
    case ZR_INFO_CAPS_BIT8: v1 = (it.MiscCaps >> 8) & 1; return ZR_ERROR_NONE;
    case ZR_INFO_DISK_SIZE:
        if (t >= 27 && t <= 32) {
            v1 = it.MemoryLow;
            v2 = it.MemoryHigh;
        } else {
            v1 = 0;
        }
        return ZR_ERROR_NONE;
    case ZR_INFO_DISK_UNIT: v1 = (t >= 27 && t <= 32) ? 0x5000000u : 0; return ZR_ERROR_NONE;
    case ZR_INFO_LIVE_SUPPORT: v1 = ((IsHdmiFamily(t) || (t >= 27 && t <= 32)) && cfw > 154) ? 1 : 0; return ZR_ERROR_NONE;
    case ZR_INFO_CAMERA_COMMENT: {
        if (!GigaEthernet())
            return ZR_ERROR_NOT_SUPPORTED;
        // Read into a local block so that a failed read leaves the caller's buffer alone. The
        // whole block is copied on success and no terminator is added, so a comment that fills it
        // comes back without one.
        uint8_t block[ZR_INFO_COMMENT_BYTES] = {};
        if (!m_pPort || m_pPort->ReadWriteCameraComment(0, block) != 0)
            return ZR_ERROR_HARDWARE;
        std::memcpy(value1, block, sizeof(block));
        return ZR_ERROR_NONE;
    }
    case ZR_INFO_CAM_INFO_26:
    case ZR_INFO_CAM_INFO_27:
    case ZR_INFO_CAM_INFO_32:
    case ZR_INFO_CAM_INFO_35: {
        if (!nd)
            return ZR_ERROR_NOT_SUPPORTED;
        // Indexed by the distance from the first key, so the four key values must stay consecutive
        // and in this order: ZR_INFO_CAM_INFO_32 is two further on and picks item 32.
        static const uint32_t kItems[] = {26, 27, 32, 35};
        uint32_t a = 0, b = 0;
        if (!m_pPort || m_pPort->ReadInfo(kItems[key - ZR_INFO_CAM_INFO_26], &a, &b) != 0)
            return key == ZR_INFO_CAM_INFO_35 ? ZR_ERROR_NOT_SUPPORTED : ZR_ERROR_HARDWARE;
        v1 = a;
        v2 = b;
        return ZR_ERROR_NONE;
    }
    case ZR_INFO_DISK_RATE: {
        if (t < 27 || t > 32)
            return ZR_ERROR_NOT_SUPPORTED;
        // Outside calibration mode the kept rate answers without a port call; in calibration mode
        // the camera is asked.
        if (!CalibrationMode()) {
            v1 = m_nDiskRate;
            return ZR_ERROR_NONE;
        }
        uint32_t a = 0, b = 0;
        if (!m_pPort || m_pPort->ReadInfo(34, &a, &b) != 0)
            return ZR_ERROR_HARDWARE;
        // A reading below 0x100000 is taken as millions: 200 becomes 200000000, while 200000000
        // passes unchanged. Open treats the same item this way for the memory clock.
        v1 = a >= 0x100000 ? a : a * 1000000u;
        return ZR_ERROR_NONE;
    }
    default: return ZR_ERROR_NOT_SUPPORTED;
    }
}

ZR_ERROR CKvnCamera::SetInfo(uint32_t key, uint32_t low, uint32_t high)
{
    // The two halves carry the address of the caller's text. The widening must come before the
    // shift, since shifting a 32-bit value by 32 is undefined: high 0x7F12 and low 0x34560000 give
    // 0x7F1234560000.
    const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>((static_cast<uint64_t>(high) << 32) | low));
    switch (key) {
    case ZR_INFO_CAMERA_NAME: {
        if (!text)
            return ZR_ERROR_ARGUMENT;
        const size_t n = strnlen(text, sizeof(m_EnumItem.Name) - 1);
        // Clearing the whole field removes the tail of a longer old name and, with the length
        // limit above, guarantees a terminator.
        std::memset(m_EnumItem.Name, 0, sizeof(m_EnumItem.Name));
        std::memcpy(m_EnumItem.Name, text, n);
        // The record is updated on any link, but only an Ethernet camera is sent the name.
        // Elsewhere it lasts until the next Open copies a discovery item over the record.
        if (GigaEthernet() && m_pPort)
            m_pPort->WriteCameraName(m_EnumItem.Name);
        return ZR_ERROR_NONE;
    }
    case ZR_INFO_CAMERA_COMMENT: {
        if (!text)
            return ZR_ERROR_ARGUMENT;
        // On other links nothing is sent and the call still succeeds, while GetInfo answers the
        // same key with ZR_ERROR_NOT_SUPPORTED.
        if (GigaEthernet() && m_pPort) {
            // The port sends a whole comment block: never read past the caller's text.
            char block[ZR_INFO_COMMENT_BYTES] = {};
            // Longer text is cut at the block size, and the rest of a shorter one stays zero.
            std::memcpy(block, text, strnlen(text, sizeof(block)));
            m_pPort->ReadWriteCameraComment(1, block);
        }
        return ZR_ERROR_NONE;
    }
    default: return ZR_ERROR_NOT_SUPPORTED;
    }
}

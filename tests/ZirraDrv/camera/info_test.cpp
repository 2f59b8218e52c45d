// Camera information keys and the parameters that ask the camera, with the camera object
// bound to a copy of the scriptable test plug-in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CameraFixture.h"
#include "TestPluginClient.h"
#include "WPort.h"
#include "ZrParamTable.h"

namespace {

// Runs the camera object against plug-in state that each test scripts itself: values, call results
// and registers. A test sets those first, then calls GetInfo, SetInfo, GetParameter, SetParameter
// or a settings routine, and compares the answer with expected values or with what the plug-in
// logged. Cameras made by Bound share the fixture's one port, so their calls land in the same log
// and registers; tests of pure camera rules use MakeCamera without that port. SetUp starts from a
// reset plug-in and an opened port, and TearDown closes the port before it counts the plug-in
// objects still alive.
class CameraInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(plugin.ok()) << plugin.path();
        TP(plugin, TpReset)();
        // The two port calls report success differently: loading must return 1, opening must
        // return 0.
        ASSERT_EQ(port.LoadPortLibrary("ZrPortPGE.dylib"), 1u);
        _ZR_ENUMITEMEX item{};
        // Size is that of the inner _ZR_ENUMITEM, not of the extended item that is passed to Open.
        item.Item.Size = sizeof(_ZR_ENUMITEM);
        item.Item.CameraID = 0xA001;
        ASSERT_EQ(port.Open(&item), 0u);
    }
    // The cameras are locals of the test body, so they are gone before this runs. The live-object
    // count is read after Close and before TpReset; in any other order it would not show what
    // closing left behind.
    void TearDown() override
    {
        EXPECT_EQ(port.Close(), 0u);
        EXPECT_EQ(TP(plugin, TpGetLiveObjects)(), 0u);
        TP(plugin, TpReset)();
    }
    // A camera bound to the plug-in's port; the default block is built with it.
    std::unique_ptr<CKvnCamera> Bound(const CamRecipe& c)
    {
        auto cam = MakeCamera(c);
        // The camera holds a plain pointer to the fixture's port, so it must not be used after the
        // fixture is gone.
        cam->m_pPort = &port;
        return cam;
    }
    // Reads a key that is expected to succeed. Both outputs start at 0xDEAD, so a key that reports
    // success without writing its output shows up as 0xDEAD instead of a plausible 0. A failed
    // expectation does not stop the test; the value is still returned.
    uint32_t Info(CKvnCamera& cam, uint32_t key, uint32_t* v2 = nullptr)
    {
        uint32_t v1 = 0xDEAD, second = 0xDEAD;
        EXPECT_EQ(cam.GetInfo(key, &v1, &second), ZR_ERROR_NONE) << key;
        if (v2)
            *v2 = second;
        return v1;
    }

    // Declared before the port, so it is built first and destroyed last; the port object never
    // outlives the plug-in object.
    tp::Plugin plugin{"ZrPortPGE"};
    CWPort port;
};

// SetInfo receives a pointer as two 32-bit words. For example 0x7F0012345678 gives low 0x12345678
// and high 0x7F00. Widening to 64 bits first keeps the shift by 32 defined even where pointers
// have 32 bits. The text pointed to must stay alive until SetInfo returns.
void SplitPointer(const void* p, uint32_t& low, uint32_t& high)
{
    const uint64_t v = reinterpret_cast<uintptr_t>(p);
    low = static_cast<uint32_t>(v);
    high = static_cast<uint32_t>(v >> 32);
}

}  // namespace

// Fills the record so that each word holds 0x1000 plus its own byte offset; the value a key
// returns then tells which offset was read. A key reading offset 28 must return 0x101C.
TEST_F(CameraInfo, KeysThatReadTheDiscoveryRecord)
{
    auto cam = MakeCamera({});
    uint8_t* raw = reinterpret_cast<uint8_t*>(&cam->m_EnumItem);
    for (uint32_t off = 0; off < 152; off += 4) {
        const uint32_t w = 0x1000 + off;
        std::memcpy(raw + off, &w, 4);
    }
    // The loop stops at offset 148; of the words beyond it only 280 and 284 are read by keys in
    // the table, so just these two are filled, by the same rule (280 is 0x118).
    const uint32_t w280 = 0x1118, w284 = 0x111C;
    std::memcpy(raw + 280, &w280, 4);
    std::memcpy(raw + 284, &w284, 4);
    struct Case {
        uint32_t key, offset;
        // Offset of the word expected in the second output; -1 means the key has no second word
        // and must set that output to 0.
        int offset2;
    } cases[] = {
        {ZR_INFO_CAMERA_MODEL, 8, -1},    {ZR_INFO_CAMERA_ID, 4, -1},       {ZR_INFO_FW_VERSION, 28, -1},
        {ZR_INFO_SERIAL, 20, -1},         {ZR_INFO_REVISION, 24, -1},       {ZR_INFO_SNS_TYPE, 12, -1},
        {ZR_INFO_SNS_MODEL, 16, -1},      {ZR_INFO_CFW_VERSION, 32, -1},    {ZR_INFO_INTENSIFIED, 48, -1},
        {ZR_INFO_LINK, 40, -1},           {ZR_INFO_MISC_CAPS, 76, -1},      {ZR_INFO_LIGHT, 88, -1},
        {ZR_INFO_GIGA_ETHERNET, 96, -1},  {ZR_INFO_CFW2_VERSION, 280, -1},  {ZR_INFO_FG_TYPE, 284, -1},
        {ZR_INFO_NEW_DESIGN, 84, -1},     {ZR_INFO_SUB_MODEL, 60, -1},      {ZR_INFO_EDR_SUPPORT, 64, -1},
        {ZR_INFO_USB_VID, 100, -1},       {ZR_INFO_USB_PID, 104, -1},       {ZR_INFO_USB_PORT, 108, -1},
        {ZR_INFO_GE_CAM_MACADD, 112, 116}, {ZR_INFO_GE_CAM_IPADD, 120, -1}, {ZR_INFO_GE_ADP_MACADD, 136, 140},
        {ZR_INFO_GE_ADP_IPADD, 144, -1},  {ZR_INFO_GE_ADP_NETMASK, 148, -1}, {ZR_INFO_GE_CAM_NETMASK, 124, -1},
        {ZR_INFO_GE_CAM_EXTRA, 72, -1},
    };
    for (const auto& k : cases) {
        uint32_t v2 = 0xDEAD;
        EXPECT_EQ(Info(*cam, k.key, &v2), 0x1000 + k.offset) << k.key;
        EXPECT_EQ(v2, k.offset2 < 0 ? 0u : 0x1000u + k.offset2) << k.key;
    }
}

// Each row builds its own camera; recipe fields not named keep the defaults of CamRecipe. Many
// rows come in pairs on both sides of a limit, such as firmware 9 and 10 for live transfer while
// recording, so moving a limit by one breaks a row. Designated initializers must follow the
// declaration order of the CamRecipe fields.
TEST_F(CameraInfo, KeysByCameraRules)
{
    struct Case {
        CamRecipe cam;
        uint32_t key, value;
    } cases[] = {
        {{.type = 19}, ZR_INFO_COOLED, 1},
        {{.type = 14}, ZR_INFO_COOLED, 0},
        {{.type = 16}, ZR_INFO_LIVE_WHILE_REC, 0},
        {{.type = 1, .revision = 1}, ZR_INFO_SOFT_TRIGGER, 0},
        {{.type = 3, .cfw = 9}, ZR_INFO_LIVE_WHILE_REC, 0},
        {{.type = 3, .cfw = 10}, ZR_INFO_LIVE_WHILE_REC, 1},
        {{.type = 19, .cfw = 12}, ZR_INFO_BNC_CONNECTORS, 2},
        {{.type = 19, .cfw = 13, .revision = 4}, ZR_INFO_BNC_CONNECTORS, 3},
        {{.type = 22, .plus = 1}, ZR_INFO_PLUS, 0},
        {{.type = 9, .sub = 3, .plus = 1}, ZR_INFO_PLUS, 0},
        {{.type = 19, .plus = 1}, ZR_INFO_PLUS, 1},
        {{.type = 1}, ZR_INFO_SNS_PIX_DEPTH, 10},
        {{.type = 21}, ZR_INFO_SNS_PIX_DEPTH, 12},
        {{.type = 10}, ZR_INFO_SNS_PIX_DEPTH, 8},
        {{.type = 10, .newDesign = 1}, ZR_INFO_SNS_PIX_DEPTH, 10},
        {{.type = 9, .cfw = 66}, ZR_INFO_SNS_PIX_DEPTH, 8},
        {{.type = 9, .cfw = 67}, ZR_INFO_SNS_PIX_DEPTH, 10},
        {{.type = 14}, ZR_INFO_SNS_PIX_DEPTH, 8},
        {{.type = 19}, ZR_INFO_XDR_SUPPORT, 0},
        {{.type = 19, .newDesign = 1}, ZR_INFO_XDR_SUPPORT, 1},
        {{.type = 21, .newDesign = 1}, ZR_INFO_XDR_SUPPORT, 0},
        {{.type = 9, .newDesign = 1, .cfw = 108}, ZR_INFO_EXT_ROI_COUNT, 1},
        {{.type = 26, .newDesign = 1, .cfw = 108}, ZR_INFO_EXT_ROI_COUNT, 3},
        {{.type = 21, .newDesign = 1, .cfw = 108}, ZR_INFO_EXT_ROI_COUNT, 2},
        {{.type = 21, .newDesign = 1, .cfw = 107}, ZR_INFO_EXT_ROI_COUNT, 0},
        {{.type = 9, .newDesign = 1, .cfw = 108}, ZR_INFO_MAX_OUT_WIDTH, 1504},
        {{.type = 20, .newDesign = 1, .cfw = 108}, ZR_INFO_MAX_OUT_HEIGHT, 1920},
        {{.type = 21, .newDesign = 1, .cfw = 108}, ZR_INFO_MAX_OUT_WIDTH, 1920},
        {{.type = 21, .newDesign = 1, .cfw = 107}, ZR_INFO_MAX_OUT_WIDTH, 1504},
        {{.type = 19, .newDesign = 1, .cfw2 = 124}, ZR_INFO_AUTO_EXPOSURE, 1},
        {{.type = 19, .newDesign = 1, .cfw2 = 124, .link = 3}, ZR_INFO_AUTO_EXPOSURE, 0},
        {{.type = 21, .newDesign = 1, .cfw2 = 124}, ZR_INFO_AUTO_EXPOSURE, 0},
        {{.type = 19, .newDesign = 1}, ZR_INFO_DGR_SIZE, 1},
        {{.type = 10, .cfw2 = 122}, ZR_INFO_DGR_SIZE, 1},
        {{.type = 10, .cfw2 = 121}, ZR_INFO_DGR_SIZE, 0},
        {{.type = 10, .cfw = 98}, ZR_INFO_POST_REC_OP, 1},
        {{.type = 28}, ZR_INFO_POST_REC_OP, 1},
        {{.type = 19}, ZR_INFO_POST_REC_OP, 0},
        {{.type = 7}, ZR_INFO_WRITE_2_DISK, 1},
        {{.type = 18, .sub = 2}, ZR_INFO_COMPRESSION, 1},
        {{.type = 18, .sub = 2, .newDesign = 1}, ZR_INFO_COMPRESSION, 0},
        {{.type = 19, .newDesign = 1, .cfw = 133}, ZR_INFO_CUR_CAL, 0},
        {{.type = 22, .newDesign = 1, .cfw = 133}, ZR_INFO_CUR_CAL, 1},
        {{.type = 19, .newDesign = 1, .cfw = 129}, ZR_INFO_CUR_CAL, 0},
        {{.type = 19}, ZR_INFO_CUR_CAL, 1},
        {{.type = 19, .newDesign = 1, .cfw2 = 119}, ZR_INFO_MOTION_TRIG, 1},
        {{.type = 19, .newDesign = 1, .cfw = 108}, ZR_INFO_RESIZE, 1},
        {{.type = 19, .cfw = 84}, ZR_INFO_IRIG, 0},
        {{.type = 29}, ZR_INFO_DISK_UNIT, 0x5000000},
        {{.type = 19}, ZR_INFO_DISK_UNIT, 0},
        {{.type = 10, .cfw = 155}, ZR_INFO_LIVE_SUPPORT, 1},
        {{.type = 19, .cfw = 155}, ZR_INFO_LIVE_SUPPORT, 0},
        {{.type = 19}, ZR_INFO_REC_SIZE_SELECTABLE, 1},
        {{.type = 19}, ZR_INFO_SNS_WIDTH, 1024},
        {{.type = 19}, ZR_INFO_INT_CLOCK, 125000000},
        {{.type = 19}, ZR_INFO_DACS_COUNT, 16},
        {{.type = 19, .minExpNs = 999}, ZR_INFO_MIN_EXP, 999},
        {{.type = 26}, ZR_INFO_CFA_PATTERN, 2},
    };
    for (const auto& k : cases) {
        auto cam = MakeCamera(k.cam);
        EXPECT_EQ(Info(*cam, k.key), k.value) << "type " << k.cam.type << " key " << k.key;
    }
    uint32_t w = 0, h = 0;
    auto cam = MakeCamera({.type = 21});
    // This key uses both outputs, width step first and height step second, so it cannot be a row
    // of the table, which compares the first output only.
    w = Info(*cam, ZR_INFO_ROI_STEP, &h);
    EXPECT_EQ(w, 16u);
    EXPECT_EQ(h, 8u);
}

// The size is 64 bits wide and is returned as low and high word. 0x123456789 gives 0x23456789 and
// 1; doubled it is 0x2468ACF12, which gives 0x468ACF12 and 2, so the doubling has to be done
// before the split.
TEST_F(CameraInfo, MemoryDoubledWithPlus)
{
    auto cam = MakeCamera({.type = 19, .plus = 1});
    cam->m_nMemorySize = 0x123456789ull;
    uint32_t hi = 0;
    EXPECT_EQ(Info(*cam, ZR_INFO_MEMORY, &hi), 0x23456789u);
    EXPECT_EQ(hi, 1u);
    // The recipe's plus alone left the size as it was; the doubling follows the Plus value of the
    // active settings.
    cam->Active()->Plus = 1;
    EXPECT_EQ(Info(*cam, ZR_INFO_MEMORY, &hi), 0x468ACF12u);
    EXPECT_EQ(hi, 2u);
}

TEST_F(CameraInfo, UnknownKeysAndAbsentFeatures)
{
    auto cam = Bound({.type = 19});
    // Most of these keys lie right at the edges of the defined ranges: 78 follows 77, 99 and 103
    // enclose 100 to 102, 199 and 207 enclose 200 to 206, and 999 and 1006 enclose 1000 to 1005.
    for (uint32_t key : {78u, 99u, 103u, 199u, 207u, 999u, 1006u, 0xFFFFFFFFu}) {
        uint32_t v1 = 5, v2 = 5;
        EXPECT_EQ(cam->GetInfo(key, &v1, &v2), ZR_ERROR_NOT_SUPPORTED) << key;
        // A refused key still clears the second output.
        EXPECT_EQ(v2, 0u) << key;
    }
    uint32_t v1 = 0, v2 = 0;
    // For text and block keys the first output pointer is the start of a buffer, not a single
    // word, so the caller has to provide the room.
    uint8_t buf[256];
    EXPECT_EQ(cam->GetInfo(ZR_INFO_CAMERA_COMMENT, reinterpret_cast<uint32_t*>(buf), &v2), ZR_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(cam->GetInfo(ZR_INFO_CAM_INFO_26, &v1, &v2), ZR_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(cam->GetInfo(ZR_INFO_DISK_RATE, &v1, &v2), ZR_ERROR_NOT_SUPPORTED);
    // Without Gigabit Ethernet the board keys answer 0 without asking the camera.
    TP(plugin, TpClearLog)();
    EXPECT_EQ(Info(*cam, ZR_INFO_HW_BOARDS), 0u);
    // A non-zero byte beforehand proves that the call itself ends the text at once, giving an
    // empty string.
    buf[0] = 0x55;
    EXPECT_EQ(cam->GetInfo(ZR_INFO_HW_INFO, reinterpret_cast<uint32_t*>(buf), &v2), ZR_ERROR_NONE);
    EXPECT_EQ(buf[0], 0u);
    EXPECT_EQ(TP(plugin, TpGetLogCount)(), 0u);
}

TEST_F(CameraInfo, BoardListOfAGigabitCamera)
{
    auto cam = Bound({.type = 19, .giga = 1});
    // The test camera's comment block carries no board list: count 0, one read.
    EXPECT_EQ(Info(*cam, ZR_INFO_HW_BOARDS), 0u);
    EXPECT_EQ(TP(plugin, TpCountCalls)("PoReadWriteCameraComment"), 1u);
    // A result of 0 makes the plug-in call fail. The board count hides this and still answers 0
    // without an error, while the comment key reports ZR_ERROR_HARDWARE for the same failed read;
    // a count of 0 therefore does not prove that the camera was read.
    TP(plugin, TpSetResult)("PoReadWriteCameraComment", 0);
    EXPECT_EQ(Info(*cam, ZR_INFO_HW_BOARDS), 0u);
    uint8_t block[256];
    uint32_t v2 = 0;
    EXPECT_EQ(cam->GetInfo(ZR_INFO_CAMERA_COMMENT, reinterpret_cast<uint32_t*>(block), &v2), ZR_ERROR_HARDWARE);
}

TEST_F(CameraInfo, NameAndComment)
{
    auto cam = Bound({.type = 19, .giga = 1});
    uint32_t lo = 0, hi = 0;
    // Two zero words form a null pointer, which is refused as an argument error for the name and
    // for the comment.
    EXPECT_EQ(cam->SetInfo(ZR_INFO_CAMERA_NAME, 0, 0), ZR_ERROR_ARGUMENT);
    EXPECT_EQ(cam->SetInfo(ZR_INFO_CAMERA_COMMENT, 0, 0), ZR_ERROR_ARGUMENT);
    const std::string name = "Bench camera";
    SplitPointer(name.c_str(), lo, hi);
    EXPECT_EQ(cam->SetInfo(ZR_INFO_CAMERA_NAME, lo, hi), ZR_ERROR_NONE);
    char text[ZR_INFO_NAME_BYTES];
    uint32_t v2 = 0;
    EXPECT_EQ(cam->GetInfo(ZR_INFO_CAMERA_NAME, reinterpret_cast<uint32_t*>(text), &v2), ZR_ERROR_NONE);
    EXPECT_EQ(std::string(text), name);
    char sent[128] = "";
    // The call text returns its length, here 12, without the terminator.
    ASSERT_EQ(TP(plugin, TpGetCallText)("PoWriteCameraName", 0, sent, sizeof(sent)), static_cast<int>(name.size()));
    EXPECT_EQ(std::string(sent), name);
    // A name longer than the record's field is cut, always terminated.
    const std::string longName(300, 'x');
    SplitPointer(longName.c_str(), lo, hi);
    cam->SetInfo(ZR_INFO_CAMERA_NAME, lo, hi);
    cam->GetInfo(ZR_INFO_CAMERA_NAME, reinterpret_cast<uint32_t*>(text), &v2);
    EXPECT_EQ(std::string(text), std::string(127, 'x'));
    // The comment goes to the camera as a whole block.
    const std::string comment = "lab 3";
    SplitPointer(comment.c_str(), lo, hi);
    EXPECT_EQ(cam->SetInfo(ZR_INFO_CAMERA_COMMENT, lo, hi), ZR_ERROR_NONE);
    uint32_t args[2] = {};
    // The plug-in function serves reading and writing alike; the first argument is 1 for this
    // write.
    ASSERT_EQ(TP(plugin, TpGetCallArgs)("PoReadWriteCameraComment", 0, args, 2), 1);
    EXPECT_EQ(args[0], 1u);
    // The sensor width can be read but not set.
    EXPECT_EQ(cam->SetInfo(ZR_INFO_SNS_WIDTH, lo, hi), ZR_ERROR_NOT_SUPPORTED);
    // No Gigabit Ethernet: only the driver's copy of the name changes.
    auto usb = Bound({.type = 19});
    // The Gigabit Ethernet camera above wrote to the same log, so it is emptied before counting
    // the calls of this one.
    TP(plugin, TpClearLog)();
    SplitPointer(name.c_str(), lo, hi);
    EXPECT_EQ(usb->SetInfo(ZR_INFO_CAMERA_NAME, lo, hi), ZR_ERROR_NONE);
    // Setting the comment succeeds here although nothing is sent to the camera.
    EXPECT_EQ(usb->SetInfo(ZR_INFO_CAMERA_COMMENT, lo, hi), ZR_ERROR_NONE);
    EXPECT_EQ(TP(plugin, TpGetLogCount)(), 0u);
}

TEST_F(CameraInfo, CameraInformationItems)
{
    auto cam = Bound({.type = 19, .newDesign = 1, .cfw = 130});
    TP(plugin, TpSetCameraInfo)(26, 11, 12);
    TP(plugin, TpSetCameraInfo)(31, 1, 0);
    uint32_t v2 = 0;
    EXPECT_EQ(Info(*cam, ZR_INFO_CAM_INFO_26, &v2), 11u);
    EXPECT_EQ(v2, 12u);
    EXPECT_EQ(Info(*cam, ZR_INFO_CCAL_FILE_ON), 1u);
    // The plug-in still answers 1 for item 31, so the 0 comes from the firmware rule: 130 asks for
    // the item, 129 does not.
    auto older = Bound({.type = 19, .newDesign = 1, .cfw = 129});
    EXPECT_EQ(Info(*older, ZR_INFO_CCAL_FILE_ON), 0u);
    // A failed read is reported, not answered with stale values.
    TP(plugin, TpSetResult)("PoReadInfo", 0);
    uint32_t v1 = 0;
    EXPECT_EQ(cam->GetInfo(ZR_INFO_CAM_INFO_26, &v1, &v2), ZR_ERROR_HARDWARE);
    // Reads still fail at this point, yet the answer is "not supported" and not a hardware error:
    // whether the camera has the item is decided ahead of the read's result.
    EXPECT_EQ(cam->GetInfo(ZR_INFO_CAM_INFO_35, &v1, &v2), ZR_ERROR_NOT_SUPPORTED);
}

// In calibration mode the rate comes from camera information item 34. A small value counts in
// millions, so 400 becomes 400000000, while 0x200000 is returned as it is. Without that mode the
// key returns the camera object's own m_nDiskRate.
TEST_F(CameraInfo, DiskRate)
{
    auto cal = Bound({.type = 29, .calMode = 1});
    TP(plugin, TpSetCameraInfo)(34, 400, 0);
    EXPECT_EQ(Info(*cal, ZR_INFO_DISK_RATE), 400000000u);
    TP(plugin, TpSetCameraInfo)(34, 0x200000, 0);
    EXPECT_EQ(Info(*cal, ZR_INFO_DISK_RATE), 0x200000u);
    auto run = Bound({.type = 29});
    run->m_nDiskRate = 165u << 20;
    EXPECT_EQ(Info(*run, ZR_INFO_DISK_RATE), 165u << 20);
}

TEST_F(CameraInfo, ParametersReadFromTheCamera)
{
    auto kb = Bound({.type = 22, .revision = 9});
    _ZR_SETTINGS s = Defaults(*kb);
    uint32_t v = 0;
    // This reading counts in steps of 25: 0x064 is 100, and 100 x 25 is 2500.
    TP(plugin, TpSetPortParameter)(ZR_PARAM_BOARD_TEMP, 0x064);
    EXPECT_EQ(kb->GetParameter(&s, ZR_PARAM_BOARD_TEMP, &v), ZR_ERROR_NONE);
    EXPECT_EQ(v, 2500u);
    // Bit 9 is the sign of a ten-bit number: 0x264 is 612, 612 - 1024 is -412, and -412 x 25 is
    // -10300, the same as 2500 - 12800.
    TP(plugin, TpSetPortParameter)(ZR_PARAM_BOARD_TEMP, 0x264);  // negative reading
    kb->GetParameter(&s, ZR_PARAM_BOARD_TEMP, &v);
    EXPECT_EQ(static_cast<int32_t>(v), 2500 - 12800);
    auto kd = Bound({.type = 21, .revision = 9});
    // This type answers the board temperature from another port parameter, the raw sensor
    // temperature.
    TP(plugin, TpSetPortParameter)(ZR_PARAM_SENSOR_TEMP_RAW, 2510 * 16);
    EXPECT_EQ(kd->GetParameter(&s, ZR_PARAM_BOARD_TEMP, &v), ZR_ERROR_NONE);
    EXPECT_EQ(v, 2380u);
    auto qf = Bound({.type = 14});
    // Here the reading is in whole units and is multiplied by 100, so 31 becomes 3100.
    TP(plugin, TpSetPortParameter)(ZR_PARAM_BOARD_TEMP, 31);
    qf->GetParameter(&s, ZR_PARAM_BOARD_TEMP, &v);
    EXPECT_EQ(v, 3100u);
    // Revision 9 of this type answered above, revision 8 is refused, and the output is cleared
    // instead of keeping the 3100 of the previous read.
    auto lowRev = Bound({.type = 22, .revision = 8});
    EXPECT_EQ(lowRev->GetParameter(&s, ZR_PARAM_BOARD_TEMP, &v), ZR_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(v, 0u);

    auto p = Bound({.type = 19, .cfw = 67});
    s = Defaults(*p);
    TP(plugin, TpSetPortParameter)(ZR_PARAM_EXT_PERIOD, 1000);
    EXPECT_EQ(p->GetParameter(&s, ZR_PARAM_EXT_PERIOD, &v), ZR_ERROR_NONE);
    EXPECT_EQ(v, 8000u);
    // The caller gets the period multiplied by 8, while the camera object remembers the unscaled
    // 1000.
    EXPECT_EQ(p->m_nMeasuredPeriod, 1000u);
    TP(plugin, TpSetPortParameter)(ZR_PARAM_BATTERY_STATUS, 0x164);
    EXPECT_EQ(p->GetParameter(&s, ZR_PARAM_BATTERY_STATUS, &v), ZR_ERROR_NONE);
    EXPECT_EQ(v, 0x164u);
    TP(plugin, TpSetPortParameter)(ZR_PARAM_CAM_STATUS, 3);
    EXPECT_EQ(p->GetParameter(&s, ZR_PARAM_CAM_STATUS, &v), ZR_ERROR_NONE);
    EXPECT_EQ(v, 3u);
}

TEST_F(CameraInfo, ParametersThatActAtOnce)
{
    auto kd = Bound({.type = 21});
    _ZR_SETTINGS s = Defaults(*kd);
    // Bit 4 is set beforehand to show that switching the mode changes bit 1 only: 0x10 becomes
    // 0x12 and then 0x10 again, so the register has to be read, changed and written back.
    TP(plugin, TpSetRegister)(1024, 0x10);
    EXPECT_EQ(kd->SetParameter(&s, ZR_PARAM_RAW12_MODE, 1), ZR_ERROR_NONE);
    EXPECT_EQ(TP(plugin, TpGetRegister)(1024), 0x12u);
    EXPECT_EQ(kd->SetParameter(&s, ZR_PARAM_RAW12_MODE, 0), ZR_ERROR_NONE);
    EXPECT_EQ(TP(plugin, TpGetRegister)(1024), 0x10u);
    EXPECT_EQ(TP(plugin, TpGetLockCount)(), TP(plugin, TpGetUnlockCount)());
    // A register the camera does not let us read or write, or a port lock not had in time,
    // fails the change and keeps the frame form the readers decode.
    for (const char* refused : {"PoReadRegister", "PoWriteRegister"}) {
        SCOPED_TRACE(refused);
        TP(plugin, TpSetResult)(refused, 0);
        EXPECT_EQ(kd->SetParameter(&s, ZR_PARAM_RAW12_MODE, 1), ZR_ERROR_HARDWARE);
        EXPECT_EQ(kd->m_bRaw12Mode, 0u);
        EXPECT_EQ(TP(plugin, TpGetRegister)(1024), 0x10u);
        // Cleared so that the next round, and the lock case after the loop, fail for their own
        // reason only.
        TP(plugin, TpClearResult)(refused);
    }
    uint32_t wait = 0;
    // The test holds the lock on the same thread that calls SetParameter, and the change still
    // answers busy.
    ASSERT_EQ(port.Lock(0, &wait), 0u);
    EXPECT_EQ(kd->SetParameter(&s, ZR_PARAM_RAW12_MODE, 1), ZR_ERROR_BUSY);
    port.Unlock();
    EXPECT_EQ(kd->m_bRaw12Mode, 0u);
    EXPECT_EQ(TP(plugin, TpGetRegister)(1024), 0x10u);

    EXPECT_EQ(kd->SetParameter(&s, ZR_PARAM_FLASH_FLAG, 1), ZR_ERROR_NONE);
    uint32_t args[2] = {};
    ASSERT_EQ(TP(plugin, TpGetCallArgs)("PoFlashOperation", 0, args, 2), 1);
    EXPECT_EQ(args[0], 7u);
    uint32_t data[512] = {};
    // The flag travels in a whole block of 512 words, 2048 bytes, with the flag in word 0.
    ASSERT_EQ(TP(plugin, TpGetCallData)("PoFlashOperation", 0, data, sizeof(data)), 2048);
    EXPECT_EQ(data[0], 1u);
}

// A filter value from the camera is used only when it is plausible; otherwise the default block
// gets a substitute. Here 30, 5 and 7 are taken over, while 50 becomes 3, 0 becomes 25 and 300
// becomes 64.
TEST_F(CameraInfo, DefaultBlockTakesTheCameraFilterValuesWhereSane)
{
    CamRecipe c{.type = 19, .newDesign = 1, .cfw = 130};
    auto cam = Bound(c);
    cam->m_abFwInfo[73] = 1;  // second noise reduction present
    TP(plugin, TpSetPortParameter)(ZR_PARAM_DYNAMIC_NR, 30);
    TP(plugin, TpSetPortParameter)(ZR_PARAM_DYNAMIC_NR2, 50);
    TP(plugin, TpSetPortParameter)(ZR_PARAM_GAUSS_FLT, 5);
    TP(plugin, TpSetPortParameter)(ZR_PARAM_SHARPEN_THR, 0);
    TP(plugin, TpSetPortParameter)(ZR_PARAM_SHARPEN, 7);
    TP(plugin, TpSetPortParameter)(ZR_PARAM_CI_THR, 300);
    // The block is built again because the plug-in values were set after Bound returned.
    cam->BuildDefaultSettings();
    const _ZR_SETTINGS s = Defaults(*cam);
    EXPECT_EQ(s.DynamicNr, 30u);
    EXPECT_EQ(s.DynamicNr2, 3u);
    EXPECT_EQ(s.GaussFlt, 5u);
    EXPECT_EQ(s.SharpenThr, 25u);
    EXPECT_EQ(s.Sharpen, 7u);
    EXPECT_EQ(s.CiThr, 64u);
}

TEST_F(CameraInfo, RefreshAfterAPlusChangeSendsTheBackgroundGain)
{
    auto cam = Bound({.type = 22, .newDesign = 1, .plus = 1});
    cam->m_bLive = 1;  // live transfer: the availability check is skipped
    _ZR_SETTINGS s = Defaults(*cam);
    s.Plus = 1;
    cam->m_bPlusChanged = 1;
    cam->RefreshSettings(&s);
    // The upper half holds the gain with its top bit set: 1177 is 0x499, which gives 0x8499,
    // followed by 0x00C0. The gain 1126 without Plus is 0x466 and gives 0x8466.
    EXPECT_EQ(TP(plugin, TpGetRegister)(712), 0x849900C0u);
    EXPECT_EQ(cam->m_nBkgGain, 1177u);
    EXPECT_EQ(cam->m_bPlusChanged, 0u);
    EXPECT_EQ(cam->Active()->Plus, 1u);
    EXPECT_EQ(TP(plugin, TpGetLockCount)(), TP(plugin, TpGetUnlockCount)());
    s.Plus = 0;
    // The refresh cleared this flag, so each further Plus change has to set it again.
    cam->m_bPlusChanged = 1;
    cam->RefreshSettings(&s);
    EXPECT_EQ(TP(plugin, TpGetRegister)(712), 0x846600C0u);
    EXPECT_EQ(cam->m_nBkgGain, 1126u);
    // A gain that came from the vendor record is left alone.
    cam->m_bBkgGainFromVendor = 1;
    // The register already held the word that Plus 0 produces, so a repeated write would go
    // unnoticed; the marker 5 makes it visible.
    TP(plugin, TpSetRegister)(712, 5);
    cam->m_bPlusChanged = 1;
    cam->RefreshSettings(&s);
    EXPECT_EQ(TP(plugin, TpGetRegister)(712), 5u);
    // Without a Plus change the background gain is not sent (the settings write itself
    // still programs the camera's other registers).
    auto other = Bound({.type = 24, .plus = 1});
    other->m_bLive = 1;
    s = Defaults(*other);
    TP(plugin, TpSetRegister)(712, 7);
    other->RefreshSettings(&s);
    EXPECT_EQ(TP(plugin, TpGetRegister)(712), 7u);
    cam->FreeCameraBuffers();  // the refreshes sized the multi-point buffers for each mode
    other->FreeCameraBuffers();
}

TEST_F(CameraInfo, EveryKeyOfAFullyEquippedCameraAnswers)
{
    // The recipe turns on the features that some keys depend on, so a refused key in the defined
    // ranges is a failure here. Only the result code is compared, not the values.
    auto cam = Bound({.type = 29, .newDesign = 1, .cfw = 160, .cfw2 = 160, .giga = 1, .calMode = 1});
    for (uint32_t item : {26u, 27u, 31u, 32u, 34u, 35u})
        TP(plugin, TpSetCameraInfo)(item, 1, 2);
    auto defined = [](uint32_t key) {
        // A new information key has to be added to these ranges, and the list of unknown keys in
        // UnknownKeysAndAbsentFeatures has to stay outside them.
        return key <= 77 || (key >= 100 && key <= 102) || (key >= 200 && key <= 206) || (key >= 1000 && key <= 1005);
    };
    for (uint32_t key = 0; key <= 1100; ++key) {
        // Large enough for the keys that write text or blocks through the first pointer, and
        // aligned for those that write a single word.
        alignas(4) char buffer[1100] = {};
        uint32_t v2 = 0;
        const ZR_ERROR r = cam->GetInfo(key, reinterpret_cast<uint32_t*>(buffer), &v2);
        EXPECT_EQ(r, defined(key) ? ZR_ERROR_NONE : ZR_ERROR_NOT_SUPPORTED) << key;
    }
}

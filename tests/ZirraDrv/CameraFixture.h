// Builds camera objects as an open camera would look after open: identity, the model's
// constants, the per-camera DAC defaults and the default block (no port unless given).
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "Rates.h"
#include "ZrCamera.h"

struct CamRecipe {
    uint32_t type = 19;
    uint32_t sub = 0;
    uint32_t newDesign = 0;
    uint32_t colour = 0;
    uint32_t cfw = 100;
    uint32_t cfw2 = 100;
    uint32_t revision = 4;
    uint32_t option = 0;
    uint32_t minExpNs = 1000;
    uint32_t edr = 0;
    uint32_t plus = 0;
    uint32_t giga = 0;
    uint32_t calMode = 0;
    uint32_t link = 1;
};

inline std::unique_ptr<CKvnCamera> MakeCamera(const CamRecipe& c, const uint32_t* vendorDacs = nullptr)
{
    auto cam = std::make_unique<CKvnCamera>();
    _ZR_ENUMITEM& it = cam->m_EnumItem;
    it.Size = sizeof(_ZR_ENUMITEM);
    it.CameraID = 0xA001;
    it.CameraType = c.type;
    it.SubModel = c.sub;
    it.NewDesign = c.newDesign;
    it.SensorType = c.colour;
    it.CfwVersion = c.cfw;
    it.Cfw2Version = c.cfw2;
    it.Revision = c.revision;
    it.Edr = c.edr;
    it.Plus = c.plus;
    it.Gigabit = c.giga;
    it.LinkType = c.link;
    it.InUse = 1;
    _CAMERA_FILE& f = cam->m_CameraFile;
    f.VendorOption = c.option;
    f.CalibrationMode = c.calMode;
    const _SENSOR_CONSTANTS k = SensorConstants(c.type, c.sub, c.revision, c.option, 0, c.calMode);
    f.SensorWidth = k.Width;
    f.SensorHeight = k.Height;
    f.SensorPixels = k.Width * k.Height;
    f.DacCount = k.DacCount;
    f.DacFullScale = k.DacMax;
    f.SensorClock = k.ClockHz;
    f.ExtraRows = k.ExtraRows;
    f.RowClocks = k.RowClocks;
    f.StepClocks = k.Divider;
    f.MinExposureNs = c.minExpNs;
    f.MinExposureSteps = std::max(k.MinSteps, NS2StepsOptimal(k.ClockHz, k.Divider, c.minExpNs));
    f.MaxExposureSteps = k.MaxSteps;
    f.IntReg0 = k.RegWord[0];
    f.IntReg1 = k.RegWord[1];
    f.IntReg2 = k.RegWord[2];
    f.CfaOffset = k.Cfa;
    cam->m_nCfaPattern = k.Cfa;
    cam->LoadDacDefaults(vendorDacs);
    cam->BuildDefaultSettings();
    std::memcpy(cam->Active(), &cam->m_DefaultSettings, sizeof(_ZR_SETTINGS));
    cam->m_nState = ZR_STATE_IDLE;
    return cam;
}

inline _ZR_SETTINGS Defaults(CKvnCamera& cam)
{
    _ZR_SETTINGS s;
    cam.GetDefaultSettings(&s);
    return s;
}

// Holds a camera's frame lock on a thread of its own, from construction (which returns once the
// lock is held, however late that thread got to run) until destruction, and at most 20 s: a
// call that waits for the lock instead of giving up then ends, and fails its test, instead of
// hanging.
class FrameLockHolder
{
public:
    explicit FrameLockHolder(CKvnCamera& cam) : m_Thread([this, &cam] { Hold(cam); })
    {
        while (!m_bHeld) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FrameLockHolder()
    {
        m_bRelease = true;
        m_Thread.join();
    }
    FrameLockHolder(const FrameLockHolder&) = delete;
    FrameLockHolder& operator=(const FrameLockHolder&) = delete;

private:
    void Hold(CKvnCamera& cam)
    {
        std::lock_guard<std::recursive_timed_mutex> g(cam.m_FrameLock);
        m_bHeld = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!m_bRelease && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::atomic<bool> m_bHeld{false}, m_bRelease{false};
    std::thread m_Thread;  // after the flags, which it uses from its start
};

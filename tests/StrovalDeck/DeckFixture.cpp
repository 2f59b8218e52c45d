/*
 * Scripts the fake driver for the console tests. Cameras() resets the fake's shared state, so it
 * must run before a test adjusts a camera, then gives each one settings, info and parameters and
 * lists it through Record(). The result is 320 x 240 at 1000 fps, exposed for half the period.
 */
#include "DeckFixture.h"

#include <QStandardPaths>
#include <cstdio>
#include <cstring>

#include "GuiTest.h"

namespace decktest {

_ZR_ENUMITEM Record(uint32_t id, uint32_t type) {
  _ZR_ENUMITEM r{};
  r.Size = sizeof r;
  r.CameraID = id;
  r.CameraType = type;
  r.SensorType = id % 2;
  r.SerialNumber = 180000000 + id * 1234;
  r.Revision = 2;
  r.CfwVersion = 120;
  r.Cfw2Version = 150;
  r.Fw3Version = 7;
  r.MinExposure = 1500;
  r.SensorClock = 33333333;
  r.LinkType = ZR_LINK_USB;
  std::snprintf(r.Name, sizeof r.Name, "Cam%u", id);
  return r;
}

void Cameras(int n) {
  fake::Reset();
  // The loop starts at 1 because the reset is relied on to leave the first camera in place; Cam(0)
  // is used below without being added.
  for (int i = 1; i < n; ++i) fake::AddCamera(uint32_t(i + 1));
  std::vector<_ZR_ENUMITEM> items;
  for (int i = 0; i < n; ++i) {
    fake::Camera& c = fake::S().Cam(i);
    c.info[ZR_INFO_LIVE_BUF_SIZE] = {64u << 20, 0};
    c.info[ZR_INFO_MEMORY] = {1000u << 20, 0};
    c.info[ZR_INFO_SNS_PIX_DEPTH] = {8, 0};
    c.info[ZR_INFO_SNS_WIDTH] = {640, 0};
    c.info[ZR_INFO_SNS_HEIGHT] = {480, 0};
    // The fill tells the cameras apart: 96 for the first, 144 for the second. From a fifth camera
    // on the byte wraps.
    c.liveFill = uint8_t(0x60 + 0x30 * i);
    c.hasSettings = true;
    c.settings.Size = sizeof(_ZR_SETTINGS);
    c.settings.RoiWidth = 320;
    c.settings.RoiHeight = 240;
    c.settings.PixDepth = 8;
    c.settings.Frames = 100;
    c.settings.PreTrig = 10;
    c.settings.FrameBytes = 320 * 240;
    c.settings.ResizePct = 100;
    c.settings.PeriodNs = 1000000;
    c.settings.ExposureNs = 500000;
    c.params[ZR_PARAM_FRAME_CAP] = 1000;
    c.params[ZR_PARAM_EXPOSURE_MAX] = 990000;
    items.push_back(Record(uint32_t(i + 1)));
  }
  fake::S().enumItems = items;
}

QString SettingsFile() { return zrtest::TestHome() + "/.config/KVN/HX.conf"; }

}  // namespace decktest

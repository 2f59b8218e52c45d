// The plug-in libZrPortRAW through its Po* interface, loaded with dlopen as the driver loads
// it: the root folder from PoLinkInit, listing and opening recordings, every frame of each
// variant through PoReadImage, the read error behind PoGetErrorCode, failed opens, the
// calibration and look-up-table calls, the stubbed camera calls and null handles.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Ports.h"
#include "RawGen.h"

#ifndef ZR_RAW_PLUGIN
#error "ZR_RAW_PLUGIN must name the plug-in file"
#endif

namespace {

// PO_FUNCTIONS is expanded twice, first to declare one pointer per function and then to look up
// the symbol of the same name, so the two cannot drift apart.
struct Po {
#define PO_MEMBER(kind, fwd, name, method, params, args) PFN_##name name = nullptr;
  PO_FUNCTIONS(PO_MEMBER)
#undef PO_MEMBER
  bool Load() {
    // Kept loaded for the program's life: the plug-in's OS library keeps a process-lifetime
    // registry that an unload would report as a leak.
    void* lib = dlopen(ZR_RAW_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    // Load gives up at the first failure, here or at a symbol that dlsym does not find, and SetUp
    // then prints dlerror.
    if (!lib) return false;
#define PO_BIND(kind, fwd, name, method, params, args)      \
  name = reinterpret_cast<PFN_##name>(dlsym(lib, #name)); \
  if (!name) return false;
    PO_FUNCTIONS(PO_BIND)
#undef PO_BIND
    return true;
  }
};

// PoLinkInit takes no handle: the root belongs to the loaded plug-in, so every test sets its own
// fresh folder and TearDown calls it again before deleting that folder.
struct RawPo : ::testing::Test {
  Po po;
  std::string root;
  void SetUp() override {
    ASSERT_TRUE(po.Load()) << dlerror();
    root = rawgen::TempFolder("rawpo");
    ASSERT_FALSE(root.empty());
    // The plug-in adds the trailing '/'.
    ASSERT_EQ(0u, po.PoLinkInit(0, 0, root.c_str()));
  }
  void TearDown() override {
    po.PoLinkInit(0, 0, nullptr);
    rawgen::RemoveTree(root);
  }
  std::vector<_ZR_ENUMITEMEX> List() {
    std::vector<_ZR_ENUMITEMEX> items(32);
    // The count goes in as the capacity, 32, and comes back as the number of recordings found.
    uint32_t count = items.size();
    EXPECT_EQ(0u, po.PoEnumerate(items.data(), &count, 0));
    items.resize(count);
    return items;
  }
};

// A perSegment of 0 keeps all frames in one image file; name doubles as the folder name under
// "set".
struct Variant {
  const char* name;
  uint32_t depth;
  bool colour;
  uint32_t frames, perSegment, type, newDesign;
};
// Uneven splits leave a short last segment: 5 frames by 2 give 2, 2 and 1, and 10 by 3 give 3, 3,
// 3 and 1.
const Variant kVariants[] = {
    {"mono8", 8, false, 4, 0, 22, 1},     {"mono12", 12, false, 4, 0, 22, 1},
    {"bayer8", 8, true, 4, 0, 24, 1},     {"bayer12", 12, true, 5, 2, 22, 1},
    {"segments", 8, false, 10, 3, 21, 1}, {"compressed", 10, false, 7, 3, 23, 0},
};

TEST_F(RawPo, EveryRecordingListsOpensAndReadsBackEqual) {
  std::vector<rawgen::Recording> recs;
  for (const Variant& v : kVariants) {
    rawgen::Recipe recipe;
    recipe.folder = root + "/set/" + v.name;
    recipe.depth = v.depth;
    recipe.colour = v.colour;
    recipe.frameCount = v.frames;
    recipe.framesPerSegment = v.perSegment;
    recipe.cameraType = v.type;
    recipe.newDesign = v.newDesign;
    recipe.preTrigger = v.frames / 2;
    // The seeds run from 3 to 8, one per recording, so that no two recipes share one.
    recipe.seed = static_cast<uint32_t>(recs.size()) + 3;
    rawgen::Recording rec;
    std::string error;
    ASSERT_TRUE(rawgen::Write(recipe, &rec, &error)) << error;
    recs.push_back(std::move(rec));
  }
  const auto items = List();
  ASSERT_EQ(items.size(), std::size(kVariants));
  for (const _ZR_ENUMITEMEX& item : items) {
    const std::string name = item.Item.Name;
    SCOPED_TRACE(name);
    // Items are matched by name because the order of the scan is not relied on. The index serves
    // kVariants and recs alike, and the assertion after the loop stops an unknown name from
    // running past both.
    size_t i = 0;
    while (i < std::size(kVariants) && name != std::string("set/") + kVariants[i].name) ++i;
    ASSERT_LT(i, std::size(kVariants));
    const Variant& v = kVariants[i];
    const rawgen::Recording& rec = recs[i];
    EXPECT_EQ(item.Item.CameraType, v.type);
    EXPECT_EQ(item.Item.LinkType, 4u);

    _ZR_ENUMITEMEX copy = item;
    void* h = nullptr;
    ASSERT_EQ(0u, po.PoOpen(&copy, &h));
    ASSERT_NE(h, nullptr);
    // Starts at 9 so that the 0 expected below must have been written by the call.
    uint32_t wait = 9;
    EXPECT_EQ(0u, po.PoLock(h, 100, &wait));
    EXPECT_EQ(wait, 0u);
    uint32_t frames = 0;
    EXPECT_EQ(0u, po.PoGetTotRecFrames(h, &frames));
    EXPECT_EQ(frames, v.frames);
    for (uint32_t k = 0; k < v.frames; ++k) {
      const auto& frame = rec.frames[k];
      // Frames are addressed by slot at a fixed stride, while the buffer takes the size of the
      // frame itself. The product is formed in 64 bits and passed as a low and a high half.
      const uint64_t address = uint64_t(k) * rec.slotSize;
      std::vector<uint8_t> got(frame.size());
      uint32_t received = 0;
      ASSERT_EQ(0u, po.PoReadImage(h, static_cast<uint32_t>(address), static_cast<uint32_t>(address >> 32), k,
                                   got.data(), got.size(), 0, 1000, &received))
          << "frame " << k;
      EXPECT_EQ(received, frame.size());
      EXPECT_EQ(got, frame) << "frame " << k;
    }
    EXPECT_EQ(0u, po.PoUnlock(h));
    EXPECT_EQ(0u, po.PoClose(h));
  }
}

TEST_F(RawPo, ReadErrorsFailedOpensAndStubs) {
  rawgen::Recipe recipe;
  recipe.folder = root + "/rec";
  recipe.frameCount = 3;
  recipe.writeCal = true;
  rawgen::Recording rec;
  ASSERT_TRUE(rawgen::Write(recipe, &rec));

  // Single look-up by name, then open.
  _ZR_ENUMITEMEX item{};
  std::strcpy(item.Item.Name, "rec");
  uint32_t count = 1;
  // 0xFFFFFFFF as the last argument asks for the one recording named in the item instead of a
  // scan.
  ASSERT_EQ(0u, po.PoEnumerate(&item, &count, 0xFFFFFFFFu));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(item.Item.CameraID, 0xF102u);
  void* h = nullptr;
  ASSERT_EQ(0u, po.PoOpen(&item, &h));

  // A read past the recording: 4002 returned and kept as the error number.
  std::vector<uint8_t> buf(rec.frameBytes);
  // The three frames fill slots 0 to 2, so this is the first address after them.
  const uint32_t past = 3 * rec.slotSize;
  EXPECT_EQ(4002u, po.PoReadImage(h, past, 0, 3, buf.data(), buf.size(), 0, 0, nullptr));
  uint32_t code = 0;
  EXPECT_EQ(0u, po.PoGetErrorCode(h, &code));
  EXPECT_EQ(code, 4002u);
  // After a good read the error number is 0 again: the earlier 4002 does not stick to the handle.
  EXPECT_EQ(0u, po.PoReadImage(h, 0, 0, 0, buf.data(), buf.size(), 0, 0, nullptr));
  EXPECT_EQ(0u, po.PoGetErrorCode(h, &code));
  EXPECT_EQ(code, 0u);

  std::vector<uint8_t> a(rec.backgroundPadded), d(rec.pscPadded);
  EXPECT_EQ(0u, po.PoReadBkgAndPSCBuffers(h, a.data(), nullptr, nullptr, a.size(), d.data(), nullptr,
                                          nullptr, d.size()));
  // The buffers have the padded size, but the comparison covers just the generated bytes.
  EXPECT_EQ(0, std::memcmp(a.data(), rec.background.data(), rec.background.size()));
  // Four times the background section is more than the file can fill.
  std::vector<uint8_t> big(a.size() * 4);
  EXPECT_EQ(1u, po.PoReadBkgAndPSCBuffers(h, big.data(), nullptr, nullptr, big.size(), nullptr,
                                          nullptr, nullptr, 0))
      << "short calibration read";

  std::vector<uint16_t> lut(4096);
  EXPECT_EQ(0u, po.PoReadWriteLookupTable(h, 0, lut.data(), lut.size()));
  EXPECT_EQ(lut, rec.lut);
  uint32_t lo = 0, hi = 0;
  EXPECT_EQ(0u, po.PoReadInfo(h, 1, &lo, &hi));
  EXPECT_EQ(hi, 0u);
  // Item 1 is the memory size in two halves, here 1 GiB: bit 30 of the low word and a zero high
  // word.
  EXPECT_EQ(lo, 1u << 30);
  EXPECT_EQ(1u, po.PoReadInfo(h, 3, &lo, &hi));
  uint32_t status = 0;
  EXPECT_EQ(0u, po.PoGetStatus(h, 0, &status));
  EXPECT_EQ(status, 0x10000u);
  uint32_t index = 0;
  EXPECT_EQ(0u, po.PoGetLatestFrameIndex(h, &index));
  // The answer is the frame count 3, not the last zero-based index 2.
  EXPECT_EQ(index, 3u);
  std::vector<uint8_t> vendor(504);
  EXPECT_EQ(0u, po.PoGetVendorInfo(h, vendor.data()));
  EXPECT_EQ(0, std::memcmp(vendor.data() + 2, "VINF", 4));
  // The flash, name and trigger calls report success without a camera, whereas the address calls
  // below return 1.
  EXPECT_EQ(0u, po.PoOpenFlashMemory(h, 0, nullptr));
  EXPECT_EQ(0u, po.PoCloseFlashMemory(h));
  EXPECT_EQ(0u, po.PoWriteFlashMemoryBlocks(h, 0, 0, nullptr));
  EXPECT_EQ(0u, po.PoReadFlashMemoryBlocks(h, 0, 0, nullptr));
  EXPECT_EQ(0u, po.PoWriteCameraName(h, "x"));
  EXPECT_EQ(0u, po.PoTrigger(h));
  EXPECT_EQ(1u, po.PoSetIpAddress(&item, 0, 0));
  EXPECT_EQ(1u, po.PoGetIpAddress(&item, &lo, &hi));
  EXPECT_EQ(1u, po.PoSetDefaultGw(&item, 0));
  EXPECT_EQ(1u, po.PoSetCmdPort(&item, 0));
  EXPECT_EQ(0u, po.PoClose(h));

  // Null handles, also for the image reads.
  EXPECT_EQ(2u, po.PoClose(nullptr));
  EXPECT_EQ(2u, po.PoReadImage(nullptr, 0, 0, 0, buf.data(), 1, 0, 0, nullptr));
  EXPECT_EQ(2u, po.PoPreReadImage(nullptr, 0, 0, 0));
  EXPECT_EQ(2u, po.PoGetErrorCode(nullptr, &code));

  // A recording whose image file has gone: the open fails with 4001 and gives no handle.
  ASSERT_EQ(0, std::remove((rec.basePath + ".raw").c_str()));
  // A non-null start value tells an output left untouched from one that was cleared. The item
  // still holds the earlier successful look-up, so the open has to find the missing file itself.
  void* none = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(4001u, po.PoOpen(&item, &none));
  EXPECT_EQ(none, reinterpret_cast<void*>(0x1));
  EXPECT_TRUE(List().empty());
}

}  // namespace

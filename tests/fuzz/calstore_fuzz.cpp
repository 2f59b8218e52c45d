// The calibration store: the input is a camera's calibration file and its current-conditions
// file (two chunks), placed in the calibration folder, then a series of reads chosen by the
// input: section lists and information, items, frames, ADC offsets, delays, the
// current-conditions sections, a section rewrite over the damaged file, and the packing and
// geometry converters that read a file. Lengths and counts come from the file and must be
// checked against it and against the caller's buffers.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "CalFile.h"
#include "FuzzSupport.h"

namespace {

constexpr uint32_t kSerial = 123456789;  // a "zirra_01_2345_6789.dat" name
constexpr uint32_t kItemBytes = 8192;    // room of each item buffer the reads get

// The static initialiser makes the folders and sets HOME once per process. Both entry points call
// this before asking for a file name, so that a path derived from HOME lands in the scratch
// folder.
std::string Home() {
  static const std::string home = [] {
    const std::string h = zrfuzz::Scratch() + "/home";
    mkdir(h.c_str(), 0755);
    mkdir((h + "/Documents").c_str(), 0755);
    setenv("HOME", h.c_str(), 1);
    return h;
  }();
  return home;
}

std::string CalPathOf() {
  char p[kCalPathBytes];
  CreateFileName(kSerial, p, sizeof p, 1);
  return p;
}
std::string CurPathOf() {
  char p[kCalPathBytes];
  CreateCurFileName(kSerial, p, sizeof p);
  return p;
}

// Gives the readers n separate buffers of kItemBytes each (4096 samples of 2 bytes) as an array of
// pointers. ptrs points into store, so store must not be resized, and a copied Items would still
// point at the buffers of the original.
struct Items {
  std::vector<std::vector<uint16_t>> store;
  std::vector<uint16_t*> ptrs;
  explicit Items(uint32_t n) : store(n, std::vector<uint16_t>(kItemBytes / 2)), ptrs(n) {
    for (uint32_t i = 0; i < n; ++i) ptrs[i] = store[i].data();
  }
};


}  // namespace

void ZrFuzzSeeds() {
  Home();
  const std::string cal = CalPathOf(), cur = CurPathOf();
  for (uint32_t type : {19u, 21u, 26u}) {
    // Both files go first, so each type's seed starts from no file instead of adding to the
    // sections of the type before.
    std::remove(cal.c_str());
    std::remove(cur.c_str());
    const uint32_t pixels = 64;
    std::vector<uint16_t> a(pixels), b(pixels);
    // a reaches 63 * 13 = 819 and fits 10 bits; b runs from 1000 to 1063 and needs an 11th bit
    // from p = 24 on.
    for (uint32_t p = 0; p < pixels; ++p) a[p] = uint16_t(p * 13 & 1023), b[p] = uint16_t(1000 + p);
    uint16_t* ap[2] = {a.data(), b.data()};
    uint32_t sizes[2] = {pixels, pixels};
    WriteCamCfgFile(kSerial, type, 1, DIR_NOISE, ap, 2, pixels * 2, 10, type == 21 ? sizes : nullptr);
    WriteCamCfgFile(kSerial, type, 1, DIR_COEFF, ap, 1, pixels * 2, 16, nullptr);
    uint8_t adc[6] = {1, 2, 3, 4, 5, 6};
    uint8_t* adcp[1] = {adc};
    WriteCamCfgADCOffset(kSerial, type, 1, adcp, 1, sizeof adc);
    uint8_t delays[16] = {9, 8, 7};
    WriteCamDelays(kSerial, type, 1, delays, sizeof delays, DIR_FACTORY_12);
    WriteCurCfgFile(kSerial, type, DIR_CUR_BKG, 8, 4, 2, ap, 1);
    WriteCurCfgFile(kSerial, type, DIR_CUR_PSC, 8, 4, 2, ap + 1, 1);
    std::vector<uint8_t> c, k;
    // Read back only after all the writers have run, so the seed carries every section. Chunk()
    // stores a 16-bit length, so each file must stay below 65536 bytes for the framing to hold.
    zrfuzz::ReadFile(cal, c);
    zrfuzz::ReadFile(cur, k);
    for (uint8_t ops : {0x00, 0x5A}) {
      zrfuzz::Builder in;
      in.Chunk(c).Chunk(k).U8(uint8_t(type)).U8(ops);
      // With ops these make 13 bytes, which the target takes in pairs of operation and id. For ops
      // 0 the operations are 0, 3, 9, 15, 21, 27 and 33, giving cases 0, 3, 9, 5, 1, 7, 3; the
      // last id is missing and reads as 0. Since 0x5A is 90, a multiple of 10, the other seed
      // visits the same cases but with n of 3 or 4 instead of 1 or 2.
      for (int i = 0; i < 12; ++i) in.U8(uint8_t(i * 3 + ops));
      zrfuzz::Seed("cal_t" + std::to_string(type) + "_" + std::to_string(ops), in.Bytes());
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string home = Home();
  const std::string cal = CalPathOf(), cur = CurPathOf();
  zrfuzz::Input in(data, size);
  // The declarators are evaluated left to right, so c takes the first chunk and k the second, in
  // the order the seeds write them.
  const std::vector<uint8_t> c = in.Chunk(), k = in.Chunk();
  // Both files are written anew for each input, because cases 6 and 7 write to them and a result
  // must not depend on earlier inputs. A missing chunk gives an empty file.
  zrfuzz::WriteFile(cal, c.data(), c.size());
  zrfuzz::WriteFile(cur, k.data(), k.size());
  const uint32_t type = in.U8();

  _CCF_DIR dirs[32];
  GetCamCfgFileDirs(kSerial, dirs, 32);
  _CCF_INFO info{};
  GetCamCfgFileInfo(kSerial, &info);
  IsValidCamCfgFile(cal.c_str(), 0, kSerial);
  IsCombinedCalibFormat(cal.c_str());

  // At most 8 steps bound the time per input. Each takes two bytes, and an odd last byte still
  // runs, with id 1.
  for (int step = 0; step < 8 && !in.Empty(); ++step) {
    const uint8_t op = in.U8();
    const uint32_t id = 1 + in.U8() % 21;
    // Division and remainder group from the left, so n is 1 to 4 from bits 5 and 6 of op: 0x5A /
    // 32 is 2, giving n = 3.
    const uint32_t n = 1 + op / 32 % 4;
    switch (op % 10) {
      case 0:
        FindDirectoryID(kSerial, id);
        break;
      case 1: {
        Items items(n);
        uint32_t sizes[kCcfTableWords] = {};
        // Bit 4 of op decides whether the per-item size table is passed, so the read runs both
        // with it and with null.
        ReadCamCfgFile(kSerial, type, id, items.ptrs.data(), n, kItemBytes, (op & 16) ? sizes : nullptr);
        break;
      }
      case 2: {
        std::vector<uint8_t> out(kItemBytes);
        // op / 16 asks for frames 0 to 15, whatever number the file holds.
        ReadCamCfgFrame(kSerial, id, op / 16, uint32_t(out.size()), out.data());
        break;
      }
      case 3: {
        std::vector<std::vector<uint8_t>> sets(n, std::vector<uint8_t>(64));
        std::vector<uint8_t*> ptrs;
        // The loop variable must be a reference; a copy would die each turn and leave its pointer
        // dangling.
        for (auto& s : sets) ptrs.push_back(s.data());
        ReadCamCfgADCOffset(kSerial, type, ptrs.data(), n, 64);
        break;
      }
      case 4: {
        std::vector<uint8_t> out(256);
        ReadCamDelays(kSerial, type, out.data(), uint32_t(out.size()), id);
        break;
      }
      case 5: {
        Items items(n);
        uint32_t w = 0, h = 0;
        const uint32_t id2 = op & 1 ? DIR_CUR_BKG : DIR_CUR_PSC;
        ReadCurCfgFile(kSerial, type, id2, &w, &h, items.ptrs.data(), n, kItemBytes);
        break;
      }
      case 6: {
        // A section rewrite reads the damaged file it updates.
        std::vector<uint16_t> v(64, 0x155);
        uint16_t* vp[1] = {v.data()};
        // 128 is the item's length in bytes: 64 samples of 2 bytes.
        WriteCamCfgFile(kSerial, type, 0, id, vp, 1, 128, op & 1 ? 10 : 16, nullptr);
        break;
      }
      case 7: {
        std::vector<uint16_t> v(32, 7);
        uint16_t* vp[1] = {v.data()};
        WriteCurCfgFile(kSerial, type, op & 1 ? DIR_CUR_BKG : DIR_CUR_PSC, 4, 4, 2, vp, 1);
        break;
      }
      case 8: {
        const std::string out = home + "/unpacked.dat";
        UnpackPipeCalibration(cal.c_str(), out.c_str(), op & 1 ? 10 : 12);
        PackPipeCalibration(cal.c_str(), out.c_str(), op & 1 ? 10 : 12, op & 2 ? DDR_CAL_FMT_1 : DDR_CAL_FMT_0);
        // Removed so that no later step or input finds the output of this one.
        std::remove(out.c_str());
        break;
      }
      case 9: {
        const std::string out = home + "/converted.dat";
        const int w = 4 + op % 8, h = 2 + op % 5;
        Cvt_ResIn_to_ResOut(cal.c_str(), out.c_str(), w, h, 1, 1, 1, 1);
        Cvt_ResOut_to_ResIn(cal.c_str(), out.c_str(), w, h, 1, 1, 1, 1);
        const uint32_t widths[2] = {uint32_t(w), 8}, heights[2] = {uint32_t(h), 4};
        Cvt_Kd(cal.c_str(), out.c_str(), 2, widths, heights);
        Cvt_Kd_Rev(cal.c_str(), out.c_str(), 2, widths, heights);
        std::remove(out.c_str());
        break;
      }
    }
  }
  return 0;
}

// Copies of the camera's calibration file to and from the camera's own flash.
//
// Older families: the image is the first entry of the flash chain at byte 8192 (a
// descriptor block {1, block count, length, 0} with the first 496 bytes of the file, then
// 512-byte blocks), behind a "KVNFLSH" marker block at 0. K family (types 9-11, 18-32):
// one image moved in 2048-byte blocks; the file is converted to the camera's geometry and
// packed layout on the way in and back to the host layout on the way out.
//
// Lengths the camera reports are checked before they size anything: a descriptor whose
// block count does not match its length, or a length no file of this kind can have, is
// refused as "no image" instead of being read.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CalFile.h"
#include "Geometry.h"
#include "WPort.h"
#include "WTrace.h"
#include "ZrCamera.h"
#include "os_fs.h"
#include "os_thread.h"

namespace {

constexpr uint32_t kOldBlock = 512;
constexpr uint32_t kOldDescriptor = 8192;
constexpr uint32_t kOldData = 8704;
constexpr uint32_t kOldHeadBytes = 496;
constexpr uint32_t kKBlock = 2048;
constexpr uint32_t kFlashWrite = 0xFFFF0001u;
constexpr uint32_t kFlashRead = 0xFFFF0000u;
// Largest calibration image accepted from a camera (the biggest host file of any model
// stays well below it).
constexpr uint64_t kMaxImageBytes = 1ull << 31;

bool IsKType(uint32_t t) { return (t >= 9 && t <= 11) || (t >= 18 && t <= 32); }

struct File {
  FILE* f = nullptr;
  ~File() { Close(); }
  void Close()
  {
    if (f) fclose(f);
    f = nullptr;
  }
};

bool FileExists(const std::string& p)
{
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

void DeleteIfExists(const std::string& p)
{
  if (FileExists(p)) OS_FsFileDelete(p.c_str());
}

// The calibration file's path; empty when it has none (no Documents folder).
std::string CalPath(const CKvnCamera& cam)
{
  char p[kCalPathBytes];
  if (CreateFileName(cam.m_EnumItem.SerialNumber, p, sizeof p, 1) != 0) return std::string();
  return p;
}

// Makes P from a complete new file N: N replaces P in one rename, so a failure on the way
// never leaves the host without its previous calibration file.
bool ReplaceWith(const std::string& N, const std::string& P)
{
  if (std::rename(N.c_str(), P.c_str()) == 0) return true;
  DeleteIfExists(N);
  return false;
}

// Block results of the older families: 5001 (read with corrected bit errors) is no failure.
bool BlockOk(uint32_t r) { return r == 0 || r == ZR_ERROR_FLASH_CORRECTED; }

// Types whose camera holds calibration frames in the larger geometry.
bool InGeometrySet(uint32_t t, uint32_t sub)
{
  switch (t) {
  case 10: case 19: case 28: case 22: case 23: case 24: case 25: case 26: case 30: case 32: return true;
  case 18: case 27: return sub > 2;
  case 9: return sub == 1 || sub == 2;
  default: return false;
  }
}

struct Geometry {
  int inW, inH, padL, padR, padT, padB;
};
Geometry GeometryOf(uint32_t t)
{
  if (t == 26 || t == 30) return {2560, 1600, 0, 0, 8, 0};
  return {1016, 1016, 2, 6, 8, 0};
}

_DDR_CAL_FMT CrcFormatOf(uint32_t t)
{
  switch (t) {
  case 18: case 19: case 20: case 23: case 25: return DDR_CAL_FMT_1;
  default: return DDR_CAL_FMT_0;
  }
}

void KdSets(uint32_t* widths, uint32_t* heights)
{
  for (uint32_t i = 0; i < 12; ++i) {
    uint32_t x, y;
    KdSelectROI(1, i, x, y, widths[i], heights[i]);
  }
}

void StartProgress(CKvnCamera& cam, ZR_PROGRESS_CALLBACK progress, void* user)
{
  cam.m_bAbortCal = 0;
  cam.m_pfnCalProgress = progress;
  cam.m_pCalProgressUser = user;
}

void SetSteps(CKvnCamera& cam, uint32_t steps)
{
  cam.m_nCalSteps = steps;
  cam.m_nCalStep = 1;
}

bool HostCal(const CKvnCamera& cam) { return cam.m_bHostCal != 0; }
bool CameraHeld(const CKvnCamera& cam) { return cam.NewDesign() && !HostCal(cam); }

ZR_ERROR CopyFileToFlashK(CKvnCamera& cam, ZR_PROGRESS_CALLBACK progress, void* user)
{
  StartProgress(cam, progress, user);
  const uint32_t type = cam.Type();
  const std::string P = CalPath(cam);
  if (P.empty()) return ZR_ERROR_PORT;
  std::string C = P;
  std::vector<std::string> temps;
  auto fail = [&]() {
    for (const auto& t : temps) DeleteIfExists(t);
    return ZR_ERROR_PORT;
  };
  if (InGeometrySet(type, cam.SubModel()) && CameraHeld(cam)) {
    const std::string T = P + ".tmp";
    temps.push_back(T);
    const Geometry g = GeometryOf(type);
    if (!Cvt_ResIn_to_ResOut(P.c_str(), T.c_str(), g.inW, g.inH, g.padL, g.padR, g.padT, g.padB)) return fail();
    C = T;
  }
  if (cam.NewDesign() && cam.CfwVersion() >= 115 && !HostCal(cam) && !IsCombinedCalibFormat(C.c_str())) {
    const std::string T = C + ".tmp";
    temps.push_back(T);
    int ok;
    if (type == 21) {
      uint32_t w[12], h[12];
      KdSets(w, h);
      ok = Cvt_Kd(C.c_str(), T.c_str(), 12, w, h);
    } else {
      ok = PackPipeCalibration(C.c_str(), T.c_str(), 10, CrcFormatOf(type));
    }
    if (!ok) return fail();
    if (C != P) DeleteIfExists(C);
    C = T;
  }
  File in;
  x_fopen(&in.f, C.c_str(), "rb");
  if (!in.f) return fail();
  struct stat st;
  if (fstat(fileno(in.f), &st) != 0 || uint64_t(st.st_size) > 0xFFFFFFFFu) return fail();
  uint32_t L = uint32_t(st.st_size);
  const uint32_t blocks = uint32_t((uint64_t(L) + kKBlock - 1) / kKBlock);
  SetSteps(cam, blocks);
  if (!cam.m_pPort || cam.m_pPort->OpenFlashMemory(kFlashWrite, &L) != 0) {
    if (cam.m_pPort) cam.m_pPort->CloseFlashMemory();
    in.Close();
    return fail();
  }
  ZR_ERROR r = ZR_ERROR_NONE;
  uint8_t block[kKBlock];
  for (uint32_t i = 0; i < blocks; ++i) {
    std::memset(block, 0, sizeof block);
    if (fread(block, 1, sizeof block, in.f) == 0) break;
    if (cam.m_pPort->WriteFlashMemoryBlocks(i, kKBlock, block) != 0) {
      r = ZR_ERROR_PORT;  // the camera holds a partial image: reported, not taken as done
      break;
    }
    cam.CallbackProgress();
    if (cam.m_bAbortCal) {
      r = ZR_ERROR_ABORTED;
      break;
    }
  }
  cam.m_pPort->CloseFlashMemory();
  in.Close();
  for (const auto& t : temps) DeleteIfExists(t);
  return r;
}

ZR_ERROR CopyFileFromFlashK(CKvnCamera& cam, ZR_PROGRESS_CALLBACK progress, void* user)
{
  StartProgress(cam, progress, user);
  const uint32_t type = cam.Type();
  const std::string P = CalPath(cam), T = P + ".tmp", T2 = T + ".tmp", N = P + ".new";
  if (P.empty()) return ZR_ERROR_PORT;
  File out;
  x_fopen(&out.f, T.c_str(), "wb");
  if (!out.f) return ZR_ERROR_PORT;
  auto dropT = [&]() {
    out.Close();
    DeleteIfExists(T);
    DeleteIfExists(T2);
  };
  uint32_t len = 0;
  if (!cam.m_pPort || cam.m_pPort->OpenFlashMemory(kFlashRead, &len) != 0) {
    dropT();
    return ZR_ERROR_PORT;
  }
  if (len == 0 || len > kMaxImageBytes) {
    cam.m_pPort->CloseFlashMemory();
    dropT();
    return ZR_ERROR_PORT;
  }
  const uint32_t blocks = uint32_t((uint64_t(len) + kKBlock - 1) / kKBlock);
  SetSteps(cam, blocks);
  bool aborted = false, written = true;
  uint64_t remaining = len;
  uint8_t block[kKBlock];
  for (uint32_t i = 0; i < blocks; ++i) {
    std::memset(block, 0, sizeof block);
    if (cam.m_pPort->ReadFlashMemoryBlocks(i, kKBlock, block) != 0) {
      written = false;  // a block that did not arrive: the image is not taken
      break;
    }
    cam.CallbackProgress();
    const size_t n = size_t(std::min<uint64_t>(kKBlock, remaining));
    if (fwrite(block, 1, n, out.f) != n) written = false;
    remaining -= n;
    if (cam.m_bAbortCal) {
      aborted = true;
      break;
    }
  }
  written = (fclose(out.f) == 0) && written;
  out.f = nullptr;
  cam.m_pPort->CloseFlashMemory();
  if (aborted || !written) {
    dropT();
    return aborted ? ZR_ERROR_ABORTED : ZR_ERROR_PORT;
  }
  // The new file is made beside the old one and replaces it only when complete.
  int ok;
  const bool combined = IsCombinedCalibFormat(T.c_str()) != 0;
  const bool g = InGeometrySet(type, cam.SubModel());
  if (!combined || HostCal(cam)) {
    if (g && type != 26 && type != 30 && CameraHeld(cam))
      ok = Cvt_ResOut_to_ResIn(T.c_str(), N.c_str(), 1016, 1016, 2, 6, 8, 0);
    else
      ok = OS_FsFileCopy(T.c_str(), N.c_str(), 0) == 0;
  } else if (type == 21) {
    uint32_t w[12], h[12];
    KdSets(w, h);
    ok = Cvt_Kd_Rev(T.c_str(), N.c_str(), 12, w, h);
  } else if (g && cam.NewDesign()) {
    const Geometry geo = GeometryOf(type);
    ok = UnpackPipeCalibration(T.c_str(), T2.c_str(), 10) &&
         Cvt_ResOut_to_ResIn(T2.c_str(), N.c_str(), geo.inW, geo.inH, geo.padL, geo.padR, geo.padT, geo.padB);
  } else {
    ok = UnpackPipeCalibration(T.c_str(), N.c_str(), 10);
  }
  if (ok) ok = ReplaceWith(N, P);
  else DeleteIfExists(N);
  dropT();
  return ok ? ZR_ERROR_NONE : ZR_ERROR_PORT;
}

bool BlankBlock(const uint8_t* b)
{
  for (uint32_t i = 0; i < kOldBlock; ++i)
    if (b[i] != 0xFF) return false;
  return true;
}

} // namespace

ZR_ERROR CKvnCamera::CopyFileToFlash(ZR_PROGRESS_CALLBACK progress, void* ctx)
{
  if (IsKType(Type())) return CopyFileToFlashK(*this, progress, ctx);
  if (!GigaEthernet()) return ZR_ERROR_NOT_SUPPORTED;
  StartProgress(*this, progress, ctx);
  const std::string P = CalPath(*this);
  if (P.empty()) return ZR_ERROR_PORT;
  File in;
  x_fopen(&in.f, P.c_str(), "rb");
  if (!in.f) return ZR_ERROR_PORT;
  struct stat st;
  if (fstat(fileno(in.f), &st) != 0 || uint64_t(st.st_size) > 0xFFFFFFFFu - 1024) return ZR_ERROR_PORT;
  const uint32_t N = uint32_t(st.st_size);
  const uint32_t B = uint32_t((uint64_t(N) + 16 + kOldBlock - 1) / kOldBlock);
  SetSteps(*this, B);
  if (!m_pPort || !OpenFlashMemory()) return ZR_ERROR_PORT;
  uint8_t block[kOldBlock] = {};
  m_pPort->ReadFlashMemoryBlocks(0, 1, block);
  block[kOldBlock - 1] = 0;
  if (std::strcmp(reinterpret_cast<char*>(block), "KVNFLSH") != 0) {
    std::memset(block, 0, sizeof block);
    std::memcpy(block, "KVNFLSH", 7);
    m_pPort->WriteFlashMemoryBlocks(0, 1, block);
  }
  std::memset(block, 0, sizeof block);
  const uint32_t desc[4] = {1, B, N, 0};
  std::memcpy(block, desc, sizeof desc);
  (void)!fread(block + 16, 1, kOldHeadBytes, in.f);
  // A block the camera does not take ends the copy: its image is partial (reported, 1).
  if (m_pPort->WriteFlashMemoryBlocks(kOldDescriptor, 1, block) != 0) {
    m_pPort->CloseFlashMemory();
    return ZR_ERROR_PORT;
  }
  CallbackProgress();
  for (uint32_t k = 1; k < B; ++k) {
    std::memset(block, 0, sizeof block);
    if (fread(block, 1, kOldBlock, in.f) == 0) break;
    if (m_pPort->WriteFlashMemoryBlocks(kOldData + kOldBlock * (k - 1), 1, block) != 0) {
      m_pPort->CloseFlashMemory();
      return ZR_ERROR_PORT;
    }
    CallbackProgress();
    if (m_bAbortCal) {
      m_pPort->CloseFlashMemory();
      return ZR_ERROR_ABORTED;
    }
  }
  m_pPort->CloseFlashMemory();
  return ZR_ERROR_NONE;
}

ZR_ERROR CKvnCamera::CopyFileFromFlash(ZR_PROGRESS_CALLBACK progress, void* ctx)
{
  if (IsKType(Type())) return CopyFileFromFlashK(*this, progress, ctx);
  if (!GigaEthernet()) return ZR_ERROR_NOT_SUPPORTED;
  StartProgress(*this, progress, ctx);
  const std::string P = CalPath(*this), T = P + ".tmp", Nw = P + ".new";
  if (P.empty()) return ZR_ERROR_PORT;
  File out;
  x_fopen(&out.f, T.c_str(), "wb");
  if (!out.f) return ZR_ERROR_PORT;
  auto drop = [&]() {
    out.Close();
    DeleteIfExists(T);
  };
  if (!m_pPort || !OpenFlashMemory()) {
    drop();
    return ZR_ERROR_PORT;
  }
  uint8_t block[kOldBlock];
  m_pPort->ReadFlashMemoryBlocks(0, 1, block);
  OS_ThreadSleep(1);
  std::memset(block, 0, sizeof block);
  if (!BlockOk(m_pPort->ReadFlashMemoryBlocks(kOldDescriptor, 1, block))) {
    m_pPort->CloseFlashMemory();
    drop();
    return ZR_ERROR_PORT;
  }
  uint32_t desc[4];
  std::memcpy(desc, block, sizeof desc);
  const uint32_t N = desc[2], B = desc[1];
  // The block count must be the one the length gives; anything else is not our image.
  if (desc[0] != 1 || uint64_t(N) > kMaxImageBytes || B != uint32_t((uint64_t(N) + 16 + kOldBlock - 1) / kOldBlock)) {
    m_pPort->CloseFlashMemory();
    drop();
    return ZR_ERROR_NO_DATA;
  }
  SetSteps(*this, B);
  bool ok = fwrite(block + 16, 1, std::min(N, kOldHeadBytes), out.f) == std::min(N, kOldHeadBytes);
  CallbackProgress();
  ZR_ERROR r = ZR_ERROR_NONE;
  uint64_t R = N > kOldHeadBytes ? N - kOldHeadBytes : 0;
  uint32_t pos = kOldData;
  for (uint32_t k = 1; k < B; ++k) {
    int reads = 0;
    for (;;) {
      std::memset(block, 0, sizeof block);
      if (!BlockOk(m_pPort->ReadFlashMemoryBlocks(pos, 1, block))) {
        r = ZR_ERROR_PORT;  // a block that did not arrive: the image is not taken
        break;
      }
      ++reads;
      if (!BlankBlock(block)) break;
      CWTrace::Trace(m_EnumItem.CameraID, 1, "ERR: ReadFlashMemoryBlock  = %d", pos);
      if (reads == 3) break;
    }
    if (r != ZR_ERROR_NONE) break;
    if (BlankBlock(block)) {
      r = ZR_ERROR_ABORTED;
      break;
    }
    CallbackProgress();
    if (R <= kOldBlock) {
      ok = fwrite(block, 1, size_t(R), out.f) == R && ok;
      break;
    }
    ok = fwrite(block, 1, kOldBlock, out.f) == kOldBlock && ok;
    if (m_bAbortCal) {
      r = ZR_ERROR_ABORTED;
      break;
    }
    R -= kOldBlock;
    pos += kOldBlock;
  }
  ok = (fclose(out.f) == 0) && ok;
  out.f = nullptr;
  m_pPort->CloseFlashMemory();
  if (r == ZR_ERROR_NONE && !ok) r = ZR_ERROR_PORT;
  // The image replaces the host file only once it is complete.
  if (r == ZR_ERROR_NONE) {
    if (OS_FsFileCopy(T.c_str(), Nw.c_str(), 0) != 0 || !ReplaceWith(Nw, P)) r = ZR_ERROR_PORT;
    DeleteIfExists(Nw);
  }
  DeleteIfExists(T);
  return r;
}

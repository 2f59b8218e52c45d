// Fuzz frame: the scratch folder, seed output and, in a replay build, the program's main.
#include "FuzzSupport.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zrfuzz {
namespace {

std::string g_seedDir;  // where Seed() writes (libFuzzer build, seed mode)
// Counts each seed handed over, before any write is tried; a final count of 0 turns the exit
// status to 1 in both builds.
int g_seeds = 0;

void RemoveTree(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link to a folder is unlinked below and its target stays
  // untouched. A missing path ends here, which lets FreshFolder call this before the folder
  // exists.
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") RemoveTree(path + "/" + n);
      }
      closedir(d);
    }
    // rmdir takes an empty folder only, so the entries must have gone first.
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

struct ScratchFolder {
  std::string path;
  ScratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/zr_fuzz_XXXXXX";
    // mkdtemp replaces the six X characters in place, hence the writable data(). If it fails, path
    // stays empty and the destructor removes nothing.
    if (mkdtemp(t.data())) path = t;
  }
  ~ScratchFolder() {
    if (!path.empty()) RemoveTree(path);
  }
};

}  // namespace

const std::string& Scratch() {
  static ScratchFolder folder;
  return folder.path;
}

std::string FreshFolder(const char* name) {
  const std::string path = Scratch() + "/" + name;
  RemoveTree(path);
  mkdir(path.c_str(), 0755);
  return path;
}

bool WriteFile(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // An empty file skips fwrite, so data may be null when size is 0. The result of fclose counts
  // too, since buffered bytes may fail to reach the disk only then.
  const bool ok = (size == 0 || std::fwrite(data, 1, size, f) == size);
  return std::fclose(f) == 0 && ok;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& out) {
  out.clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t block[65536];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) out.insert(out.end(), block, block + n);
  std::fclose(f);
  return true;
}

void Seed(const std::string& name, const void* data, size_t size) {
  ++g_seeds;
#ifdef ZR_FUZZ_REPLAY
  (void)name;
  // The target gets a heap copy of exactly size bytes, so the address sanitizer can notice a read
  // just past the input.
  std::vector<uint8_t> copy(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  LLVMFuzzerTestOneInput(copy.data(), copy.size());
#else
  if (!g_seedDir.empty() && !WriteFile(g_seedDir + "/" + name, data, size))
    std::fprintf(stderr, "fuzz: cannot write seed %s\n", name.c_str());
#endif
}

bool SeedFile(const std::string& name, const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!ReadFile(path, bytes)) {
    std::fprintf(stderr, "fuzz: seed %s: %s was not written\n", name.c_str(), path.c_str());
    return false;
  }
  Seed(name, bytes);
  return true;
}

}  // namespace zrfuzz

#ifdef ZR_FUZZ_REPLAY
namespace {
int RunPath(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) {
    int n = 0;
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // Skipping names with a leading dot leaves out hidden files and also "." and "..", without
        // which the recursion would re-enter the same folder.
        if (name[0] != '.') n += RunPath(path + "/" + name);
      }
      closedir(d);
    }
    return n;
  }
  std::vector<uint8_t> bytes;
  if (!zrfuzz::ReadFile(path, bytes)) return 0;
  std::printf("replay %s (%zu bytes)\n", path.c_str(), bytes.size());
  // Flushed before the run, so that after a crash the last line printed names the input at fault.
  std::fflush(stdout);
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return 1;
}
}  // namespace

// Runs every seed, then every file below the paths given.
int main(int argc, char** argv) {
  ZrFuzzSeeds();
  int files = 0;
  for (int i = 1; i < argc; ++i) files += RunPath(argv[i]);
  std::printf("%d seeds and %d regression inputs ran\n", zrfuzz::g_seeds, files);
  return zrfuzz::g_seeds > 0 ? 0 : 1;
}
#else
// ZR_FUZZ_SEEDS=<folder>: write the seeds there and stop before fuzzing.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("ZR_FUZZ_SEEDS")) {
    mkdir(dir, 0755);
    // Must be set before ZrFuzzSeeds(), because Seed() writes nothing while the folder name is
    // empty.
    zrfuzz::g_seedDir = dir;
    ZrFuzzSeeds();
    std::printf("%d seeds written to %s\n", zrfuzz::g_seeds, dir);
    std::fflush(stdout);
    // Ends the process before fuzzing starts; _Exit need not flush stdio, hence the fflush before
    // it.
    std::_Exit(zrfuzz::g_seeds > 0 ? 0 : 1);
  }
  return 0;
}
#endif

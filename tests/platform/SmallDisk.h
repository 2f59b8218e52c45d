// A small tmpfs of its own, mounted over a folder in a private mount namespace of this test
// process, so that nothing outside it sees the mount; for writers into a file system that
// fills. dir stays empty when the process may not mount (not root). Threads started after it
// (a driver's writer) see it as well.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace zrtest {

struct SmallDisk {
  std::string dir;
  SmallDisk(const std::string& where, size_t bytes) {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) return;
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    std::filesystem::create_directories(where);
    const std::string opts = "size=" + std::to_string(bytes);
    if (mount("tmpfs", where.c_str(), "tmpfs", 0, opts.c_str()) == 0) dir = where;
  }
  ~SmallDisk() {
    if (!dir.empty()) umount2(dir.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  // Fills the disk, then frees `keep` bytes again.
  void FillLeaving(size_t keep) const {
    const std::string filler = dir + "/filler";
    FILE* f = fopen(filler.c_str(), "wb");
    if (!f) return;
    std::vector<uint8_t> block(4096, 0x55);
    while (fwrite(block.data(), 1, block.size(), f) == block.size()) {}
    fclose(f);
    const auto size = std::filesystem::file_size(filler);
    std::filesystem::resize_file(filler, size > keep ? size - keep : 0);
  }
};

}  // namespace zrtest

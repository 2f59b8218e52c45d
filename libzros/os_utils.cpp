// Special folders under the user's home, free disk space, processor features and the
// Windows-style string and file helpers.
#include "os_utils.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

#include "os_internal.h"

namespace {
// Answers folder, disk-space and processor queries through system calls and supplies string and
// file helpers under Windows-style names. Both folder entry points go through FolderPath, which
// takes the home from HomeFolder, creates the folder when it is missing and hands back a path
// shorter than 1024 bytes, so they only check their own arguments and copy. HomeFolder prefers an
// absolute HOME, falls back to the account database and reports failure as an empty string.
std::string HomeFolder() {
  const char* home = getenv("HOME");
  if (home && home[0] == '/') return home;
  passwd pw;
  passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return std::string();
}

// The folder of a type in the user's home; created when missing, as the system keeps it.
bool FolderPath(short domain, unsigned int folderType, std::string* out) {
  (void)domain; // every folder lives in the user's home
  const char* leaf = nullptr;
  if (folderType == OS_FOLDER_DOCUMENTS)
    leaf = "Documents";
  else if (folderType == OS_FOLDER_LIBRARY)
    leaf = "Library";
  else
    return false;
  std::string home = HomeFolder();
  if (home.empty()) return false;
  // Turns "/home/user/" into "/home/user" so that the join below adds the only slash; the size
  // test keeps a bare "/" from becoming empty.
  if (home.size() > 1 && home.back() == '/') home.pop_back();
  std::string path = home + "/" + leaf;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // EEXIST counts as success because another process may create the folder between stat and
    // mkdir. Only the last level is created, so the home itself must exist.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
  } else if (!S_ISDIR(st.st_mode)) {
    return false;
  }
  // SHGetSpecialFolderPath gets no buffer size, so this limit is what keeps path and terminator
  // within its 1024 bytes.
  if (path.size() >= 1024) return false;
  *out = path;
  return true;
}

// Null outputs are skipped. The halves are bit patterns, so low can be negative: 3 GiB gives low
// -1073741824 and high 0, 5 GiB gives low 1073741824 and high 1. Cast low to unsigned before
// joining them.
void Split64(unsigned long long v, int* low, int* high) {
  if (low) *low = static_cast<int>(static_cast<unsigned int>(v & 0xFFFFFFFFull));
  if (high) *high = static_cast<int>(static_cast<unsigned int>(v >> 32));
}
} // namespace

extern "C" int SHGetSpecialFolderPath(char* out, short domain, unsigned int folderType) {
  zros::DeferCancel defer;
  std::string path;
  if (!out || !FolderPath(domain, folderType, &path)) return 0;
  memcpy(out, path.c_str(), path.size() + 1);
  return 1;
}

extern "C" int OS_GetDirectory(int kind, char* out, int size) {
  zros::DeferCancel defer;
  unsigned int type;
  if (kind == OS_DIR_DOCUMENTS || kind == OS_DIR_DOCUMENTS2)
    type = OS_FOLDER_DOCUMENTS;
  else if (kind == OS_DIR_LIBRARY)
    type = OS_FOLDER_LIBRARY;
  else
    return -1;
  std::string path;
  if (!out || size <= 0 || !FolderPath(OS_DOMAIN_USER, type, &path)) return -1;
  if (path.size() + 1 > static_cast<size_t>(size)) return -1; // would not fit: out untouched
  memcpy(out, path.c_str(), path.size() + 1);
  return 0;
}

extern "C" int OS_GetDiskFreeSpaceEx(const char* path, int* totalLow, int* totalHigh,
                                     int* freeLow, int* freeHigh) {
  struct statvfs vfs;
  const char* where = (path && path[0]) ? path : "/";
  if (statvfs(where, &vfs) != 0) {
    Split64(0, totalLow, totalHigh);
    Split64(0, freeLow, freeHigh);
    return 1;
  }
  // Block counts are in units of f_frsize; f_bsize stands in only when that is 0.
  unsigned long long unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  Split64(static_cast<unsigned long long>(vfs.f_blocks) * unit, totalLow, totalHigh);
  // f_bavail leaves out blocks reserved for privileged users, so this can be less than all unused
  // space.
  Split64(static_cast<unsigned long long>(vfs.f_bavail) * unit, freeLow, freeHigh);
  return 0;
}

extern "C" int OS_IsSSE(void) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse") ? 1 : 0;
#else
  return 0;
#endif
}

extern "C" int fopen_s(FILE** out, const char* path, const char* mode) {
  zros::DeferCancel defer;
  if (!out) return EINVAL;
  *out = nullptr;
  if (!path || !mode) return EINVAL;
  *out = fopen(path, mode);
  // EIO covers a failure that left errno at 0, since returning 0 would mean success.
  if (!*out) return errno ? errno : EIO;
  return 0;
}

extern "C" int strcpy_s(char* dst, size_t size, const char* src) {
  if (!dst || size == 0) return EINVAL;
  if (!src) {
    dst[0] = '\0';
    return EINVAL;
  }
  size_t n = strlen(src);
  // Equal lengths are too long as well, because the terminator needs a byte: "abcd" into 4 bytes
  // stores "abc" and returns ERANGE.
  if (n >= size) {
    memcpy(dst, src, size - 1);
    dst[size - 1] = '\0';
    return ERANGE;
  }
  memcpy(dst, src, n + 1);
  return 0;
}

extern "C" int strcat_s(char* dst, size_t size, const char* src) {
  if (!dst || size == 0) return EINVAL;
  size_t used = strnlen(dst, size);
  if (used == size) { // dst was not terminated within size
    dst[size - 1] = '\0';
    return EINVAL;
  }
  if (!src) return EINVAL;
  // used is below size here, so at least the terminator fits. With "abcde" in 8 bytes, 3 remain:
  // two more characters and the terminator.
  return strcpy_s(dst + used, size - used, src);
}

extern "C" char* strupr(char* s) {
  if (!s) return s;
  for (char* p = s; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  return s;
}

extern "C" char* strlwr(char* s) {
  if (!s) return s;
  for (char* p = s; *p; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  return s;
}

extern "C" int strcmpi(const char* a, const char* b) {
  // Folds ASCII letters only, whatever the locale; unsigned bytes make values above 127 sort after
  // ASCII.
  auto lower = [](unsigned char c) -> int { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; };
  const unsigned char* pa = reinterpret_cast<const unsigned char*>(a ? a : "");
  const unsigned char* pb = reinterpret_cast<const unsigned char*>(b ? b : "");
  for (;; ++pa, ++pb) {
    int ca = lower(*pa), cb = lower(*pb);
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
}

extern "C" void ZeroMemory(void* p, int n) {
  if (p && n > 0) memset(p, 0, static_cast<size_t>(n));
}

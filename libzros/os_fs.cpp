// Files: whole-file copy, counted write, delete.
#include "os_fs.h"

#include <stdio.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os_internal.h"

// Copies, writes, deletes and opens files over stdio and POSIX calls. Copy and delete return 0 on
// success, whereas the counted write returns 1 once bytes went out. The copy opens its destination
// through OS_FsOpenNoFollow, so a symbolic link or a device there makes it fail.
extern "C" int OS_FsFileCopy(const char* src, const char* dst, int mustExist) {
  zros::DeferCancel defer;
  if (!src || !dst) return 1;
  struct stat st;
  if ((mustExist & 0xFF) != 0 && stat(dst, &st) != 0) return 1;
  FILE* in = fopen(src, "r");
  if (!in) return 1;
  FILE* out = OS_FsOpenNoFollow(dst, "w");
  if (!out) {
    fclose(in);
    return 1;
  }
  char block[1024];
  int result = 0;
  for (;;) {
    size_t got = fread(block, 1, sizeof block, in);
    if (got > 0 && fwrite(block, 1, got, out) != got) {
      result = 1;
      break;
    }
    // A short block means end of file or a read error, which ferror tells apart. 2500 bytes arrive
    // as 1024, 1024 and 452; 2048 bytes need a third, empty read.
    if (got < sizeof block) {
      if (ferror(in)) result = 1;
      break;
    }
  }
  fclose(in);
  // Closing flushes buffered data, so a full disk may show up only here.
  if (fclose(out) != 0) result = 1;
  return result;
}

extern "C" int OS_FsWriteFile(FILE* f, const void* data, unsigned int len, int* written) {
  if (!f) {
    if (written) *written = 0;
    return 0;
  }
  size_t n = (data && len) ? fwrite(data, 1, len, f) : 0;
  if (written) *written = static_cast<int>(n);
  // A partial write also returns 1, so a caller needing all the bytes must compare *written with
  // len.
  return n > 0 ? 1 : 0;
}

extern "C" int OS_FsFileDelete(const char* path) {
  if (path && remove(path) == 0) return 0;
  perror("OS_FsFileDelete: remove");
  return 1;
}

extern "C" FILE* OS_FsOpenNoFollow(const char* path, const char* mode) {
  if (!path || !mode || !*mode) {
    errno = EINVAL;
    return nullptr;
  }
  // Searched anywhere in mode, so "r+b" and "rb+" give the same flags.
  const bool plus = strchr(mode, '+') != nullptr;
  int flags = O_NOFOLLOW | O_CLOEXEC;
  switch (mode[0]) {
    case 'r': flags |= plus ? O_RDWR : O_RDONLY; break;
    case 'w': flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
  }
  // Opened without blocking and refused unless it is a plain file: opening a named pipe
  // waits for its other end, which may never come, and a device is no file of ours.
  const int fd = open(path, flags | O_NONBLOCK, 0644);
  if (fd < 0) return nullptr;
  struct stat st;
  int e = 0;
  // Checks the opened descriptor, not the path, so the file examined is the one used. Blocking
  // mode is restored once it proves to be a regular file.
  if (fstat(fd, &st) != 0) e = errno;
  else if (!S_ISREG(st.st_mode)) e = EINVAL;
  else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) e = errno;
  if (e != 0) {
    close(fd);
    // Set after close, which may itself change errno.
    errno = e;
    return nullptr;
  }
  // On success the stream owns fd and fclose closes it; on failure fd is still ours to close.
  FILE* f = fdopen(fd, mode);
  if (!f) {
    const int e = errno;
    close(fd);
    errno = e;
  }
  return f;
}

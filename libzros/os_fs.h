// Files: copy, write, delete.
#pragma once
#include <stdio.h>
#include "os_types.h"

OS_EXTERN_C_BEGIN

// Copies src over dst (created or truncated). With the low byte of mustExist set, fails (1)
// when dst does not exist yet. 0 on success, 1 when a file cannot be opened or written.
int OS_FsFileCopy(const char* src, const char* dst, int mustExist);
// Writes len bytes to f; *written (when not null) gets the count. Returns 1 when at least one
// byte was written, 0 when none was or f is null.
int OS_FsWriteFile(FILE* f, const void* data, unsigned int len, int* written);
// Removes the file: 0, or 1 after printing the system error.
int OS_FsFileDelete(const char* path);
// fopen without following a symbolic link as the last component of path: a link planted
// where a file is created or read (for example in a download folder) makes the open fail
// (errno ELOOP) instead of reaching the file it points to. mode as for fopen ("r", "w",
// "a", with "+" and "b"); created files get mode 0644 less the umask. Only a plain file opens:
// a named pipe or a device gives null (errno EINVAL) at once, without waiting for a pipe's
// other end. Null on failure.
FILE* OS_FsOpenNoFollow(const char* path, const char* mode);

OS_EXTERN_C_END

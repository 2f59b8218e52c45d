// Whether pages of an address range are mapped, asked of the kernel with msync, which fails
// with ENOMEM on any page that is not.
#pragma once

#include <sys/mman.h>

#include <cerrno>
#include <cstddef>

// Whether every page of [p, p + bytes) is mapped; p starts a page.
inline bool MappedAll(void* p, size_t bytes) { return msync(p, bytes, MS_ASYNC) == 0; }

// Whether no page of [p, p + bytes) is mapped; p starts a page.
inline bool MappedNone(void* p, size_t bytes) {
  for (size_t at = 0; at < bytes; at += 4096)
    if (msync(static_cast<char*>(p) + at, 4096, MS_ASYNC) == 0 || errno != ENOMEM) return false;
  return true;
}

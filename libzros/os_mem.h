// Anonymous memory on huge pages: buffers whose first writes would otherwise take a fault per
// 4 KiB page (about 10 us each in a virtual machine).
#pragma once
#include <stddef.h>
#include "os_types.h"

OS_EXTERN_C_BEGIN

// Huge page of x86-64 (and of arm64 with 4 KiB pages).
#define OS_HUGE_PAGE_BYTES ((size_t)2 << 20)

// bytes rounded up to whole huge pages: what OS_MapHuge maps for them.
size_t OS_HugeMappedBytes(size_t bytes);
// A zero-filled mapping of OS_HugeMappedBytes(bytes) bytes starting on a huge page, asked for
// huge pages where the system has them (a hint: small pages work too); null for 0 bytes or when
// there is no memory.
void* OS_MapHuge(size_t bytes);
// Gives back a mapping of OS_MapHuge(bytes).
void OS_UnmapHuge(void* p, size_t bytes);

OS_EXTERN_C_END

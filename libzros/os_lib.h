// Dynamic libraries: the port plug-ins are loaded from the driver's own folder,
// "<folder>/ZirraDrv.framework/Resources/lib<name>".
#pragma once
#include "os_types.h"

OS_EXTERN_C_BEGIN

// Loads "<folder>/ZirraDrv.framework/Resources/lib<name>" with every symbol resolved at load,
// kept local. A name ending in ".dylib" opens the ".so" of the same name. Null on failure.
void* OS_LibOpen(const char* name);
void* OS_LibGetSymbol(void* handle, const char* name);
int OS_LibClose(void* handle);

// Writes the folder of the module (shared library or program) that contains addr, without
// the trailing '/'. 0 on success; 1 when it is unknown or does not fit (out gets "").
int OS_GetModuleFolder(const void* addr, char* out, int size);

// The folder OS_LibOpen uses: the folder of the module this library is compiled into, unless
// a test has set another one with OS_LibSetBaseFolder (null restores the module's folder).
int OS_LibGetBaseFolder(char* out, int size);
void OS_LibSetBaseFolder(const char* folder);

OS_EXTERN_C_END

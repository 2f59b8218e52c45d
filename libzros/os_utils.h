// Special folders, free disk space, processor features and Windows-style helpers.
#pragma once
#include <stddef.h>
#include <stdio.h>
#include "os_types.h"

OS_EXTERN_C_BEGIN

// Folder kinds of OS_GetDirectory.
#define OS_DIR_DOCUMENTS 1 // the user's Documents folder (3 is the same)
#define OS_DIR_LIBRARY 2   // the user's Library folder
#define OS_DIR_DOCUMENTS2 3

// Domains and folder types of SHGetSpecialFolderPath.
#define OS_DOMAIN_USER ((short)-32763)
#define OS_DOMAIN_LOCAL ((short)-32765)
#define OS_FOLDER_DOCUMENTS 0x646F6373u // 'docs'
#define OS_FOLDER_LIBRARY 0x646C6962u   // 'dlib'

// Writes the folder's path into out (size bytes, terminator included). 0, or -1 for another
// kind, when the folder cannot be found or when it does not fit (out then stays untouched).
int OS_GetDirectory(int kind, char* out, int size);
// Writes the path of folderType (at most 1024 bytes) into out; 1 found, 0 not.
int SHGetSpecialFolderPath(char* out, short domain, unsigned int folderType);
// Total and free bytes of the volume that holds path (null or empty: "/"), split into low
// and high 32 bits. 0, or 1 when the volume cannot be queried (all outputs 0).
int OS_GetDiskFreeSpaceEx(const char* path, int* totalLow, int* totalHigh, int* freeLow,
                          int* freeHigh);
// 1 when the processor offers the SSE vector instructions, else 0.
int OS_IsSSE(void);

// Windows-style helpers.
// *out = the opened stream or null; 0 on success, else the system error number.
int fopen_s(FILE** out, const char* path, const char* mode);
// Never write beyond size bytes of dst and always terminate it. 0 when src fitted; 34 when it
// was cut to fit; 22 for a null pointer or size 0.
int strcpy_s(char* dst, size_t size, const char* src);
int strcat_s(char* dst, size_t size, const char* src);
char* strupr(char* s);
char* strlwr(char* s);
int strcmpi(const char* a, const char* b);
void ZeroMemory(void* p, int n);

OS_EXTERN_C_END

// Codec list tool: writes the installed video compressors, one line each, into
// "sr_vidcatalog.txt" in the user's preferences folder. The compressors are FFmpeg's video
// encoders that have a four-character code in the MOV or AVI tag tables.
#pragma once

#include <cstdint>
#include <vector>

#include "CodecInfo.h"

// One installed compressor as the compressor list gives it: its type and a length-prefixed
// name of up to 31 characters.
struct VidCodecName {
  uint32_t cType;
  uint8_t typeName[32];
};

// Fills the list of installed compressors; false when it cannot be read.
using VidCodecSource = bool (*)(std::vector<VidCodecName>& list);
// Replaces the compressor list (tests); null restores the installed encoders.
void SetCodecSource(VidCodecSource source);

int EnumerateQtCodecs(void* records, int capacity, char* path);
int EnumMOVCodecs(_CODEC_INFO* records, int* count, char* path);
void myp2cstrcpy(char* dst, const uint8_t* src);
int strcmpi(const char* a, const char* b);

// The user's preferences folder ($XDG_CONFIG_HOME, else ~/.config) into out (1024 bytes);
// false when it cannot be found. The folder is not created.
bool FindPreferencesFolder(char* out);

// The whole program: returns the exit status, always 0.
int VidcatalogMain();

// Codec list tool: the compressor list, the records and the list file.
#include "Vidcatalog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include "Pictara.h"
#include "imf_internal.h"
#include "os_fs.h"

namespace {

bool InstalledEncoders(std::vector<VidCodecName>& list) {
  static imf::EncoderEntry enc[512];
  int n = imf::ListEncoders(enc, 512);
  list.clear();
  for (int i = 0; i < n; ++i) {
    VidCodecName c{};
    c.cType = enc[i].fourcc;
    // Capping at 31 leaves room for the length byte: a 40-character name is stored as length 31
    // with its first 31 characters in bytes 1 to 31.
    size_t len = strnlen(enc[i].name, 31);
    c.typeName[0] = uint8_t(len);
    memcpy(c.typeName + 1, enc[i].name, len);
    list.push_back(c);
  }
  return true;
}

// Never null, since SetCodecSource swaps null for the default, so EnumerateQtCodecs calls it
// unchecked.
VidCodecSource g_source = InstalledEncoders;

}  // namespace

void SetCodecSource(VidCodecSource source) { g_source = source ? source : InstalledEncoders; }

// The destination needs src[0] + 1 bytes, up to 256, because the terminator follows the copied
// characters.
void myp2cstrcpy(char* dst, const uint8_t* src) {
  const size_t len = src[0];
  memcpy(dst, src + 1, len);
  dst[len] = 0;
}

int strcmpi(const char* a, const char* b) { return strcasecmp(a, b); }

// Returns the number of records filled, at most capacity; a null path or a failed open only skips
// the file.
int EnumerateQtCodecs(void* records, int capacity, char* path) {
  std::vector<VidCodecName> list;
  if (!records || capacity < 0 || !g_source(list)) return 0;
  auto* rec = static_cast<_CODEC_INFO*>(records);
  FILE* f = path ? OS_FsOpenNoFollow(path, "wb") : nullptr;
  const int n = int(list.size()) < capacity ? int(list.size()) : capacity;
  for (int i = 0; i < n; ++i) {
    _CODEC_INFO& c = rec[i];
    memset(&c, 0, sizeof c);
    c.size = sizeof(_CODEC_INFO);
    uint8_t pname[32];
    memcpy(pname, list[size_t(i)].typeName, sizeof pname);
    if (pname[0] > 31) pname[0] = 31;  // a name never runs past its 32 bytes
    myp2cstrcpy(c.name, pname);
    if (strcmpi(c.name, "none") == 0) strcpy(c.name, "RAW");
    c.codecType = list[size_t(i)].cType;
    c.reserved1 = 0;
    c.quality = 10000;
    // The code prints as signed decimal, so one with its top bit set comes out negative.
    if (f) fprintf(f, "%d, %s\r\n", int32_t(c.codecType), c.name);
  }
  if (f) fclose(f);
  return n;
}

// On entry count holds the capacity, on return the records filled; the result is 1 even when that
// is 0.
int EnumMOVCodecs(_CODEC_INFO* records, int* count, char* path) {
  *count = EnumerateQtCodecs(records, *count, path);
  return 1;
}

bool FindPreferencesFolder(char* out) {
  const char* xdg = getenv("XDG_CONFIG_HOME");
  const char* home = getenv("HOME");
  int n;
  if (xdg && xdg[0] == '/') n = snprintf(out, 1024, "%s", xdg);
  else if (home && home[0]) n = snprintf(out, 1024, "%s/.config", home);
  else return false;
  struct stat st;
  // A length of 1024 or more means snprintf cut the path short, so it is rejected.
  return n > 0 && n < 1024 && stat(out, &st) == 0 && S_ISDIR(st.st_mode);
}

int VidcatalogMain() {
  static _CODEC_INFO records[128];
  char folder[1024];
  if (FindPreferencesFolder(folder)) {
    char path[1100];
    // Always fits: at most 1023 folder characters, 18 more and the terminator make 1042 bytes.
    snprintf(path, sizeof path, "%s/sr_vidcatalog.txt", folder);
    EnumerateQtCodecs(records, 128, path);
  }
  return 0;
}

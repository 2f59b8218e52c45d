// Image sequences: scanning, naming, side files, and reading frames into display pixels.
#include "KVNFileSequence.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "Pictara.h"
#include "os_fs.h"

QString QKVNFileSequence::m_strDwlFld;

namespace {

constexpr int kMultiFrame = 11;  // type ids from here on hold all frames of a run in one path

// Copies text into a fixed field; false (field untouched) when it does not fit.
bool CopyField(char* field, size_t size, const QByteArray& text) {
  if (size_t(text.size()) >= size) return false;
  memcpy(field, text.constData(), size_t(text.size()));
  field[text.size()] = 0;
  return true;
}

// A record's names must stay plain file names inside its folder.
bool SafeName(const char* s, size_t size) {
  if (!memchr(s, 0, size)) return false;
  return !strchr(s, '/') && strcmp(s, "..") != 0;
}

bool SafeRecord(const _ZR_IMGITEM& it) {
  return memchr(it.folder, 0, sizeof it.folder) && SafeName(it.prefix, sizeof it.prefix) &&
         SafeName(it.extension, sizeof it.extension) && !(it.prefix[0] == 0 && it.extension[0] == 0);
}

// The value of an XML line: the text between its first '>' and its last '<'.
bool XmlValue(const QByteArray& line, int& value) {
  int open = line.indexOf('>'), close = line.lastIndexOf('<');
  if (open < 0 || close <= open) return false;
  QByteArray text = line.mid(open + 1, close - open - 1);
  int v;
  if (sscanf(text.constData(), "%d", &v) != 1) return false;
  value = v;
  return true;
}

struct Parts {
  QString name;
  QByteArray prefix, extension;
  int number = 0, digits = 0, type = 0;
};

Parts Split(const QString& name) {
  Parts p;
  p.name = name;
  char prefix[256], ext[256];
  QByteArray n = name.toLocal8Bit();
  if (n.size() >= 256) return p;  // not a name we can keep in a record
  QKVNFileSequence::ExtractComponents(n.constData(), prefix, ext, p.number, p.digits, p.type);
  p.prefix = prefix;
  p.extension = ext;
  return p;
}

bool Belongs(const Parts& p, const Parts& seed) {
  return p.prefix.compare(seed.prefix, Qt::CaseInsensitive) == 0 &&
         p.extension.compare(seed.extension, Qt::CaseInsensitive) == 0;
}

}  // namespace

QKVNFileSequence::QKVNFileSequence() { memset(&m_item, 0, sizeof m_item); }

void QKVNFileSequence::SetImagesFolder(QString folder) { m_strDwlFld = folder; }
QString* QKVNFileSequence::GetImagesFolder() { return &m_strDwlFld; }

int QKVNFileSequence::Enumerate(_ZR_IMGITEM* items, int max) {
  return EnumerateRecursively(m_strDwlFld, QString(), items, max, 1);
}

void QKVNFileSequence::ExtractComponents(const char* name, char* prefix, char* extension, int& number,
                                         int& digits, int& type) {
  snprintf(prefix, 256, "%s", name);
  extension[0] = 0;
  digits = 0;
  number = 0;
  if (char* dot = strrchr(prefix, '.')) {
    snprintf(extension, 256, "%s", dot + 1);
    *dot = 0;
  }
  type = GetGFileTypeFromExt(name);
  size_t len = strlen(prefix);
  if (type >= kMultiFrame) {
    if (len >= 4 && prefix[len - 3] == '.' && isdigit(uint8_t(prefix[len - 2])) &&
        isdigit(uint8_t(prefix[len - 1]))) {
      number = (prefix[len - 2] - '0') * 10 + (prefix[len - 1] - '0');
      digits = 2;
      prefix[len - 3] = 0;
    }
    return;
  }
  size_t start = len;
  while (start > 0 && (isdigit(uint8_t(prefix[start - 1])) || prefix[start - 1] == '-')) {
    --start;
    if (prefix[start] != '-') ++digits;
  }
  if (start < len) {
    number = int(strtol(prefix + start, nullptr, 10));  // stops at the first misfit
    prefix[start] = 0;
  }
}

void QKVNFileSequence::CreateFilePath(_ZR_IMGITEM* item, int index, bool withFolder, char* out) {
  out[0] = 0;
  if (!item || !SafeRecord(*item)) return;
  char name[kSeqPathMax];
  if (item->type >= kMultiFrame && item->digits > 0) {
    // The part of a frame counts from the first part found, so parts that do not start at 00
    // and a single numbered part name their own files.
    int fpf = item->framesPerFile > 0 ? item->framesPerFile : 1;
    snprintf(name, sizeof name, "%s.%02d.%s", item->prefix, item->first + index / fpf, item->extension);
  } else if (item->type < kMultiFrame && item->digits != 0) {
    // Numbers run on the sequence's own step.
    long long n = (long long)item->first + (long long)index * (item->step > 0 ? item->step : 1);
    int width = item->digits + (n < 0 ? 1 : 0);
    char format[32];
    snprintf(format, sizeof format, "%%s%%0%dd.%%s", width > 0 && width < 64 ? width : 1);
    snprintf(name, sizeof name, format, item->prefix, int(n), item->extension);
  } else {
    snprintf(name, sizeof name, "%s.%s", item->prefix, item->extension);
  }
  // Record fields are bounded (511 + 255 + 255 + a number), so the path always fits.
  const size_t folderLen = strlen(item->folder), nameLen = strlen(name);
  if (!withFolder) {
    memcpy(out, name, nameLen + 1);
  } else if (folderLen + 1 + nameLen < size_t(kSeqPathMax)) {
    memcpy(out, item->folder, folderLen);
    out[folderLen] = '/';
    memcpy(out + folderLen + 1, name, nameLen + 1);
  }
}

int QKVNFileSequence::ReadNumberOfPages(const QString& folder, const QString& name) {
  int pages = 0;
  GetNumberOfPages((folder + "/" + name).toLocal8Bit().constData(), &pages);
  return pages;
}

int QKVNFileSequence::EnumerateRecursively(const QString& folder, const QString& subFolder,
                                           _ZR_IMGITEM* items, int max, int depth) {
  int count = 0;
  QDir dir(folder);
  if (folder.isEmpty() || !dir.exists() || max <= 0) return 0;
  QStringList filters{"*.tif", "*.bmp", "*.jpg", "*.png", "*.tp2", "*.gla",
                      "*.qpw", "*.qrw", "*.qcw", "*.avi", "*.mpg"};
  if (IsGFileTypeSupported(20) == 0) filters << "*.mov";
  dir.setNameFilters(filters);
  dir.setFilter(QDir::Files | QDir::NoDotAndDotDot);
  dir.setSorting(QDir::Name | QDir::IgnoreCase);
  const QByteArray folderBytes = folder.toLocal8Bit(), subBytes = subFolder.toLocal8Bit();
  const bool fieldsFit = folderBytes.size() < 512 && subBytes.size() < 256;

  std::vector<Parts> list;
  for (const QString& n : dir.entryList()) list.push_back(Split(n));

  while (fieldsFit && count < max && !list.empty()) {
    const Parts seed = list.front();
    _ZR_IMGITEM& it = items[count];
    memset(&it, 0, sizeof it);
    if (seed.prefix.isEmpty() && seed.extension.isEmpty()) {  // name too long for a record
      list.erase(list.begin());
      continue;
    }
    it.type = seed.type;
    CopyField(it.extension, sizeof it.extension, seed.extension);
    CopyField(it.folder, sizeof it.folder, folderBytes);
    CopyField(it.subFolder, sizeof it.subFolder, subBytes);
    CopyField(it.prefix, sizeof it.prefix, seed.prefix);
    it.step = 1;
    if (seed.digits == 0) {
      int pages = seed.type < kMultiFrame ? 1 : ReadNumberOfPages(folder, seed.name);
      it.frames = it.framesPerFile = pages;
      it.first = 0;
      it.last = seed.type < kMultiFrame ? 0 : pages - 1;
      list.erase(list.begin());
    } else if (seed.type >= kMultiFrame) {
      it.digits = seed.digits;
      if (list.size() == 1) {
        it.frames = it.framesPerFile = ReadNumberOfPages(folder, seed.name);
        it.first = it.last = seed.number;
      } else {
        bool any = false;
        for (const Parts& p : list) {
          if (!Belongs(p, seed) || p.digits == 0) continue;
          int pages = ReadNumberOfPages(folder, p.name);
          // Page counts are what the files' headers claim: their sum stops at what a count holds.
          it.frames = int(std::clamp<int64_t>(int64_t(it.frames) + pages, 0, INT32_MAX));
          if (!any) {
            it.framesPerFile = pages;
            it.first = it.last = p.number;
            any = true;
          }
          it.first = std::min(it.first, p.number);  // the lowest part is where frame 0 lives
          it.last = std::max(it.last, p.number);
        }
      }
      std::erase_if(list, [&](const Parts& p) { return Belongs(p, seed); });
    } else {
      it.framesPerFile = 1;
      it.digits = seed.digits;
      if (list.size() == 1) {
        it.first = it.last = seed.number;
      } else {
        bool any = false;
        int second = 0;
        bool haveSecond = false;
        for (const Parts& p : list) {
          if (!Belongs(p, seed)) continue;
          if (!any) {
            it.first = it.last = p.number;
            any = true;
            continue;
          }
          if (p.number < it.first) {
            second = it.first;
            haveSecond = true;
            it.first = p.number;
          } else if (p.number > it.first && (!haveSecond || p.number < second)) {
            second = p.number;
            haveSecond = true;
          }
          it.last = std::max(it.last, p.number);
        }
        // Numbers come from the names and may lie the whole int range apart.
        const int64_t gap = int64_t(second) - it.first;
        it.step = haveSecond && gap >= 1 && gap <= INT32_MAX ? int(gap) : 1;
      }
      for (auto p = list.begin(); p != list.end();) {
        if (!Belongs(*p, seed)) {
          ++p;
          continue;
        }
        if (p->digits == seed.digits && (int64_t(p->number) - it.first) % it.step == 0) ++it.frames;
        p = list.erase(p);
      }
    }
    ++count;
  }

  if (depth > 0 && count < max) {
    QDir sub(folder);
    sub.setFilter(QDir::Dirs | QDir::NoDotAndDotDot);
    sub.setSorting(QDir::Name | QDir::IgnoreCase);
    for (const QString& name : sub.entryList()) {
      if (count >= max) break;
      count += EnumerateRecursively(folder + "/" + name, subFolder.isEmpty() ? name : subFolder + "/" + name,
                                    items + count, max - count, depth - 1);
    }
  }
  return count;
}

void QKVNFileSequence::WriteRateAndExposure(const QString& folder, const QString& prefix, int fps, int exposure) {
  if (prefix.contains('/') || prefix == "..") return;  // the side file stays beside the sequence
  // Opened without following a link planted under the side file's name.
  const QByteArray path = QFile::encodeName(QString("%1/%2.xml").arg(folder, prefix));
  // An earlier run's side file goes first: ext4 writes a file truncated and written again out
  // to the disk at once when it is closed, which costs more than the whole file.
  struct stat st;
  if (lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.constData());
  FILE* fh = OS_FsOpenNoFollow(path.constData(), "w");
  QFile f;
  if (!fh || !f.open(fh, QIODevice::WriteOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
    if (fh) std::fclose(fh);
    return;
  }
  char line[600];
  bool ok = true;
  int n = snprintf(line, sizeof line, "%s\n", "<Configuration>");
  ok &= f.write(line, n) == n;
  n = snprintf(line, sizeof line, "  %s%d%s\n", "<Fps>", fps, "</Fps>");
  ok &= f.write(line, n) == n;
  n = snprintf(line, sizeof line, "  %s%d%s\n", "<Exposure>", exposure, "</Exposure>");
  ok &= f.write(line, n) == n;
  n = snprintf(line, sizeof line, "%s\n", "</Configuration>");
  ok &= f.write(line, n) == n;
  ok = f.flush() && ok;
  ok = std::fflush(fh) == 0 && ok;
  f.close();
  // A cut side file (a full disk) would stand in the way of the next run with this prefix as
  // a file that is not a side file: it goes.
  if (!ok) ::unlink(path.constData());
}

void QKVNFileSequence::ReadRateAndExposure() {
  m_nAcqFrameRate = 0;
  m_nAcqExposure = 0;
  if (!SafeRecord(m_item)) return;
  QFile f(QString("%1/%2.xml").arg(QString::fromLocal8Bit(m_item.folder), QString::fromLocal8Bit(m_item.prefix)));
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return;
  QByteArray line = f.readLine(512);
  if (!line.contains("<Configuration>")) return;
  while (!f.atEnd()) {
    line = f.readLine(512);
    if (line.contains("</Configuration>")) break;
    if (line.contains("<Fps>")) XmlValue(line, m_nAcqFrameRate);
    else if (line.contains("<Exposure>")) XmlValue(line, m_nAcqExposure);
  }
}

int QKVNFileSequence::Open(_ZR_IMGITEM* item) {
  m_nOpen = 0;
  if (!item) return 2;
  memcpy(&m_item, item, sizeof m_item);
  char path[kSeqPathMax];
  CreateFilePath(&m_item, 0, true, path);
  if (!path[0]) return 2;
  _GFILE_HEADER h{};
  if (ReadGFileHeader(path, m_item.type, &h) != 0) return 2;
  // A frame needs a real size; the library caps each side, so the products below cannot overflow.
  if (h.width <= 0 || h.height <= 0 || h.width > 32768 || h.height > 32768) return 2;
  const int d = h.bitsPerPixel;
  const size_t pixels = size_t(h.width) * size_t(h.height);
  const size_t size = pixels * (d <= 8 ? 1 : d <= 16 ? 2 : d <= 24 ? 3 : d == 32 ? 4 : 6);
  uint8_t* frame = static_cast<uint8_t*>(calloc(size, 1));
  uint8_t* display = static_cast<uint8_t*>(calloc(pixels * 4, 1));
  if (!frame || !display || size > 0xFFFFFFFFu) {
    free(frame);
    free(display);
    return 2;
  }
  m_nWidth = h.width;
  m_nHeight = h.height;
  m_nPixDepth = d;
  m_bRawCfa = h.rawCfa != 0;
  m_nCfaPattern = h.cfaPattern;
  m_nModel = h.cameraType;
  m_nSerial = h.serialNumber;
  // The side file's rate is a float from disk: one that is not a number or does not fit a
  // frame rate counts as unknown (0).
  const float rate = h.frameRate;
  m_nFrameRate = std::isfinite(rate) && rate >= 0.0f && rate < 2147483648.0f ? int(rate) : 0;
  ReadRateAndExposure();
  free(m_pFrame);
  free(m_pDisplay);
  m_pFrame = frame;
  m_pDisplay = display;
  m_nBufferSize = uint32_t(size);
  m_nOpen = 1;
  return 0;
}

int QKVNFileSequence::Close() {
  free(m_pFrame);
  free(m_pDisplay);
  m_pFrame = nullptr;
  m_pDisplay = nullptr;
  m_nOpen = 0;
  return 0;
}

int QKVNFileSequence::ReadFrame(int index) {
  if (index < 0 || index >= m_item.frames) return 4;
  if (!m_nOpen || !m_pFrame || m_nHeight <= 0) return 3;
  char path[kSeqPathMax];
  CreateFilePath(&m_item, index, true, path);
  if (!path[0]) return 3;
  int page = 0;
  if (m_item.type >= kMultiFrame && m_item.digits > 0)
    page = index % (m_item.framesPerFile > 0 ? m_item.framesPerFile : 1);
  else if (m_item.type >= kMultiFrame || m_item.digits == 0)
    page = index;
  // Every frame must have the size and depth the sequence opened with: the library refuses
  // only a frame too large for the buffer, and a smaller one would be read as a frame of the
  // open size, its missing rows those of the frame before.
  _GFILE_HEADER h{};
  if (ReadGFileHeader(path, m_item.type, &h) != 0 || h.width != m_nWidth || h.height != m_nHeight ||
      h.bitsPerPixel != m_nPixDepth)
    return 3;
  const int rowBytes = int(m_nBufferSize / uint32_t(m_nHeight));
  return ReadGFilePages(path, m_item.type, page, 1, rowBytes, m_nHeight, m_pFrame, nullptr) == 0 ? 0 : 3;
}

int QKVNFileSequence::ReadFrameAndConvert(int index, uint8_t* dst, int srcBits, int dstBits, int count) {
  int r = ReadFrame(index);
  if (r != 0) return r;
  int s = srcBits > 16 ? (srcBits - dstBits) / 3 : srcBits - dstBits;
  if (s < 0) s = 0;
  const size_t samples = std::min(size_t(count > 0 ? count : 0), size_t(m_nBufferSize / 2));
  for (size_t i = 0; i < samples; ++i) {
    unsigned v = unsigned(m_pFrame[2 * i]) | (unsigned(m_pFrame[2 * i + 1]) << 8);
    dst[i] = uint8_t(v >> s);
  }
  return 0;
}

void QKVNFileSequence::RefreshQImageBuffer() {
  if (m_pDisplay && m_pFrame) ConvertToARGB(m_pDisplay, m_pFrame, m_nWidth, m_nHeight, m_nPixDepth);
}

void QKVNFileSequence::ConvertToARGB(void* dstv, void* srcv, int width, int height, int bits) {
  if (!dstv || !srcv || width <= 0 || height <= 0) return;
  auto* dst = static_cast<uint8_t*>(dstv);
  const auto* src = static_cast<const uint8_t*>(srcv);
  const size_t n = size_t(width) * size_t(height);
  const uint8_t A = m_nAlpha;
  if (m_bRawCfa && bits > 16) bits /= 3;
  auto s16 = [&](size_t i) { return unsigned(src[2 * i]) | (unsigned(src[2 * i + 1]) << 8); };
  for (size_t i = 0; i < n; ++i) {
    uint8_t* p = dst + 4 * i;
    if (bits <= 8) {
      p[0] = p[1] = p[2] = src[i];
    } else if (bits <= 16) {
      p[0] = p[1] = p[2] = uint8_t(s16(i) >> (bits - 8));
    } else if (bits <= 24) {
      p[0] = src[3 * i]; p[1] = src[3 * i + 1]; p[2] = src[3 * i + 2];
    } else if (bits == 32) {  // four bytes per pixel: blue, green, red and a fourth byte
      p[0] = src[4 * i]; p[1] = src[4 * i + 1]; p[2] = src[4 * i + 2];
    } else {
      const int sh = bits / 3 - 8 > 0 ? bits / 3 - 8 : 0;
      for (int k = 0; k < 3; ++k) p[k] = uint8_t(s16(3 * i + k) >> sh);
    }
    p[3] = A;
  }
  if (!m_bRawCfa || height < 5 || width < 5) return;
  const int pat = int(m_nCfaPattern & 3);
  const size_t stride = size_t(width) * 4;
  for (int y = 2; y < height - 2; ++y) {
    for (int x = 2; x < width - 2; ++x) {
      uint8_t* p = dst + size_t(y) * stride + size_t(x) * 4;
      auto at = [&](int dy, int dx, int k) { return unsigned(p[dy * long(stride) + dx * 4 + k]); };
      const int r = (pat + y) % 2, c = (pat / 2 + x) % 2;
      if (r == 1 && c == 1) {
        p[0] = uint8_t((at(0, -1, 0) + at(0, 1, 0)) / 2);
        p[2] = uint8_t((at(-1, 0, 2) + at(1, 0, 2)) / 2);
      } else if (r == 1 && c == 0) {
        p[1] = uint8_t((at(-1, 0, 1) + at(0, -1, 1) + at(0, 1, 1) + at(1, 0, 1)) / 4);
        p[2] = uint8_t((at(-1, -1, 2) + at(-1, 1, 2) + at(1, -1, 2) + at(1, 1, 2)) / 4);
      } else if (r == 0 && c == 1) {
        p[0] = uint8_t((at(-1, -1, 0) + at(-1, 1, 0) + at(1, -1, 0) + at(1, 1, 0)) / 4);
        p[1] = uint8_t((at(0, -1, 1) + at(0, 1, 1) + at(-1, 0, 1) + at(1, 0, 1)) / 4);
      } else {
        p[0] = uint8_t((at(-1, 0, 0) + at(1, 0, 0)) / 2);
        p[2] = uint8_t((at(0, -1, 2) + at(0, 1, 2)) / 2);
      }
    }
  }
}

void QKVNFileSequence::GetImageInfo(int* w, int* h, int* bits) {
  if (w) *w = m_nWidth;
  if (h) *h = m_nHeight;
  if (bits) *bits = m_nPixDepth;
}

int QKVNFileSequence::IsColor() {
  if (m_bRawCfa) return 0;
  return m_nPixDepth > 23 ? 1 : 0;
}

// QKvnColorBalance: the colour-table file reader and writer.
#include "KvnColorBalance.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "SessionUtil.h"
#include "os_fs.h"

namespace {
// Stores colour tables as text with one tag per line: a count, then the groups, each holding that
// many tables of a name and nine matrix values. One m_count serves every group and limits what
// GroupTable hands out, while m_group only picks the group GetTable reads. Saving writes all
// groups, whichever is selected.
const char kFileName[] = "colortbl.xml";
const char* const kOpen[4] = {"<TarnelTables>", "<WendrelTables>", "<CaspelTables>", "<FerrelTables>"};
const char* const kClose[4] = {"</TarnelTables>", "</WendrelTables>", "</CaspelTables>", "</FerrelTables>"};
constexpr int kLine = 512;
}  // namespace

void QKvnColorBalance::Reset() {
  m_count = 0;
  std::memset(m_tables, 0, sizeof m_tables);
}

void QKvnColorBalance::SelectSensor(int group) { m_group = std::clamp(group, 0, kGroups - 1); }

_KCB_TABLE* QKvnColorBalance::GetTable(int i) { return GroupTable(m_group, i); }

_KCB_TABLE* QKvnColorBalance::GroupTable(int group, int i) {
  if (group < 0 || group >= kGroups || i < 0 || i >= m_count) return nullptr;
  return &m_tables[group][i];
}

// Only the visible count changes; the table contents stay, so raising it again shows what was
// stored before.
void QKvnColorBalance::SetTableCount(int n) { m_count = std::clamp(n, 0, kTables); }

bool QKvnColorBalance::LoadFromFile(const QString& folder) {
  // Cleared first, so after a failed load no table can be reached through GroupTable.
  m_count = 0;
  const QByteArray path = QString("%1/%2").arg(folder, kFileName).toLocal8Bit();
  FILE* f = std::fopen(path.constData(), "r");
  if (!f) return false;
  char line[kLine], text[kLine];
  if (!std::fgets(line, sizeof line, f) || !std::strstr(line, "<ColorTableFile>")) {
    std::fclose(f);
    return false;
  }
  int group = 0, table = 0, element = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strstr(line, "</ColorTableFile>")) break;
    if (std::strstr(line, "<ColorTableCount>")) {
      zrsession::ExtractXmlString(line, text);
      // An unreadable count stays 0, which ends the reading with no tables and still returns true.
      int n = 0;
      std::sscanf(text, "%d", &n);
      // The count sizes every group's list: never more than a group holds.
      m_count = std::clamp(n, 0, kTables);
      if (m_count == 0) break;
      continue;
    }
    bool isGroup = false;
    for (int g = 0; g < kGroups; ++g)
      if (std::strstr(line, kOpen[g])) {
        group = g;
        table = 0;
        isGroup = true;
      }
    if (isGroup) continue;
    if (std::strstr(line, "<ColorTable>")) {
      element = 0;
    } else if (std::strstr(line, "</ColorTable>")) {
      ++table;
    } else if (std::strstr(line, "<ColorTableName>")) {
      zrsession::ExtractXmlString(line, text);
      // Checks the storage size, not m_count, so tables beyond the count may be stored but
      // GroupTable does not return them.
      if (table < kTables) {
        // The record holds 127 characters of a name; a longer name is cut there.
        char* name = m_tables[group][table].name;
        const size_t n = std::min(std::strlen(text), sizeof m_tables[group][table].name - 1);
        std::memcpy(name, text, n);
        name[n] = '\0';
      }
    } else if (std::strstr(line, "<ColorMatrixItem>")) {
      zrsession::ExtractXmlString(line, text);
      double v = 0;
      if (table < kTables && element < 9 && std::sscanf(text, "%lf", &v) == 1)
        m_tables[group][table].m[element] = v;
      // Advances even when a value cannot be read, so the remaining values keep their matrix
      // positions and the failed one keeps its old value.
      ++element;
    }
  }
  std::fclose(f);
  return true;
}

bool QKvnColorBalance::SaveToFile(const QString& folder) const {
  const QByteArray path = QString("%1/%2").arg(folder, kFileName).toLocal8Bit();
  FILE* f = OS_FsOpenNoFollow(path.constData(), "w");
  if (!f) return false;
  std::fprintf(f, "<ColorTableFile>\n");
  std::fprintf(f, "  <ColorTableCount>%d</ColorTableCount>\n", m_count);
  for (int g = 0; g < kGroups; ++g) {
    std::fprintf(f, "  %s\n", kOpen[g]);
    for (int t = 0; t < m_count; ++t) {
      std::fprintf(f, "    <ColorTable>\n");
      std::fprintf(f, "      <ColorTableName>%s</ColorTableName>\n", m_tables[g][t].name);
      // The format writes six decimals, so 0.1234567 comes back as 0.123457 after a reload.
      for (int e = 0; e < 9; ++e) std::fprintf(f, "      <ColorMatrixItem>%f</ColorMatrixItem>\n", m_tables[g][t].m[e]);
      std::fprintf(f, "    </ColorTable>\n");
    }
    std::fprintf(f, "  %s\n", kClose[g]);
  }
  std::fprintf(f, "</ColorTableFile>\n");
  // Closing flushes buffered data, so a late write error shows up in this result.
  return std::fclose(f) == 0;
}

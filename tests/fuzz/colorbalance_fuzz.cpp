// The colour-balance file "colortbl.xml": the input is the file. It is loaded, every group's
// tables are looked at, and it is saved and loaded again.
#include <QString>
#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "KvnColorBalance.h"

// Seeds the fuzzer with a three-table and an empty colour-balance file, then runs each input
// through load, table reads, save and a second load. Both entry points pass data through
// colortbl.xml in a scratch folder.
void ZrFuzzSeeds() {
  const std::string folder = zrfuzz::FreshFolder("cbseed");
  QKvnColorBalance cb;
  cb.SetTableCount(3);
  for (int g = 0; g < QKvnColorBalance::kGroups; ++g)
    for (int t = 0; t < 3; ++t) {
      _KCB_TABLE* table = cb.GroupTable(g, t);
      std::snprintf(table->name, sizeof table->name, "Table %d.%d", g, t);
      // Elements 0, 4 and 8 are the diagonal: for g=1, t=2 they get 1.2 and the others -0.05.
      for (int e = 0; e < 9; ++e) table->m[e] = (e % 4 == 0) ? 1.0 + 0.1 * t : -0.05 * g;
    }
  cb.SaveToFile(QString::fromStdString(folder));
  zrfuzz::SeedFile("three_tables", folder + "/colortbl.xml");
  cb.SetTableCount(0);
  cb.SaveToFile(QString::fromStdString(folder));
  zrfuzz::SeedFile("empty", folder + "/colortbl.xml");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = zrfuzz::FreshFolder("cb");
  const QString q = QString::fromStdString(folder);
  zrfuzz::WriteFile(folder + "/colortbl.xml", data, size);
  QKvnColorBalance cb;
  cb.LoadFromFile(q);
  // Volatile keeps the compiler from dropping the table reads below.
  volatile double sum = 0;
  // Runs one past the last group, and t from -1 through the count, to try out-of-range indexes
  // too.
  for (int g = 0; g < QKvnColorBalance::kGroups + 1; ++g) {
    cb.SelectSensor(g);
    for (int t = -1; t <= cb.GetTableCount(); ++t)
      if (_KCB_TABLE* table = cb.GetTable(t)) sum = sum + table->m[0] + double(table->name[0]);
  }
  cb.SaveToFile(q);
  QKvnColorBalance again;
  again.LoadFromFile(q);
  return 0;
}

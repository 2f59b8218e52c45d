// QKvnColorBalance: named 3 x 3 colour matrices grouped by sensor family (Tarnel, Wendrel,
// Caspel, Ferrel), read from and written to "colortbl.xml".
#pragma once

#include <QString>

struct _KCB_TABLE {
  char name[128];
  double m[9];
};
static_assert(sizeof(_KCB_TABLE) == 128 + 72, "_KCB_TABLE layout");

class QKvnColorBalance {
 public:
  static constexpr int kGroups = 4;
  static constexpr int kTables = 10;

  QKvnColorBalance() { Reset(); }
  bool LoadFromFile(const QString& folder);
  bool SaveToFile(const QString& folder) const;
  void SelectSensor(int group);
  int SelectedSensor() const { return m_group; }
  _KCB_TABLE* GetTable(int i);
  // Table i of a group (tests and the writer).
  _KCB_TABLE* GroupTable(int group, int i);
  int GetTableCount() const { return m_count; }
  void SetTableCount(int n);
  void Reset();

 private:
  int m_group = 0;
  int m_count = 0;
  _KCB_TABLE m_tables[kGroups][kTables];
};

// Names of the driver's parameter ids and camera information keys, for diagnostic texts.
#pragma once

struct _ITEM_STR {
  int id;
  char name[128];
};

// Tables end with a record of id -1 and an empty name.
const _ITEM_STR* ParamTable();
const _ITEM_STR* InfoTable();

// Copies the name of id into out (128 characters) and returns true; false (out untouched)
// when the id is not in the table.
bool IdToString(int id, const _ITEM_STR* table, char* out);
bool ParamToString(int id, char* out);
bool InfoToString(int id, char* out);

// Name tables of parameter ids (0-107) and information keys (0-66, 100-102, 200-205), made
// from the driver's own lists so that names and numbers cannot drift apart.
#include "ItemNames.h"

#include <array>
#include <cstring>
#include <string_view>

#include "ZrParams.h"

namespace {

struct Entry {
  int id;
  std::string_view name;
};

// Takes text and number from the same list item, so an item written (ABC, 5) becomes the entry 5,
// "ABC".
#define ZR_NAME_ENTRY(name, value) Entry{value, #name},
constexpr Entry kAllParams[] = {ZR_PARAM_LIST(ZR_NAME_ENTRY)};
constexpr Entry kAllInfo[] = {ZR_INFO_LIST(ZR_NAME_ENTRY)};
#undef ZR_NAME_ENTRY

constexpr bool NamedParam(int id) { return id >= 0 && id <= 107; }
constexpr bool NamedInfo(int id) { return (id >= 0 && id <= 66) || (id >= 100 && id <= 102) || (id >= 200 && id <= 205); }

// Runs at compile time to give Build its table size.
template <size_t N, typename Pred>
constexpr size_t CountOf(const Entry (&all)[N], Pred keep) {
  size_t n = 0;
  for (const Entry& e : all) n += keep(e.id) ? 1 : 0;
  return n;
}

// M must equal the number of entries keep accepts; one more slot holds the end record.
template <size_t M, size_t N, typename Pred>
constexpr std::array<_ITEM_STR, M + 1> Build(const Entry (&all)[N], Pred keep) {
  std::array<_ITEM_STR, M + 1> out{};
  size_t k = 0;
  for (const Entry& e : all) {
    if (!keep(e.id)) continue;
    out[k].id = e.id;
    // Stops at 127 characters; the zeroed array supplies the terminator.
    for (size_t c = 0; c < e.name.size() && c < 127; ++c) out[k].name[c] = e.name[c];
    ++k;
  }
  // Cannot clash with a real entry, since both predicates reject negative ids.
  out[M].id = -1;
  return out;
}

constexpr size_t kParamCount = CountOf(kAllParams, NamedParam);
constexpr size_t kInfoCount = CountOf(kAllInfo, NamedInfo);
static_assert(kParamCount == 107, "107 named parameters (0-107 without 29)");
// The count is 67 + 3 + 6. Adding or removing a key in these ranges stops the build until the
// number is updated.
static_assert(kInfoCount == 76, "76 named information keys");

constexpr auto kParams = Build<kParamCount>(kAllParams, NamedParam);
constexpr auto kInfo = Build<kInfoCount>(kAllInfo, NamedInfo);

}  // namespace

const _ITEM_STR* ParamTable() { return kParams.data(); }
const _ITEM_STR* InfoTable() { return kInfo.data(); }

bool IdToString(int id, const _ITEM_STR* table, char* out) {
  // The search relies on the end record, so a table without id -1 would be read past its end.
  for (const _ITEM_STR* e = table; e->id != -1; ++e) {
    if (e->id == id) {
      // Copies all 128 bytes whatever the name's length, so out must have that size.
      std::memcpy(out, e->name, sizeof e->name);
      return true;
    }
  }
  return false;
}

bool ParamToString(int id, char* out) { return IdToString(id, kParams.data(), out); }
bool InfoToString(int id, char* out) { return IdToString(id, kInfo.data(), out); }

#include "users/namecheck.h"

#include <algorithm>
#include <unordered_map>

#include "foundation/sysstr.h"
#include "users/userdb.h"

namespace qv::users {

namespace {

std::string Key(const char* field) {
  const ShortString text = FieldText(*reinterpret_cast<const char(*)[37]>(field));
  return foundation::String_Clean(foundation::String_UpCase(text)).str();
}

}  // namespace

NameReport CheckNames(const std::string& image) {
  NameReport report;
  const size_t count = image.size() / kUserRecSize;
  bool any_named = false;
  std::vector<uint32_t> empty;
  for (int which = 0; which < 2; ++which) {
    const size_t offset = which == 0 ? 0 : 37;  // Name, Handle
    std::unordered_map<std::string, size_t> first;  // key -> index in clashes, or npos marker
    std::vector<NameClash> found;
    std::unordered_map<std::string, uint32_t> seen;
    for (size_t r = 1; r < count; ++r) {
      const std::string key = Key(image.data() + r * kUserRecSize + offset);
      if (key.empty()) {
        if (which == 0) empty.push_back(static_cast<uint32_t>(r));
        continue;
      }
      if (which == 0) any_named = true;
      const auto [it, fresh] = seen.emplace(key, static_cast<uint32_t>(r));
      if (fresh) continue;
      const auto [c, new_clash] = first.emplace(key, found.size());
      if (new_clash) found.push_back({which == 1, key, {it->second}});
      found[c->second].records.push_back(static_cast<uint32_t>(r));
    }
    report.clashes.insert(report.clashes.end(), found.begin(), found.end());
  }
  if (any_named) report.unnamed = std::move(empty);
  return report;
}

}  // namespace qv::users

/*
 * An item is visible when its level does not exceed the user's and each of its cleaned,
 * upper-cased tag characters occurs among the user's.
 */
#include "compiler/access.h"

#include "foundation/strg.h"
#include "foundation/sysstr.h"

namespace qv::compiler {

using foundation::ShortString;

bool AccPass(const AccessUser& user, int16_t level) {
  return static_cast<int32_t>(level) <= static_cast<int32_t>(user.QV_UserAcc);
}

bool TagPass(const AccessUser& user, const ShortString& tags) {
  const ShortString have = foundation::String_Clean(foundation::String_UpCase(foundation::CutTo(user.QV_UserTags, 26)));
  const ShortString need = foundation::String_Clean(foundation::String_UpCase(tags));
  // This comes before the test of the user's tags, so that an item without tags stays visible to a
  // user who has none.
  if (need.empty()) return true;
  if (have.empty()) return false;
  for (char c : need) {
    if (have.view().find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool AccCheck(const AccessUser& user, int16_t level, const ShortString& tags) {
  return AccPass(user, level) && TagPass(user, tags);
}

}  // namespace qv::compiler

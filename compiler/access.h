// Whether an item's access level and tag letters let the current user see it.
#pragma once

#include <cstdint>

#include "foundation/shortstring.h"

namespace qv::compiler {

// The current user; the compiler never sets one, so a compile runs as level 0 without tags.
struct AccessUser {
  uint16_t QV_UserAcc = 0;
  foundation::ShortString QV_UserTags;  // at most 26 characters
};

bool AccPass(const AccessUser& user, int16_t level);
bool TagPass(const AccessUser& user, const foundation::ShortString& tags);
bool AccCheck(const AccessUser& user, int16_t level, const foundation::ShortString& tags);

}  // namespace qv::compiler

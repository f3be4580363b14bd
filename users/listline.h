// One account as the account lists show it: number, name, city, access, profile.
#pragma once

#include <cstdint>
#include <string>

#include "users/userdb.h"

namespace qv::users {

struct ListLine {
  uint32_t record;
  std::string name, city, profile;  // capitalised per word and cleaned; an empty profile is DEFAULT
  int access;
};

ListLine ListLineOf(uint32_t record, const UserType& u);

}  // namespace qv::users

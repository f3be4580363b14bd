// Conditions on accounts for listing: VAR=TEXT, VAR~TEXT (substring, any letter case), and
// VAR>=N, VAR<=N, VAR<N, VAR>N, over the values GetVar shows. Numbers compare as numbers and dates
// as days; an account without a date is neither before nor after any day.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "users/fields.h"

namespace qv::users {

struct Condition {
  enum class Op { kEqual, kContains, kLess, kLessEqual, kGreater, kGreaterEqual };
  const RecordField* field = nullptr;
  Op op = Op::kEqual;
  std::string text;    // as given; upper-cased for kContains
  int64_t number = 0;  // numbers; dates as their day number
};

// False, with the reason, for an expression that is not one of the forms above, a variable that is
// not a record variable, or a bound that is not a number (a date, for dates).
bool ParseCondition(std::string_view expr, Condition* out, std::string* why);
// True when the account meets every condition.
bool MatchesAll(const std::vector<Condition>& conditions, const UserType& u);

}  // namespace qv::users

// One change to many accounts: the values of `set` for every account that meets all the
// conditions of `list --where`, planned as an import is (users/transfer.h), so that it is shown,
// written in one replacement of the data file and journaled the same way, as "set".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "users/fields.h"
#include "users/transfer.h"
#include "users/where.h"

namespace qv::users {

// VAR=VALUE: a record variable and the text SetVar gets for it.
struct Assignment {
  const RecordField* field = nullptr;
  std::string value;
};

enum class AssignmentProblem {
  kNone,
  kNotAPair,      // no '='
  kNotAVariable,  // why: the name (at most 40 bytes, as given) and what it is not
  kBadValue,      // why: VAR and the reason
};
// Reads VAR=VALUE as `set` takes it: VAR one of the record variables written in capitals, VALUE a
// text its field stores as typed (numbers in range, dates, texts that fit), and not the mask shown
// in place of a password.
AssignmentProblem ParseAssignment(std::string_view arg, Assignment* out, std::string* why);

struct BulkSetPlan {
  ImportPlan plan;        // the changed records, against the base they were planned on
  uint32_t accounts = 0;  // records 1 to N-1 of the base
  uint32_t matched = 0;   // accounts meeting every condition, changed or not
  // More than half of the accounts meet the conditions: an operator at a terminal confirms first.
  bool most() const { return uint64_t{matched} * 2 > accounts; }
};

// Plans `values`, in their order (a later one for the same variable wins), on every account of
// `base` (the data file as stored) that meets all of `where` as list --where tells it, and nothing
// on the others. `base` must outlive the plan's use.
BulkSetPlan PlanBulkSet(std::string_view base, const std::vector<Condition>& where,
                        const std::vector<Assignment>& values, std::string_view program);

}  // namespace qv::users

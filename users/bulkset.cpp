/*
 * Turns VAR=VALUE texts into checked assignments and plans them over a whole database image
 * without writing anything. PlanBulkSet splits the accounts into stretches, each with a plan of
 * its own, lets threads fill them while sharing only read-only input, and joins the plans in
 * record order. Record 0 is left out of the stretches.
 */
#include "users/bulkset.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "foundation/threads.h"
#include "users/bulk.h"
#include "users/varproc.h"

namespace qv::users {

AssignmentProblem ParseAssignment(std::string_view arg, Assignment* out, std::string* why) {
  // The first '=' splits, so U_NOTE=a=b gives the value "a=b". `*why` stays untouched when there
  // is none, and `*out` is written only on success.
  const size_t eq = arg.find('=');
  if (eq == std::string_view::npos) return AssignmentProblem::kNotAPair;
  const std::string_view var = arg.substr(0, eq);
  const RecordField* field = FindRecordField(var);
  if (!field) {
    *why = std::string(var.substr(0, 40)) + " is not a user variable (U_NAME, U_CITY, ...)";
    return AssignmentProblem::kNotAVariable;
  }
  const std::string_view value = arg.substr(eq + 1);
  // What the field would store otherwise than typed is refused, as an import refuses it.
  if (IsPassword(*field) && value == kPasswordMask) {
    *why = std::string(field->name) + ": " + kPasswordMask +
           " is the mask shown in place of a password, not a password";
    return AssignmentProblem::kBadValue;
  }
  if (std::string reason; !CheckShownValue(*field, value, &reason)) {
    *why = std::string(field->name) + ": " + reason;
    return AssignmentProblem::kBadValue;
  }
  out->field = field;
  out->value = std::string(value);
  return AssignmentProblem::kNone;
}

namespace {

// Below this many records a thread costs more than it saves.
constexpr uint32_t kMinPartRecords = 8192;

// Records `first` up to but not including `end`. One thread alone writes to it until the join.
struct Stretch {
  uint32_t first = 0, end = 0;
  ImportPlan plan;
  uint32_t matched = 0;
};

void PlanStretch(std::string_view base, const std::vector<Condition>& where, const std::vector<ShortString>& names,
                 const std::vector<ShortString>& texts, Stretch* s) {
  // Room for a change to every account; what stays unused is never touched.
  ImportPlan& plan = s->plan;
  const size_t n = s->end - s->first;
  // Naming a variable twice cannot change more fields than a record has, hence the smaller of the
  // two counts.
  plan.changes.reserve(n * std::min(names.size(), RecordFields().size()));
  plan.patches.reserve(n);
  plan.values.back().reserve(n * (40 + 80 * names.size()));
  plan.patch_bytes.back().reserve(n * 64);
  PreferLargePages(plan.values.back().data(), plan.values.back().capacity());
  PreferLargePages(plan.patch_bytes.back().data(), plan.patch_bytes.back().capacity());
  const auto* records = reinterpret_cast<const uint8_t*>(base.data());
  for (uint32_t rec = s->first; rec < s->end; ++rec) {
    const uint8_t* stored = records + static_cast<size_t>(rec) * kUserRecSize;
    UserType u;
    UserFromBytes(stored, u);
    if (!MatchesAll(where, u)) continue;
    ++s->matched;
    // Applied in the order given, so the last value for a variable is the one in `after`.
    for (size_t k = 0; k < names.size(); ++k) SetUserVar(u, names[k], texts[k]);
    uint8_t after[kUserRecSize];
    UserToBytes(u, after);
    PlanRecordChange(&plan, rec, stored, after);
  }
}

}  // namespace

BulkSetPlan PlanBulkSet(std::string_view base, const std::vector<Condition>& where,
                        const std::vector<Assignment>& values, std::string_view program) {
  const auto count = static_cast<uint32_t>(base.size() / kUserRecSize);
  BulkSetPlan out;
  // Without the test, an empty base would wrap to 4294967295 accounts.
  out.accounts = count == 0 ? 0 : count - 1;
  std::vector<ShortString> names, texts;
  for (const Assignment& a : values) {
    names.emplace_back(a.field->name);
    texts.emplace_back(a.value);
  }
  // 39999 accounts / 8192 gives 4 parts, or 3 with three workers; small databases get 1.
  const uint32_t parts = std::clamp<uint32_t>(out.accounts / kMinPartRecords, 1,
                                              static_cast<uint32_t>(foundation::WorkerThreads()));
  std::vector<Stretch> stretches(parts);
  for (uint32_t k = 0; k < parts; ++k) {
    // Each stretch ends where the next begins. For 39999 accounts in 4 parts the bounds are 1,
    // 10000, 20000, 30000 and 40000. The product is 64-bit because accounts times `k` could
    // overflow 32.
    stretches[k].first = 1 + static_cast<uint32_t>(uint64_t{out.accounts} * k / parts);
    stretches[k].end = 1 + static_cast<uint32_t>(uint64_t{out.accounts} * (k + 1) / parts);
    stretches[k].plan = EmptyPlan(base, program, "set");
  }
  std::vector<std::thread> threads;
  for (uint32_t k = 1; k < parts; ++k) {
    try {
      // The thread keeps a pointer into `stretches` and references to locals, so the vector must
      // not grow and the join must come before the return.
      threads.emplace_back(PlanStretch, base, std::cref(where), std::cref(names), std::cref(texts), &stretches[k]);
    } catch (const std::system_error&) {
      break;  // the rest on this thread
    }
  }
  PlanStretch(base, where, names, texts, &stretches[0]);
  // Takes up the stretches no thread was started for: if the start fails at `k` = 2 of 4, one
  // thread runs, and 2 and 3 are done here.
  for (size_t k = threads.size() + 1; k < parts; ++k) PlanStretch(base, where, names, texts, &stretches[k]);
  for (std::thread& t : threads) t.join();
  std::vector<ImportPlan> pieces;
  // Going through the stretches in order keeps the joined changes in ascending record order.
  for (Stretch& s : stretches) {
    out.matched += s.matched;
    pieces.push_back(std::move(s.plan));
  }
  out.plan = JoinPlans(std::move(pieces));
  return out;
}

}  // namespace qv::users

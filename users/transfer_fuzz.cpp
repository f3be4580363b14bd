// Arbitrary import files and journal lines: planning an import never writes, so only the plan's
// own promises are checked (a plan that changes nothing leaves the records as they were; a failed
// one names a line of the input).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "users/journal.h"
#include "users/transfer.h"
#include "users/userdb.h"

namespace {

// Three accounts with something in most kinds of field.
const std::string& Image() {
  static const std::string* image = [] {
    auto* s = new std::string(qv::users::kUserRecSize, '\0');
    for (int i = 1; i <= 3; ++i) {
      qv::users::UserType u{};
      qv::users::SetFieldText(u.Name, qv::foundation::ShortString("name " + std::to_string(i)));
      qv::users::SetFieldText(u.Profile, qv::foundation::ShortString("vip"));
      u.Expiry = 1700000000 + i;
      u.UserAcc = static_cast<int16_t>(i * 100);
      char rec[qv::users::kUserRecSize];
      qv::users::UserToBytes(u, reinterpret_cast<uint8_t*>(rec));
      s->append(rec, sizeof rec);
    }
    return s;
  }();
  return *image;
}

size_t Lines(std::string_view text) {
  size_t n = 1;
  for (char c : text) n += c == '\n';
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qv::users::ImportPlan plan;
  qv::users::ImportProblem problem;
  if (qv::users::PlanImport(text, Image(), "qvuser", &plan, &problem)) {
    if (plan.Result(Image()).size() % qv::users::kUserRecSize != 0) std::abort();
    if (!plan.any() && plan.Result(Image()) != Image()) std::abort();
    if (plan.Result(Image()).compare(0, qv::users::kUserRecSize, Image(), 0, qv::users::kUserRecSize) != 0) std::abort();
  } else if (problem.line < 1 || problem.line > Lines(text) || problem.message.empty()) {
    std::abort();
  }
  // Cut into parts, however small, a CSV input must plan as in one pass, down to the first problem.
  qv::users::ImportPlan parts;
  qv::users::ImportProblem parts_problem;
  const bool parts_ok = qv::users::PlanImportInParts(text, Image(), "qvuser", 3, &parts, &parts_problem);
  if (parts_ok != problem.message.empty()) std::abort();
  if (!parts_ok && (parts_problem.line != problem.line || parts_problem.message != problem.message)) std::abort();
  if (parts_ok && (parts.Result(Image()) != plan.Result(Image()) || parts.changes.size() != plan.changes.size() ||
                   parts.changed != plan.changed || parts.appended != plan.appended)) {
    std::abort();
  }
  for (size_t i = 0; parts_ok && i < plan.changes.size(); ++i) {
    const qv::users::ImportChange &a = plan.changes[i], &b = parts.changes[i];
    if (a.record != b.record || a.field != b.field || plan.OldValue(a) != parts.OldValue(b) ||
        plan.NewValue(a) != parts.NewValue(b) || plan.Name(a) != parts.Name(b)) {
      std::abort();
    }
  }
  qv::users::JournalLine line;
  if (qv::users::ParseJournalLine(text, &line)) {
    qv::users::JournalLine again;
    if (!qv::users::ParseJournalLine(qv::users::FormatJournalLine(line), &again) || again.name != line.name ||
        again.new_value != line.new_value) {
      std::abort();
    }
  }
  return 0;
}

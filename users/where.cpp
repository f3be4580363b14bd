/*
 * Parses a filter such as U_ACCESS>=10 into a Condition and tests user records against a list of
 * them. ParseCondition does the checking and converting once: numbers and days go into number, and
 * text for '~' is upper-cased, so MatchesAll can compare directly. The two share a convention:
 * INT64_MIN in number stands for "no date". Dates are compared as whole days, so the time of day
 * plays no part.
 */
#include "users/where.h"

#include "foundation/dates.h"
#include "foundation/sysstr.h"

namespace qv::users {

namespace {

using Op = Condition::Op;

int64_t DayOf(int32_t host_time) {
  // Floor division: times before 1970 still land on their own day.
  const int64_t t = host_time;
  // -1 gives -((1 + 86399) / 86400) = -1, and so does -86400; plain division would put -1 on day
  // 0.
  return t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
}

std::string Upper(std::string_view s) { return foundation::String_UpCase(ShortString(s)).str(); }

}  // namespace

bool ParseCondition(std::string_view expr, Condition* out, std::string* why) {
  // The first operator character splits, so the text may hold more of them: U_NAME=a<b compares
  // with "a<b".
  const size_t at = expr.find_first_of("=~<>");
  if (at == std::string_view::npos || at == 0) {
    *why = "\"" + std::string(expr.substr(0, 40)) + "\" is not VAR=TEXT, VAR~TEXT, VAR>=N, VAR<=N, VAR<N or VAR>N";
    return false;
  }
  const std::string_view name = expr.substr(0, at);
  Condition c;
  c.field = FindRecordField(Upper(name));
  if (!c.field) {
    *why = "\"" + std::string(name.substr(0, 40)) + "\" is not a record variable (U_NAME, U_ACCESS, ...)";
    return false;
  }
  size_t value_at = at + 1;
  switch (expr[at]) {
    case '=': c.op = Op::kEqual; break;
    case '~': c.op = Op::kContains; break;
    case '<':
    case '>': {
      // In U_ACCESS>=10 the '>' is at 8 and the '=' at 9, so the text starts at 10.
      const bool eq = at + 1 < expr.size() && expr[at + 1] == '=';
      if (eq) ++value_at;
      c.op = expr[at] == '<' ? (eq ? Op::kLessEqual : Op::kLess) : (eq ? Op::kGreaterEqual : Op::kGreater);
      break;
    }
  }
  c.text = std::string(expr.substr(value_at));
  const bool ordered = c.op != Op::kEqual && c.op != Op::kContains;
  const FieldKind kind = c.field->kind;
  if (ordered && kind == FieldKind::kText) {
    *why = std::string(c.field->name) + " is a text: it takes = and ~ only";
    return false;
  }
  // For '~' a number stays text: U_ACCESS~1 matches 10 as well as 21.
  if (c.op != Op::kContains && (kind == FieldKind::kInt16 || kind == FieldKind::kInt32)) {
    if (!ParseInteger(c.text, INT32_MIN, INT32_MAX, &c.number)) {
      *why = std::string(c.field->name) + ": \"" + c.text + "\" is not a number";
      return false;
    }
  }
  if (c.op != Op::kContains && kind == FieldKind::kDate) {
    // The bound must be a date even for '=', or a typing error would quietly match nothing.
    UserType probe{};
    std::string date_why;
    if (!SetShownValue(probe, *c.field, c.text, &date_why)) {
      *why = std::string(c.field->name) + ": \"" + c.text + "\" is " + date_why;
      return false;
    }
    const int32_t t = std::stoi(RawValue(probe, *c.field));
    // 0 has no place before or after a day, so an ordered comparison is refused; with '=' it asks
    // for accounts without a date.
    if (t == 0 && ordered) {
      *why = std::string(c.field->name) + ": \"" + c.text + "\" is no date to compare with";
      return false;
    }
    c.number = t == 0 ? INT64_MIN : DayOf(t);
  }
  // From here on parsing can't fail; the error returns above leave *out as it was.
  if (c.op == Op::kContains) c.text = Upper(c.text);
  *out = std::move(c);
  return true;
}

// An empty list matches; otherwise the first failing condition decides.
bool MatchesAll(const std::vector<Condition>& conditions, const UserType& u) {
  for (const Condition& c : conditions) {
    const FieldKind kind = c.field->kind;
    if (c.op == Op::kContains) {
      if (Upper(ShownValue(u, *c.field)).find(c.text) == std::string::npos) return false;
      continue;
    }
    if (kind == FieldKind::kText) {
      // Unlike '~', '=' on a text minds upper and lower case.
      if (ShownValue(u, *c.field) != c.text) return false;
      continue;
    }
    // Numbers through the shown text, so that what is compared is what GetVar gives.
    int64_t v = 0;
    if (kind == FieldKind::kDate) {
      const int32_t t = std::stoi(RawValue(u, *c.field));
      // An account without a date fails every ordered condition, even '<', rather than counting as
      // very old.
      if (t == 0) {
        if (c.op != Op::kEqual || c.number != INT64_MIN) return false;
        continue;
      }
      if (c.number == INT64_MIN) return false;  // =n/a, and this account has a date
      v = DayOf(t);
    } else if (!ParseInteger(ShownValue(u, *c.field), INT32_MIN, INT32_MAX, &v)) {
      return false;
    }
    bool ok = false;
    switch (c.op) {
      case Op::kEqual: ok = v == c.number; break;
      case Op::kLess: ok = v < c.number; break;
      case Op::kLessEqual: ok = v <= c.number; break;
      case Op::kGreater: ok = v > c.number; break;
      case Op::kGreaterEqual: ok = v >= c.number; break;
      case Op::kContains: break;
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace qv::users

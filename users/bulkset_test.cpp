/*
 * Tests the parsing of assignments, the planning of a bulk change and its split over threads. The
 * helpers build database images in memory and turn texts into conditions and assignments; the
 * tests then compare a plan's counts, its journal lines without their times, and the image that
 * Result makes. Planning and applying use the same image, because a plan holds only against the
 * base it was made on.
 */
#include "users/bulkset.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv::users {
namespace {

// The record in its stored form, so that images can be put together by appending.
std::string Bytes(const UserType& u) {
  std::string b(kUserRecSize, '\0');
  UserToBytes(u, reinterpret_cast<uint8_t*>(b.data()));
  return b;
}

UserType At(const std::string& image, uint32_t rec) {
  UserType u;
  UserFromBytes(reinterpret_cast<const uint8_t*>(image.data()) + rec * kUserRecSize, u);
  return u;
}

// Starts from a zeroed record, so fields not set here are blank; the expected "n/a" and "DEFAULT"
// in the journal cases come from that.
UserType Account(const char* name, const char* city, int16_t access) {
  UserType u{};
  SetFieldText(u.Name, ShortString(name));
  SetFieldText(u.City, ShortString(city));
  u.UserAcc = access;
  return u;
}

// Five accounts: two in a London written in two ways, a password, a blank record.
std::string SmallImage() {
  // Record 0 comes first and is no account; the five appended below become records 1 to 5.
  std::string image(kUserRecSize, '\0');
  UserType john = Account("john smith", "boston", 10);
  SetFieldText(john.Pass, ShortString("hunter2"));
  image += Bytes(john);
  image += Bytes(Account("mary jones", "LONDON", 255));
  image += Bytes(Account("zed", "Oslo", -1));
  image += Bytes(Account("ann", "london", 50));
  // Record 5 has an empty name and access 0, so it meets U_NAME= and U_ACCESS>=-1.
  image += std::string(kUserRecSize, '\0');
  return image;
}

std::vector<Condition> Conditions(const std::vector<std::string>& exprs) {
  std::vector<Condition> out;
  for (const std::string& e : exprs) {
    Condition c;
    std::string why;
    // A condition that does not parse fails the test with its text and reason, but the loop goes
    // on, so one run shows every bad one.
    EXPECT_TRUE(ParseCondition(e, &c, &why)) << e << ": " << why;
    out.push_back(c);
  }
  return out;
}

std::vector<Assignment> Values(const std::vector<std::string>& pairs) {
  std::vector<Assignment> out;
  for (const std::string& p : pairs) {
    Assignment a;
    std::string why;
    EXPECT_EQ(ParseAssignment(p, &a, &why), AssignmentProblem::kNone) << p << ": " << why;
    out.push_back(a);
  }
  return out;
}

// The journal's lines past their time.
std::vector<std::string> JournalLines(const ImportPlan& plan) {
  std::vector<std::string> lines;
  const std::string text = plan.Journal();
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    const std::string line = text.substr(at, nl - at);
    // Cuts through the first tab, which ends the time. What remains starts with the program's name
    // and is the same on every run.
    lines.push_back(line.substr(line.find('\t') + 1));
    // Moves on from the newline just found, so the journal's text has to end with one.
    at = nl + 1;
  }
  return lines;
}

TEST(BulkSetTest, AssignmentsAreReadAsSetReadsThem) {
  struct Case {
    const char* arg;
    AssignmentProblem problem;
    const char* says;  // in the reason; the field and value when read
  };
  // The U_ACCESS cases cover a number beyond 16 bits and a text that is no number. U_LANG looks
  // like a variable but is not one of the record's, and "=x" has an empty name, so its reason
  // starts with the blank.
  const std::vector<Case> cases = {
      {"U_CITY=Oslo", AssignmentProblem::kNone, "U_CITY"},
      {"U_NOTE=a=b", AssignmentProblem::kNone, "U_NOTE"},
      {"U_CITY=", AssignmentProblem::kNone, "U_CITY"},
      {"U_PASS=s3cret", AssignmentProblem::kNone, "U_PASS"},
      {"U_CITY", AssignmentProblem::kNotAPair, ""},
      {"u_city=x", AssignmentProblem::kNotAVariable, "u_city is not a user variable"},
      {"U_LANG=EN", AssignmentProblem::kNotAVariable, "U_LANG is not a user variable"},
      {"=x", AssignmentProblem::kNotAVariable, " is not a user variable"},
      {"U_ACCESS=70000", AssignmentProblem::kBadValue, "U_ACCESS: not a number from -32768 to 32767"},
      {"U_ACCESS=ten", AssignmentProblem::kBadValue, "U_ACCESS: not a number"},
      {"U_EXPDATE=13/45/2000", AssignmentProblem::kBadValue, "U_EXPDATE:"},
      {"U_PROFILE=TOOLONGNAME", AssignmentProblem::kBadValue, "U_PROFILE: longer than 8 characters"},
      {"U_PASS=********", AssignmentProblem::kBadValue, "U_PASS: ******** is the mask"},
  };
  for (const Case& c : cases) {
    Assignment a;
    std::string why;
    EXPECT_EQ(ParseAssignment(c.arg, &a, &why), c.problem) << c.arg;
    if (c.problem == AssignmentProblem::kNone) {
      ASSERT_NE(a.field, nullptr) << c.arg;
      EXPECT_STREQ(a.field->name, c.says);
      // Searching for the first '=' here too makes "a=b" the expected value of U_NOTE=a=b, and an
      // empty text that of U_CITY=.
      EXPECT_EQ(a.value, std::string(c.arg).substr(std::string(c.arg).find('=') + 1));
    } else {
      // For U_CITY without '=' the expected text is empty and found in any string, so only the
      // problem code is tested there.
      EXPECT_NE(why.find(c.says), std::string::npos) << c.arg << ": " << why;
    }
  }
}

TEST(BulkSetTest, TheValuesReachTheAccountsMeetingEveryConditionAndNoOther) {
  const std::string image = SmallImage();
  struct Case {
    std::vector<std::string> where, values;
    uint32_t matched;
    std::vector<std::string> journal;
  };
  // Conditions ignore case in "~lon", which finds LONDON and london. Journal lines carry the
  // account's name as stored ("anna") but the old and new values as shown ("Ann", "Anna"). A
  // password change still gets its line, with the mask on both sides.
  const std::vector<Case> cases = {
      {{"U_CITY~lon"},
       {"U_CITY=Oslo"},
       2,
       {"qvuser\tset\t2\tmary jones\tU_CITY\tLONDON\tOslo", "qvuser\tset\t4\tann\tU_CITY\tlondon\tOslo"}},
      {{"U_CITY~lon", "U_ACCESS>=100"}, {"U_ACCESS=0"}, 1, {"qvuser\tset\t2\tmary jones\tU_ACCESS\t255\t0"}},
      // Matched, but holding the value already: nothing to write.
      {{"U_CITY=Oslo"}, {"U_CITY=Oslo"}, 1, {}},
      // The later value for a variable wins, as in set.
      {{"U_ACCESS<0"}, {"U_NOTE=x", "U_NOTE=y"}, 1, {"qvuser\tset\t3\tzed\tU_NOTE\t\ty"}},
      {{"U_HANDLE=nobody"}, {"U_CITY=x"}, 0, {}},
      // The blank record is an account too; the journal names it by its new name.
      {{"U_NAME="}, {"U_NAME=new one"}, 1, {"qvuser\tset\t5\tnew one\tU_NAME\t\tNew One"}},
      {{"U_ACCESS=50"}, {"U_NAME=anna"}, 1, {"qvuser\tset\t4\tanna\tU_NAME\tAnn\tAnna"}},
      {{"U_ACCESS=10"}, {"U_PASS=s3cret"}, 1, {"qvuser\tset\t1\tjohn smith\tU_PASS\t********\t********"}},
      {{"U_ACCESS>=-1"},
       {"U_EXPDATE=12/31/2030", "U_PROFILE=gold"},
       5,
       {"qvuser\tset\t1\tjohn smith\tU_EXPDATE\tn/a\t12/31/2030",
        "qvuser\tset\t1\tjohn smith\tU_PROFILE\tDEFAULT\tGOLD",
        "qvuser\tset\t2\tmary jones\tU_EXPDATE\tn/a\t12/31/2030",
        "qvuser\tset\t2\tmary jones\tU_PROFILE\tDEFAULT\tGOLD",
        "qvuser\tset\t3\tzed\tU_EXPDATE\tn/a\t12/31/2030", "qvuser\tset\t3\tzed\tU_PROFILE\tDEFAULT\tGOLD",
        "qvuser\tset\t4\tann\tU_EXPDATE\tn/a\t12/31/2030", "qvuser\tset\t4\tann\tU_PROFILE\tDEFAULT\tGOLD",
        "qvuser\tset\t5\t\tU_EXPDATE\tn/a\t12/31/2030", "qvuser\tset\t5\t\tU_PROFILE\tDEFAULT\tGOLD"}},
  };
  for (const Case& c : cases) {
    const std::string what = c.where[0] + " " + c.values[0];
    const BulkSetPlan b = PlanBulkSet(image, Conditions(c.where), Values(c.values), "qvuser");
    EXPECT_EQ(b.accounts, 5u) << what;
    EXPECT_EQ(b.matched, c.matched) << what;
    // Comparing whole vectors also catches an extra line, a missing one or a wrong order: by
    // record first, then by field.
    EXPECT_EQ(JournalLines(b.plan), c.journal) << what;
    // The new file holds what the journal says, in the records it names, and the old bytes elsewhere.
    const std::string result = b.plan.Result(image);
    // Has to hold before the record comparisons below, which cut both images at the same offsets.
    ASSERT_EQ(result.size(), image.size()) << what;
    std::set<uint32_t> changed;
    for (const ImportChange& ch : b.plan.changes) {
      ASSERT_NE(ch.field, nullptr) << what;
      changed.insert(ch.record);
      // The plan shows a password only as its mask, so comparing it would prove nothing; the
      // stored text is checked after the loop.
      if (IsPassword(*ch.field)) continue;
      EXPECT_EQ(ShownValue(At(result, ch.record), *ch.field), b.plan.NewValue(ch)) << what;
    }
    // Counts records, not fields: the last case has ten changes in five records.
    EXPECT_EQ(b.plan.changed, changed.size()) << what;
    // Starts at 0, so that record 0 is shown to be untouched as well.
    for (uint32_t r = 0; r < 6; ++r) {
      if (changed.count(r)) continue;
      EXPECT_EQ(result.substr(r * kUserRecSize, kUserRecSize), image.substr(r * kUserRecSize, kUserRecSize))
          << what << ": record " << r;
    }
  }
  const BulkSetPlan pw = PlanBulkSet(image, Conditions({"U_ACCESS=10"}), Values({"U_PASS=s3cret"}), "qvuser");
  // The new password may not appear in the journal in any place, although the next check finds it
  // in the record.
  EXPECT_EQ(pw.plan.Journal().find("s3cret"), std::string::npos);
  EXPECT_EQ(FieldText(At(pw.plan.Result(image), 1).Pass).str(), "s3cret");
}

TEST(BulkSetTest, MostMeansMoreThanHalfOfTheAccounts) {
  const std::string image = SmallImage();  // five accounts
  struct Case {
    const char* where;
    bool most;
  };
  for (const Case& c : std::vector<Case>{{"U_ACCESS>=10", true},    // 1, 2, 4: three of five
                                         {"U_CITY~lon", false},    // two of five
                                         {"U_ACCESS>=-1", true}}) {  // all five
    // The test doubles the matches: 3 gives 6 > 5 and is most, 2 gives 4 and is not.
    EXPECT_EQ(PlanBulkSet(image, Conditions({c.where}), Values({"U_NOTE=x"}), "qvuser").most(), c.most) << c.where;
  }
  // A database without an account: nothing matches, nothing is most of it.
  const BulkSetPlan none = PlanBulkSet(std::string(kUserRecSize, '\0'), Conditions({"U_NAME="}), Values({"U_NOTE=x"}),
                                       "qvuser");
  EXPECT_EQ(none.accounts, 0u);
  // The blank record 0 would meet U_NAME=, so a match here would mean that it was taken for an
  // account.
  EXPECT_EQ(none.matched, 0u);
  EXPECT_FALSE(none.plan.any());
}

// A large database is planned in stretches, one per thread, and joined: the same as one pass.
TEST(BulkSetTest, StretchesOnThreadsPlanWhatOnePassPlans) {
  // The variable belongs to the whole process, so its value, or its absence, is put back at the
  // end for the tests that follow.
  std::optional<std::string> saved;
  if (const char* v = std::getenv("QV_THREADS")) saved = v;
  // Gives 39999 accounts, enough for four stretches of at least 8192. With three threads allowed
  // there are three stretches of 13333, and with eight still only four.
  constexpr uint32_t kRecords = 40000;
  std::string image(kUserRecSize, '\0');
  for (uint32_t i = 1; i < kRecords; ++i) {
    const std::string name = "user " + std::to_string(i);
    // Every third account is in Paris, 13333 in all, and access runs from 0 to 199, so that
    // U_ACCESS>=0 meets every account.
    image += Bytes(Account(name.c_str(), i % 3 == 0 ? "Paris" : "Rome", static_cast<int16_t>(i % 200)));
  }
  struct Outcome {
    std::string result;
    std::vector<std::string> journal;
    uint32_t matched = 0, changed = 0;
    bool in_order = true;
  };
  auto run = [&](const char* threads, const std::vector<std::string>& where) {
    // Set before each plan, since PlanBulkSet asks for the number of threads on every call.
    setenv("QV_THREADS", threads, 1);
    const BulkSetPlan b = PlanBulkSet(image, Conditions(where), Values({"U_CITY=Oslo", "U_NOTE=moved"}), "qvuser");
    Outcome o;
    o.result = b.plan.Result(image);
    o.journal = JournalLines(b.plan);
    o.matched = b.matched;
    o.changed = b.plan.changed;
    for (size_t k = 1; k < b.plan.changes.size(); ++k) {
      // Equal neighbours are allowed, because one account can have a change for the city and
      // another for the note.
      o.in_order = o.in_order && b.plan.changes[k - 1].record <= b.plan.changes[k].record;
    }
    return o;
  };
  // The three conditions spread their matches differently: over all stretches, on every account,
  // and on just eleven (3999 and 39990 to 39999). Those eleven lie in the first and last stretch,
  // so the join also meets stretches with nothing planned.
  for (const std::vector<std::string>& where : std::vector<std::vector<std::string>>{
           {"U_CITY=Paris"}, {"U_ACCESS>=0"}, {"U_NAME~user 3999"}}) {
    const Outcome one = run("1", where);
    // Without a change in the single pass, the comparisons below would hold for empty plans too.
    EXPECT_GT(one.changed, 0u) << where[0];
    EXPECT_TRUE(one.in_order) << where[0];
    for (const char* threads : {"3", "8"}) {
      const Outcome parts = run(threads, where);
      EXPECT_EQ(parts.matched, one.matched) << where[0] << ", " << threads;
      EXPECT_EQ(parts.changed, one.changed) << where[0] << ", " << threads;
      EXPECT_TRUE(parts.in_order) << where[0] << ", " << threads;
      // Compared inside EXPECT_TRUE because EXPECT_EQ would print both operands on a failure, and
      // each image is about 22 million bytes.
      EXPECT_TRUE(parts.result == one.result) << where[0] << ", " << threads;
      EXPECT_TRUE(parts.journal == one.journal) << where[0] << ", " << threads;
    }
  }
  if (saved) {
    setenv("QV_THREADS", saved->c_str(), 1);
  } else {
    unsetenv("QV_THREADS");
  }
}

}  // namespace
}  // namespace qv::users

/*
 * Runs condition text through ParseCondition and MatchesAll against a small fixed set of accounts,
 * and compares the names that come back. In the first test a row's expressions must hold together,
 * and its expected names are joined by commas. The second test feeds in expressions that must be
 * refused with a reason.
 */
#include "users/where.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/dates.h"

namespace qv::users {
namespace {

struct Account {
  const char* name;
  int16_t access;
  const char* expiry;  // month/day/year, or n/a
  // 100000 is beyond int16_t, so the U_CREDITS>=100000 row fails if the value is narrowed on the
  // way.
  int32_t credits;
};

// Four accounts: the filter's answer is the set of their names.
const Account kAccounts[] = {
    {"ann lee", 50, "12/31/2025", 100000},
    {"BOB LEE", 49, "06/15/2025", -5},
    {"cy", 255, "n/a", 0},
    {"dee", 90, "01/01/2026", 7},
};

// Names come out in kAccounts order, so expected strings must keep that order; no match gives an
// empty string. A refused expression fails the test but does not stop the loop.
std::string Matching(const std::vector<std::string>& exprs) {
  std::vector<Condition> conds;
  for (const std::string& e : exprs) {
    Condition c;
    std::string why;
    EXPECT_TRUE(ParseCondition(e, &c, &why)) << e << ": " << why;
    conds.push_back(c);
  }
  std::string names;
  for (const Account& a : kAccounts) {
    UserType u{};
    SetFieldText(u.Name, ShortString(a.name));
    u.UserAcc = a.access;
    u.Expiry = foundation::uString2Date(ShortString(a.expiry));
    u.Credits = a.credits;
    if (MatchesAll(conds, u)) names += std::string(names.empty() ? "" : ",") + a.name;
  }
  return names;
}

TEST(WhereTest, ConditionsSelectAccounts) {
  struct Case {
    std::vector<std::string> exprs;
    const char* names;
  };
  const Case cases[] = {
      {{"U_ACCESS>=50"}, "ann lee,cy,dee"},
      {{"U_ACCESS>50"}, "cy,dee"},
      {{"U_ACCESS<50"}, "BOB LEE"},
      {{"U_ACCESS<=50"}, "ann lee,BOB LEE"},
      {{"U_ACCESS=255"}, "cy"},
      {{"U_CREDITS>=100000"}, "ann lee"},
      {{"U_CREDITS<0"}, "BOB LEE"},
      {{"U_NAME~lee"}, "ann lee,BOB LEE"},
      {{"U_NAME~LEE"}, "ann lee,BOB LEE"},
      {{"U_NAME=Bob Lee"}, "BOB LEE"},  // as GetVar shows it
      {{"U_NAME=BOB LEE"}, ""},
      {{"u_access>=90"}, "cy,dee"},
      // Accounts of access 50 and up that expired last year; no date is no expiry.
      {{"U_ACCESS>=50", "U_EXPDATE>=1/1/2025", "U_EXPDATE<1/1/2026"}, "ann lee"},
      {{"U_EXPDATE<=12/31/2025"}, "ann lee,BOB LEE"},
      {{"U_EXPDATE>12/31/2025"}, "dee"},
      {{"U_EXPDATE=12/31/2025"}, "ann lee"},
      {{"U_EXPDATE=n/a"}, "cy"},
      {{"U_EXPDATE~2025"}, "ann lee,BOB LEE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Matching(c.exprs), c.names) << c.exprs[0] << (c.exprs.size() > 1 ? " ..." : "");
  }
}

TEST(WhereTest, BadExpressionsAreRefused) {
  // U_EXPDATE<2/30/2025 has the form of a date but names no real day. n/a is accepted after = yet
  // refused as a bound, since it gives no day to compare with.
  const char* bad[] = {"U_ACCESS", "=5", "U_NOPE=1", "U_LANG=x", "TF_NAME=x", "U_NAME>=a",
                       "U_ACCESS>=lots", "U_ACCESS=", "U_EXPDATE<2/30/2025", "U_EXPDATE<n/a", "U_EXPDATE>=2025"};
  for (const char* e : bad) {
    Condition c;
    std::string why;
    EXPECT_FALSE(ParseCondition(e, &c, &why)) << e;
    EXPECT_FALSE(why.empty()) << e;
  }
}

}  // namespace
}  // namespace qv::users

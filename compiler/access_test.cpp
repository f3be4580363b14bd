#include "compiler/access.h"

#include <gtest/gtest.h>

namespace qv::compiler {
namespace {

struct Case {
  uint16_t user_acc;
  const char* user_tags;
  int16_t level;
  const char* tags;
  bool pass;
};

TEST(AccessTest, LevelsAndTags) {
  const Case cases[] = {
      {0, "", 0, "", true},
      {0, "", -5, "", true},
      {0, "", 1, "", false},
      {1, "", 1, "", true},
      {7, "", 1, "", true},
      {0, "", -1, "", true},
      {32767, "", 32767, "", true},
      {65535, "", 32767, "", true},   // beyond the signed range still compares as a level
      {0, "", 0, "   ", true},        // tags that clean to nothing ask for nothing
      {5, "BCA", 0, "ab", true},      // case and order do not matter
      {5, "BCA", 0, "aab", true},     // a repeated letter is asked for once
      {5, "BCA", 0, "ABD", false},
      {5, "A B", 0, "A B", true},     // a blank between letters is a tag of its own
      {5, "AB", 0, "A B", false},
      {5, "AB", 0, "  AB  ", true},   // blanks around the letters are cleaned away
      {32767, "", 0, "A", false},     // no tags at all: any tag fails, whatever the level
      {0, "A", 1, "A", false},        // the level fails first
  };
  for (const Case& c : cases) {
    AccessUser u;
    u.QV_UserAcc = c.user_acc;
    u.QV_UserTags = c.user_tags;
    EXPECT_EQ(AccCheck(u, c.level, c.tags), c.pass)
        << "user " << c.user_acc << " '" << c.user_tags << "', item " << c.level << " '" << c.tags << "'";
  }
}

}  // namespace
}  // namespace qv::compiler

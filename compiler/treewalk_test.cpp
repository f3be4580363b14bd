/*
 * Runs the tree walk on folder sources written into a temporary host and compares the listed
 * identifiers, in order, with the expected ones. A test writes its sources with Folder, mostly
 * from Item lines, and calls Walk, which opens the output, walks from ROOT and returns the text.
 * The cases cover order, rejected items, access filtering, cycles and depth.
 */
#include "compiler/treewalk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "compiler/testhost.h"

namespace qv::compiler {
namespace {

using testing::FixtureHost;
using testing::Lines;

class TreeWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.WriteConfig();
    host.Load();
  }
  void Folder(const std::string& name, const std::string& text) { host.Write("folders/" + name + ".FLD", text); }
  static std::string Item(const std::string& dat, const std::string& more = "") {
    return "ID=(1) FUNC=(FOLDER) DAT1=(" + dat + ") DISP=(" + dat + " menu)" + more;
  }
  // The output is opened first because nodes find it by name, and its content is copied before the
  // close. The level matters only when no_acc is false.
  std::string Walk(bool no_acc = true, uint16_t level = 0) {
    foundation::FileObj out = foundation::RamOpenFile("TREEWALK.TXT", 1, 1, 1 << 20);
    {
      HostFiles files;
      TreeWalk walk;
      walk.files = &files;
      walk.TreeNoAcc = no_acc;
      walk.user.QV_UserAcc = level;
      TreeObj root(walk, nullptr, "ROOT", "TREEWALK.TXT");
      root.Run();
    }
    std::string s(reinterpret_cast<const char*>(out->content()), static_cast<size_t>(out->ActiveSize));
    foundation::RamCloseFile("TREEWALK.TXT");
    return s;
  }
  FixtureHost host;
};

// A's child comes before A's sibling B, and the item "c" is listed in capitals.
TEST_F(TreeWalkTest, DepthFirstInItemOrder) {
  Folder("ROOT", Lines({"[WINDOW]", "TITLE=Main", "[DATA]", Item("A"), Item("B")}));
  Folder("A", Lines({"[DATA]", Item("c")}));
  Folder("B", Lines({"[DATA]"}));
  Folder("C", Lines({"[DATA]"}));
  EXPECT_EQ(Walk(), Lines({"ROOT", "A", "C", "B"}));
}

TEST_F(TreeWalkTest, WhatIsNoBranch) {
  Folder("ROOT", Lines({Item("BEFORE"), "[DATA]", ";" + Item("COMMENT"),
                        "ID=(2) FUNC=(MSGLIST) DAT1=(AREA) DISP=(x)", "ID=(3) FUNC=(folder) DAT1=(LOWER)",
                        Item("MISSING"), Item("EMPTY"), Item("sub.fld"), Item("")}));
  for (const char* f : {"BEFORE", "COMMENT", "AREA", "LOWER", "SUB"}) Folder(f, Lines({"[DATA]"}));
  Folder("EMPTY", "");
  // Only the exact function FOLDER with an existing, non-empty source; the extension is dropped.
  EXPECT_EQ(Walk(), Lines({"ROOT", "SUB"}));
}

// The root writes its own line before asking for branches, so an absent source still gives one
// line.
TEST_F(TreeWalkTest, MissingRootListsOnlyRoot) { EXPECT_EQ(Walk(), Lines({"ROOT"})); }

TEST_F(TreeWalkTest, NoWalkNodeIsListedButNotEntered) {
  // The mark sits in the display text; without it B would follow A.
  Folder("ROOT", Lines({"[DATA]", "ID=(1) FUNC=(FOLDER) DAT1=(A) DISP=(A NOWALK)"}));
  Folder("A", Lines({"[DATA]", Item("B")}));
  Folder("B", Lines({"[DATA]"}));
  EXPECT_EQ(Walk(), Lines({"ROOT", "A"}));
}

// Level 5 admits A but not B, whose tag is judged apart from the level.
TEST_F(TreeWalkTest, AccessFilterOnlyWhenAsked) {
  Folder("ROOT", Lines({"[DATA]", Item("A", " ACC=(5)"), Item("B", " TAGS=(X)"), Item("C")}));
  for (const char* f : {"A", "B", "C"}) Folder(f, Lines({"[DATA]"}));
  EXPECT_EQ(Walk(true), Lines({"ROOT", "A", "B", "C"}));
  EXPECT_EQ(Walk(false, 0), Lines({"ROOT", "C"}));
  EXPECT_EQ(Walk(false, 5), Lines({"ROOT", "A", "C"}));
}

// Under B, the second A has no branch left: A, B and root are all on its path.
TEST_F(TreeWalkTest, FolderOnItsOwnPathIsRefused) {
  Folder("ROOT", Lines({"[DATA]", Item("A"), Item("ROOT"), Item("B")}));
  Folder("A", Lines({"[DATA]", Item("A"), Item("B"), Item("root")}));
  Folder("B", Lines({"[DATA]", Item("A")}));
  // B is reached along two paths and listed twice; each cycle back is cut.
  EXPECT_EQ(Walk(), Lines({"ROOT", "A", "B", "B", "A"}));
}

// ROOT and F1 to F399 give 400 lines; F399 names F400, which has no source and so ends the chain.
TEST_F(TreeWalkTest, DeepChainEnds) {
  // Deeper than the RAM file registry has room for branch lists.
  const int depth = 400;
  for (int i = 0; i < depth; ++i) {
    const std::string name = i == 0 ? "ROOT" : "F" + std::to_string(i);
    Folder(name, Lines({"[DATA]", Item("F" + std::to_string(i + 1))}));
  }
  const std::string out = Walk();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\r'), depth);
  EXPECT_NE(out.find("\r\nF399\r\n"), std::string::npos);
}

}  // namespace
}  // namespace qv::compiler

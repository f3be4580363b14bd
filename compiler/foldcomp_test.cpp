/*
 * Checks the folder compiler at two levels. The first tests feed single item lines to the reading
 * and formatting functions and compare plain strings. The others write a folder source into a
 * scratch host, compile it, then compare the expanded result with the run's lists, status lines
 * and failure marks. Within one test the context stays the same from compile to compile, so lists
 * and status lines add up unless the test allows for it. After a source is written, the remembered
 * inputs must be forgotten before it is compiled.
 */
#include "compiler/foldcomp.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "compiler/compiletest.h"
#include "foundation/sysstr.h"

namespace qv::compiler {
namespace {

using testing::Lines;
using testing::LzExpand;

// One source line is formatted for all three kinds, so only the optional field may differ: XY for
// icons, DEPTH for trees, neither for lists. Fields missing from the source still come out as
// empty brackets. FolderItemLine does not change the case of the function name, so the test passes
// it in capitals itself.
TEST(FolderItemTest, LayoutsOfTheThreeKinds) {
  const char* source = "ID=(7) FUNC=(folder) DAT1=(NEWS) ICON=(0000012A) XY=(10,20) DISP=(News)";
  struct Case {
    FolderKind kind;
    const char* line;
  } cases[] = {
      {FolderKind::kIcon, "ID=(7) FUNC=(FOLDER) DATA=(NEWS) ACC=() TAGS=() XY=(10,20) ICON=(0000012A) DISP=(News)"},
      {FolderKind::kList, "ID=(7) FUNC=(FOLDER) DATA=(NEWS) ACC=() TAGS=() ICON=(0000012A) DISP=(News)"},
      {FolderKind::kTree, "ID=(7) FUNC=(FOLDER) DATA=(NEWS) ACC=() TAGS=() DEPTH=() ICON=(0000012A) DISP=(News)"},
  };
  const FolderItem item = ReadFolderItem(source);
  for (const Case& c : cases) {
    EXPECT_EQ(FolderItemLine(item, c.kind, "FOLDER", item.dat1), c.line);
  }
}

// A field read from a line is ExtractToken's answer, also where the key is missing, repeated,
// unclosed or at the very end of a full line.
TEST(FolderItemTest, FieldsReadAsExtractTokenReadsThem) {
  // 251 letters and the 4 of "XY=(" make 255, the most a ShortString holds, so the key ends on the
  // last character with no value behind it. The last line of the list is full too: 249 and 6, with
  // an unclosed value of one character.
  const std::string full = std::string(251, 'x') + "XY=(";
  for (const std::string& line : {std::string("ID=(1) ID=(2)"), std::string("FUNC=(open"), std::string("DAT1=()"),
                                 std::string("xID=(3)"), std::string("NOTHING HERE"), std::string(""), full,
                                 std::string(249, 'y') + "ACC=(5"}) {
    for (const char* key : {"ID=(", "FUNC=(", "DAT1=(", "XY=(", "ACC=("}) {
      // Covers both ways through ItemToken: the early empty answer when the key is absent, and the
      // call to ExtractToken when it is present.
      EXPECT_EQ(ItemToken(line, key), foundation::ExtractToken(line, key, 1)) << line << " " << key;
    }
  }
}

// The source gives its fields in another order than the output, which FolderItemLine fixes.
TEST(FolderItemTest, ValuesKeepTheirBlanksAndTheLineIsCut) {
  const FolderItem item = ReadFolderItem("DISP=( two  words ) ACC=( 5) FUNC=(X) ID=(a)");
  EXPECT_EQ(FolderItemLine(item, FolderKind::kList, "X", ""),
            "ID=(a) FUNC=(X) DATA=() ACC=( 5) TAGS=() ICON=() DISP=( two  words )");
  // The text up to and including "DISP=(" takes 158 characters here, 100 of them the id, so 97 of
  // the 200 letters fit and the closing bracket is lost.
  FolderItem wide;
  wide.disp = std::string(200, 'd');
  wide.id = std::string(100, 'i');
  EXPECT_EQ(FolderItemLine(wide, FolderKind::kIcon, "F", "").size(), 255u);
}

class FolderCompileTest : public testing::CompileTest {
 protected:
  // Returns the compiled folder as expanded text. The output is found by the fingerprint of the
  // source's path, not by the folder's name.
  std::string CompileFolder(const std::string& name, const std::string& text) {
    host.Write("folders/" + name + ".FLD", text);
    files.ForgetInputs();
    FolderCompile(*ctx, name);
    return LzExpand(Compiled(Hex("folders/" + name + ".FLD") + ".RES"));
  }
};

// A trailing blank or small letters leave the folder an icon folder, yet the TYPE line is still
// copied to the output as it stands.
TEST_F(FolderCompileTest, KindIsTestedOnTheWholeLine) {
  const char* item = "ID=(1) FUNC=(SHOW) DAT1=(X) ICON=(00000001) XY=(1,2) DISP=(d)";
  struct Case {
    const char* type_line;
    const char* item_line;
    bool icon_line;
  } cases[] = {
      {"TYPE=LIST", "ID=(1) FUNC=(SHOW) DATA=(X) ACC=() TAGS=() ICON=(00000001) DISP=(d)", false},
      {"TYPE=TREE", "ID=(1) FUNC=(SHOW) DATA=(X) ACC=() TAGS=() DEPTH=() ICON=(00000001) DISP=(d)", false},
      {"TYPE=LIST ", "ID=(1) FUNC=(SHOW) DATA=(X) ACC=() TAGS=() XY=(1,2) ICON=(00000001) DISP=(d)", true},
      {"TYPE=list", "ID=(1) FUNC=(SHOW) DATA=(X) ACC=() TAGS=() XY=(1,2) ICON=(00000001) DISP=(d)", true},
      // A second line sets its flag too and clears none.
      {"TYPE=TREE\r\nTYPE=LIST", "ID=(1) FUNC=(SHOW) DATA=(X) ACC=() TAGS=() DEPTH=() ICON=(00000001) DISP=(d)",
       false},
      {"TYPE=LIST\r\nTYPE=TREE", "ID=(1) FUNC=(SHOW) DATA=(X) ACC=() TAGS=() DEPTH=() ICON=(00000001) DISP=(d)",
       false},
      {"TYPE=LIST\r\nTYPE=ICON", "ID=(1) FUNC=(SHOW) DATA=(X) ACC=() TAGS=() ICON=(00000001) DISP=(d)", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The resource list grows over all cases. Only the part added by this one is searched, or the
    // ICO line of an earlier icon case would be found for a later list.
    const std::string before = Res();
    const std::string name = "F" + std::to_string(n++);
    EXPECT_EQ(CompileFolder(name, Lines({"[WINDOW]", c.type_line, "[DATA]", item})),
              Lines({"[WINDOW]", c.type_line, "[DATA]", c.item_line}))
        << c.type_line;
    const std::string added = Res().substr(before.size());
    EXPECT_EQ(added.find("ICO=0,00000001") != std::string::npos, c.icon_line) << c.type_line;
  }
}

TEST_F(FolderCompileTest, PartsWithoutTheirHeaders) {
  // The data part is found from the start, also when the window part stands behind it.
  EXPECT_EQ(CompileFolder("A", Lines({"[DATA]", "ID=(1) FUNC=(GO)", "[WINDOW]", "TITLE=t"})),
            Lines({"[WINDOW]", "TITLE=t", "[DATA]", "ID=(1) FUNC=(GO) DATA=() ACC=() TAGS=() XY=() ICON=() DISP=()"}));
  // Without headers neither part is searched, so even the title is dropped, but both headings are
  // still written.
  EXPECT_EQ(CompileFolder("B", Lines({"TITLE=t", "ID=(1) FUNC=(GO)"})), Lines({"[WINDOW]", "[DATA]"}));
}

TEST_F(FolderCompileTest, TemplateWithoutDesignStaysAnItem) {
  const std::string text = CompileFolder("T", Lines({"[WINDOW]", "TYPE=LIST", "[DATA]", "ID=(1) FUNC=(Template) DAT1=(gone)"}));
  // The design name is put in capitals only for the lookup; DATA keeps the spelling of the source.
  EXPECT_EQ(text, Lines({"[WINDOW]", "TYPE=LIST", "[DATA]", "ID=(1) FUNC=(TEMPLATE) DATA=(gone) ACC=() TAGS=() ICON=() DISP=()"}));
  // The second line comes from CompileDesign. A list folder adds no ICO lines, so these two are
  // the whole list.
  EXPECT_EQ(Res(), Lines({"RES=" + Hex("folders/T.FLD"), "RES=00000000"}));
  EXPECT_EQ(Index(), "");
}

TEST_F(FolderCompileTest, AreaItems) {
  const std::string r = host.root.string();
  const std::string text = CompileFolder(
      "AREAS", Lines({"[WINDOW]", "TYPE=LIST", "[DATA]", "ID=(1) FUNC=(MSGLIST) DAT1=(" + r + "/msg/General) DISP=(G, h)",
                      "ID=(2) FUNC=(FILELIST) DAT1=( " + r + "/up/Games , /dl/games//) DISP=(Games)",
                      "ID=(3) FUNC=(FILELIST) DAT1=(" + r + "/up/Solo) DISP=(Solo)"}));
  auto hex = [](const char* s) { return foundation::Long2Hex(foundation::StringCRC(s)).str(); };
  // Area lines hold their paths in capitals, the host's root included.
  std::string upper = r;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(testing::Content(*ctx->MsgList), Lines({hex("General") + "," + upper + "/MSG/GENERAL,G, h"}));
  // The second path of DAT1 comes first in the line, with its doubled end slash reduced to one.
  // Where there is no second path, a single backslash stands in its place.
  EXPECT_EQ(testing::Content(*ctx->FileList),
            Lines({hex("GAMES") + ",/DL/GAMES/," + upper + "/UP/GAMES,Games", hex("SOLO") + ",\\," + upper + "/UP/SOLO,Solo"}));
  EXPECT_NE(text.find("DATA=(" + hex("General") + ")"), std::string::npos);
  EXPECT_NE(text.find("DATA=(" + hex("GAMES") + ")"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(host.Path("msg")));
}

TEST_F(FolderCompileTest, SourceThatCannotBeReadIsReported) {
  std::filesystem::create_directories(host.Path("folders"));
  std::filesystem::create_symlink(host.Path("nowhere"), host.Path("folders/LOST.FLD"));
  files.ForgetInputs();
  const foundation::ShortString source = files.Dir("FoldersDir") + "LOST.FLD";
  // The link itself must show a size, so that the test reaches the failing load.
  ASSERT_GT(files.Size(source), 0);
  ::testing::internal::CaptureStderr();
  FolderCompile(*ctx, "LOST");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Not read - " + source.str() + ": a link that leads nowhere\n");
  EXPECT_TRUE(ctx->failed());
  EXPECT_EQ(status.lines, (std::vector<std::string>{"Folder - LOST"}));
  EXPECT_TRUE(ctx->unwritten_folders.count("LOST"));
  EXPECT_TRUE(std::filesystem::is_empty(host.Path("compiled")));
  // The early return has to close the source's RAM file too, or it would stay registered under its
  // name.
  EXPECT_EQ(foundation::GetFileHandle("LOST.FLD"), nullptr);
}

TEST_F(FolderCompileTest, WildcardNameDoesNotOverwriteTheFolderItMatches) {
  // "*" names A's source through its fingerprint but opens no file: reported, and A's compiled
  // folder and its resource line stand, whichever comes first.
  for (bool wildcard_first : {false, true}) {
    Configure();
    host.Write("folders/A.FLD", Lines({"[WINDOW]", "TITLE=A", "[DATA]", "ID=(1) FUNC=(GO)"}));
    files.ForgetInputs();
    const std::string line = "RES=" + Hex("folders/A.FLD");
    const std::string not_read = "Not read - " + files.Dir("FoldersDir").str() + "*.FLD: a name with wildcards\n";
    ::testing::internal::CaptureStderr();
    if (wildcard_first) FolderCompile(*ctx, "*");
    FolderCompile(*ctx, "A");
    // Taken before the second order's "*" compile, so that the comparison below shows whether that
    // compile touched A's file.
    const std::string packed = Compiled(Hex("folders/A.FLD") + ".RES");
    if (!wildcard_first) FolderCompile(*ctx, "*");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), not_read);
    EXPECT_TRUE(ctx->failed());
    EXPECT_EQ(Compiled(Hex("folders/A.FLD") + ".RES"), packed);
    EXPECT_EQ(LzExpand(packed), Lines({"[WINDOW]", "TITLE=A", "[DATA]",
                                       "ID=(1) FUNC=(GO) DATA=() ACC=() TAGS=() XY=() ICON=() DISP=()"}));
    // Both names give the same resource line, so the failure of "*" must not leave A's line marked
    // as unwritten.
    EXPECT_FALSE(ctx->unwritten.count(line)) << wildcard_first;
    status.lines.clear();
  }
}

TEST_F(FolderCompileTest, CompiledTextBeyondItsLimitIsNotWritten) {
  // A small source whose items grow, once every field is written out, past the compiled
  // folder's RAM file (8,192 + 2,048 bytes).
  std::string text = "[DATA]\r\n";
  while (text.size() < 3000) text += "FUNC=(X)\r\n";
  host.Write("folders/GROWS.FLD", text);
  files.ForgetInputs();
  FolderCompile(*ctx, "GROWS");
  EXPECT_TRUE(ctx->failed());
  EXPECT_EQ(status.lines, (std::vector<std::string>{"Folder - GROWS", "Not written, too large - Folder GROWS"}));
  EXPECT_TRUE(std::filesystem::is_empty(host.Path("compiled")));
  EXPECT_TRUE(ctx->unwritten_folders.count("GROWS"));
  EXPECT_TRUE(ctx->unwritten.count("RES=" + Hex("folders/GROWS.FLD")));
}

TEST_F(FolderCompileTest, FolderNamedLikeTheRunsIndex) {
  WriteLine(*ctx->Index, "KEPT=1");
  CompileFolder("INDEX", Lines({"[DATA]", "ID=(1) FUNC=(GO)"}));
  // Closing the folder's own RAM files must not close the run's list of the same name.
  EXPECT_EQ(foundation::GetFileHandle("INDEX"), ctx->Index);
  EXPECT_EQ(Index(), Lines({"KEPT=1"}));
}

}  // namespace
}  // namespace qv::compiler

/*
 * Checks design compilation from end to end on a temporary host: small designs, bitmaps and icon
 * libraries are written, one step is run, and the outputs, resource lines, index, status lines and
 * stderr are compared. The tests use the context and status sink of the fixture, so what one call
 * leaves in the context shapes the next; several tests depend on this to show what is done once
 * per run. Expected texts are exact, down to the order of the lines.
 */
#include "compiler/descomp.h"

#include <gtest/gtest.h>

#include "compiler/compiletest.h"

namespace qv::compiler {
namespace {

using testing::DesIcon;
using testing::DesImage;
using testing::DesText;
using testing::DesWindow;
using testing::Lines;
using testing::LzExpand;

class DesignCompileTest : public testing::CompileTest {};

// RES=1 is kept at its second place and RES=2 is dropped as unwritten. IMG=PRESS.BMP appears twice
// because its name contains "RES", which puts it in the first group as well as the second.
// IMG=X.BMP follows it, since its last occurrence comes later, and OTHER=1 belongs to no group.
TEST_F(DesignCompileTest, ResourceListGroupsByLastOccurrence) {
  for (const char* l : {"RES=1", "ICO=0,A", "IMG=X.BMP", "RES=2", "RES=1", "IMG=PRESS.BMP", "ICO=0,A", "IMG=X.BMP",
                        "OTHER=1", "ICO=0,B"}) {
    WriteLine(*ctx->ResFile, l);
  }
  ctx->unwritten.insert("RES=2");  // a file that could not be written is not listed
  ParseFile(*ctx);
  EXPECT_EQ(Compiled("RESLIST.DAT"),
            Lines({"RES=1", "IMG=PRESS.BMP", "IMG=PRESS.BMP", "IMG=X.BMP", "ICO=0,A", "ICO=0,B"}));
  // The status line comes before the check that the library has the icon, so both are named
  // although no library was written.
  EXPECT_EQ(status.lines, (std::vector<std::string>{"Icon - A", "Icon - B"}));
}

TEST_F(DesignCompileTest, ImagesAndIconsOfADesign) {
  // The text item holds the letters GM and GI to show that item codes inside a text are not taken
  // for images or icons. LOGO.BMP is named twice and must give two lines, as duplicates are
  // removed only in ParseFile.
  const std::string stream = DesWindow(0, 0, 10, 10) + DesText(1, 1, "GWT", "GIFT GM GI") +
                             DesImage(1, 1, "TITLE", "LOGO.BMP") + DesImage(2, 2, "TITLE", "LOGO.BMP") +
                             DesImage(3, 3, "Short", "NOEXTENSION") + "\r\n" + DesIcon(4, 4, "0000abcd") +
                             DesImage(5, 5, "CUT", "");
  // Two bytes are taken off the end, so the CUT image is incomplete and must leave no line.
  host.Write("designs/D.DES", stream.substr(0, stream.size() - 2));  // the last item ends early
  host.Write("bitmaps/LOGO.BMP", "logo");
  host.Write("bitmaps/NOEXTENSION", "raw");
  ::testing::internal::CaptureStderr();
  DecodeDes(*ctx, files.Dir("DesignsDir") + "D.DES");
  // The item cut short is passed over, and said.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Not read - " + files.Dir("DesignsDir").str() +
                                                           "D.DES: cut short inside its last item, at byte " +
                                                           std::to_string(stream.size() - 2) + "\n");
  EXPECT_EQ(Res(), Lines({"IMG=TITLE.BMP", "IMG=TITLE.BMP", "IMG=SHORTNOEX", "ICO=0,0000ABCD"}));
  EXPECT_EQ(Compiled("TITLE.BMP"), "logo");
  // The file keeps the mixed case of the design, while its resource line above is in capitals.
  EXPECT_EQ(Compiled("ShortNOEX"), "raw");
  EXPECT_TRUE(ctx->failed());
}

TEST_F(DesignCompileTest, WindowImageKeyAndMissingDesign) {
  host.Write("designs/LOGO.DES", DesWindow(0, 0, 5, 5));
  CompDes(*ctx, "*LOGO");
  CompDes(*ctx, "GONE");
  CompDes(*ctx, "*GONE");
  const std::string hex = Hex("designs/LOGO.DES");
  EXPECT_EQ(Index(), Lines({"D_LOGO=" + hex}));
  EXPECT_EQ(LzExpand(Compiled(hex + ".RES")), DesWindow(0, 0, 5, 5));
  // Neither form of GONE adds a status line, as a design without a file is left before it is
  // announced.
  EXPECT_EQ(status.lines, (std::vector<std::string>{"Design - LOGO"}));
}

TEST_F(DesignCompileTest, DesignNamedAgainGivesTheSameLines) {
  host.Write("designs/A.DES", DesImage(0, 0, "P", "P.BMP") + DesIcon(0, 0, "00000001"));
  host.Write("bitmaps/P.BMP", "p");
  CompileDesign(*ctx, "A");
  const std::string once = Res(), index_once = Index();
  // The removal goes unnoticed by the context, which still has P.BMP down as written from this
  // source. Were the second run to copy again, the file would be back at the end.
  std::filesystem::remove(host.Path("compiled/P.BMP"));  // done once per run: not copied again
  CompileDesign(*ctx, "A");
  EXPECT_EQ(Res(), once + once);
  EXPECT_EQ(Index(), index_once + index_once);
  EXPECT_EQ(status.lines, (std::vector<std::string>{"Design - A", "Design - A"}));
  EXPECT_FALSE(std::filesystem::exists(host.Path("compiled/P.BMP")));
}

TEST_F(DesignCompileTest, BitmapNamedByTwoDesignsEndsAsTheLastCopyLeftIt) {
  host.Write("designs/A.DES", DesImage(0, 0, "T", "P.BMP"));
  host.Write("designs/B.DES", DesImage(0, 0, "T", "Q.BMP"));
  host.Write("bitmaps/P.BMP", "p");
  host.Write("bitmaps/Q.BMP", "q");
  // Each change of source overwrites T.BMP: p, then q, then p again. The third compile replays the
  // stored scan of A and must still copy, because B was the last writer.
  for (const char* d : {"A", "B", "A"}) CompileDesign(*ctx, d);
  EXPECT_EQ(Compiled("T.BMP"), "p");
  // B is replayed from its scan in the same way and takes the target back.
  CompileDesign(*ctx, "B");
  EXPECT_EQ(Compiled("T.BMP"), "q");
}

TEST_F(DesignCompileTest, IntroAndCompileAlsoSections) {
  // The lines cover the differences between the sections: blanks around a name, lower case, an
  // empty line, text after the extension and a name without one. NOT.DES stands in a later section
  // and would add a RES line if the section's end were missed.
  Configure(Lines({"[INTRO_SEQUENCE]", "  FIRST.DES  ", "second.des", "", "THIRD.DES extra", "[COMPILE_ALSO]",
                   "lower.des", "PLAIN", "[NEXT]", "NOT.DES"}));
  for (const char* d : {"FIRST", "THIRD", "LOGON", "PLAIN"}) host.Write(std::string("designs/") + d + ".DES", d);
  CompAlso(*ctx);
  EXPECT_EQ(status.lines, (std::vector<std::string>{"Design - FIRST", "Design - THIRD", "Design - LOGON",
                                                    "Design - PLAIN"}));
  // Seven lines carry zeros: the six system designs without a file, then lower.des. The latter has
  // no upper-case ".DES", so it is taken whole and looked up as lower.des.DES. The line second.des
  // gives nothing, since the intro section requires the extension in capitals.
  EXPECT_EQ(Res(), Lines({"RES=" + Hex("designs/FIRST.DES"), "RES=" + Hex("designs/THIRD.DES"),
                          "RES=" + Hex("designs/LOGON.DES"), "RES=00000000", "RES=00000000", "RES=00000000",
                          "RES=00000000", "RES=00000000", "RES=00000000", "RES=00000000",
                          "RES=" + Hex("designs/PLAIN.DES")}));
}

// A source that is listed but cannot be read, and a bitmap that cannot be written, are
// reported and not passed off as compiled.
TEST_F(DesignCompileTest, WhatCannotBeReadOrCopiedIsReported) {
  std::filesystem::create_directories(host.Path("designs"));
  std::filesystem::create_symlink(host.Path("nowhere/GONE.DES"), host.Path("designs/GONE.DES"));
  files.ForgetInputs();
  const std::string source = files.Dir("DesignsDir").str() + "GONE.DES";
  const std::string gone = foundation::Long2Hex(files.Fingerprint(source)).str();
  // The size must not be zero, or CompDes would return early and the read failure would never be
  // reached.
  ASSERT_NE(files.Size(source), 0);  // listed with a size, as the link's own
  ::testing::internal::CaptureStderr();
  CompileDesign(*ctx, "GONE");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Not read - " + source + ": a link that leads nowhere\n");
  EXPECT_TRUE(ctx->failed());
  // The index line is written only after a successful write, so an unreadable design is not
  // offered in the menu.
  EXPECT_EQ(Index(), "");
  EXPECT_FALSE(std::filesystem::exists(host.Path("compiled/" + gone + ".RES")));
  // The status lines are those of any run: what could not be read is told on stderr alone.
  EXPECT_EQ(status.lines, (std::vector<std::string>{"Design - GONE"}));
  EXPECT_TRUE(ctx->unwritten.count("RES=" + gone));

  // The compiled directory holds a directory where the copy should go.
  std::filesystem::create_directories(host.Path("compiled/T.BMP"));
  host.Write("bitmaps/P.BMP", "p");
  host.Write("designs/A.DES", DesImage(0, 0, "T", "P.BMP") + DesImage(0, 0, "M", "MISSING.BMP"));
  files.ForgetInputs();
  status.lines.clear();
  DecodeDes(*ctx, files.Dir("DesignsDir") + "A.DES");
  // Exactly one line: the blocked copy is reported, the missing bitmap is not.
  ASSERT_EQ(status.lines.size(), 1u);
  // Searching backwards from position 0 tests for a prefix. Only the two ends of the message are
  // checked, because the text between them is the system's own wording for the error.
  EXPECT_EQ(status.lines[0].rfind("Not written, ", 0), 0u) << status.lines[0];
  EXPECT_NE(status.lines[0].find(" - T.BMP"), std::string::npos) << status.lines[0];
  EXPECT_TRUE(ctx->unwritten.count("IMG=T.BMP"));
  // A missing source is copied as an empty file, unreported, as a copy does.
  EXPECT_FALSE(ctx->unwritten.count("IMG=M.BMP"));
  EXPECT_EQ(Compiled("M.BMP"), "");
}

TEST_F(DesignCompileTest, CompressedDesignBeyondItsLimitIsNotWritten) {
  // Within what the design's RAM file holds (18,048 bytes), but bytes that do not compress grow
  // past what the compressed design's RAM file may hold.
  std::string noise(17000, '\0');
  // A fixed seed gives the same bytes on every run. The top byte is used because the low bits of
  // such a generator repeat after a short period.
  uint32_t x = 12345;
  for (char& c : noise) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  host.Write("designs/NOISE.DES", noise);
  files.ForgetInputs();
  const std::string hex = Hex("designs/NOISE.DES");
  CompDes(*ctx, "NOISE");
  EXPECT_TRUE(ctx->failed());
  // The design is announced first and fails only after compression, so both lines appear.
  EXPECT_EQ(status.lines, (std::vector<std::string>{"Design - NOISE", "Not written, too large - Design NOISE"}));
  EXPECT_FALSE(std::filesystem::exists(host.Path("compiled/" + hex + ".RES")));
  EXPECT_EQ(Index(), "");
  // The design has no earlier output in this run, so its line must be left out.
  EXPECT_TRUE(ctx->unwritten.count("RES=" + hex));
}

TEST_F(DesignCompileTest, IconChecksumFromTheLibrary) {
  draw::IconLibraryWriter w;
  draw::T_IconDat zero{};
  draw::T_IconDat one{};
  one[0] = 1;
  w.AddIcon(5, zero);
  w.AddIcon(6, one);
  std::string error;
  std::filesystem::create_directories(host.Path("launch"));
  ASSERT_TRUE(w.WriteLibrary(host.Path("launch/").string(), "ICONBASE", error)) << error;
  // Icon 5 is present and all zeros, giving four digits; icon 7 is absent and gives the single
  // "0".
  EXPECT_EQ(GetIconCRC(*ctx, 5), "0000");
  EXPECT_EQ(GetIconCRC(*ctx, 6), "955B");  // 01 and 1023 zero bytes shifted through 1021, unaugmented
  EXPECT_EQ(GetIconCRC(*ctx, 7), "0");
}

// The library's files are found in any letter case, both in one look at the directory; one
// without the other holds no icons, and is said.
TEST_F(DesignCompileTest, LibraryFilesInAnyLetterCaseAndOneAlone) {
  draw::IconLibraryWriter w;
  draw::T_IconDat one{};
  one[0] = 1;
  w.AddIcon(6, one);
  std::string error;
  std::filesystem::create_directories(host.Path("launch"));
  ASSERT_TRUE(w.WriteLibrary(host.Path("launch/").string(), "ICONBASE", error)) << error;
  // A null name means that the file is moved out of the library directory for that case. The
  // stderr text then names the absent half, in capitals whatever the case of the other.
  const struct {
    const char* ndx;  // the index's name, or none
    const char* dat;
    const char* crc;
    std::string err;
  } cases[] = {
      {"iconbase.ndx", "IconBase.Dat", "955B", ""},
      {"ICONBASE.NDX", "iconbase.dat", "955B", ""},
      {"iconBASE.ndx", nullptr, "0", "Not read - " + draw::LibDir.str() + "ICONBASE.DAT: missing beside the rest of the library\n"},
      {nullptr, "ICONBASE.dat", "0", "Not read - " + draw::LibDir.str() + "ICONBASE.NDX: missing beside the rest of the library\n"},
  };
  // Tracks where each file is now, since every case renames it from where the case before left it.
  std::filesystem::path now[2] = {host.Path("launch/ICONBASE.NDX"), host.Path("launch/ICONBASE.DAT")};
  const std::filesystem::path aside = host.Path("aside");
  for (const auto& c : cases) {
    const char* names[2] = {c.ndx, c.dat};
    for (int i = 0; i < 2; ++i) {
      const std::filesystem::path to = names[i] ? host.Path(std::string("launch/") + names[i]) : aside / now[i].filename();
      std::filesystem::create_directories(to.parent_path());
      std::filesystem::rename(now[i], to);
      now[i] = to;
    }
    // Checksums are cached in the context, so each case needs a new one to look at the library
    // again.
    CompileContext fresh(files, status);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(GetIconCRC(fresh, 6), c.crc) << (c.ndx ? c.ndx : "-") << " " << (c.dat ? c.dat : "-");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
  }
}

}  // namespace
}  // namespace qv::compiler

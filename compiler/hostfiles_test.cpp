/*
 * Checks HostFiles against real files under a fixture's root directory. The first test asks it and
 * the uncached file layer the same questions and requires equal answers, so no expected sizes or
 * fingerprints are spelled out. The second empties an output directory, then writes and copies
 * into it by bare name, which depends on that earlier call.
 */
#include "compiler/hostfiles.h"

#include <gtest/gtest.h>

#include "compiler/testhost.h"
#include "foundation/checksum.h"
#include "foundation/files.h"

namespace qv::compiler {
namespace {

using testing::FixtureHost;

// The run's cached answers must be the file layer's answers.
TEST(HostFilesTest, AnswersAsTheFileLayer) {
  FixtureHost host;
  host.Write("d/Mixed.Des", "12345", 900000000);
  host.Write("d/UPPER.DES", "", 900000000);
  host.Write("d/b.des", "x", 1234567890);
  host.Write("d/B.DES", "yy", 1234567890);  // two spellings: the first in byte order answers
  const std::string dir = host.root.string() + "/d/";
  HostFiles files;
  // Covers exact spelling, other letter case, an empty file, two files differing only in case, and
  // a name that does not exist.
  for (const char* name : {"Mixed.Des", "MIXED.DES", "mixed.des", "UPPER.DES", "b.des", "B.DES", "none.des"}) {
    const foundation::ShortString path = dir + name;
    EXPECT_EQ(files.Size(path), foundation::fcheck(path)) << name;
    EXPECT_EQ(files.Fingerprint(path), foundation::fcheckUnix(path)) << name;
    foundation::RamFileObj a("A", 1, 1, 1000), b("B", 1, 1, 1000);
    files.Load(a, path);
    b.RF_LoadFile(path);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.content()), a.ActiveSize),
              std::string(reinterpret_cast<const char*>(b.content()), b.ActiveSize))
        << name;
    EXPECT_EQ(a.SeekPos, 0);
  }
  // The comparisons above would also pass if both sides answered 0 throughout; this rules that
  // out.
  EXPECT_NE(files.Fingerprint(dir + "Mixed.Des"), 0);
}

TEST(HostFilesTest, OutputDirectoryIsEmptiedAndWrittenByName) {
  FixtureHost host;
  host.Write("out/OLD.RES", "old");
  host.Write("out/Title.bmp", "old bitmap");
  // Only files are deleted from the output directory, so this subdirectory must survive.
  std::filesystem::create_directories(host.Path("out/sub"));
  host.Write("src/P.BMP", "picture");
  HostFiles files;
  files.EmptyOutput(host.root.string() + "/out/");
  EXPECT_FALSE(std::filesystem::exists(host.Path("out/OLD.RES")));
  EXPECT_TRUE(std::filesystem::is_directory(host.Path("out/sub")));
  const std::string text = "abc";
  EXPECT_EQ(files.WriteOutput("A.RES", reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0);
  EXPECT_EQ(testing::ReadFile(host.Path("out/A.RES")), "abc");
  EXPECT_EQ(files.CopyToOutput(host.root.string() + "/src/P.BMP", "Title.BMP"), 0);
  EXPECT_EQ(files.CopyToOutput(host.root.string() + "/src/p.bmp", "TITLE.BMP"), 0);  // same file, other spelling
  EXPECT_EQ(testing::ReadFile(host.Path("out/Title.BMP")), "picture");
  // The first copy's spelling stays on disk: asking for TITLE.BMP rewrites Title.BMP rather than
  // adding a second file.
  EXPECT_FALSE(std::filesystem::exists(host.Path("out/TITLE.BMP")));
  // A missing source leaves an empty copy, as a copy whose source does not open does.
  EXPECT_NE(files.CopyToOutput(host.root.string() + "/src/NONE.BMP", "N.BMP"), 0);
  EXPECT_EQ(testing::ReadFile(host.Path("out/N.BMP")), "");
}

}  // namespace
}  // namespace qv::compiler

#include "compiler/hostfiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "compiler/testhost.h"
#include "foundation/checksum.h"
#include "foundation/files.h"

namespace qv::compiler {
namespace {

using testing::FixtureHost;

// The run's cached answers must be the file layer's answers, whether the listing and the reads
// are done on the caller's thread or ahead of it on others.
TEST(HostFilesTest, AnswersAsTheFileLayer) {
  FixtureHost host;
  host.Write("d/Mixed.Des", "12345", 900000000);
  host.Write("d/UPPER.DES", "", 900000000);
  host.Write("d/b.des", "x", 1234567890);
  host.Write("d/B.DES", "yy", 1234567890);  // two spellings: the first in byte order answers
  host.Write("d/Large.des", std::string(70000, 'L'));  // beyond what is read ahead
  host.Write("d/.Hidden.des", "h");
  host.Write("d/KEPT.DES", "read-only");
  std::filesystem::permissions(host.Path("d/KEPT.DES"), std::filesystem::perms::owner_read);
  std::filesystem::create_directories(host.Path("d/SUB.DES"));
  const std::string dir = host.root.string() + "/d/";
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    HostFiles files;
    files.SetReadThreads(threads);
    for (const char* name : {"Mixed.Des", "MIXED.DES", "mixed.des", "UPPER.DES", "b.des", "B.DES", "Large.des",
                             ".Hidden.des", "KEPT.DES", "SUB.DES", "none.des", "b.des"}) {
      const foundation::ShortString path = dir + name;
      EXPECT_EQ(files.Size(path), foundation::fcheck(path)) << name;
      EXPECT_EQ(files.Fingerprint(path), foundation::fcheckUnix(path)) << name;
      foundation::RamFileObj a("A", 1, 1, 100000), b("B", 1, 1, 100000);
      files.Load(a, path);
      b.RF_LoadFile(path);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.content()), a.ActiveSize),
                std::string(reinterpret_cast<const char*>(b.content()), b.ActiveSize))
          << name;
      EXPECT_EQ(a.SeekPos, 0);
    }
    EXPECT_NE(files.Fingerprint(dir + "Mixed.Des"), 0);
  }
}

// A file read ahead that has changed by the time the run loads it is the run's own read: the
// bytes it gets are the file's, or the load fails as it would on one thread.
TEST(HostFilesTest, FileChangedAfterItsListingIsReadAsOnOneThread) {
  FixtureHost host;
  host.Write("d/FIRST.DES", "first");
  host.Write("d/GROWN.DES", "short");
  const std::string dir = host.root.string() + "/d/";
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    host.Write("d/GROWN.DES", "short");
    HostFiles files;
    files.SetReadThreads(threads);
    foundation::RamFileObj f("F", 1, 1, 1000);
    EXPECT_EQ(files.Size(dir + "GROWN.DES"), 5);  // listed at five bytes
    host.Write("d/GROWN.DES", "much longer now");
    EXPECT_TRUE(files.Load(f, dir + "FIRST.DES"));
    std::string why;
    EXPECT_FALSE(files.Load(f, dir + "GROWN.DES", &why));
    EXPECT_EQ(why, "it grew while it was read");
  }
}

TEST(HostFilesTest, OutputDirectoryIsEmptiedAndWrittenByName) {
  FixtureHost host;
  host.Write("out/OLD.RES", "old");
  host.Write("out/Title.bmp", "old bitmap");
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
  EXPECT_FALSE(std::filesystem::exists(host.Path("out/TITLE.BMP")));
  // A missing source leaves an empty copy, as a copy whose source does not open does.
  EXPECT_NE(files.CopyToOutput(host.root.string() + "/src/NONE.BMP", "N.BMP"), 0);
  EXPECT_EQ(testing::ReadFile(host.Path("out/N.BMP")), "");
}

// What stands in an output's place when it is written (planted after the directory was emptied):
// a link is replaced, never followed; a file with a second name is replaced, not written through;
// a FIFO is refused without waiting for a reader.
TEST(HostFilesTest, OutputsAreNeverWrittenThroughWhatStandsInTheirPlace) {
  FixtureHost host;
  host.Write("victim", "keep me");
  std::filesystem::create_directories(host.Path("out"));
  HostFiles files;
  files.EmptyOutput(host.root.string() + "/out/");
  std::filesystem::create_symlink(host.Path("victim"), host.Path("out/LINK.RES"));
  std::filesystem::create_symlink(host.Path("absent"), host.Path("out/DANGLING.RES"));
  std::filesystem::create_hard_link(host.Path("victim"), host.Path("out/HARD.RES"));
  ASSERT_EQ(::mkfifo(host.Path("out/PIPE.RES").c_str(), 0600), 0);
  const std::string text = "new";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (const char* name : {"LINK.RES", "DANGLING.RES", "HARD.RES"}) {
    EXPECT_EQ(files.WriteOutput(name, bytes, text.size()), 0) << name;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(host.Path("out/") / name))) << name;
    EXPECT_EQ(testing::ReadFile(host.Path("out/") / name), "new") << name;
  }
  EXPECT_NE(files.WriteOutput("PIPE.RES", bytes, text.size()), 0);
  EXPECT_TRUE(std::filesystem::is_fifo(host.Path("out/PIPE.RES")));
  EXPECT_EQ(testing::ReadFile(host.Path("victim")), "keep me");
  EXPECT_FALSE(std::filesystem::exists(host.Path("absent")));

  // The files the run writes beside the compiled directory follow the same rule.
  std::filesystem::create_symlink(host.Path("victim"), host.Path("TREE.DAT"));
  EXPECT_EQ(WriteHostFile((host.root.string() + "/TREE.DAT").c_str(), bytes, text.size()), 0);
  EXPECT_EQ(testing::ReadFile(host.Path("TREE.DAT")), "new");
  EXPECT_EQ(testing::ReadFile(host.Path("victim")), "keep me");
}

// The directory emptied must be the one checked: another swapped in under its name is left alone.
TEST(HostFilesTest, OutputDirectorySwappedAfterItsCheckIsNotTouched) {
  FixtureHost host;
  host.Write("checked/OLD.RES", "old");
  host.Write("other/KEEP.RES", "keep");
  struct stat checked {};
  ASSERT_EQ(::stat(host.Path("checked").c_str(), &checked), 0);
  HostFiles files;
  files.ExpectOutput(checked.st_dev, checked.st_ino);
  files.EmptyOutput(host.root.string() + "/other/");
  const std::string text = "x";
  EXPECT_NE(files.WriteOutput("NEW.RES", reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0);
  EXPECT_EQ(testing::ReadFile(host.Path("other/KEEP.RES")), "keep");
  EXPECT_FALSE(std::filesystem::exists(host.Path("other/NEW.RES")));
  files.EmptyOutput(host.root.string() + "/checked/");
  EXPECT_FALSE(std::filesystem::exists(host.Path("checked/OLD.RES")));
}

}  // namespace
}  // namespace qv::compiler

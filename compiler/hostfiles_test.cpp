#include "compiler/hostfiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "compiler/testhost.h"
#include "foundation/checksum.h"
#include "foundation/config.h"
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

// Each source that cannot be read is told once; inputs forgotten, it is told again, as to a new run.
TEST(HostFilesTest, ProblemsToldOncePerPathUntilInputsAreForgotten) {
  struct Told : SourceProblems {
    void Unreadable(const foundation::ShortString& path, const std::string& why) override {
      lines.push_back(path.str() + ": " + why);
    }
    std::vector<std::string> lines;
  } told;
  FixtureHost host;
  std::filesystem::create_directories(host.Path("d/SUB.DES"));
  const std::string path = host.root.string() + "/d/SUB.DES";
  HostFiles files;
  files.problems = &told;
  EXPECT_EQ(files.Size(path), 0);
  EXPECT_EQ(files.Size(path), 0);
  EXPECT_EQ(told.lines, std::vector<std::string>{path + ": a directory"});
  files.ForgetInputs();
  EXPECT_EQ(files.Size(path), 0);
  EXPECT_EQ(told.lines, (std::vector<std::string>{path + ": a directory", path + ": a directory"}));
}

// Files forgotten: what the directories hold now is listed and read, not what they held, in a
// directory kept as found (a configured one) as in one looked up anew; forgotten in one
// configured directory only, another configured one is still as listed and read.
TEST(HostFilesTest, FilesForgottenAreListedAndReadAnew) {
  FixtureHost host;
  host.WriteConfig();
  // The configuration bounds every later test's reads: unloaded again at the end.
  struct Unload {
    std::filesystem::path cwd = std::filesystem::current_path();
    ~Unload() {
      foundation::RamCloseFile("DIR.INI");
      foundation::RamCloseFile("CFG.INI");
      foundation::DirFile = foundation::CfgFile = nullptr;
      std::filesystem::current_path(cwd);
    }
  } unload;
  host.Load();
  enum Forget { kAll, kThis, kFolders };
  for (const char* rel : {"designs", "d"}) {
    for (int threads : {1, 4}) {
      for (const Forget forget : {kAll, kThis, kFolders}) {
        SCOPED_TRACE(std::string(rel) + " " + std::to_string(threads) + " " + std::to_string(forget));
        host.Write(std::string(rel) + "/A.DES", "one");
        std::filesystem::remove(host.Path(std::string(rel) + "/B.DES"));
        HostFiles files;
        files.SetReadThreads(threads);
        const bool configured = rel != std::string("d");
        const std::string dir = configured ? files.Dir("DesignsDir").str() : host.root.string() + "/d/";
        foundation::RamFileObj f("F", 1, 1, 1000);
        ASSERT_TRUE(files.Load(f, dir + "A.DES"));
        EXPECT_EQ(files.Size(dir + "B.DES"), 0);
        host.Write(std::string(rel) + "/A.DES", "three");
        host.Write(std::string(rel) + "/B.DES", "b");
        EXPECT_EQ(files.Size(dir + "A.DES"), 3);  // as listed
        if (forget == kAll) files.ForgetFiles();
        if (forget == kThis) files.ForgetFilesOf(dir);
        if (forget == kFolders) files.ForgetFilesOf(files.Dir("FoldersDir"));
        const bool anew = forget != kFolders || !configured;
        EXPECT_EQ(files.Size(dir + "A.DES"), anew ? 5 : 3);
        ASSERT_TRUE(files.Load(f, dir + "A.DES"));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.content()), f.ActiveSize), anew ? "three" : "one");
        EXPECT_EQ(files.Size(dir + "B.DES"), anew ? 1 : 0);
        if (anew) {
          EXPECT_EQ(files.Fingerprint(dir + "A.DES"), foundation::fcheckUnix(dir + "A.DES"));
        }
      }
    }
  }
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

// Writes a fixture file and puts it on the disk, as the outputs of a run made a while ago are.
void WriteOnDisk(const std::filesystem::path& p, const std::string& data, mode_t mode = 0644) {
  testing::WriteFile(p, data);
  ::chmod(p.c_str(), mode);
  const int fd = ::open(p.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ::fsync(fd);
  ::close(fd);
}

ino_t Inode(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Old outputs already on the disk (where freeing their blocks would wait for it) are rewritten in
// place as the new ones (of any size), each showing up whole under its new name, with the mode of
// a file made anew; an old file with a second name is never written through; the old files not
// reused are gone at the end, with the directory that held them aside.
TEST(HostFilesTest, OldOutputsOnTheDiskAreReusedWithoutLeavingAnythingOld) {
  FixtureHost host;
  const std::string block(4096, 'o');
  WriteOnDisk(host.Path("out/SAME.RES"), "same size");
  WriteOnDisk(host.Path("out/SHRINK.RES"), block + block + "tail");
  WriteOnDisk(host.Path("out/GROW.RES"), "g");
  WriteOnDisk(host.Path("out/Exec.res"), "was executable", 0755);
  WriteOnDisk(host.Path("out/UNUSED.RES"), "not written again");
  WriteOnDisk(host.Path("victim"), "keep me");
  std::filesystem::create_hard_link(host.Path("victim"), host.Path("out/HARD.RES"));
  WriteOnDisk(host.Path("src/P.BMP"), "copied picture");
  const ino_t same = Inode(host.Path("out/SAME.RES"));
  struct stat out_dir {};
  ASSERT_EQ(::stat(host.Path("out").c_str(), &out_dir), 0);
  const uint64_t host_dev = out_dir.st_dev;
  const mode_t umask_now = ::umask(022);
  ::umask(umask_now);
  {
    HostFiles files;
    files.EmptyOutput(host.root.string() + "/out/");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(host.Path("out"))) {
      if (e.path().filename().string()[0] != '.') left.push_back(e.path().filename().string());
    }
    EXPECT_TRUE(left.empty()) << left.front();
    const struct {
      const char* name;
      std::string bytes;
    } writes[] = {
        {"SAME.RES", "same SIZE"}, {"SHRINK.RES", "short"}, {"GROW.RES", block + "grown"},
        {"EXEC.RES", "plain"},     {"HARD.RES", "new"},     {"NEW.RES", std::string(70000, 'n')},
    };
    for (const auto& w : writes) {
      EXPECT_EQ(files.WriteOutput(w.name, reinterpret_cast<const uint8_t*>(w.bytes.data()), w.bytes.size()), 0)
          << w.name;
    }
    EXPECT_EQ(files.CopyToOutput(host.root.string() + "/src/P.BMP", "P.BMP"), 0);
    files.FinishOutput();
    for (const auto& w : writes) {
      EXPECT_EQ(testing::ReadFile(host.Path("out/") / w.name), w.bytes) << w.name;
      struct stat st {};
      ASSERT_EQ(::stat((host.Path("out/") / w.name).c_str(), &st), 0) << w.name;
      EXPECT_EQ(st.st_mode & 07777, 0666 & ~umask_now) << w.name;
      EXPECT_EQ(st.st_nlink, 1u) << w.name;
    }
    EXPECT_EQ(testing::ReadFile(host.Path("out/P.BMP")), "copied picture");
  }
  EXPECT_EQ(testing::ReadFile(host.Path("victim")), "keep me");
  std::vector<std::string> now;
  for (const auto& e : std::filesystem::directory_iterator(host.Path("out"))) {
    now.push_back(e.path().filename().string());
  }
  std::sort(now.begin(), now.end());
  EXPECT_EQ(now, (std::vector<std::string>{"EXEC.RES", "GROW.RES", "HARD.RES", "NEW.RES", "P.BMP", "SAME.RES",
                                           "SHRINK.RES"}));
  if (Inode(host.Path("out/SAME.RES")) != same) {
    // Freeing blocks costs no wait for the disk there, or the file system does not tell where they are.
    EXPECT_FALSE(platform::fs::DiscardsFreedBlocks(host_dev)) << "not reused where freeing waits for the disk";
    GTEST_SKIP() << "old files are not reused on this file system";
  }
}

// What a run ended midway left aside is old: it is removed, never reused or shown as an output;
// and an entry of that name that is not the run's own directory is neither followed nor emptied.
TEST(HostFilesTest, WhatARunEndedMidwayLeftAsideIsNeverAnOutput) {
  const std::string text = "new";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  {
    FixtureHost host;
    WriteOnDisk(host.Path("out/.sysbuild+old/OLD.RES"), "old from a run ended midway");
    ::chmod(host.Path("out/.sysbuild+old").c_str(), 0700);
    WriteOnDisk(host.Path("out/A.RES"), "old a");
    HostFiles files;
    files.EmptyOutput(host.root.string() + "/out/");
    EXPECT_EQ(files.WriteOutput("A.RES", bytes, text.size()), 0);
    EXPECT_EQ(files.WriteOutput("OLD.RES", bytes, text.size()), 0);
    files.FinishOutput();
    EXPECT_EQ(testing::ReadFile(host.Path("out/A.RES")), "new");
    EXPECT_EQ(testing::ReadFile(host.Path("out/OLD.RES")), "new");
    EXPECT_FALSE(std::filesystem::exists(host.Path("out/.sysbuild+old")));
  }
  {
    FixtureHost host;
    WriteOnDisk(host.Path("elsewhere/KEEP.RES"), "keep");
    std::filesystem::create_directories(host.Path("out"));
    std::filesystem::create_directory_symlink(host.Path("elsewhere"), host.Path("out/.sysbuild+old"));
    WriteOnDisk(host.Path("out/A.RES"), "old a");
    HostFiles files;
    files.EmptyOutput(host.root.string() + "/out/");
    EXPECT_FALSE(std::filesystem::exists(host.Path("out/A.RES")));
    EXPECT_EQ(files.WriteOutput("A.RES", bytes, text.size()), 0);
    files.FinishOutput();
    EXPECT_EQ(testing::ReadFile(host.Path("out/A.RES")), "new");
    EXPECT_EQ(testing::ReadFile(host.Path("elsewhere/KEEP.RES")), "keep");
    EXPECT_FALSE(std::filesystem::exists(host.Path("elsewhere/A.RES")));
  }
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

/*
 * Checks the icon library code against real files in a temporary directory that each fixture test
 * gets for itself. Most tests build a library with the writer, open it with the reader and compare
 * single pixels, using images filled with one value per half so that a pixel tells which record
 * was read. Both lookup modes are held to the same answers, including for duplicate keys and
 * pointers outside the image file. The tests of the current library change process-wide globals,
 * which the fixture puts back.
 */
#include "draw/iconlib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace qv::draw {
namespace {

namespace stdfs = std::filesystem;

class IconLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "iconlib_XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable string; afterwards `tmpl`
    // holds the real name. The slash is added because Open joins directory and base without one.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl + "/";
  }
  void TearDown() override {
    // The shared library is closed before its directory is removed, and the globals are reset so
    // the next test starts from the same names.
    T_CloseLib();
    LibName = "ICONSYS";
    Sysdir = "";
    LibDir = "";
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }

  std::string Sub(const std::string& name) {
    stdfs::create_directories(dir_ + name);
    return dir_ + name + "/";
  }

  std::string dir_;
};

// An image whose every pixel is `a` in the first half and `b` in the second.
T_IconDat Filled(uint8_t a, uint8_t b) {
  std::array<uint8_t, kIconPixels> p4, p8;
  p4.fill(a);
  p8.fill(b);
  return MakeIconRecord(p4, p8);
}

TEST(IconIdx, FieldsLittleEndian) {
  // The key has its top bit set and the pointer is negative, so a sign error in either direction
  // of the conversion would show.
  const T_IconIdx rec{static_cast<int32_t>(0xC6C8E04Au), 0x1234, -2};
  uint8_t b[kIconIdxBytes];
  EncodeIconIdx(rec, b);
  const uint8_t want[kIconIdxBytes] = {0x4A, 0xE0, 0xC8, 0xC6, 0x34, 0x12, 0xFE, 0xFF};
  for (int i = 0; i < kIconIdxBytes; ++i) EXPECT_EQ(b[i], want[i]) << i;
  const T_IconIdx back = DecodeIconIdx(b);
  EXPECT_EQ(back.IconID, rec.IconID);
  EXPECT_EQ(back.IconUse, rec.IconUse);
  EXPECT_EQ(back.IconPtr, rec.IconPtr);
}

TEST(IconCrc, OnlyTheFirstHalfCounts) {
  EXPECT_EQ(T_CRCIcon(Filled(0, 0)), 0);
  const uint16_t base = T_CRCIcon(Filled(7, 0));
  EXPECT_NE(base, 0);
  EXPECT_EQ(T_CRCIcon(Filled(7, 9)), base);
  T_IconDat changed = Filled(7, 0);
  // Byte 1023 is the last one the checksum covers, so this catches a loop that stops one short.
  changed[1023] = 8;
  EXPECT_NE(T_CRCIcon(changed), base);
}

TEST_F(IconLibTest, MissingFilesAreCreatedEmpty) {
  IconLibrary lib;
  EXPECT_TRUE(lib.Open(dir_, "ICONBASE"));
  EXPECT_EQ(lib.IndexCount(), 0);
  EXPECT_FALSE(lib.GetIconRaw(1).has_value());
  lib.SetLookup(IconLibrary::Lookup::kIndexed);
  EXPECT_FALSE(lib.GetIconRaw(1).has_value());
  lib.Close();
  for (const char* ext : {".NDX", ".DAT"}) {
    ASSERT_TRUE(stdfs::exists(dir_ + "ICONBASE" + ext)) << ext;
    // Size 0 shows that neither opening nor the failed lookups wrote anything.
    EXPECT_EQ(stdfs::file_size(dir_ + "ICONBASE" + ext), 0u) << ext;
  }
}

TEST_F(IconLibTest, LookupBothWays) {
  IconLibraryWriter w;
  w.AddIcon(100, Filled(1, 2));
  w.AddIcon(200, Filled(3, 4));
  w.AddIcon(100, Filled(5, 6));           // the same key again: the first record wins
  w.AddIndex(T_IconIdx{300, 0, 99});      // points beyond the image file
  w.AddIndex(T_IconIdx{400, 0, -1});      // negative record number
  w.AddIndex(T_IconIdx{300, 0, 0});       // too late: 300 is already taken
  std::string error;
  ASSERT_TRUE(w.WriteLibrary(dir_, "ICONBASE", error)) << error;
  {
    // A partial record at the end of the index is not a record.
    std::ofstream(dir_ + "ICONBASE.NDX", std::ios::app | std::ios::binary) << "\x01\x02\x03";
  }

  struct Case {
    int32_t id;
    int first_pixel;  // -1: not found
  };
  // Key 300 must fail: its first record points at image 99 of 3. Had the later record won, pixel 1
  // would come back.
  const Case cases[] = {{100, 1}, {200, 3}, {300, -1}, {400, -1}, {500, -1}, {0, -1}};
  for (auto mode : {IconLibrary::Lookup::kLiteral, IconLibrary::Lookup::kIndexed}) {
    IconLibrary lib;
    ASSERT_TRUE(lib.Open(dir_, "ICONBASE"));
    lib.SetLookup(mode);
    // Six records and three stray bytes make 51 bytes, and 51 / 8 is 6.
    EXPECT_EQ(lib.IndexCount(), 6);
    for (const Case& c : cases) {
      const auto raw = lib.GetIconRaw(c.id);
      if (c.first_pixel < 0) {
        EXPECT_FALSE(raw.has_value()) << c.id;
      } else {
        ASSERT_TRUE(raw.has_value()) << c.id;
        EXPECT_EQ((*raw)[0], c.first_pixel) << c.id;
        // Byte 2047 closes the second half, so the read must cover the full record; each added
        // image has b = a + 1.
        EXPECT_EQ((*raw)[2047], c.first_pixel + 1) << c.id;
      }
    }
    // Stray pointers are answered as not found without counting as failed reads.
    EXPECT_FALSE(lib.ReadFailed());
  }
}

// Past one batch of 2048 records, with duplicates across batches, the two lookups agree.
TEST_F(IconLibTest, IndexedLookupMatchesLiteralOnLargeIndex) {
  // A fixed seed gives the same index on every run.
  std::mt19937 rng(7);
  IconLibraryWriter w;
  // Image number i is filled with i, so comparing one pixel compares the record numbers the two
  // lookups chose.
  for (int i = 0; i < 40; ++i) w.AddImage(Filled(static_cast<uint8_t>(i), 0));
  for (int i = 0; i < 5000; ++i) {
    const auto id = static_cast<int32_t>(rng() % 3000);
    // Images run from 0 to 39, so pointers 40 to 44 lie past the file.
    w.AddIndex(T_IconIdx{id, 0, static_cast<int16_t>(rng() % 45)});  // some point nowhere
  }
  // It is record 5000 counting from 0, and the third batch starts at 4096. The random keys are
  // never negative, so no earlier record can hold -77.
  w.AddIndex(T_IconIdx{-77, 0, 39});  // found only in the third batch
  std::string error;
  ASSERT_TRUE(w.WriteLibrary(dir_, "BIG", error)) << error;

  IconLibrary literal, indexed;
  ASSERT_TRUE(literal.Open(dir_, "BIG"));
  ASSERT_TRUE(indexed.Open(dir_, "BIG"));
  indexed.SetLookup(IconLibrary::Lookup::kIndexed);
  int found = 0;
  // The range reaches past the random keys 0 to 2999 on both sides, so absent keys are compared
  // too.
  for (int32_t id = -100; id < 3100; ++id) {
    const auto a = literal.GetIconRaw(id);
    const auto b = indexed.GetIconRaw(id);
    ASSERT_EQ(a.has_value(), b.has_value()) << id;
    if (a) {
      ASSERT_EQ((*a)[0], (*b)[0]) << id;
      ++found;
    }
  }
  // Guards against the two lookups agreeing merely because neither finds anything.
  EXPECT_GT(found, 1000);
  const auto last = literal.GetIconRaw(-77);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ((*last)[0], 39);
}

TEST_F(IconLibTest, ChangeLibChoosesDirectoryAndIgnoresTheCurrentName) {
  const std::string sys_a = Sub("a"), sys_b = Sub("b"), libs = Sub("libs");
  std::string error;
  IconLibraryWriter in_a, in_b, base;
  // The same key is in all three libraries with pixels 10, 20 and 30, so one lookup tells which
  // file is open.
  in_a.AddIcon(1, Filled(10, 0));
  in_b.AddIcon(1, Filled(20, 0));
  base.AddIcon(1, Filled(30, 0));
  ASSERT_TRUE(in_a.WriteLibrary(sys_a, "ICONSYS", error)) << error;
  ASSERT_TRUE(in_b.WriteLibrary(sys_b, "ICONSYS", error)) << error;
  ASSERT_TRUE(base.WriteLibrary(libs, "ICONBASE", error)) << error;

  auto pixel = [] {
    const auto raw = T_GetIconRaw(1);
    return raw ? (*raw)[0] : -1;
  };
  Sysdir = sys_a;
  LibDir = libs;
  T_OpenLib();
  EXPECT_EQ(pixel(), 10);
  // With Sysdir now pointing at the second directory, a reopen would show up as pixel 20 instead
  // of 10.
  Sysdir = sys_b;
  T_ChangeLib("iconsys ");  // the current library: nothing happens, not even a reopen
  EXPECT_EQ(LibName, "ICONSYS");
  EXPECT_EQ(pixel(), 10);
  T_ChangeLib(" iconbase");
  EXPECT_EQ(LibName, "ICONBASE");
  EXPECT_EQ(pixel(), 30);
  T_ChangeLib("ICONSYS");  // back to Sysdir, as it is now
  EXPECT_EQ(pixel(), 20);
  T_ChangeLib("OTHER");    // missing: created empty in LibDir
  EXPECT_EQ(pixel(), -1);
  EXPECT_TRUE(stdfs::exists(libs + "OTHER.NDX"));
  EXPECT_TRUE(stdfs::exists(libs + "OTHER.DAT"));
}

TEST_F(IconLibTest, WriterReportsWhatItCannotWrite) {
  IconLibraryWriter w;
  w.AddIcon(1, Filled(1, 1));
  std::string error;
  // The parent directories do not exist. The index is written first, so the error names X.NDX.
  EXPECT_FALSE(w.WriteLibrary(dir_ + "no/such/dir/", "X", error));
  EXPECT_NE(error.find("X.NDX"), std::string::npos) << error;
}

}  // namespace
}  // namespace qv::draw

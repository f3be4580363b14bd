/*
 * Tests the user database against real files in a fresh temporary directory: record layout, name
 * checksums, opening, single record access, insertion and removal, search and checking. Helpers
 * build the expected file images without going through UserObject, and the tests compare them byte
 * for byte with what is on disk. Database tests commonly lay down a data file and its index, call
 * Init to open or repair the pair, and then act. Crash and write error tests run the operation in
 * a forked child, so that the parent can inspect what was left behind.
 */
#include "users/userdb.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace qv::users {
namespace {

namespace stdfs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Opens at the end so that tellg gives the size to allocate. A file that cannot be opened yields
// an empty result, just as an empty file does, so tests that care about the difference ask for
// existence separately.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  Bytes b(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return b;
}

// Truncates and rewrites the file in place instead of replacing it, so an object that has it open
// still refers to the same file.
void WriteAll(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A record that names itself: "R<i>" in Name, "h<i>" in Handle, i in Calls.
UserType Tagged(int i) {
  // Value initialisation zeroes the record, so bytes outside the three tagged fields are zero in
  // every comparison.
  UserType u{};
  SetFieldText(u.Name, ShortString("R" + std::to_string(i)));
  SetFieldText(u.Handle, ShortString("h" + std::to_string(i)));
  u.Calls = static_cast<int16_t>(i);
  return u;
}

// Tests compare these file images instead of the structs, so padding in the struct cannot matter.
Bytes RecordBytes(const UserType& u) {
  Bytes b(kUserRecSize);
  UserToBytes(u, b.data());
  return b;
}

// Tag of each record: its Name text, "" for a zero record.
std::vector<std::string> Tags(const Bytes& dat) {
  std::vector<std::string> tags;
  // The bound leaves out a trailing partial record: two records and 100 spare bytes give two tags.
  for (size_t off = 0; off + kUserRecSize <= dat.size(); off += kUserRecSize) {
    UserType u;
    UserFromBytes(dat.data() + off, u);
    tags.push_back(FieldText(u.Name).str());
  }
  return tags;
}

// Gives each test its own directory, and with it the paths and expected contents of the files the
// tests look at.
class UserDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = testing::TempDir() + "userdb_XXXXXX";
    // mkdtemp replaces the X characters in the string's own buffer, so the string must be writable
    // and holds the real name afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // The trailing slash lets the path helpers append a bare file name.
    dir_ = tmpl + "/";
  }
  // Recursive, because some tests put a directory or a link where a file belongs; a link is
  // removed without touching its target.
  void TearDown() override { stdfs::remove_all(dir_); }

  std::string Dat() const { return dir_ + "QV_USER.DAT"; }
  std::string Crc() const { return dir_ + "QV_USER.CRC"; }
  std::string Tmp() const { return dir_ + "QV_USER.TMP"; }
  std::string IndexTmp() const { return dir_ + "QV_USER.CTM"; }

  // Records 0..n-1, record 0 zero, the others tagged; the index left out.
  Bytes MakeData(int n) {
    Bytes dat;
    for (int i = 0; i < n; ++i) {
      const Bytes r = i == 0 ? Bytes(kUserRecSize, 0) : RecordBytes(Tagged(i));
      dat.insert(dat.end(), r.begin(), r.end());
    }
    // An index already in the directory stays as it is, which lets a test pair new records with an
    // old index.
    WriteAll(Dat(), dat);
    return dat;
  }
  // Builds the expected index from the records: name checksum, then handle checksum, four bytes
  // each with the low byte first. The checksum 0x4E7775B4 of "abc" becomes B4 75 77 4E. A zero
  // record has empty texts, whose checksum is 0, so it gives eight zero bytes.
  Bytes IndexFor(const Bytes& dat) {
    Bytes crc;
    for (size_t off = 0; off + kUserRecSize <= dat.size(); off += kUserRecSize) {
      UserType u;
      UserFromBytes(dat.data() + off, u);
      for (int32_t v : {GetNameCRC(FieldText(u.Name)), GetNameCRC(FieldText(u.Handle))}) {
        for (int b = 0; b < 4; ++b) crc.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b)));
      }
    }
    return crc;
  }
  // Whatever a crash left, the next open gives the records' own index.
  void ExpectIndexAfterOpen(const Bytes& dat) {
    {
      // The inner scope closes the object before the index is read. A pass changes the number of
      // records by one, so an index from the other side of the crash has the wrong length, and
      // that is what makes Init rebuild it.
      UserObject db;
      ASSERT_TRUE(db.Init(dir_)) << db.failure().Message();
    }
    EXPECT_EQ(ReadAll(Crc()), IndexFor(dat));
  }
  // A data file of n records and its matching index.
  Bytes MakeDb(int n) {
    Bytes dat = MakeData(n);
    WriteAll(Crc(), IndexFor(dat));
    return dat;
  }

  std::string dir_;
};

// Sets one field at a time in a zero record and demands zeros everywhere but at that field's
// offset, so a shifted, overlapping or widened field shows up. Offsets follow from the widths
// before them: Name takes 37 bytes, so Handle starts at 37 and Pass at 74; Filler's 110 bytes from
// 438 end the record at 548.
TEST(UserRecordTest, EveryFieldAtItsOffset) {
  struct Case {
    const char* field;
    size_t offset;
    std::function<void(UserType&)> set;
    Bytes bytes;
  };
  auto text = [](size_t width) {
    // Fills the whole width with letters and no terminator, so the last byte of a text field is
    // tested too.
    Bytes b(width);
    for (size_t i = 0; i < width; ++i) b[i] = static_cast<uint8_t>('a' + i % 26);
    return b;
  };
  // Copies as many bytes as the pattern has, so pattern and field must be equally wide.
  auto fill = [](char* field, const Bytes& b) { std::memcpy(field, b.data(), b.size()); };
  const Bytes t37 = text(37), t21 = text(21), t17 = text(17), t27 = text(27), t9 = text(9), t61 = text(61);
  // Integers use distinct bytes or a negative value, so that byte order and sign show: 0x1234 must
  // come out as 34 12. The smallest Credits value is written as a subtraction because 0x80000000
  // does not fit an int.
  const std::vector<Case> cases = {
      {"Name", 0, [&](UserType& u) { fill(u.Name, t37); }, t37},
      {"Handle", 37, [&](UserType& u) { fill(u.Handle, t37); }, t37},
      {"Pass", 74, [&](UserType& u) { fill(u.Pass, t21); }, t21},
      {"Street", 95, [&](UserType& u) { fill(u.Street, t37); }, t37},
      {"City", 132, [&](UserType& u) { fill(u.City, t37); }, t37},
      {"Country", 169, [&](UserType& u) { fill(u.Country, t37); }, t37},
      {"Postal", 206, [&](UserType& u) { fill(u.Postal, t17); }, t17},
      {"HomePhone", 223, [&](UserType& u) { fill(u.HomePhone, t17); }, t17},
      {"DataPhone", 240, [&](UserType& u) { fill(u.DataPhone, t17); }, t17},
      {"BirthDay", 257, [](UserType& u) { u.BirthDay = -2; }, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"UserAcc", 261, [](UserType& u) { u.UserAcc = 0x1234; }, {0x34, 0x12}},
      {"UserTags", 263, [&](UserType& u) { fill(u.UserTags, t27); }, t27},
      {"Expiry", 290, [](UserType& u) { u.Expiry = 0x01020304; }, {4, 3, 2, 1}},
      {"ExpAcc", 294, [](UserType& u) { u.ExpAcc = -1; }, {0xFF, 0xFF}},
      {"ExpTags", 296, [&](UserType& u) { fill(u.ExpTags, t27); }, t27},
      {"Reserved", 323, [](UserType& u) { u.Reserved = 0x0102; }, {2, 1}},
      {"Calls", 325, [](UserType& u) { u.Calls = 0x0A0B; }, {0x0B, 0x0A}},
      {"LastCall", 327, [](UserType& u) { u.LastCall = 0x11223344; }, {0x44, 0x33, 0x22, 0x11}},
      {"FirstCall", 331, [](UserType& u) { u.FirstCall = 0x55667788; }, {0x88, 0x77, 0x66, 0x55}},
      {"TimeLeft", 335, [](UserType& u) { u.TimeLeft = 0x0C0D; }, {0x0D, 0x0C}},
      {"Credits", 337, [](UserType& u) { u.Credits = -0x7FFFFFFF - 1; }, {0, 0, 0, 0x80}},
      {"Profile", 341, [&](UserType& u) { fill(u.Profile, t9); }, t9},
      {"ExpProf", 350, [&](UserType& u) { fill(u.ExpProf, t9); }, t9},
      {"Note", 359, [&](UserType& u) { fill(u.Note, t61); }, t61},
      {"Reserved2", 420, [](UserType& u) { u.Reserved2 = 0x0E0F; }, {0x0F, 0x0E}},
      {"FToday", 422, [](UserType& u) { u.FToday = 0x1112; }, {0x12, 0x11}},
      {"KToday", 424, [](UserType& u) { u.KToday = 0x1314; }, {0x14, 0x13}},
      {"K_Uled", 426, [](UserType& u) { u.K_Uled = 0x15161718; }, {0x18, 0x17, 0x16, 0x15}},
      {"K_Dled", 430, [](UserType& u) { u.K_Dled = 0x191A1B1C; }, {0x1C, 0x1B, 0x1A, 0x19}},
      {"F_Uled", 434, [](UserType& u) { u.F_Uled = 0x1D1E; }, {0x1E, 0x1D}},
      {"F_Dled", 436, [](UserType& u) { u.F_Dled = 0x1F20; }, {0x20, 0x1F}},
      {"Filler", 438, [](UserType& u) { std::memset(u.Filler, 0xAB, sizeof u.Filler); }, Bytes(110, 0xAB)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    UserType u{};
    c.set(u);
    const Bytes b = RecordBytes(u);
    Bytes expected(kUserRecSize, 0);
    std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + static_cast<long>(c.offset));
    EXPECT_EQ(b, expected);
    UserType back{};
    UserFromBytes(b.data(), back);
    // Encoding the decoded record again checks the reading direction against the writing direction
    // verified just above.
    EXPECT_EQ(RecordBytes(back), b);
  }
}

TEST(UserRecordTest, EveryByteSurvivesARoundTrip) {
  Bytes raw(kUserRecSize);
  // Seven is odd, so the values run through all 256 before any repeats, and a swapped or dropped
  // byte is visible.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7 + 3);
  UserType u;
  UserFromBytes(raw.data(), u);
  EXPECT_EQ(RecordBytes(u), raw);
}

TEST(UserRecordTest, FieldTextStopsAtTheTerminatorOrTheWidth) {
  UserType u{};
  // Profile is nine bytes wide, so the text is cut to eight to leave room for the terminator.
  SetFieldText(u.Profile, ShortString("longer than eight"));
  EXPECT_EQ(FieldText(u.Profile), "longer t");
  std::memset(u.Profile, 'x', sizeof u.Profile);  // no terminator at all
  EXPECT_EQ(FieldText(u.Profile).size(), 9u);
  SetFieldText(u.Profile, ShortString("ab"));
  EXPECT_EQ(FieldText(u.Profile), "ab");
  // A shorter text must also clear the rest of the field, or the x bytes from before would end up
  // in the file.
  for (size_t i = 2; i < sizeof u.Profile; ++i) EXPECT_EQ(u.Profile[i], '\0');
}

TEST(NameCrcTest, CaseAndSurroundingBlanksDoNotMatter) {
  struct Case {
    const char* name;
    uint32_t crc;
  };
  // The empty name gives 0, which is why the index entry of a zero record is all zeros.
  for (const Case& c : std::vector<Case>{{"abc", 0x4E7775B4u}, {"ABC", 0x4E7775B4u}, {"  abc  ", 0x4E7775B4u},
                                         {"", 0u}, {"   ", 0u}}) {
    EXPECT_EQ(static_cast<uint32_t>(GetNameCRC(c.name)), c.crc) << '"' << c.name << '"';
  }
  // A blank inside the name counts; it is not dropped like those around it.
  EXPECT_NE(GetNameCRC("a bc"), GetNameCRC("abc"));
}

// The new index is all zeros because the texts of blank records are empty and have checksum 0.
// Both files must have exactly mode 0600, as the records hold personal data.
TEST_F(UserDbTest, InitWithoutFilesCreatesTwoZeroRecordsNotWorldReadable) {
  UserObject db;
  ASSERT_TRUE(db.Init(dir_)) << db.failure().Message();
  EXPECT_EQ(ReadAll(Dat()), Bytes(2 * kUserRecSize, 0));
  EXPECT_EQ(ReadAll(Crc()), Bytes(2 * kCrcRecSize, 0));
  EXPECT_TRUE(db.FileSafe());
  EXPECT_EQ(db.GetMaxRecs(), 2);
  for (const std::string& p : {Dat(), Crc()}) {
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
  }
}

// Seven records against two entries: the counts differ, so Init must rebuild the index and leave
// the records alone.
TEST_F(UserDbTest, InitRebuildsAnIndexOfTheWrongLength) {
  const Bytes dat = MakeData(7);
  WriteAll(Crc(), Bytes(2 * kCrcRecSize, 0));
  UserObject db;
  ASSERT_TRUE(db.Init(dir_)) << db.failure().Message();
  EXPECT_EQ(ReadAll(Crc()), IndexFor(dat));
  EXPECT_EQ(ReadAll(Dat()), dat);
}

TEST_F(UserDbTest, InitKeepsAMatchingIndexAsItIs) {
  MakeData(3);
  Bytes stale(3 * kCrcRecSize, 0x5A);  // right length, wrong contents: only counts are compared
  WriteAll(Crc(), stale);
  UserObject db;
  ASSERT_TRUE(db.Init(dir_));
  EXPECT_EQ(ReadAll(Crc()), stale);
}

TEST_F(UserDbTest, InitLeavesAnEntryItCannotOpenAlone) {
  stdfs::create_directory(Dat());  // exists, is not empty, cannot be opened as a file
  UserObject db;
  EXPECT_FALSE(db.Init(dir_));
  EXPECT_TRUE(db.failed());
  // The failure must name the entry at fault, and Init must not put blank records in its place.
  EXPECT_EQ(db.failure().file, Dat());
  EXPECT_TRUE(stdfs::is_directory(Dat()));
}

TEST_F(UserDbTest, FilesAreFoundWhateverTheirLetterCaseTheNameAsWrittenFirst) {
  const Bytes dat = MakeDb(3);
  // The names on disk now differ in case from those the code asks for, which needs a file system
  // that tells letter case apart.
  stdfs::rename(Dat(), dir_ + "qv_user.dat");
  stdfs::rename(Crc(), dir_ + "Qv_User.Crc");
  {
    UserObject db;
    ASSERT_TRUE(db.Init(dir_)) << db.failure().Message();
    EXPECT_EQ(db.GetMaxRecs(), 3);  // the records there, not two blank ones made beside them
    EXPECT_EQ(db.UserDatFile.native_path(), dir_ + "qv_user.dat");
    EXPECT_EQ(db.UserCRCFile.native_path(), dir_ + "Qv_User.Crc");
  }
  EXPECT_FALSE(stdfs::exists(Dat()));
  EXPECT_FALSE(stdfs::exists(Crc()));
  // CheckDatabase has to find the files under these names as well. The callback can be empty
  // because a matching pair reports no record.
  EXPECT_TRUE(CheckDatabase(dir_, {}).ok());

  // Now both spellings of the data file exist. The exact name wins, and the three-record file
  // beside it must stay untouched.
  MakeData(5);
  UserObject db;
  ASSERT_TRUE(db.Init(dir_)) << db.failure().Message();
  EXPECT_EQ(db.GetMaxRecs(), 5);
  EXPECT_EQ(db.UserDatFile.native_path(), Dat());
  EXPECT_EQ(ReadAll(dir_ + "qv_user.dat"), dat);
}

TEST_F(UserDbTest, BasePathGetsItsSeparatorAndIsNeverCut) {
  // Grows the path to at least 120 characters. It is then passed without its last slash, and BPath
  // must come back whole with the slash restored.
  std::string deep = dir_;
  while (deep.size() < 120) deep += "a_rather_long_directory_name/";
  stdfs::create_directories(deep);
  UserObject db;
  ASSERT_TRUE(db.Init(deep.substr(0, deep.size() - 1))) << db.failure().Message();
  EXPECT_EQ(db.BPath, deep);
  EXPECT_TRUE(stdfs::exists(deep + "QV_USER.DAT"));
}

// Three records are numbered 0 to 2, so 3 is past the end for reading but is the append position
// for writing.
TEST_F(UserDbTest, ReadAndWriteSingleRecords) {
  MakeDb(3);
  UserObject db;
  ASSERT_TRUE(db.Init(dir_));
  ASSERT_TRUE(db.ReadRec(2));
  EXPECT_EQ(FieldText(db.UserInfo.Name), "R2");

  // A read past the end changes nothing.
  EXPECT_FALSE(db.ReadRec(3));
  EXPECT_EQ(FieldText(db.UserInfo.Name), "R2");

  // Writing at the count appends a record and its entry.
  db.UserInfo = Tagged(9);
  ASSERT_TRUE(db.WriteRec(3));
  EXPECT_EQ(db.GetMaxRecs(), 4);
  EXPECT_TRUE(db.FileSafe());
  const Bytes dat = ReadAll(Dat());
  EXPECT_EQ(Tags(dat), (std::vector<std::string>{"", "R1", "R2", "R9"}));
  EXPECT_EQ(ReadAll(Crc()), IndexFor(dat));

  // Rewriting one record rewrites its entry.
  SetFieldText(db.UserInfo.Name, "Someone Else");
  ASSERT_TRUE(db.WriteRec(1));
  EXPECT_EQ(ReadAll(Crc()), IndexFor(ReadAll(Dat())));
}

// Needs no Init, because only UserInfo and the global User_ActiveData take part. The Filler bytes
// show that the unused part of a record is copied as well. CleanRec zeroes UserInfo in between, so
// the last comparison can succeed only through FromActiveUser.
TEST_F(UserDbTest, ActiveUserCopiesTheWholeRecord) {
  UserObject db;
  db.UserInfo = Tagged(5);
  std::memset(db.UserInfo.Filler, 0x77, sizeof db.UserInfo.Filler);
  db.ToActiveUser();
  EXPECT_EQ(RecordBytes(User_ActiveData), RecordBytes(db.UserInfo));
  db.CleanRec();
  EXPECT_EQ(RecordBytes(db.UserInfo), Bytes(kUserRecSize, 0));
  db.FromActiveUser();
  EXPECT_EQ(RecordBytes(db.UserInfo), RecordBytes(User_ActiveData));
}

TEST_F(UserDbTest, ReIndexGivesOneEntryPerRecord) {
  const Bytes dat = MakeData(250);
  // Forty entries for 250 records make Init rebuild the index first.
  WriteAll(Crc(), Bytes(40 * kCrcRecSize, 0));
  UserObject db;
  ASSERT_TRUE(db.Init(dir_));
  // Empties the index while the object has it open, so ReIndex has to produce all 250 entries from
  // the data file.
  WriteAll(Crc(), Bytes{});
  ASSERT_TRUE(db.ReIndex());
  EXPECT_EQ(ReadAll(Crc()), IndexFor(dat));
}

// Tags expected after removing `at` from, or inserting a zero record at `at` into, 0..n-1.
std::vector<std::string> Expected(int n, int at, bool insert) {
  std::vector<std::string> t;
  for (int i = 0; i < n; ++i) t.push_back(i == 0 ? "" : "R" + std::to_string(i));
  // With n = 5 and at = 2, inserting gives "", R1, "", R2, R3, R4 and removing gives "", R1, R3,
  // R4. An insertion may use at = n, which appends; a removal needs at < n.
  if (insert) {
    t.insert(t.begin() + at, "");
  } else {
    t.erase(t.begin() + at);
  }
  return t;
}

// Compares each pass with the same edit done in memory. Many counts and positions sit on or beside
// multiples of 111, and others near the start or end of the file, where an off-by-one in copying
// by blocks would show.
TEST_F(UserDbTest, RemoveAndCreateAcrossBlockBoundaries) {
  struct Case {
    int n, at;
  };
  // Records are 548 bytes, so record 1913 starts at byte 1,048,324 and the first megabyte ends 252
  // bytes into it.
  const std::vector<Case> cases = {{2, 1},     {3, 1},     {111, 1},   {111, 110}, {112, 110}, {112, 111},
                                   {113, 111}, {113, 112}, {223, 1},   {223, 111}, {223, 222}, {223, 221},
                                   {300, 200}, {300, 299}, {333, 222}, {334, 333},
                                   // Records 1913 and 3826 straddle the first two megabytes; the
                                   // eleventh ends 32 bytes into record 21048, inside its name.
                                   {2000, 1912}, {2000, 1913}, {2000, 1914}, {3900, 3826}, {21100, 21048}};
  // An inserted account with no zero byte to hide a misplaced piece of it.
  UserType full = Tagged(7777);
  std::memset(full.Filler, 0x5A, sizeof full.Filler);
  enum Op { kRemove, kCreate, kInsert };
  for (const Case& c : cases) {
    for (Op op : {kRemove, kCreate, kInsert}) {
      const bool insert = op != kRemove;
      // Inserting is also tried at the end, where the position equals the record count; removing
      // has no such case.
      for (int at : insert ? std::vector<int>{c.at, c.n} : std::vector<int>{c.at}) {
        SCOPED_TRACE(std::string(op == kRemove ? "Remove" : op == kCreate ? "Create" : "Insert") +
                     " n=" + std::to_string(c.n) + " at=" + std::to_string(at));
        // Both files are rebuilt for every round, since the pass before changed them.
        Bytes want = MakeDb(c.n);
        const auto place = want.begin() + static_cast<ptrdiff_t>(at) * static_cast<ptrdiff_t>(kUserRecSize);
        if (!insert) {
          want.erase(place, place + static_cast<ptrdiff_t>(kUserRecSize));
        } else {
          const Bytes rec = op == kInsert ? RecordBytes(full) : Bytes(kUserRecSize, 0);
          want.insert(place, rec.begin(), rec.end());
        }
        UserObject db;
        ASSERT_TRUE(db.Init(dir_));
        const bool ok = op == kRemove   ? db.Remove(static_cast<uint16_t>(at))
                        : op == kCreate ? db.Create(static_cast<uint16_t>(at))
                                        : db.Insert(static_cast<uint16_t>(at), full);
        ASSERT_TRUE(ok) << db.failure().Message();
        const Bytes after = ReadAll(Dat());
        EXPECT_TRUE(after == want) << "the records are not the old ones with the one change";
        EXPECT_EQ(db.GetMaxRecs(), insert ? c.n + 1 : c.n - 1);
        EXPECT_EQ(ReadAll(Crc()), IndexFor(after)) << "the index is written in the same pass";
        EXPECT_TRUE(db.FileSafe());
        EXPECT_FALSE(stdfs::exists(Tmp()));
        EXPECT_FALSE(stdfs::exists(IndexTmp()));
        // The reopened data file is the new one.
        const int last = c.n - (insert ? 0 : 2);
        ASSERT_TRUE(db.ReadRec(static_cast<uint16_t>(last)));
        EXPECT_TRUE(RecordBytes(db.UserInfo) ==
                    Bytes(after.begin() + static_cast<ptrdiff_t>(last) * static_cast<ptrdiff_t>(kUserRecSize),
                          after.begin() + static_cast<ptrdiff_t>(last + 1) * static_cast<ptrdiff_t>(kUserRecSize)));
      }
    }
  }
}

// The index written by a pass is the one the object goes on writing: WriteRec lands in it.
TEST_F(UserDbTest, IndexOfAPassIsTheOpenIndex) {
  MakeDb(5);
  {
    UserObject db;
    ASSERT_TRUE(db.Init(dir_));
    // Five records become six, and WriteRec then fills the blank record 2 through the same open
    // object.
    ASSERT_TRUE(db.Create(2));
    EXPECT_TRUE(db.FileSafe());
    db.UserInfo = Tagged(42);
    ASSERT_TRUE(db.WriteRec(2));
    EXPECT_EQ(ReadAll(Crc()), IndexFor(ReadAll(Dat())));
    // This brings the count back to five, so record 4 below is the last one and its entry must
    // land at the end of the shortened index.
    ASSERT_TRUE(db.Remove(1));
    EXPECT_TRUE(db.FileSafe());
    db.UserInfo = Tagged(43);
    ASSERT_TRUE(db.WriteRec(4));
    EXPECT_EQ(ReadAll(Crc()), IndexFor(ReadAll(Dat())));
  }
  UserObject again;
  ASSERT_TRUE(again.Init(dir_));
  EXPECT_TRUE(again.FileSafe());
  EXPECT_EQ(ReadAll(Crc()), IndexFor(ReadAll(Dat())));
}

TEST_F(UserDbTest, ReplacedFileKeepsItsPermissions) {
  MakeDb(4);
  // Both modes differ from the 0600 given to new files, so finding them afterwards shows that they
  // were carried over. Two passes run, so the second takes the mode from a file that the first one
  // made.
  ASSERT_EQ(chmod(Dat().c_str(), 0440), 0);
  ASSERT_EQ(chmod(Crc().c_str(), 0460), 0);
  UserObject db;
  ASSERT_TRUE(db.Init(dir_));
  ASSERT_TRUE(db.Remove(2));
  ASSERT_TRUE(db.Create(1));
  struct stat st {};
  ASSERT_EQ(stat(Dat().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0440u);
  ASSERT_EQ(stat(Crc().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0460u);
}

TEST_F(UserDbTest, RefusalsChangeNothing) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    bool insert;
    uint16_t at;
    const char* says;
  };
  // With five records the last removable one is 4, while a new one may still go in at 5, so 5 and
  // 6 are the first positions refused.
  const std::vector<Case> cases = {
      {"partial record", [&] {
         Bytes d = MakeDb(5);
         d.resize(d.size() + 100, 0x41);
         WriteAll(Dat(), d);
       },
       false, 1, "not a whole number"},
      {"partial record", [&] {
         Bytes d = MakeDb(5);
         d.resize(d.size() - 1);
         WriteAll(Dat(), d);
       },
       true, 1, "not a whole number"},
      {"remove past the end", [&] { MakeDb(5); }, false, 5, "out of range"},
      {"create past the end", [&] { MakeDb(5); }, true, 6, "out of range"},
      {"create in a full file", [&] {
         MakeDb(2);
         // Grows the files without writing any records, and both to the same count, so that Init
         // takes the index as matching.
         stdfs::resize_file(Dat(), static_cast<uintmax_t>(kMaxRecords) * kUserRecSize);
         stdfs::resize_file(Crc(), static_cast<uintmax_t>(kMaxRecords) * kCrcRecSize);
       },
       true, 1, "most records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    UserObject db;
    ASSERT_TRUE(db.Init(dir_));
    // Taken after Init, so the comparison covers the refused call alone. Init accepts a partial
    // record; Create and Remove are what refuse it.
    const Bytes before = ReadAll(Dat());
    EXPECT_FALSE(c.insert ? db.Create(c.at) : db.Remove(c.at));
    EXPECT_NE(db.failure().Message().find(c.says), std::string::npos) << db.failure().Message();
    EXPECT_NE(db.failure().Message().find(Dat()), std::string::npos);
    EXPECT_EQ(ReadAll(Dat()), before);
    EXPECT_FALSE(stdfs::exists(Tmp()));
  }
}

TEST_F(UserDbTest, WorkFileThatCannotBeCreatedIsReported) {
  const Bytes dat = MakeDb(5);
  // A directory of that name makes opening the work file for writing fail whatever rights the user
  // has. Init still succeeds, and the failure appears only in the pass.
  stdfs::create_directory(Tmp());
  UserObject db;
  ASSERT_TRUE(db.Init(dir_));
  EXPECT_FALSE(db.Remove(1));
  EXPECT_EQ(db.failure().operation, "Remove");
  EXPECT_EQ(db.failure().file, Tmp());
  EXPECT_NE(db.failure().code, 0);
  // The code must be a system error number whose text appears in the message.
  EXPECT_NE(db.failure().Message().find(std::strerror(db.failure().code)), std::string::npos);
  EXPECT_EQ(ReadAll(Dat()), dat);
}

// A crash leaves the work file behind; the next pass must not write through what it finds there.
TEST_F(UserDbTest, LeftoverWorkFileIsReplacedNotWrittenThrough) {
  const std::string outside = dir_ + "outside.txt";
  for (const std::string& leftover : {Tmp(), IndexTmp()}) {
    for (bool insert : {false, true}) {
      SCOPED_TRACE(std::string(insert ? "Create" : "Remove") + " with " + leftover);
      MakeDb(5);
      WriteAll(outside, Bytes{'k', 'e', 'e', 'p'});
      ASSERT_EQ(chmod(outside.c_str(), 0644), 0);
      // Clears whatever has this name, since create_symlink fails when the name exists.
      stdfs::remove(leftover);
      // Opening this link for writing would change outside.txt, and setting a mode through it
      // would change the target's mode, so both contents and mode are checked below.
      stdfs::create_symlink(outside, leftover);
      UserObject db;
      ASSERT_TRUE(db.Init(dir_));
      ASSERT_TRUE(insert ? db.Create(2) : db.Remove(2)) << db.failure().Message();
      EXPECT_EQ(ReadAll(outside), (Bytes{'k', 'e', 'e', 'p'}));
      struct stat st {};
      ASSERT_EQ(stat(outside.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0644u);
      EXPECT_FALSE(stdfs::is_symlink(Dat()));
      EXPECT_FALSE(stdfs::is_symlink(Crc()));
      EXPECT_EQ(Tags(ReadAll(Dat())), Expected(5, 2, insert));
      EXPECT_EQ(ReadAll(Crc()), IndexFor(ReadAll(Dat())));
      // Plain exists on the path would follow the link; symlink_status looks at the link itself.
      EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(leftover)));
    }
  }
}

// Runs `body` in a child process; returns its wait status.
int InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// The limit is set in a child because it holds for the whole process, and an ordinary process
// cannot raise a hard limit again once it is lowered. Codes 10 to 13 tell which step went wrong.
TEST_F(UserDbTest, WriteErrorMidPassLeavesTheOldFileAndNoWorkFile) {
  const Bytes dat = MakeDb(400);
  const Bytes crc = ReadAll(Crc());
  for (bool insert : {false, true}) {
    SCOPED_TRACE(insert ? "Create" : "Remove");
    const int status = InChild([&] {
      UserObject db;
      if (!db.Init(dir_)) return 10;
      // Files may grow to three blocks: the pass fails with EFBIG in its fourth.
      signal(SIGXFSZ, SIG_IGN);
      // With SIGXFSZ ignored, a write past the limit returns EFBIG instead of killing the process.
      // The index of 400 eight-byte entries stays far below the limit, so the failure must name
      // the data work file.
      struct rlimit lim {3 * kBlockRecs * kUserRecSize, 3 * kBlockRecs * kUserRecSize};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 11;
      const bool ok = insert ? db.Create(5) : db.Remove(5);
      if (ok) return 12;
      if (db.failure().code != EFBIG || db.failure().file != db.WorkPath()) return 13;
      return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadAll(Dat()), dat);
    EXPECT_EQ(ReadAll(Crc()), crc);
    EXPECT_FALSE(stdfs::exists(Tmp()));
    EXPECT_FALSE(stdfs::exists(IndexTmp()));
  }
}

// Killed at every point the pass reports, the data file is the old one or the new one, whole.
TEST_F(UserDbTest, KilledAtAnyPointLeavesTheOldFileOrTheNew) {
  constexpr int kRecords = 400;  // four blocks
  for (bool insert : {false, true}) {
    const uint16_t at = 150;
    // A run to the end tells the new file and the number of points.
    MakeDb(kRecords);
    // The points are counted and not assumed, so the loop below still covers the whole pass if
    // stages are added.
    int points = 0;
    Bytes old_dat = ReadAll(Dat());
    Bytes new_dat;
    {
      UserObject db;
      ASSERT_TRUE(db.Init(dir_));
      db.SetPassObserver([&](PassStage, uint32_t) { ++points; });
      ASSERT_TRUE(insert ? db.Create(at) : db.Remove(at));
      new_dat = ReadAll(Dat());
    }
    // Were the two equal, finding either the old or the new file would prove nothing.
    ASSERT_NE(old_dat, new_dat);
    ASSERT_GE(points, 6);
    bool saw_old = false, saw_new = false;
    // The child dies before the pass starts at k = 0 and at the last report at k = points, so both
    // outcomes must be seen.
    for (int k = 0; k <= points; ++k) {
      SCOPED_TRACE(std::string(insert ? "Create" : "Remove") + " killed at point " + std::to_string(k));
      WriteAll(Dat(), old_dat);
      WriteAll(Crc(), IndexFor(old_dat));
      // Work files left by the previous kill are cleared so that every k starts alike.
      stdfs::remove(Tmp());
      stdfs::remove(IndexTmp());
      const int status = InChild([&] {
        UserObject db;
        if (!db.Init(dir_)) return 10;
        int seen = 0;
        // SIGKILL cannot be caught, so no destructor or cleanup runs. The first report makes seen
        // 1, so k = 0 never matches here and is handled before the pass.
        db.SetPassObserver([&](PassStage, uint32_t) {
          if (++seen == k) kill(getpid(), SIGKILL);
        });
        if (k == 0) kill(getpid(), SIGKILL);
        (void)(insert ? db.Create(at) : db.Remove(at));
        return 0;
      });
      // Death by SIGKILL proves that point k was reached; a child that got through the pass would
      // have exited normally.
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      const Bytes now = ReadAll(Dat());
      EXPECT_TRUE(now == old_dat || now == new_dat);
      saw_old = saw_old || now == old_dat;
      saw_new = saw_new || now == new_dat;
      ExpectIndexAfterOpen(now);
    }
    EXPECT_TRUE(saw_old && saw_new);
  }
}

// The same, killed from outside at moments spread over the whole pass, between reported points too.
TEST_F(UserDbTest, KilledAtAnyMomentLeavesTheOldFileOrTheNew) {
  constexpr int kRecords = 2000;
  constexpr int kKills = 24;
  for (bool insert : {false, true}) {
    SCOPED_TRACE(insert ? "Create" : "Remove");
    const uint16_t at = 700;
    const Bytes old_dat = MakeDb(kRecords);
    auto pass = [&] {
      UserObject db;
      if (!db.Init(dir_)) return 10;
      return (insert ? db.Create(at) : db.Remove(at)) ? 0 : 11;
    };
    const auto t0 = std::chrono::steady_clock::now();
    const int status = InChild(pass);
    // The time includes the fork and Init, as it does in the runs killed below.
    const auto full = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const Bytes new_dat = ReadAll(Dat());
    for (int k = 0; k < kKills; ++k) {
      // Work files are not removed here, so a pass may also meet one that an earlier kill left.
      WriteAll(Dat(), old_dat);
      WriteAll(Crc(), IndexFor(old_dat));
      const pid_t pid = fork();
      if (pid == 0) _exit(pass());
      // With 24 kills the divisor is 20: k = 10 strikes after half the measured time, k = 20 after
      // all of it, and the last three later still, which allows for runs slower than the measured
      // one.
      std::this_thread::sleep_for(full * k / (kKills - 4));
      // The child may have finished by now. Its pid cannot be reused until waitpid collects it, so
      // the signal then has no effect, and the status is left unchecked.
      kill(pid, SIGKILL);
      int st = 0;
      waitpid(pid, &st, 0);
      const Bytes now = ReadAll(Dat());
      EXPECT_TRUE(now == old_dat || now == new_dat) << "kill " << k << " of " << kKills;
      ExpectIndexAfterOpen(now);
    }
  }
}

// Opens a database of 300 tagged records, five of which get searchable texts, placed so that hits
// fall early, late and on the very last record.
class SearchTest : public UserDbTest {
 protected:
  void SetUp() override {
    UserDbTest::SetUp();
    Bytes dat = MakeData(300);
    auto put = [&](int rec, const char* name, const char* handle) {
      UserType u = Tagged(rec);
      SetFieldText(u.Name, name);
      SetFieldText(u.Handle, handle);
      const Bytes r = RecordBytes(u);
      std::copy(r.begin(), r.end(), dat.begin() + static_cast<long>(rec) * kUserRecSize);
    };
    put(3, "John Smith", "Smithy");
    put(7, "Mary Jones", "mj");
    put(120, "John Carpenter", "carp");
    put(250, "Zed Last Block", "zz top");
    put(299, "Final Record", "end");
    WriteAll(Dat(), dat);
    // Init comes after the file is final, since it builds the missing index from the names it
    // finds there.
    ASSERT_TRUE(db_.Init(dir_));
  }
  UserObject db_;
};

TEST_F(SearchTest, FindsNamesAndHandles) {
  struct Case {
    uint16_t start;
    const char* key;
    uint16_t found;
  };
  // Name and handle are searched as one text joined by "|": record 3 reads "John Smith|Smithy", so
  // "th|sm" matches across the join. The start record itself is included, as 299 finding 299
  // shows.
  const std::vector<Case> cases = {
      {1, "smith", 3},          // name or handle, any case
      {4, "smith", Notfound},   // no wrap-around
      {1, "JOHN", 3},           {4, "john", 120},  // later block, absolute number
      {121, "JOHN", Notfound},
      {1, "th|sm", 3},          // end of the name, "|", start of the handle
      {1, "ES|M", 7},
      {1, "zz top", 250},       {1, "BLOCK|ZZ", 250},
      {1, "  mary  ", 7},       // the key is cleaned
      {1, "", Notfound},        {1, "   ", Notfound},
      {1, "|", 1},              // every record has the join
      {1, "end", 299},          {299, "end", 299},
      {300, "end", Notfound},   // one past the last record
      {65535, "end", Notfound},
      {1, "nobody at all", Notfound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(db_.StrSearchRecord(c.start, c.key), c.found) << '"' << c.key << "\" from " << c.start;
  }
  // Finding nothing, or starting past the end, is a result and not a failure.
  EXPECT_FALSE(db_.failed());
}

TEST_F(UserDbTest, CheckReportsWhatItFindsAndChangesNothing) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    bool ok;
    std::vector<uint32_t> mismatches;
  };
  // Offset 0 of a record is the first byte of its name and offset 37 the first of its handle.
  // Record 120 is changed before record 5, yet reports must come in ascending order. When a file's
  // length is wrong or the index is missing, the result is not ok although no single record is
  // reported.
  const std::vector<Case> cases = {
      {"matching", [&] { MakeDb(130); }, true, {}},
      {"a changed name", [&] {
         Bytes d = MakeDb(130);
         d[120 * kUserRecSize] = 'X';
         d[5 * kUserRecSize + 37] = 'Y';  // the handle
         WriteAll(Dat(), d);
       },
       false, {5, 120}},
      {"an entry short", [&] {
         MakeDb(6);
         Bytes c = ReadAll(Crc());
         c.resize(c.size() - kCrcRecSize);
         WriteAll(Crc(), c);
       },
       false, {}},
      {"a partial record", [&] {
         Bytes d = MakeDb(6);
         d.push_back(0);
         WriteAll(Dat(), d);
       },
       false, {}},
      {"no index", [&] { MakeData(6); }, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case without an index needs the old one gone, because MakeData leaves it in place.
    stdfs::remove(Crc());
    c.prepare();
    const Bytes dat = ReadAll(Dat());
    // ReadAll gives the same empty result for a missing and an empty file, so existence is noted
    // separately to catch an index created by the check.
    const bool had_index = stdfs::exists(Crc());
    const Bytes crc = ReadAll(Crc());
    std::vector<uint32_t> seen;
    const CheckReport r = CheckDatabase(dir_, [&](uint32_t rec) { seen.push_back(rec); });
    EXPECT_EQ(r.ok(), c.ok);
    EXPECT_EQ(seen, c.mismatches);
    EXPECT_EQ(ReadAll(Dat()), dat);
    EXPECT_EQ(stdfs::exists(Crc()), had_index);
    EXPECT_EQ(ReadAll(Crc()), crc);
  }
}

}  // namespace
}  // namespace qv::users

/*
 * Runs the account changes on a real database in a temporary directory and judges them by the
 * files left behind. The fixture writes five accounts; the tests then compare the data file,
 * index, archive and journal before and after a change. Failures are provoked by putting a
 * directory where a file has to be written. The last test needs no database and checks that a
 * journal line keeps every byte value when it is formatted and parsed back.
 */
#include "users/accountchanges.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "users/archive.h"
#include "users/journal.h"

namespace qv::users {
namespace {

namespace stdfs = std::filesystem;

// A file that does not exist reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class AccountChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = testing::TempDir() + "accounts_XXXXXX";
    // mkdtemp() replaces the X's in place, so `tmpl` holds the real name afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // The slash has to be there: file names are appended to dir_ directly.
    dir_ = tmpl + "/";
    ASSERT_TRUE(db_.Init(dir_));
    // Records 1..5 named R1..R5, each with a password.
    db_.CleanRec();
    for (int i = 1; i <= 5; ++i) {
      // Clears the shared buffer so that no field of the previous account carries over.
      db_.CleanRec();
      SetFieldText(db_.UserInfo.Name, ShortString("R" + std::to_string(i)));
      SetFieldText(db_.UserInfo.Handle, ShortString("h" + std::to_string(i)));
      SetFieldText(db_.UserInfo.Pass, ShortString("secret" + std::to_string(i)));
      db_.UserInfo.Calls = static_cast<int16_t>(i);
      // With record 0 the database counts 6 records in the end, though it holds five accounts.
      ASSERT_TRUE(db_.WriteRec(static_cast<uint16_t>(i)));
    }
  }
  void TearDown() override { stdfs::remove_all(dir_); }

  // Also fails the test if any line of the journal could not be parsed.
  std::vector<JournalLine> Journal() {
    std::vector<JournalLine> lines;
    size_t bad = 0;
    EXPECT_EQ(ReadJournal(dir_, &lines, &bad), "");
    EXPECT_EQ(bad, 0u);
    return lines;
  }
  // Reads into db_.UserInfo, so a record prepared there but not yet written would be lost.
  std::string Name(uint16_t rec) {
    EXPECT_TRUE(db_.ReadRec(rec));
    return FieldText(db_.UserInfo.Name).str();
  }

  std::string dir_;
  UserObject db_;
};

TEST_F(AccountChangesTest, RemoveThenUndeleteAtTheOldNumberGivesTheSameFiles) {
  const std::string dat = ReadAll(db_.DataPath()), crc = ReadAll(db_.IndexPath());
  const ChangeResult removed = RemoveAccount(db_, 3, kProgramTool);
  ASSERT_TRUE(removed.ok()) << removed.error;
  EXPECT_TRUE(removed.journaled());
  EXPECT_EQ(db_.GetMaxRecs(), 5);
  // The records behind the removed one move down by one: R4 goes from 4 to 3.
  EXPECT_EQ(Name(3), "R4");
  EXPECT_TRUE(CheckDatabase(dir_, {}).ok());  // the index follows at once

  std::vector<ArchivedAccount> archived;
  ASSERT_EQ(ReadArchive(dir_, &archived), "");
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0].old_record, 3u);
  UserType u;
  UserFromBytes(archived[0].record, u);
  // The archive keeps the whole record, password included; only the journal masks it.
  EXPECT_EQ(FieldText(u.Pass).str(), "secret3");

  const ChangeResult back = UndeleteAccount(db_, 1, 3, kProgramTool);
  ASSERT_TRUE(back.ok()) << back.error;
  // Equal bytes prove more than the return of R3: R4 and R5 are also back at their old numbers.
  EXPECT_EQ(ReadAll(db_.DataPath()), dat);
  EXPECT_EQ(ReadAll(db_.IndexPath()), crc);
  ASSERT_EQ(ReadArchive(dir_, &archived), "");
  EXPECT_TRUE(archived.empty());

  const std::vector<JournalLine> lines = Journal();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].operation, "remove");
  EXPECT_EQ(lines[0].record, 3u);
  EXPECT_EQ(lines[0].name, "R3");
  EXPECT_EQ(lines[0].program, "qvuser");
  EXPECT_EQ(lines[1].operation, "undelete");
  EXPECT_EQ(lines[1].name, "R3");
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "QV_USER.LOG").c_str(), &st), 0);
  // Readable and writable by the owner alone; the mask drops the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir_ + "QV_USER.DEL").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AccountChangesTest, UndeleteAppendsByDefaultAndRefusesWhatIsNotThere) {
  ASSERT_TRUE(RemoveAccount(db_, 1, kProgramManager).ok());
  // The archive holds one entry, so number 2 is refused. Below, record 9 is refused because four
  // accounts remain and the highest place is 5.
  EXPECT_FALSE(UndeleteAccount(db_, 2, std::nullopt, kProgramTool).changed);
  EXPECT_FALSE(UndeleteAccount(db_, 1, 9, kProgramTool).changed);
  const ChangeResult r = UndeleteAccount(db_, 1, std::nullopt, kProgramTool);
  ASSERT_TRUE(r.ok()) << r.error;
  // Records 0 to 4 are in use after the removal, so the default place is 5.
  EXPECT_EQ(r.record, 5);
  EXPECT_EQ(Name(5), "R1");
  EXPECT_TRUE(CheckDatabase(dir_, {}).ok());
}

TEST_F(AccountChangesTest, RecordZeroAndOutOfRangeAreRefusedUntouched) {
  const std::string dat = ReadAll(db_.DataPath());
  for (uint16_t rec : {uint16_t{0}, uint16_t{6}}) {
    EXPECT_FALSE(RemoveAccount(db_, rec, kProgramTool).changed) << rec;
  }
  // Creation may also append, so 6 is still valid here and 7 is the first number refused.
  for (uint16_t rec : {uint16_t{0}, uint16_t{7}}) {
    EXPECT_FALSE(CreateAccount(db_, rec, kProgramTool).changed) << rec;
  }
  EXPECT_EQ(ReadAll(db_.DataPath()), dat);
  // A refused request does not even create the journal or the archive.
  EXPECT_FALSE(stdfs::exists(dir_ + "QV_USER.LOG"));
  EXPECT_FALSE(stdfs::exists(dir_ + "QV_USER.DEL"));
}

TEST_F(AccountChangesTest, AnUnwritableArchiveStopsTheRemoval) {
  // A directory of that name cannot be opened for writing, whatever rights the test runs with.
  stdfs::create_directory(dir_ + "QV_USER.DEL");
  const std::string dat = ReadAll(db_.DataPath());
  const ChangeResult r = RemoveAccount(db_, 2, kProgramTool);
  EXPECT_FALSE(r.changed);
  EXPECT_NE(r.error.find("QV_USER.DEL"), std::string::npos) << r.error;
  EXPECT_EQ(ReadAll(db_.DataPath()), dat);
}

TEST_F(AccountChangesTest, AFailedRemovalTakesItsArchiveEntryBack) {
  // Leaves one good entry first, so that the check below shows the archive cut back to that entry
  // and not emptied.
  ASSERT_TRUE(RemoveAccount(db_, 1, kProgramTool).ok());
  const std::string archive = ReadAll(dir_ + "QV_USER.DEL");
  // Blocks the replacement of the data file, so the removal fails after its archive entry has been
  // written.
  stdfs::create_directory(dir_ + "QV_USER.TMP");
  const ChangeResult r = RemoveAccount(db_, 2, kProgramTool);
  EXPECT_FALSE(r.changed);
  EXPECT_TRUE(r.io_error);
  EXPECT_EQ(ReadAll(dir_ + "QV_USER.DEL"), archive);
  // The one line belongs to the first removal; the failed one is not journaled.
  EXPECT_EQ(Journal().size(), 1u);
}

TEST_F(AccountChangesTest, ATornArchiveEntryIsCutOffByTheNextRemoval) {
  ASSERT_TRUE(RemoveAccount(db_, 1, kProgramTool).ok());
  // Stands for an entry whose writing was interrupted.
  std::ofstream(dir_ + "QV_USER.DEL", std::ios::binary | std::ios::app) << std::string(100, 'x');
  ASSERT_TRUE(RemoveAccount(db_, 1, kProgramTool).ok());  // R2, now record 1
  std::vector<ArchivedAccount> archived;
  ASSERT_EQ(ReadArchive(dir_, &archived), "");
  ASSERT_EQ(archived.size(), 2u);
  UserType u;
  UserFromBytes(archived[1].record, u);
  EXPECT_EQ(FieldText(u.Name).str(), "R2");
  // Exactly two entries long: the torn bytes were cut off, not stepped over when reading.
  EXPECT_EQ(stdfs::file_size(dir_ + "QV_USER.DEL"), 2 * kArchiveEntrySize);
}

TEST_F(AccountChangesTest, AnUnwritableJournalDoesNotStopTheChange) {
  stdfs::create_directory(dir_ + "QV_USER.LOG");
  const ChangeResult r = CreateAccount(db_, 2, kProgramManager);
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_FALSE(r.journaled());
  EXPECT_NE(r.journal_error.find("QV_USER.LOG"), std::string::npos);
  // The blank record brings the count from 6 to 7 and moves R2 from 2 to 3.
  EXPECT_EQ(db_.GetMaxRecs(), 7);
  EXPECT_EQ(Name(3), "R2");
}

TEST_F(AccountChangesTest, AnEditJournalsEachChangedFieldAndHidesThePassword) {
  ASSERT_TRUE(db_.ReadRec(4));
  const UserType before = db_.UserInfo;
  SetFieldText(db_.UserInfo.City, ShortString("Oslo\tNorth"));
  SetFieldText(db_.UserInfo.Pass, ShortString("newsecret"));
  db_.UserInfo.UserAcc = 50;
  db_.UserInfo.Expiry = 1735689600;  // 2025-01-01
  const ChangeResult r = WriteAccount(db_, 4, before, kProgramManager, "edit");
  ASSERT_TRUE(r.ok()) << r.error;
  const std::vector<JournalLine> lines = Journal();
  // One line for each changed field, in a fixed field order: the password comes first although the
  // city was set before it.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].field, "U_PASS");
  // Both sides carry the same mask, so the line tells that the password changed but not from what
  // or to what.
  EXPECT_EQ(lines[0].old_value, kPasswordMask);
  EXPECT_EQ(lines[0].new_value, kPasswordMask);
  EXPECT_EQ(lines[1].field, "U_CITY");
  EXPECT_EQ(lines[1].new_value, "Oslo\tNorth");
  EXPECT_EQ(lines[2].field, "U_ACCESS");
  EXPECT_EQ(lines[2].old_value, "0");
  EXPECT_EQ(lines[2].new_value, "50");
  EXPECT_EQ(lines[3].field, "U_EXPDATE");
  EXPECT_EQ(lines[3].old_value, "n/a");
  for (const JournalLine& l : lines) {
    EXPECT_EQ(l.operation, "edit");
    EXPECT_EQ(l.program, "qv_user");
    EXPECT_EQ(l.record, 4u);
    EXPECT_EQ(l.name, "R4");
  }
  const std::string text = ReadAll(dir_ + "QV_USER.LOG");
  // One search covers both passwords, since "secret4" and "newsecret" contain the same word.
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);  // the tab inside a value stays escaped
}

TEST_F(AccountChangesTest, AnEditOfAStoredFormOnlyShowsTheStoredValues) {
  // "JOHN" and "john" both show as "John": the journal must still say what changed.
  ASSERT_TRUE(db_.ReadRec(1));
  SetFieldText(db_.UserInfo.Name, ShortString("JOHN"));
  ASSERT_TRUE(db_.WriteRec(1));
  const UserType before = db_.UserInfo;
  SetFieldText(db_.UserInfo.Name, ShortString("john"));
  ASSERT_TRUE(db_.WriteRec(1));
  // JournalEdit() only journals, so the record is written by the test first.
  ASSERT_TRUE(JournalEdit(dir_, kProgramManager, 1, before, db_.UserInfo).ok());
  const std::vector<JournalLine> lines = Journal();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].old_value, "JOHN");
  EXPECT_EQ(lines[0].new_value, "john");
}

TEST(JournalLineTest, EveryByteSurvivesTheLineForm) {
  JournalLine l;
  l.time = JournalTime(0);
  l.program = "qvuser";
  l.operation = "set";
  l.record = 65534;
  // The length is given explicitly: six bytes, among them a backslash, a control code, a byte
  // above 0x7F and a newline.
  l.name = std::string("a\\b\x01\xE9\n", 6);
  l.has_field = true;
  l.field = "U_NOTE";
  l.old_value = "\t\r";
  l.new_value = "";
  const std::string text = FormatJournalLine(l);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  JournalLine back;
  ASSERT_TRUE(ParseJournalLine(text, &back));
  EXPECT_EQ(back.name, l.name);
  EXPECT_EQ(back.old_value, l.old_value);
  EXPECT_EQ(back.new_value, "");
  EXPECT_EQ(back.time.size(), 25u);  // 1970-01-01T00:00:00+00:00
  // Every byte at every place of a value long enough to be scanned in steps, against the rule.
  for (int b = 0; b < 256; ++b) {
    // Steps of 3 go from 0 to 39, so the first and the last byte of the value are both tried.
    for (size_t at = 0; at < 40; at += 3) {
      std::string v(40, 'v');
      v[at] = static_cast<char>(b);
      std::string want = v.substr(0, at);
      // Where char is signed, bytes from 0x80 up would be negative and pass for control codes
      // below.
      const auto c = static_cast<unsigned char>(b);
      if (c == '\\') {
        want += "\\\\";
      } else if (c == '\t') {
        want += "\\t";
      } else if (c == '\n') {
        want += "\\n";
      } else if (c == '\r') {
        want += "\\r";
      } else if (c < 0x20 || c == 0x7F) {
        char hex[8];
        // Two upper-case digits, so byte 1 becomes \x01 and 0x7F becomes \x7F.
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        want += hex;
      } else {
        // Bytes from 0x80 up go through unchanged.
        want += static_cast<char>(c);
      }
      want += v.substr(at + 1);
      l.new_value = v;
      const std::string line = FormatJournalLine(l);
      // The new value is the last field. Tabs inside values are escaped, so the last tab of the
      // line is the separator before it.
      ASSERT_EQ(line.substr(line.rfind('\t') + 1), want) << "byte " << b << " at " << at;
      ASSERT_TRUE(ParseJournalLine(line, &back));
      ASSERT_EQ(back.new_value, v) << "byte " << b << " at " << at;
    }
  }
  // In turn: an empty line, too few fields, a record number beyond 16 bits and an unknown escape.
  for (const char* bad : {"", "x\ty", "2026-12-22T08:10:00+00:00\tqvuser\tset\t70000\tn",
                          "2026-12-22T08:10:00+00:00\tqvuser\tset\t1\tn\\q"}) {
    EXPECT_FALSE(ParseJournalLine(bad, &back)) << bad;
  }
}

}  // namespace
}  // namespace qv::users

/*
 * Checks that exported accounts import again without loss, that a plan changes only what its input
 * names, and that a planned image can replace the database with no half-written state. The import
 * tests build a whole data file as one string, run PlanImport on a text against it, and read the
 * outcome through Result, Journal or the recorded changes. The field tests hold the code that
 * reads stored bytes to the decoded records, and PartsTest holds a split run to a run with one
 * thread. ReplaceTest works on real files in a temporary directory and kills a child process at
 * each reported stage.
 */
#include "users/transfer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/dates.h"
#include "users/bulk.h"

namespace qv::users {
namespace {

namespace stdfs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::string Bytes(const UserType& u) {
  std::string b(kUserRecSize, '\0');
  UserToBytes(u, reinterpret_cast<uint8_t*>(b.data()));
  return b;
}

// Records are numbered from 0, so record 1 starts at byte kUserRecSize. There is no bounds check:
// `rec` must be below image.size() / kUserRecSize.
UserType At(const std::string& image, uint32_t rec) {
  UserType u;
  UserFromBytes(reinterpret_cast<const uint8_t*>(image.data()) + rec * kUserRecSize, u);
  return u;
}

// Accounts that carry what an export must not lose: texts the shown form changes, bytes that need
// quoting or escaping, Latin-1, dates with a time of day, extreme numbers, leftovers after a
// terminator and in the reserved fields.
std::string TrickyImage() {
  // Record 0 stays blank and the accounts follow from 1, so the image holds records 0 to 3 and the
  // first new record an import can add is 4.
  std::string image(kUserRecSize, '\0');
  UserType a{};
  SetFieldText(a.Name, ShortString("  joHN o'brien "));
  SetFieldText(a.Handle, ShortString("say \"hi\", then\nbye"));
  SetFieldText(a.Pass, ShortString("p,w\"d"));
  SetFieldText(a.City, ShortString("S\xE3o Paulo \\ \x01\x7F\xFF"));
  SetFieldText(a.Postal, ShortString("ab 12"));
  SetFieldText(a.Profile, ShortString("vip "));
  SetFieldText(a.Note, ShortString("a\r\nb\tc{U_NAME}$24"));
  a.BirthDay = -86400 * 365 * 30 + 3723;  // before 1970, with a time of day
  a.Expiry = 1735732800;                  // 2025-01-01 12:00
  a.UserAcc = -32768;
  a.Credits = INT32_MIN;
  a.K_Uled = INT32_MAX;
  a.Reserved = 7;
  a.Filler[3] = 0x5A;
  // The rest of Street is zero, so its text is empty and byte 30 lies behind the end. The loss of
  // this byte shows only when whole images are compared.
  a.Street[30] = 'x';  // after the terminator
  image += Bytes(a);
  UserType b{};
  SetFieldText(b.Name, ShortString("mary"));
  b.ExpAcc = 32767;
  image += Bytes(b);
  image += std::string(kUserRecSize, '\0');  // a blank account
  return image;
}

TEST(TransferTest, AnUnchangedExportImportsAsNoChangeInBothForms) {
  const std::string image = TrickyImage();
  for (TransferFormat format : {TransferFormat::kCsv, TransferFormat::kJson}) {
    for (bool show_password : {true, false}) {
      const std::string text = ExportRecords(image, format, show_password);
      // Looks only for the part of the password before its double quote: CSV doubles that quote
      // and JSON escapes it, but both write p,w as it stands. With the password hidden the export
      // holds the mask, and importing the mask must count as no change.
      EXPECT_EQ(text.find("p,w") == std::string::npos, !show_password);
      ImportPlan plan;
      ImportProblem problem;
      ASSERT_TRUE(PlanImport(text, image, "qvuser", &plan, &problem)) << problem.line << ": " << problem.message;
      EXPECT_FALSE(plan.any());
      EXPECT_TRUE(plan.changes.empty());
      EXPECT_TRUE(plan.Journal().empty());
      EXPECT_EQ(plan.Result(image), image);
      if (format == TransferFormat::kJson) {  // a byte-order mark before JSON changes nothing
        ASSERT_TRUE(PlanImport("\xEF\xBB\xBF" + text, image, "qvuser", &plan, &problem)) << problem.message;
        EXPECT_FALSE(plan.any());
      }
    }
  }
}

// Export reads the plain fields straight from the record, and the diff compares fields by their
// stored bytes: both must agree with GetVar and with the stored layout.
TEST(FieldTableTest, AgreesWithGetVarAndTheStoredLayout) {
  const std::string image = TrickyImage();
  for (uint32_t rec = 1; rec < image.size() / kUserRecSize; ++rec) {
    const UserType u = At(image, rec);
    std::vector<std::string> shown;
    ShownValues(u, &shown);
    for (size_t i = 0; i < RecordFields().size(); ++i) {
      const RecordField& f = RecordFields()[i];
      EXPECT_EQ(shown[i], ShownValue(u, f)) << f.name;
      if (!f.shown_differs) {
        EXPECT_EQ(ShownValue(u, f), RawValue(u, f)) << f.name;
      }
    }
  }
  for (const RecordField& f : RecordFields()) {
    UserType u{};
    std::string why;
    // -2 is stored as FE followed by FF bytes, so an integer field has no zero byte, and one wider
    // than the table says would show outside its range. For a text, a single x is enough to expose
    // a wrong offset.
    ASSERT_TRUE(SetRawValue(u, f, f.kind == FieldKind::kText ? "x" : "-2", &why)) << f.name << why;
    const std::string bytes = Bytes(u);
    for (size_t k = 0; k < kUserRecSize; ++k) {
      const bool inside = k >= f.offset && k < size_t{f.offset} + f.width;
      if (!inside) {
        EXPECT_EQ(bytes[k], 0) << f.name << " byte " << k;
      }
    }
    // The loop above also passes when nothing was written; this makes sure that the value landed
    // inside the field.
    EXPECT_NE(bytes.substr(f.offset, f.width), std::string(f.width, '\0')) << f.name;
  }
}

// The import reads fields straight from the stored bytes; it must see what the decoded record,
// GetVar and the shared diff see.
TEST(StoredFieldTest, ReadsAsTheDecodedRecordDoes) {
  std::vector<std::string> records;
  const std::string tricky = TrickyImage();
  for (size_t r = 1; r < tricky.size() / kUserRecSize; ++r) records.push_back(tricky.substr(r * kUserRecSize, kUserRecSize));
  // Texts of bytes that the shown forms treat specially, cut anywhere or not terminated at all.
  const char kBytes[] = {'\0', '\x01', ' ', ' ', '\t', 'a', 'z', 'A', 'Z', '-', '.', '\'', '(', ',', '\xE9', '\xFF', '7'};
  // The fixed seed gives the same 400 records on each run, so a failure can be repeated. The shift
  // by 33 keeps the upper 31 bits, because the low bits of such a generator repeat after short
  // periods.
  uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(seed >> 33);
  };
  for (int i = 0; i < 400; ++i) {
    std::string rec(kUserRecSize, '\0');
    for (const RecordField& f : RecordFields()) {
      for (size_t k = 0; k < f.width; ++k) {
        // Texts draw from the 17 bytes above, where the space is listed twice and so comes twice
        // as often; numbers take any byte value. A text that happens to get no zero byte fills its
        // field to the full width.
        rec[f.offset + k] = f.kind == FieldKind::kText ? kBytes[next() % sizeof kBytes] : static_cast<char>(next());
      }
      // About a quarter of the numeric fields become 0 as a whole, which random bytes would hardly
      // ever give for a date.
      if (f.kind != FieldKind::kText && next() % 4 == 0) std::memset(&rec[f.offset], 0, f.width);
    }
    records.push_back(rec);
  }
  auto bytes = [](const std::string& r) { return reinterpret_cast<const uint8_t*>(r.data()); };
  for (const std::string& rec : records) {
    UserType u;
    UserFromBytes(bytes(rec), u);
    for (const RecordField& f : RecordFields()) {
      StoredBuffer buf;
      EXPECT_EQ(StoredRaw(bytes(rec), f, buf), RawValue(u, f)) << f.name;
      EXPECT_EQ(StoredShown(bytes(rec), f, buf), ShownValue(u, f)) << f.name;
    }
  }
  // Whole records apart, and records apart in one field only (often only after its terminator).
  auto same_changes = [&](const std::string& a, const std::string& b) {
    UserType ua, ub;
    UserFromBytes(bytes(a), ua);
    UserFromBytes(bytes(b), ub);
    // ChangedFields on the decoded records is the reference, and the order must agree too, as the
    // changes are compared by position. A failed ASSERT leaves only this lambda, so the pairs
    // after it are still compared.
    const std::vector<FieldChange> want = ChangedFields(ua, ub), got = StoredChanges(bytes(a), bytes(b));
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
      EXPECT_EQ(got[k].field, want[k].field);
      EXPECT_EQ(got[k].old_value, want[k].old_value) << want[k].field->name;
      EXPECT_EQ(got[k].new_value, want[k].new_value) << want[k].field->name;
    }
  };
  for (size_t i = 0; i + 1 < records.size(); ++i) {
    same_changes(records[i], records[i + 1]);
    const RecordField& f = RecordFields()[i % RecordFields().size()];
    std::string b = records[i];
    b.replace(f.offset, f.width, records[i + 1], f.offset, f.width);
    same_changes(records[i], b);
  }
  std::string filler_only = records[0];
  // The last byte belongs to Filler, which is stored last. Both ways of comparing must treat a
  // difference there alike.
  filler_only[kUserRecSize - 1] ^= 1;
  same_changes(records[0], filler_only);
}

TEST(StoredFieldTest, DatesReadAsTheHostWritesThem) {
  const RecordField& birth = *FindRecordField("U_BIRTH");
  std::string rec(kUserRecSize, '\0');
  StoredBuffer buf;
  // Every day a host time can name, at a different time of day each, and the times around 0.
  for (int64_t t = INT32_MIN; t <= INT32_MAX; t += 86400 + 7) {
    // The loop counter has 64 bits because the step past INT32_MAX would overflow in 32. Each step
    // moves the time of day on by 7 seconds, and the value is laid out low byte first, as the
    // records hold it.
    const auto v = static_cast<uint32_t>(static_cast<int32_t>(t));
    for (int k = 0; k < 4; ++k) rec[birth.offset + k] = static_cast<char>(v >> (8 * k));
    ASSERT_EQ(StoredShown(reinterpret_cast<const uint8_t*>(rec.data()), birth, buf),
              foundation::uDate2String(static_cast<int32_t>(t)).view())
        << t;
  }
  // In UTC, -1 is the last second before 1970, where a division that rounds toward zero would land
  // on the wrong day; 86399 is the last second of the first day.
  for (const int32_t t : {0, 1, -1, 59, 86399, INT32_MIN, INT32_MAX}) {
    for (int k = 0; k < 4; ++k) rec[birth.offset + k] = static_cast<char>(static_cast<uint32_t>(t) >> (8 * k));
    EXPECT_EQ(StoredShown(reinterpret_cast<const uint8_t*>(rec.data()), birth, buf),
              foundation::uDate2String(t).view())
        << t;
  }
}

// Values longer than one step of the reader's scan, with the bytes it stops at in every place.
TEST(TransferTest, CsvValuesKeepTheirBytesWhereverTheBreaksFall) {
  const std::string image = TrickyImage();
  const std::string long40 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  struct Case {
    std::string text;
    std::string note;  // stored afterwards
  };
  std::vector<Case> cases;
  for (size_t at = 0; at < long40.size(); at += 7) {
    std::string cr = long40;
    cr[at] = '\r';  // a lone CR is part of the value
    cases.push_back({"record,U_NOTE\n1," + cr + "\n", cr});
    std::string comma = long40;
    comma[at] = ',';
    cases.push_back({"record,U_NOTE\n1,\"" + comma + "\"\n", comma});
    std::string quote = long40;
    quote.insert(at, "\"\"");
    std::string want = long40;
    want.insert(at, "\"");
    // A doubled quote inside quotes stands for one, so the 42 characters between the outer quotes
    // are stored as 41. This input also ends right at the closing quote, with no line end after
    // it.
    cases.push_back({"record,U_NOTE\n1,\"" + quote + "\"", want});
  }
  cases.push_back({"record,U_NOTE,U_CITY\r\n1," + long40 + ",x\r\n", long40});
  for (const Case& c : cases) {
    ImportPlan plan;
    ImportProblem problem;
    ASSERT_TRUE(PlanImport(c.text, image, "qvuser", &plan, &problem)) << c.text << ": " << problem.message;
    EXPECT_EQ(FieldText(At(plan.Result(image), 1).Note).str(), c.note) << c.text;
  }
  // Lines inside a quoted value still count.
  ImportPlan plan;
  ImportProblem problem;
  EXPECT_FALSE(PlanImport("record,U_NOTE\n1,\"a\nb\n" + long40 + "\"\n2,x" + long40 + "\"\n", image, "qvuser", &plan,
                          &problem));
  EXPECT_EQ(problem.line, 5u);
  EXPECT_NE(problem.message.find("a quote inside"), std::string::npos) << problem.message;
}

TEST(TransferTest, JsonTextsAreLatin1Characters) {
  const std::string json = ExportRecords(TrickyImage(), TransferFormat::kJson, false);
  EXPECT_NE(json.find("\"U_CITY\": \"S\xC3\xA3o Paulo \\\\ \\u0001\\u007F\xC3\xBF\""), std::string::npos) << json;
  // The shown name has lost the outer spaces and the original letter case, so the stored text goes
  // out beside it under .raw; without that an import could not tell what was stored.
  EXPECT_NE(json.find("\"U_NAME\": \"John O'Brien\", \"U_NAME.raw\": \"  joHN o'brien \""), std::string::npos);
  EXPECT_NE(json.find("\"U_PASS\": \"********\""), std::string::npos);
  EXPECT_NE(json.find("{\"record\": 3, \"U_NAME\": \"\""), std::string::npos);
}

// One account, one column changed in a CSV export, and what the record then holds.
TEST(TransferTest, ChangedColumnsGoThroughSetVarOrReplaceTheStoredValue) {
  const std::string image = TrickyImage();
  struct Case {
    const char* column;
    const char* value;
    const char* field;     // variable whose stored value must now be `stored`
    const char* stored;
    const char* old_shown;  // what the diff shows
    const char* new_shown;
  };
  // A plain column takes the shown form, a .raw column the stored one. 2/28/2026 is stored as
  // 1772236860, which is 20512 days of 86400 seconds plus 60, one minute past midnight. The .raw
  // date moves by a single second: both values would show as 01/01/2025, so the diff gives the
  // stored numbers instead.
  const Case cases[] = {
      {"U_NAME", "Jim Beam", "U_NAME", "Jim Beam", "John O'Brien", "Jim Beam"},
      {"U_NAME.raw", "JIM", "U_NAME", "JIM", "John O'Brien", "Jim"},
      {"U_EXPDATE", "2/28/2026", "U_EXPDATE", "1772236860", "01/01/2025", "02/28/2026"},
      {"U_EXPDATE.raw", "1735732801", "U_EXPDATE", "1735732801", "1735732800", "1735732801"},
      {"U_ACCESS", "+50", "U_ACCESS", "50", "-32768", "50"},
      {"U_PASS", "newpass", "U_PASS", "newpass", kPasswordMask, kPasswordMask},
      {"U_NOTE", "", "U_NOTE", "", "a\r\nb\tc{U_NAME}$24", ""},
      {"U_PROFILE", "guest", "U_PROFILE", "guest", "VIP", "GUEST"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("record,") + c.column + "\n1," + c.value + "\n";
    ImportPlan plan;
    ImportProblem problem;
    ASSERT_TRUE(PlanImport(text, image, "qvuser", &plan, &problem)) << c.column << ": " << problem.message;
    EXPECT_EQ(plan.changed, 1u) << c.column;
    const UserType after = At(plan.Result(image), 1);
    EXPECT_EQ(RawValue(after, *FindRecordField(c.field)), c.stored) << c.column;
    ASSERT_EQ(plan.changes.size(), 1u) << c.column;
    ASSERT_NE(plan.changes[0].field, nullptr);
    EXPECT_STREQ(plan.changes[0].field->name, c.field);
    EXPECT_EQ(plan.OldValue(plan.changes[0]), c.old_shown) << c.column;
    EXPECT_EQ(plan.NewValue(plan.changes[0]), c.new_shown) << c.column;
    // The journal says the same, in one line.
    ASSERT_FALSE(plan.Journal().empty());
    // The old note holds CR, LF and a tab, so this passes only if the journal escapes the line
    // end: the first one found must be the last character.
    ASSERT_EQ(plan.Journal().find('\n'), plan.Journal().size() - 1) << c.column;
    JournalLine line;
    ASSERT_TRUE(ParseJournalLine(std::string_view(plan.Journal()).substr(0, plan.Journal().size() - 1), &line));
    EXPECT_EQ(line.operation, "import");
    EXPECT_EQ(line.record, 1u);
    // The journal carries the name as it is after the change, so in the first case it says Jim
    // Beam and not the old name.
    EXPECT_EQ(line.name, FieldText(after.Name).str()) << c.column;
    EXPECT_EQ(line.field, c.field);
    EXPECT_EQ(line.old_value, c.old_shown) << c.column;
    EXPECT_EQ(line.new_value, c.new_shown) << c.column;
    // Everything else in the database stays as it was, to the byte.
    std::string rest = plan.Result(image), before = image;
    // Cuts record 1 out of both images. Records 0, 2 and 3 are compared, and a record appended by
    // mistake would show as extra length.
    rest.erase(kUserRecSize, kUserRecSize);
    before.erase(kUserRecSize, kUserRecSize);
    EXPECT_EQ(rest, before) << c.column;
  }
}

TEST(TransferTest, NewRecordsAreAppendedInOrder) {
  const std::string image = TrickyImage();
  ImportPlan plan;
  ImportProblem problem;
  // Record 5 comes before record 4 in the input. That is allowed because no number is missing in
  // the end: the result runs from 0 to 5, six records.
  ASSERT_TRUE(PlanImport("[{\"record\": 5, \"U_NAME\": \"five\"},\n {\"record\": 4, \"U_ACCESS\": 9}]", image,
                         "qvuser", &plan, &problem))
      << problem.message;
  EXPECT_EQ(plan.appended, 2u);
  ASSERT_EQ(plan.Result(image).size(), 6 * kUserRecSize);
  EXPECT_EQ(At(plan.Result(image), 4).UserAcc, 9);
  EXPECT_EQ(FieldText(At(plan.Result(image), 5).Name).str(), "five");
}

// The new file is written in pieces of any size, from patches that rows in any order make.
TEST(TransferTest, APlanReadInPiecesIsTheWholeResult) {
  const std::string image = TrickyImage();  // records 1 to 3
  ImportPlan plan;
  ImportProblem problem;
  ASSERT_TRUE(PlanImport("record,U_NOTE,U_ACCESS\n3,third,7\n5,five,1\n1,first,2\n4,,3\n", image, "qvuser", &plan,
                         &problem))
      << problem.message;
  const std::string whole = plan.Result(image);
  ASSERT_EQ(whole.size(), 6 * kUserRecSize);
  EXPECT_EQ(whole.substr(0, 3 * kUserRecSize).compare(0, kUserRecSize, image, 0, kUserRecSize), 0);
  EXPECT_EQ(FieldText(At(whole, 1).Note).str(), "first");
  EXPECT_EQ(whole.substr(2 * kUserRecSize, kUserRecSize), image.substr(2 * kUserRecSize, kUserRecSize));
  EXPECT_EQ(FieldText(At(whole, 3).Note).str(), "third");
  EXPECT_EQ(At(whole, 3).UserAcc, 7);
  EXPECT_EQ(At(whole, 4).UserAcc, 3);
  EXPECT_EQ(FieldText(At(whole, 5).Note).str(), "five");
  for (const size_t piece : {size_t{1}, size_t{7}, kUserRecSize, size_t{1000}}) {
    std::string again;
    for (uint64_t at = 0; at < plan.size; at += piece) {
      // The last piece may be shorter than the others. The buffer starts out as x, so a byte that
      // Fill leaves unwritten shows as a difference even where the result should be zero.
      std::string buf(static_cast<size_t>(std::min<uint64_t>(piece, plan.size - at)), 'x');
      plan.Fill(image, at, buf.data(), buf.size());
      again += buf;
    }
    EXPECT_EQ(again, whole) << piece;
  }
}

// A large CSV input is planned in parts at once. Whatever the number of parts, the plan and the
// first problem must be those of one pass over the input.
class PartsTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kRecords = 12000;

  void SetUp() override {
    // Run sets QV_THREADS for the whole process, so the earlier value is kept here and TearDown
    // puts it back, or unsets it if there was none. Otherwise later tests would run with the last
    // count used here.
    if (const char* v = std::getenv("QV_THREADS")) saved_ = v;
    image_.assign(kUserRecSize, '\0');
    for (uint32_t i = 1; i < kRecords; ++i) {
      UserType u{};
      SetFieldText(u.Name, ShortString("user " + std::to_string(i)));
      // Rows gives the same city for each record again, so U_CITY is a column that changes nothing
      // while those around it do.
      SetFieldText(u.City, ShortString("city " + std::to_string(i % 97)));
      u.UserAcc = static_cast<int16_t>(i % 250);
      image_ += Bytes(u);
    }
  }
  void TearDown() override {
    if (saved_) {
      setenv("QV_THREADS", saved_->c_str(), 1);
    } else {
      unsetenv("QV_THREADS");
    }
  }

  // Rows with notes that hold line ends and quotes, so that the places the input is cut at
  // fall inside quoted values too; row 0 is the header.
  static std::vector<std::string> Rows() {
    std::vector<std::string> rows{"record,U_NOTE,U_STREET,U_CITY,U_ACCESS,U_HANDLE,U_CNTRY,U_NAME"};
    for (uint32_t i = 1; i < kRecords; ++i) {
      std::string note = i % 3 == 0 ? "\"two\nlines, \"\"quoted\"\" " + std::to_string(i) + "\"" : "note " + std::to_string(i);
      rows.push_back(std::to_string(i) + "," + note + ",\"" + std::string(30, 'a' + i % 26) + "\",city " +
                     std::to_string(i % 97) + "," + std::to_string((i * 7) % 250) + ",h" + std::to_string(i) + "," +
                     std::string(34, 'A' + i % 26) + ",Name Number " + std::to_string(i));
    }
    return rows;
  }
  static std::string Join(const std::vector<std::string>& rows) {
    std::string t;
    for (const std::string& r : rows) t += r + "\r\n";
    return t;
  }
  // The line row `k` starts on.
  static size_t LineOf(const std::vector<std::string>& rows, size_t k) {
    size_t line = 1;
    for (size_t i = 0; i < k; ++i) line += 1 + std::count(rows[i].begin(), rows[i].end(), '\n');
    return line;
  }

  struct Outcome {
    bool ok = false;
    ImportProblem problem;
    std::string result, journal;
    uint32_t changed = 0, appended = 0;
  };
  Outcome Run(const std::string& text, const char* threads) {
    setenv("QV_THREADS", threads, 1);
    Outcome o;
    ImportPlan plan;
    o.ok = PlanImport(text, image_, "qvuser", &plan, &o.problem);
    o.result = plan.Result(image_);
    std::string journal = plan.Journal();
    // Past the time stamp, which the runs need not share.
    for (size_t at = 0; at < journal.size();) {
      const size_t tab = journal.find('\t', at), nl = journal.find('\n', at);
      o.journal += journal.substr(tab, nl + 1 - tab);
      at = nl + 1;
    }
    o.changed = plan.changed;
    o.appended = plan.appended;
    return o;
  }

  std::string image_;
  std::optional<std::string> saved_;
};

TEST_F(PartsTest, PartsPlanWhatOnePassPlans) {
  const std::vector<std::string> rows = Rows();
  ASSERT_GT(Join(rows).size(), size_t{1} << 20);  // four parts and more, of a quarter megabyte at least
  struct Case {
    const char* what;
    size_t row;            // the row changed, and
    std::string replaced;  // what it becomes (empty: the rows as they are)
    size_t second_row = 0;  // a second row changed, if not 0
    std::string second;
    size_t problem_row = 0;  // the row the problem is on; 0 for none
  };
  // In the unmodified rows, row k holds record k. In the quote case the value opened in row 100
  // runs on to the quote before the street in row 101, and the letter after that quote is the
  // error, hence problem row 101. For a record given twice the later mention is to blame: row
  // 11500, not row 12.
  const std::vector<Case> cases = {
      {"every row applies", 0, "", 0, "", 0},
      {"new records at the end, given before the last part", 20, "12001,n2,s,c,1,x,y,z", 30, "12000,n1,s,c,1,y,y,z", 0},
      {"a record given twice, far apart", 11500, "12,x,s,c,1,h,y,z", 0, "", 11500},
      {"a bad value late and another early: the early one", 10000, "10000,x,s,c,nine,h,y,z", 700,
       "700,x,s,c,999999,h,y,z", 700},
      // The quote closes at the next row's first quote, which throws the places of the cuts after
      // it out of step: only the first part's problem counts.
      {"a quote left open early", 100, "100,\"open,s,c,1,h,y,z", 0, "", 101},
      {"a record number out of range late", 9000, "70000,x,s,c,1,h,y,z", 0, "", 9000},
      {"too few values in the middle", 4500, "4500,x", 0, "", 4500},
  };
  for (const Case& c : cases) {
    std::vector<std::string> r = rows;
    if (!c.replaced.empty()) r[c.row] = c.replaced;
    if (c.second_row != 0) r[c.second_row] = c.second;
    const std::string text = Join(r);
    // The run with one thread is the reference and is itself checked against the expected row, so
    // the runs cannot pass by agreeing on a wrong line.
    const Outcome one = Run(text, "1");
    EXPECT_EQ(one.ok, c.problem_row == 0) << c.what << ": " << one.problem.message;
    if (c.problem_row != 0) {
      EXPECT_EQ(one.problem.line, LineOf(r, c.problem_row)) << c.what;
    }
    for (const char* threads : {"3", "8"}) {
      const Outcome parts = Run(text, threads);
      EXPECT_EQ(parts.ok, one.ok) << c.what << ", " << threads;
      EXPECT_EQ(parts.problem.line, one.problem.line) << c.what << ", " << threads;
      EXPECT_EQ(parts.problem.message, one.problem.message) << c.what << ", " << threads;
      EXPECT_EQ(parts.changed, one.changed) << c.what << ", " << threads;
      EXPECT_EQ(parts.appended, one.appended) << c.what << ", " << threads;
      // A failed EXPECT_TRUE does not print the two strings, which are far too long to read here;
      // EXPECT_EQ would.
      EXPECT_TRUE(parts.result == one.result) << c.what << ", " << threads;
      EXPECT_TRUE(parts.journal == one.journal) << c.what << ", " << threads;
    }
    if (c.problem_row == 0) {
      EXPECT_GT(one.changed, kRecords / 2) << c.what;
    }
  }
}

TEST(TransferTest, BadInputNamesItsLineAndPlansNothing) {
  const std::string image = TrickyImage();  // records 1 to 3
  struct Case {
    const char* text;
    size_t line;
    const char* says;
  };
  const Case cases[] = {
      {"", 1, "empty"},
      {"\xEF\xBB\xBFrecord,U_NAME\n1,x\n", 1, "byte-order mark"},
      {"U_NAME\nx\n", 1, "no \"record\" column"},
      {"record,U_NAMES\n1,x\n", 1, "unknown column \"U_NAMES\""},
      {"record,u_name\n1,x\n", 1, "unknown column"},
      {"record,U_HANDLE.raw\n1,x\n", 1, "unknown column"},
      {"record,U_CITY,U_CITY\n1,x,y\n", 1, "twice"},
      {"record,U_CITY\n1,x\n2\n", 3, "1 values for 2 columns"},
      {"record,U_CITY\n1,\"open\n", 2, "not closed"},
      {"record,U_CITY\n1,\"a\"b\n", 2, "after a closing quote"},
      {"record,U_ACCESS\n1,5\n\n2,lots\n", 4, "U_ACCESS: not a number"},
      {"record,U_ACCESS\n1,40000\n", 2, "U_ACCESS: not a number from -32768 to 32767"},
      {"record,U_CREDITS\n1,1e3\n", 2, "U_CREDITS: not a number"},
      {"record,U_BIRTH\n1,2/30/2000\n", 2, "U_BIRTH: no such day"},
      {"record,U_BIRTH\n1,yesterday\n", 2, "U_BIRTH: not a date"},
      {"record,U_BIRTH.raw\n1,0x10\n", 2, "U_BIRTH.raw: not a number"},
      {"record,U_NAME\n1,123456789012345678901234567890123456\n", 2, "longer than 35"},
      {"record,U_NAME.raw\n1,1234567890123456789012345678901234567\n", 2, "longer than 36"},
      {"record,U_CITY\n0,x\n", 2, "out of range"},
      {"record,U_CITY\nx,x\n", 2, "out of range"},
      {"record,U_CITY\n5,x\n", 2, "new ones must follow on from 4"},
      {"record,U_CITY\n2,x\n2,y\n", 3, "record 2 comes twice"},
      {"[{\"record\": 1, \"U_CITY\": \"x\"}", 1, "',' or ']'"},
      {"[{\"record\": 1,\n \"U_CITY\": \"\\u0100\"}]", 2, "above U+00FF"},
      {"[{\"record\": 1,\n\n \"U_CITY\": \"\xE2\x82\xAC\"}]", 3, "above U+00FF"},
      {"[{\"record\": 1, \"U_CITY\": x}]", 1, "not a string or an integer"},
      {"[{\"record\": 1, \"U_CITY\": \"a\"}] x", 1, "after the closing"},
      {"[{\"U_CITY\": \"a\"}]", 1, "no record number"},
      {"[{\"record\": 1,\n \"U_FOO\": \"a\"}]", 2, "unknown variable \"U_FOO\""},
  };
  for (const Case& c : cases) {
    ImportPlan plan;
    ImportProblem problem;
    EXPECT_FALSE(PlanImport(c.text, image, "qvuser", &plan, &problem)) << c.text;
    EXPECT_EQ(problem.line, c.line) << c.text << " -> " << problem.message;
    EXPECT_NE(problem.message.find(c.says), std::string::npos) << c.text << " -> " << problem.message;
    EXPECT_FALSE(plan.any());
  }
}

class ReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = testing::TempDir() + "replace_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl + "/";
    // Over two chunks of records, so that a kill can land between them.
    old_image_ = std::string(kUserRecSize, '\0');
    for (int i = 1; i < 2500; ++i) {
      UserType u{};
      SetFieldText(u.Name, ShortString("R" + std::to_string(i)));
      old_image_ += Bytes(u);
    }
    WriteAll(dir_ + "QV_USER.DAT", old_image_);
    UserObject db;
    ASSERT_TRUE(db.Init(dir_));  // writes the index
    new_image_ = old_image_;
    // R17 becomes N17, so an index entry left over from the old file cannot match the new record.
    // The blank record added next also makes the counts differ, 2501 against 2500.
    for (size_t i = 1; i < 2500; ++i) new_image_[i * kUserRecSize] = 'N';  // every name changes
    new_image_ += std::string(kUserRecSize, '\0');
  }
  void TearDown() override { stdfs::remove_all(dir_); }

  std::string dir_, old_image_, new_image_;
};

TEST_F(ReplaceTest, AKillAtAnyPointLeavesTheOldDatabaseOrTheNewOneWhole) {
  int points = 0;
  {
    // How many points there are: every one of them is tried below.
    UserObject db;
    ASSERT_TRUE(db.Init(dir_));
    IoFailure failure;
    ASSERT_TRUE(ReplaceAllRecords(db, new_image_, &failure, [&](ReplaceStage) { ++points; }));
    // This run replaced the records for good, so the old data is put back before the kills start.
    // ReIndex is called even though Init may have rebuilt the index, because Init does so only
    // when the counts differ, and equal counts say nothing about the entries.
    WriteAll(dir_ + "QV_USER.DAT", old_image_);
    ASSERT_TRUE(db.Init(dir_));
    ASSERT_TRUE(db.ReIndex());
  }
  ASSERT_GE(points, 6);
  bool saw_old = false, saw_new = false;
  for (int kill_at = 1; kill_at <= points; ++kill_at) {
    // SIGKILL runs no destructors or cleanup, so the child stops just where the callback was
    // called. What it has already handed to the kernel survives, so this stands for a crash of the
    // program and not for a loss of power.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      UserObject db;
      if (!db.Init(dir_)) _exit(2);
      int seen = 0;
      IoFailure failure;
      ReplaceAllRecords(db, new_image_, &failure, [&](ReplaceStage) {
        if (++seen == kill_at) raise(SIGKILL);
      });
      // _exit ends the child without going back into the test runner, where TearDown would delete
      // the directory that the parent still uses. Codes 2 and 3 are normal exits, so the parent's
      // WIFSIGNALED check fails on them and the test reports it.
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << kill_at;
    const std::string dat = ReadAll(dir_ + "QV_USER.DAT");
    ASSERT_TRUE(dat == old_image_ || dat == new_image_) << "kill at point " << kill_at << ": " << dat.size();
    (dat == old_image_ ? saw_old : saw_new) = true;
    // The next open finds an index that fits the records it finds.
    UserObject db;
    // Init has to come first, as it rebuilds an index whose count does not fit; only then is each
    // entry compared with its record.
    ASSERT_TRUE(db.Init(dir_));
    EXPECT_TRUE(CheckDatabase(dir_, {}).ok()) << "kill at point " << kill_at;
    WriteAll(dir_ + "QV_USER.DAT", old_image_);
    ASSERT_TRUE(db.Init(dir_));
    ASSERT_TRUE(db.ReIndex());
  }
  EXPECT_TRUE(saw_old);
  EXPECT_TRUE(saw_new);
}

TEST_F(ReplaceTest, AFailedReplacementLeavesEverythingAsItWas) {
  UserObject db;
  ASSERT_TRUE(db.Init(dir_));
  const std::string crc = ReadAll(dir_ + "QV_USER.CRC");
  // A directory under the work file's name can be neither opened for writing nor unlinked, so the
  // replacement fails while the live files are still untouched, whichever user runs the test.
  stdfs::create_directory(dir_ + "QV_USER.TMP");
  IoFailure failure;
  EXPECT_FALSE(ReplaceAllRecords(db, new_image_, &failure));
  EXPECT_NE(failure.Message().find("QV_USER.TMP"), std::string::npos);
  EXPECT_EQ(ReadAll(dir_ + "QV_USER.DAT"), old_image_);
  EXPECT_EQ(ReadAll(dir_ + "QV_USER.CRC"), crc);
}

}  // namespace
}  // namespace qv::users

/*
 * Runs a full-screen view of the user database: key codes change its state, and a grid of
 * characters is drawn from that state. Handle passes a key to the handler of the current mode, and
 * Render draws that mode, or the mode underneath when a prompt or question is open. Open must
 * succeed before records are read, and Resize supplies the screen size. A change is made in steps:
 * the shown bytes are kept, the operator is asked where needed, the change lock is taken, the
 * stored bytes are compared again, and only then is anything written. Poll notices the work of
 * other programs and reads the list again.
 */
#include "tools/browse/browser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "foundation/sysstr.h"
#include "platform/fs/fs.h"
#include "users/accountchanges.h"
#include "users/dblock.h"

namespace qv::browse {

namespace {

using users::kUserRecSize;

// Both prompt limits count bytes. HandlePrompt ignores further characters once the limit is
// reached.
constexpr size_t kFindMax = 128;
constexpr size_t kWhereMax = 255;
// Kept short because Reopen also runs from Poll, where a long wait would freeze the screen. Poll
// simply tries again later.
constexpr std::chrono::milliseconds kReopenWait{200};
constexpr int64_t kJournalTail = 1 << 20;  // bytes of the journal's end that the view reads

// Rejects control bytes, DEL and the range 0x80 to 0x9F, which a terminal may act on instead of
// showing; 0x9B, for example, can start a control sequence. Bytes from 0xA0 up pass.
bool Printable(unsigned char b) { return b >= 0x20 && b != 0x7F && !(b >= 0x80 && b < 0xA0); }

std::string Num(uint64_t n) { return std::to_string(n); }

// A string already as wide as the column comes back whole, so "123456" at width 5 takes six cells
// instead of losing a digit.
std::string RightAligned(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// The argument must point to a whole raw record of kUserRecSize bytes, because the complete record
// is decoded to get at the name.
std::string NameOf(const uint8_t* bytes) {
  users::UserType u;
  users::UserFromBytes(bytes, u);
  std::string name = foundation::String_Clean(foundation::String_UpCaseFancy(users::FieldText(u.Name))).str();
  return name.empty() ? "(no name)" : name;
}

// How wide a field's value is on the editor's line.
int ValueWidth(const users::RecordField& f, int cols) {
  int w = 0;
  switch (f.kind) {
    // The extra cell leaves room for the cursor behind the last character of a full field.
    case users::FieldKind::kText: w = static_cast<int>(f.max) + 1; break;
    case users::FieldKind::kInt16: w = 8; break;
    case users::FieldKind::kInt32: w = 13; break;
    case users::FieldKind::kDate: w = 12; break;
  }
  // Values start at column 13, so cols - 14 keeps one column free at the right. At 80 columns a
  // text of at most 35 bytes gets 36 cells, and one of 100 bytes gets 66. The floor of 4 keeps the
  // width positive on a narrow screen.
  return std::max(4, std::min(w, cols - 14));
}

}  // namespace

// Negative sizes become 0 first, since a cast to size_t would turn them into huge ones. A cursor
// position of -1 means that no cursor is placed.
void Screen::Reset(int r, int c) {
  rows = std::max(r, 0);
  cols = std::max(c, 0);
  text.assign(static_cast<size_t>(rows), std::string(static_cast<size_t>(cols), ' '));
  attr.assign(static_cast<size_t>(rows), std::vector<Attr>(static_cast<size_t>(cols), Attr::kNormal));
  cursor_row = cursor_col = -1;
}

// Clips on every side: a row outside the screen is ignored, characters left of column 0 are
// skipped, and the rest stops at the right edge or after width cells. With 80 columns, "abcd" at
// column 78 leaves only "ab". A negative width means up to the edge.
void Screen::Put(int row, int col, std::string_view s, Attr a, int width) {
  if (row < 0 || row >= rows) return;
  const int end = width < 0 ? cols : std::min(cols, col + width);
  for (size_t i = 0; i < s.size() && col + static_cast<int>(i) < end; ++i) {
    const int c = col + static_cast<int>(i);
    if (c < 0) continue;
    const auto b = static_cast<unsigned char>(s[i]);
    // Record and journal text can hold any byte. Replacing the unprintable ones one for one keeps
    // the columns aligned and control bytes off the terminal.
    text[row][c] = Printable(b) ? s[i] : '?';
    attr[row][c] = a;
  }
}

// Changes attributes only and leaves the characters alone. A later Put sets its own attribute, so
// text on a filled row has to be given the same one.
void Screen::Fill(int row, Attr a) {
  if (row < 0 || row >= rows) return;
  std::fill(attr[row].begin(), attr[row].end(), a);
}

Browser::Browser(std::string dir) : dir_(std::move(dir)) {}

// On failure *why holds the reason and watch_ stays unset, which Poll allows for. The lock is held
// across Init and given back before the first Reload.
bool Browser::Open(std::string* why) {
  // A mistyped directory gets no new, empty database.
  if (!platform::fs::Exists(users::BasePathOf(dir_) + "QV_USER.DAT")) {
    *why = "no user database in " + dir_ + " (QV_USER.DAT is not there)";
    return false;
  }
  // Opening may make the files or rebuild the index: a change like any other.
  users::DatabaseLock lock = users::DatabaseLock::Acquire(users::BasePathOf(dir_), users::LockMode::kExclusive);
  if (!lock.held()) {
    *why = lock.error();
    return false;
  }
  if (!db_.Init(dir_)) {
    *why = db_.failure().Message();
    return false;
  }
  lock.Release();
  watch_ = std::make_unique<users::DatabaseWatch>(db_.BPath);
  Reload();
  return true;
}

// The list position is settled by Clamp, which needs the new rows_ first. The editor and archive
// keep their own scroll positions and are handled below.
void Browser::Resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  Clamp();
  // What is selected elsewhere stays in sight too.
  const size_t fields = static_cast<size_t>(std::max(1, rows_ - 3)), lines = static_cast<size_t>(ListRows());
  // With 24 rows there are 21 field lines, so a selected field 30 moves the top from 0 to 30 - 21
  // + 1 = 10 and lands on the last line.
  if (ed_sel_ >= ed_top_ + fields) ed_top_ = ed_sel_ - fields + 1;
  if (ar_sel_ >= ar_top_ + lines) ar_top_ = ar_sel_ - lines + 1;
}

// ---- the list ----

uint32_t Browser::Lines() const {
  // With a filter, the lines are the matches and not the records.
  if (!where_.empty()) return static_cast<uint32_t>(matches_.size());
  // count_ includes record 0, which is not listed as an account. A count of 10 therefore gives 9
  // lines, and counts of 0 and 1 both give an empty list.
  return count_ > 1 ? count_ - 1 : 0;
}

uint32_t Browser::RecordAt(uint32_t line) const { return where_.empty() ? line + 1 : matches_[line]; }

// Four rows go to the title, the headings, the message and the key line, so 24 rows leave 20. The
// result is at least 1, which the paging and scrolling sums depend on.
int Browser::ListRows() const { return std::max(1, rows_ - 4); }

void Browser::Clamp() {
  const uint32_t n = Lines();
  const auto rows = static_cast<uint32_t>(ListRows());
  if (n == 0) {
    sel_ = top_ = 0;
    return;
  }
  if (sel_ >= n) sel_ = n - 1;
  if (top_ > sel_) top_ = sel_;
  if (sel_ >= top_ + rows) top_ = sel_ - rows + 1;
}

// Takes a signed 64-bit line so that callers can pass sel_ - 1 at the top of the list. The -1 is
// clamped to 0, where an unsigned value would wrap to the far end.
void Browser::MoveTo(int64_t line) {
  const int64_t n = Lines();
  if (n == 0) return;
  sel_ = static_cast<uint32_t>(std::clamp<int64_t>(line, 0, n - 1));
  Clamp();
}

// Reads with pread, so the descriptor's file position, shared with db_, is not moved. Short reads
// are continued and interrupted ones repeated. Reaching the end of the file early is a failure,
// and out may then be partly filled.
bool Browser::ReadRaw(uint32_t record, uint8_t* out) {
  const off_t at = static_cast<off_t>(record) * static_cast<off_t>(kUserRecSize);
  size_t got = 0;
  while (got < kUserRecSize) {
    const ssize_t n = ::pread(db_.UserDatFile.fd(), out + got, kUserRecSize - got, at + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  ++records_read_;
  return true;
}

// The pointer leads into rows_cache_ and ends with its entry, which Reload, Save and the trimming
// in RenderList can erase; copy the bytes to keep them longer. A failed read is not cached, so the
// next call tries the disk again.
const Browser::Row* Browser::RowOf(uint32_t record) {
  if (auto it = rows_cache_.find(record); it != rows_cache_.end()) return &it->second;
  Row row;
  if (!ReadRaw(record, row.bytes)) return nullptr;
  users::UserType u;
  users::UserFromBytes(row.bytes, u);
  row.line = users::ListLineOf(record, u);
  return &rows_cache_.emplace(record, std::move(row)).first->second;
}

// Looks at whatever file the path leads to now. Callers take a negative size to mean that the file
// could not be found.
FileStamp Browser::StampOf(const std::string& native) const {
  struct stat st {};
  FileStamp s;
  if (::stat(native.c_str(), &st) != 0) return s;
  return FileStamp{st.st_dev, st.st_ino, st.st_size};
}

// Describes the file that is really open, whatever its path leads to by now. Only dev and ino are
// filled in, so size must not be used when comparing with this stamp.
FileStamp Browser::FdStamp(int fd) const {
  struct stat st {};
  FileStamp s;
  if (fd < 0 || ::fstat(fd, &st) != 0) return s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  return s;
}

// When a file is replaced by renaming another over it, the open descriptor goes on reading the old
// one. Device and inode reveal this for the data file and the index alike, and a missing path
// counts as replaced too.
bool Browser::Replaced() const {
  const FileStamp d = StampOf(db_.UserDatFile.native_path()), fd = FdStamp(db_.UserDatFile.fd());
  const FileStamp c = StampOf(db_.UserCRCFile.native_path()), fc = FdStamp(db_.UserCRCFile.fd());
  return d.size < 0 || d.dev != fd.dev || d.ino != fd.ino || c.size < 0 || c.dev != fc.dev || c.ino != fc.ino;
}

// Two things must hold: the path still leads to the open file, and the open file is the one seen
// earlier. The second matters because Poll may have reopened the database in between, after which
// the first alone would pass.
bool Browser::SameFile(const FileStamp& seen) const {
  const FileStamp now = FdStamp(db_.UserDatFile.fd());
  return !Replaced() && now.dev == seen.dev && now.ino == seen.ino;
}

// Opens the database again through Init, under the exclusive lock. The count, the matches and the
// cached rows still describe the old file afterwards, so callers follow a successful reopening
// with Reload.
bool Browser::Reopen(std::string* why) {
  // Only the start may make a database; one that went away is not made anew behind the operator.
  if (StampOf(db_.UserDatFile.native_path()).size < 0 || StampOf(db_.UserCRCFile.native_path()).size < 0) {
    *why = db_.DataPath() + " or its index is gone";
    return false;
  }
  users::DatabaseLock lock = users::DatabaseLock::Acquire(db_.BPath, users::LockMode::kExclusive, kReopenWait);
  if (!lock.held()) {
    *why = lock.error();
    return false;
  }
  if (!db_.Init(dir_)) {
    *why = db_.failure().Message();
    return false;
  }
  return true;
}

void Browser::Reload() {
  // Taken before count_ and matches_ change, since RecordAt works from them. Record 1 stands in
  // when nothing was listed.
  const uint32_t keep = Lines() > 0 ? RecordAt(sel_) : 1;
  count_ = db_.GetMaxRecs();
  rows_cache_.clear();
  if (!where_.empty()) {
    Rescan();
    // Selects the kept record or, if it no longer matches, the next one that does. With matches 3,
    // 7 and 12 and record 8 kept, the result is index 2, record 12. A position past the end is
    // pulled back by Clamp. Without a filter sel_ needs no change, as lines follow record numbers.
    sel_ = static_cast<uint32_t>(std::lower_bound(matches_.begin(), matches_.end(), keep) - matches_.begin());
  }
  Clamp();
}

// Rebuilds matches_ by reading the file block by block. Matches are added in record order, and the
// binary searches in Reload and FindNext need that order. After a read error the matches found so
// far stay listed and the result is false.
bool Browser::Rescan() {
  matches_.clear();
  constexpr uint32_t kBlock = users::kBlockRecs;
  auto block = std::make_unique<uint8_t[]>(kBlock * kUserRecSize);
  users::UserType u;
  for (uint32_t first = 1; first < count_; first += kBlock) {
    // The last block is usually shorter: with a count_ of 10 and first at 1, at most 9 records are
    // asked for.
    const uint32_t n = std::min(kBlock, count_ - first);
    const size_t want = static_cast<size_t>(n) * kUserRecSize;
    size_t got = 0;
    while (got < want) {
      const ssize_t r = ::pread(db_.UserDatFile.fd(), block.get() + got, want - got,
                                static_cast<off_t>(first) * static_cast<off_t>(kUserRecSize) + static_cast<off_t>(got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    // Rounds down, so a record that was read only in part is not decoded. Records read whole
    // before an error are still tested.
    const uint32_t whole = static_cast<uint32_t>(got / kUserRecSize);
    records_read_ += whole;
    for (uint32_t i = 0; i < whole; ++i) {
      users::UserFromBytes(block.get() + static_cast<size_t>(i) * kUserRecSize, u);
      if (users::MatchesAll(where_, u)) matches_.push_back(static_cast<uint16_t>(first + i));
    }
    if (whole < n) {
      message_ = db_.DataPath() + ": the records from " + Num(first + whole) + " on could not be read";
      message_error_ = true;
      return false;
    }
  }
  return true;
}

// Returns true when the screen has to be drawn again. It runs whatever the mode, and an open
// editor or question is unaffected because each holds its own copy of the bytes.
bool Browser::Poll() {
  // follow_ stays set until the change has been dealt with. A reopening that fails is therefore
  // tried again on the next poll, even if the watch reports nothing new.
  if (watch_ && watch_->Poll() != users::DatabaseWatch::Change::kNone) follow_ = true;
  if (!follow_) return false;
  if (StampOf(db_.UserDatFile.native_path()).size < 0) {
    // Moved away or deleted: the list stays as it was read, and nothing is made in its place.
    follow_ = false;
    // The loss is announced once. Further reports while the file is away do not bring the message
    // back, and gone_said_ is reset when the file returns.
    if (gone_said_) return false;
    gone_said_ = true;
    message_ = db_.DataPath() + " is gone; what is shown is no longer on disk, and nothing can be changed";
    message_error_ = true;
    return true;
  }
  gone_said_ = false;
  // A file changed in place only needs Reload, as the descriptor already reads the new content. A
  // replaced one has to be opened again first.
  if (Replaced()) {
    std::string why;
    // Busy: another program is still at it; the next poll tries again.
    if (!Reopen(&why)) return false;
  }
  follow_ = false;
  Reload();
  return true;
}

// ---- keys ----

void Browser::Handle(int key) {
  switch (mode_) {
    case Mode::kList: HandleList(key); break;
    case Mode::kPrompt: HandlePrompt(key); break;
    case Mode::kConfirm: HandleConfirm(key); break;
    case Mode::kEditor: HandleEditor(key); break;
    case Mode::kArchive: HandleArchive(key); break;
    case Mode::kJournal: HandleJournal(key); break;
    // Help has no keys of its own: whichever key arrives returns to the screen that opened it.
    case Mode::kHelp: mode_ = help_back_; break;
  }
}

void Browser::HandleList(int key) {
  const int64_t page = ListRows();
  // A message lasts until the next key in the list, so the cases below may set a new one without
  // clearing the old.
  message_.clear();
  message_error_ = false;
  switch (key) {
    case kUp: MoveTo(static_cast<int64_t>(sel_) - 1); break;
    case kDown: MoveTo(static_cast<int64_t>(sel_) + 1); break;
    case kPageDown:
    case kPageUp: {
      const int64_t n = Lines();
      const int64_t step = key == kPageDown ? page : -page;
      // The window moves by a page but stops where the last page is still full. With 50 lines and
      // a page of 20, paging down from top 20 gives 30 and not 40. The selection moves by the same
      // step, so away from the ends it keeps its row on the screen.
      const int64_t top = std::clamp<int64_t>(static_cast<int64_t>(top_) + step, 0, std::max<int64_t>(0, n - page));
      top_ = static_cast<uint32_t>(top);
      MoveTo(static_cast<int64_t>(sel_) + step);
      break;
    }
    case kHome: top_ = 0; MoveTo(0); break;
    case kEnd: {
      const int64_t n = Lines();
      top_ = static_cast<uint32_t>(std::max<int64_t>(0, n - page));
      MoveTo(n - 1);
      break;
    }
    case kWheelUp:
    case kWheelDown: {
      const int64_t n = Lines();
      const int64_t step = key == kWheelDown ? 3 : -3;
      top_ = static_cast<uint32_t>(std::clamp<int64_t>(static_cast<int64_t>(top_) + step, 0, std::max<int64_t>(0, n - page)));
      // The selection stays put while it is in sight.
      if (sel_ < top_) sel_ = top_;
      // The selection is brought into the new window before Clamp runs. Otherwise Clamp would
      // scroll back to the old selection and undo the wheel's movement.
      if (sel_ >= top_ + page) sel_ = static_cast<uint32_t>(top_ + page - 1);
      Clamp();
      break;
    }
    case '/':
    case kCtrlF: StartPrompt(PromptFor::kFind, "Name or Search String: ", search_); break;
    case 'n':
    case kF3:
      if (search_.empty()) {
        StartPrompt(PromptFor::kFind, "Name or Search String: ", search_);
      } else {
        FindNext();
      }
      break;
    case 'w': StartPrompt(PromptFor::kWhere, "Where (VAR=TEXT, VAR~TEXT, VAR>=N...; empty: all): ", where_text_); break;
    case 'd':
    case kDelete: {
      if (Lines() == 0) {
        message_ = "There is no account to delete.";
        message_error_ = true;
        break;
      }
      // The number, bytes and file identity are stored now because the list may be read again
      // while the question is open. DoDelete acts on these and not on what is selected later.
      ask_record_ = RecordAt(sel_);
      const Row* row = RowOf(ask_record_);
      if (!row) {
        message_ = "Nothing was deleted: record " + Num(ask_record_) + " could not be read.";
        message_error_ = true;
        break;
      }
      // These bytes are what the list read for this row, often some time ago. Guard compares them
      // with the disk, so a change made since the row was shown stops the deletion.
      std::memcpy(ask_bytes_, row->bytes, kUserRecSize);
      ask_file_ = FdStamp(db_.UserDatFile.fd());
      AskFor(Ask::kDelete, {"Are you sure you want to Delete this User?",
                            "Note: Do not Delete Users While Quorval is Online!", "",
                            "Record " + Num(ask_record_) + ": " + NameOf(ask_bytes_)});
      break;
    }
    case 'c':
    case kInsert: {
      // Into the selected account's place; at the end when none is listed (record 1 of an empty
      // database). Never record 0.
      ask_record_ = Lines() == 0 ? std::max<uint32_t>(count_, 1) : RecordAt(sel_);
      // A new account at the end has no stored record to compare, so the count is what Guard
      // checks in that case.
      ask_count_ = count_;
      ask_file_ = FdStamp(db_.UserDatFile.fd());
      // Only an insertion has an account in the place. With record 5 selected, the new account
      // becomes 5 and the old one 6, so the bytes of 5 are kept for Guard.
      if (ask_record_ < count_) {
        const Row* row = RowOf(ask_record_);
        if (!row) {
          message_ = "Nothing was created: record " + Num(ask_record_) + " could not be read.";
          message_error_ = true;
          break;
        }
        std::memcpy(ask_bytes_, row->bytes, kUserRecSize);
      }
      AskFor(Ask::kCreate, {"Are you sure you want to Create a User?",
                            "Note: Do not Create Users While Quorval is Online!", "",
                            "The new account becomes record " + Num(ask_record_) +
                                (ask_record_ < count_ ? "; record " + Num(ask_record_) + " on move down one." : ".")});
      break;
    }
    case kEnter:
      if (Lines() > 0) OpenEditor();
      break;
    case 'u': OpenArchive(); break;
    case 'l': OpenJournal(); break;
    case '?':
    case kF1:
      help_back_ = Mode::kList;
      mode_ = Mode::kHelp;
      break;
    case 'q':
    case 'Q':
    case kF10:
    case kCtrlC: quit_ = true; break;
    default: break;
  }
}

// Accounts start on screen row 2, below the title and the headings. Clicks outside the list or
// under its last account are ignored, which also guarantees OpenEditor a valid line.
void Browser::Click(int row, bool twice) {
  if (mode_ != Mode::kList || row < 2 || row >= 2 + ListRows()) return;
  const uint32_t line = top_ + static_cast<uint32_t>(row - 2);
  if (line >= Lines()) return;
  sel_ = line;
  if (twice) OpenEditor();
}

void Browser::StartPrompt(PromptFor what, std::string_view label, std::string initial) {
  // Remembered for two uses: the mode to return to, and the screen Render draws behind the prompt.
  back_ = mode_;
  mode_ = Mode::kPrompt;
  prompt_for_ = what;
  prompt_label_ = std::string(label);
  prompt_text_ = std::move(initial);
}

// Editing happens only at the end of the text, so Backspace drops the last byte. Cancelling leaves
// the earlier search or filter as it was.
void Browser::HandlePrompt(int key) {
  const size_t max = prompt_for_ == PromptFor::kFind ? kFindMax : kWhereMax;
  if (key == kEscape || key == kCtrlC) {
    mode_ = back_;
    return;
  }
  if (key == kBackspace) {
    if (!prompt_text_.empty()) prompt_text_.pop_back();
    return;
  }
  if (key == kEnter) {
    mode_ = back_;
    if (prompt_for_ == PromptFor::kFind) {
      // Stored in capitals, and offered in that form the next time the prompt opens.
      search_ = foundation::String_UpCase(foundation::ShortString(prompt_text_)).str();
      FindNext();
    } else {
      SetWhere(prompt_text_);
    }
    return;
  }
  // The range is tested before the cast. A code such as 0x141 would otherwise be cut to 0x41 and
  // typed as "A".
  if (key >= 0 && key <= 0xFF && Printable(static_cast<unsigned char>(key)) && prompt_text_.size() < max) {
    prompt_text_ += static_cast<char>(key);
  }
}

// Searches from the record after the selection and does not wrap to the start. When nothing is
// found the selection stays where it is.
void Browser::FindNext() {
  uint32_t start = Lines() == 0 ? 1 : RecordAt(sel_) + 1;
  for (;;) {
    // A start at or past the count, as when the last account is selected, is answered here without
    // asking the database.
    const uint16_t found = start < count_ ? db_.StrSearchRecord(static_cast<uint16_t>(start), foundation::ShortString(search_))
                                          : users::Notfound;
    if (db_.failed()) {
      message_ = db_.failure().Message();
      message_error_ = true;
      return;
    }
    if (found == users::Notfound) {
      message_ = "Search String not Found";
      message_error_ = true;
      return;
    }
    uint32_t line = found - 1u;
    if (!where_.empty()) {
      const auto it = std::lower_bound(matches_.begin(), matches_.end(), found);
      if (it == matches_.end() || *it != found) {
        start = found + 1u;  // not among the accounts listed
        continue;
      }
      line = static_cast<uint32_t>(it - matches_.begin());
    }
    // The found account on the top row, as the User Manager shows it.
    sel_ = top_ = line;
    Clamp();
    message_ = "Found record " + Num(found);
    return;
  }
}

void Browser::SetWhere(const std::string& expr) {
  std::string text = expr;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  // Read before the filter changes, because afterwards the same line may stand for another record.
  const uint32_t keep = Lines() > 0 ? RecordAt(sel_) : 1;
  if (text.empty()) {
    where_.clear();
    where_text_.clear();
    matches_.clear();
    sel_ = keep - 1;
    Clamp();
    message_ = "All accounts listed";
    return;
  }
  users::Condition c;
  std::string why;
  // Text that cannot be parsed leaves the earlier filter, its matches and the selection in force.
  if (!users::ParseCondition(text, &c, &why)) {
    message_ = "where: " + why;
    message_error_ = true;
    return;
  }
  where_ = {c};
  where_text_ = text;
  Rescan();
  sel_ = top_ = 0;
  Clamp();
  // Rescan may have reported a read error, and the number of matches must not cover it.
  if (message_.empty() || !message_error_) {
    message_ = Num(matches_.size()) + " account" + (matches_.size() == 1 ? "" : "s") + " match " + where_text_;
  }
}

// Puts a question in front of the current mode and adds the key hint below the caller's lines.
// What the answer acts on must already be stored, as only the kind of question is kept here.
void Browser::AskFor(Ask what, std::vector<std::string> lines) {
  back_ = mode_;
  mode_ = Mode::kConfirm;
  ask_ = what;
  ask_lines_ = std::move(lines);
  ask_lines_.push_back("");
  ask_lines_.push_back("y: yes    any other key: no");
}

void Browser::HandleConfirm(int key) {
  const Ask what = ask_;
  // The earlier mode is restored before the answer is carried out. Save may ask again, and AskFor
  // would otherwise record the question itself as the mode to return to.
  mode_ = back_;
  ask_ = Ask::kNone;
  if (key != 'y' && key != 'Y') {
    switch (what) {
      case Ask::kDelete: message_ = "Nothing was deleted."; break;
      case Ask::kCreate: message_ = "Nothing was created."; break;
      case Ask::kSaveOver: message_ = "Nothing was saved."; break;
      case Ask::kUndelete: message_ = "Nothing was put back."; break;
      default: break;
    }
    message_error_ = false;
    return;
  }
  switch (what) {
    case Ask::kDelete: DoDelete(); break;
    case Ask::kCreate: DoCreate(); break;
    case Ask::kLeaveEditor:
      // back_ was the editor, so the mode has to be set to the list explicitly.
      mode_ = Mode::kList;
      fields_.clear();
      message_ = "Left record " + Num(ed_record_) + " unsaved.";
      Reload();
      break;
    case Ask::kSaveOver: Save(true); break;
    case Ask::kUndelete: DoUndelete(); break;
    case Ask::kNone: break;
  }
}

// ---- changes ----

users::ChangeLock Browser::HoldForChange() {
  // The first try does not wait. If it gets the lock or is refused for a reason other than a busy
  // database, that result is returned at once. Only a busy database leads to the notice and the
  // second, waiting try. Callers still have to check held().
  users::ChangeLock lock = users::LockForChange(db_.BPath, std::chrono::milliseconds(0));
  if (!lock.refusal.busy) return lock;
  // The wait can be long; the operator sees why nothing moves.
  if (on_wait_) on_wait_("Waiting for the database: another program is changing it...");
  return users::LockForChange(db_.BPath);
}

// Call it with the change lock held, or the record could change between this comparison and the
// write. A null shown means an account to be added at the end, where only the count can be
// compared.
bool Browser::Guard(uint32_t record, const uint8_t* shown, std::string* why) {
  if (!SameFile(ask_file_)) {
    *why = "QV_USER.DAT was replaced by another program since it was shown";
    return false;
  }
  const uint32_t count = db_.GetMaxRecs();
  if (shown == nullptr) {
    if (count != ask_count_) {
      *why = "the database changed since it was shown (" + Num(count > 0 ? count - 1 : 0) + " accounts now)";
      return false;
    }
    return true;
  }
  uint8_t now[kUserRecSize];
  if (record >= count) {
    *why = "record " + Num(record) + " is no longer there";
    return false;
  }
  if (!ReadRaw(record, now)) {
    *why = db_.DataPath() + ": record " + Num(record) + " could not be read";
    return false;
  }
  // The whole record is compared, so a change in bytes that no field displays counts as well.
  if (std::memcmp(now, shown, kUserRecSize) != 0) {
    *why = "record " + Num(record) + " was changed by another program since it was shown";
    return false;
  }
  return true;
}

namespace {

// Three results need different words: an error before anything changed gives the reason alone, an
// error after the change gives "done, but" with the reason, and a change without its journal entry
// says so. The last two are marked as errors although the database was changed.
std::string Outcome(const std::string& done, const users::ChangeResult& r, bool* error) {
  *error = !r.error.empty() || !r.journaled();
  if (!r.error.empty()) return (r.changed ? done + ", but " : "") + r.error;
  if (!r.journaled()) return done + ", but the journal could not be written: " + r.journal_error;
  return done;
}

}  // namespace

void Browser::DoDelete() {
  users::ChangeLock lock = HoldForChange();
  std::string why;
  if (!lock.held()) {
    why = lock.error();
  } else if (Guard(ask_record_, ask_bytes_, &why)) {
    const users::ChangeResult r = users::RemoveAccount(db_, static_cast<uint16_t>(ask_record_), users::kProgramTool);
    lock.Release();
    message_ = Outcome("Record " + Num(ask_record_) + " (" + NameOf(ask_bytes_) + ") deleted; a copy is in the archive",
                       r, &message_error_);
    Reload();
    return;
  }
  // Released first, since Reopen below takes a lock of its own.
  lock.Release();
  message_ = "Nothing was deleted: " + why + ".";
  message_error_ = true;
  // Reopen may overwrite why, but the message has already been built and keeps the first reason.
  if (Replaced()) Reopen(&why);
  Reload();
}

void Browser::DoCreate() {
  users::ChangeLock lock = HoldForChange();
  std::string why;
  if (!lock.held()) {
    // An insertion is checked against the account now in that place, and an addition at the end
    // against the count. The same comparison of record and count in HandleList decided whether
    // ask_bytes_ was filled.
    why = lock.error();
  } else if (Guard(ask_record_, ask_record_ < ask_count_ ? ask_bytes_ : nullptr, &why)) {
    const users::ChangeResult r = users::CreateAccount(db_, static_cast<uint16_t>(ask_record_), users::kProgramTool);
    lock.Release();
    message_ = Outcome("Record " + Num(ask_record_) + " created", r, &message_error_);
    Reload();
    if (r.changed && where_.empty()) MoveTo(static_cast<int64_t>(ask_record_) - 1);
    if (r.changed && !where_.empty() && !message_error_) message_ += " (it does not match " + where_text_ + ")";
    return;
  }
  lock.Release();
  message_ = "Nothing was created: " + why + ".";
  message_error_ = true;
  if (Replaced()) Reopen(&why);
  Reload();
}

// Needs a non-empty list, which both callers check. The record is read from disk and not from the
// cache, because ed_bytes_ is the state that Save later compares with.
void Browser::OpenEditor() {
  const uint32_t rec = RecordAt(sel_);
  if (!ReadRaw(rec, ed_bytes_)) {
    message_ = "Record " + Num(rec) + " could not be read.";
    message_error_ = true;
    return;
  }
  ed_record_ = rec;
  ed_file_ = FdStamp(db_.UserDatFile.fd());
  users::UserType u;
  users::UserFromBytes(ed_bytes_, u);
  fields_.clear();
  for (const users::RecordField& f : users::RecordFields()) {
    Field fd;
    // Points into the list that RecordFields returns, so that list has to outlive the editor.
    fd.f = &f;
    fd.text = fd.original = users::ShownValue(u, f);
    // An empty password is not masked and can be typed straight away.
    fd.masked = users::IsPassword(f) && !fd.text.empty();
    fd.cursor = fd.text.size();
    fields_.push_back(std::move(fd));
  }
  ed_sel_ = ed_top_ = 0;
  mode_ = Mode::kEditor;
  message_.clear();
  message_error_ = false;
}

// Compares contents, so a field typed back to its first value no longer counts as changed.
bool Browser::EditorChanged() const {
  return std::any_of(fields_.begin(), fields_.end(), [](const Field& f) { return f.text != f.original; });
}

void Browser::EditField(Field& fd, int key) {
  const bool text = fd.f->kind == users::FieldKind::kText;
  // Numbers and dates are typed as text too. They get a common limit of 20 characters, and
  // CheckShownValue judges the value itself.
  const size_t max = text ? fd.f->max : 20;
  auto start_new = [&] {
    // The password is shown only as a mask; changing it means typing a new one.
    fd.text.clear();
    fd.cursor = 0;
    fd.masked = false;
  };
  switch (key) {
    case kLeft: if (!fd.masked && fd.cursor > 0) --fd.cursor; return;
    case kRight: if (!fd.masked && fd.cursor < fd.text.size()) ++fd.cursor; return;
    case kHome: fd.cursor = 0; return;
    case kEnd: fd.cursor = fd.text.size(); return;
    case kBackspace:
      if (fd.masked) {
        start_new();
      } else if (fd.cursor > 0) {
        // Decrements first, so the byte before the cursor is removed and the cursor ends in its
        // place.
        fd.text.erase(--fd.cursor, 1);
      }
      break;
    case kDelete:
      if (fd.masked) {
        start_new();
      } else if (fd.cursor < fd.text.size()) {
        fd.text.erase(fd.cursor, 1);
      }
      break;
    default:
      if (key < 0 || key > 0xFF || !Printable(static_cast<unsigned char>(key))) return;
      // Comes before the length test, so that a hidden password of full length does not block the
      // first character of the new one.
      if (fd.masked) start_new();
      if (fd.text.size() >= max) {
        message_ = std::string(fd.f->name) + " holds at most " + Num(max) + " characters";
        message_error_ = true;
        return;
      }
      fd.text.insert(fd.cursor++, 1, static_cast<char>(key));
      break;
  }
  fd.why.clear();
  // A field equal to its original is not checked. A stored value that the check would refuse can
  // therefore stay while other fields are saved.
  if (fd.text != fd.original) users::CheckShownValue(*fd.f, fd.text, &fd.why);
}

void Browser::HandleEditor(int key) {
  if (fields_.empty()) {
    mode_ = Mode::kList;
    return;
  }
  // One title row, the message and the key line leave 21 fields on 24 rows.
  const size_t page = static_cast<size_t>(std::max(1, rows_ - 3));
  const size_t n = fields_.size();
  if (key != kF2 && key != kCtrlS) {
    message_.clear();
    message_error_ = false;
  }
  switch (key) {
    case kUp:
    case kBackTab: ed_sel_ = ed_sel_ == 0 ? 0 : ed_sel_ - 1; break;
    case kDown:
    case kTab:
    case kEnter: ed_sel_ = std::min(n - 1, ed_sel_ + 1); break;
    case kPageUp: ed_sel_ = ed_sel_ > page ? ed_sel_ - page : 0; break;
    case kPageDown: ed_sel_ = std::min(n - 1, ed_sel_ + page); break;
    case kF2:
    case kCtrlS: Save(false); break;
    case kEscape:
    case kCtrlC:
      if (EditorChanged()) {
        AskFor(Ask::kLeaveEditor, {"Leave record " + Num(ed_record_) + " without saving?",
                                   "The fields you changed are lost."});
      } else {
        mode_ = Mode::kList;
        fields_.clear();
        Reload();
      }
      // Returns instead of leaving the switch because fields_ may just have been cleared, and the
      // code below indexes it.
      return;
    case kF1:
      help_back_ = Mode::kEditor;
      mode_ = Mode::kHelp;
      return;
    default: EditField(fields_[ed_sel_], key); break;
  }
  if (ed_sel_ < ed_top_) ed_top_ = ed_sel_;
  if (ed_sel_ >= ed_top_ + page) ed_top_ = ed_sel_ - page + 1;
  // Returning to a field with a refused value shows its reason again, unless another message is
  // already there.
  if (!fields_[ed_sel_].why.empty() && message_.empty()) {
    message_ = std::string(fields_[ed_sel_].f->name) + ": " + fields_[ed_sel_].why;
    message_error_ = true;
  }
}

// Writes only the fields that differ from their originals. over is true only after the operator
// has agreed to save over another program's change. Refused values are found before the lock is
// asked for, so a mistyped field does not hold up other programs.
void Browser::Save(bool over) {
  std::vector<const Field*> changed;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const Field& fd = fields_[i];
    if (fd.text == fd.original) continue;
    if (!fd.why.empty()) {
      // Takes the operator to the field that stops the save.
      ed_sel_ = i;
      if (ed_sel_ < ed_top_) ed_top_ = ed_sel_;
      message_ = "Nothing was saved: " + std::string(fd.f->name) + ": " + fd.why + ".";
      message_error_ = true;
      return;
    }
    changed.push_back(&fd);
  }
  if (changed.empty()) {
    message_ = "No field was changed; nothing to save.";
    message_error_ = false;
    return;
  }
  users::ChangeLock lock = HoldForChange();
  // Leaves the typed texts alone, so the operator can correct something and save again.
  auto refuse = [&](const std::string& why) {
    lock.Release();
    message_ = "Nothing was saved: " + why + ".";
    message_error_ = true;
  };
  if (!lock.held()) return refuse(lock.error());
  // In a replaced file the same record number may belong to a different account.
  if (!SameFile(ed_file_)) {
    return refuse("QV_USER.DAT was replaced by another program since the account was read (Escape, then open it again)");
  }
  if (ed_record_ >= db_.GetMaxRecs()) return refuse("record " + Num(ed_record_) + " is no longer there");
  uint8_t now[kUserRecSize];
  if (!ReadRaw(ed_record_, now)) return refuse(db_.DataPath() + ": record " + Num(ed_record_) + " could not be read");
  // Three states meet here: ed_bytes_ as opened, now as stored, and ed_pending_ as last shown in
  // the question. A difference from ed_bytes_ leads to the question. After a yes, now must still
  // equal ed_pending_; if the record changed once more while the question was open, the question
  // is asked again with the newer values.
  if (std::memcmp(now, ed_bytes_, kUserRecSize) != 0 && (!over || std::memcmp(now, ed_pending_, kUserRecSize) != 0)) {
    // The operator may take long to answer, so the lock is not kept during the question. The yes
    // goes through Save again with a new lock.
    lock.Release();
    std::memcpy(ed_pending_, now, kUserRecSize);
    users::UserType u;
    users::UserFromBytes(now, u);
    std::vector<std::string> lines = {"Record " + Num(ed_record_) + " was changed by another program meanwhile:"};
    for (Field& fd : fields_) {
      const std::string stored = users::ShownValue(u, *fd.f);
      fd.elsewhere = stored != fd.original ? (users::IsPassword(*fd.f) ? std::string(users::kPasswordMask) : stored) : "";
      // The second test covers a field that was emptied elsewhere: its elsewhere text is blank,
      // yet it did change.
      if (!fd.elsewhere.empty() || stored != fd.original) {
        // The box stays small: the heading and at most seven fields are listed.
        if (lines.size() < 8) lines.push_back("  " + std::string(fd.f->name) + " now " + fd.elsewhere);
      }
    }
    if (lines.size() == 1) lines.push_back("  (in bytes no field shows)");
    lines.push_back("Save your changed fields over it? The others keep what it holds now.");
    AskFor(Ask::kSaveOver, std::move(lines));
    return;
  }
  users::UserType before;
  users::UserFromBytes(now, before);
  // Starts from the record as stored now and not as the editor opened it, so fields changed
  // elsewhere are kept unless the operator changed the same ones.
  users::UserType after = before;
  for (const Field* fd : changed) {
    std::string why;
    if (!users::SetShownValue(after, *fd->f, fd->text, &why)) {
      // Nothing is lost by stopping halfway, as the values set so far are only in the local copy.
      return refuse(std::string(fd->f->name) + ": " + why);
    }
  }
  // WriteAccount is given only the earlier state as an argument; the new one is placed in
  // db_.UserInfo before the call.
  db_.UserInfo = after;
  const users::ChangeResult r = users::WriteAccount(db_, static_cast<uint16_t>(ed_record_), before, users::kProgramTool, "edit");
  lock.Release();
  message_ = Outcome("Record " + Num(ed_record_) + " saved (" + Num(changed.size()) + " field" +
                         (changed.size() == 1 ? "" : "s") + ")",
                     r, &message_error_);
  // Without a change the typed texts and the earlier originals stay, so the save can be tried
  // again.
  if (!r.changed) return;
  // What is stored now is what the editor goes on from.
  UserToBytes(after, ed_bytes_);
  // Saved texts become the new originals, so the next save writes only what is edited after this
  // one. A password is masked again.
  for (Field& fd : fields_) {
    fd.text = fd.original = users::ShownValue(after, *fd.f);
    fd.masked = users::IsPassword(*fd.f) && !fd.text.empty();
    fd.cursor = std::min(fd.cursor, fd.text.size());
    fd.why.clear();
    fd.elsewhere.clear();
  }
  // The cached list row still holds the old bytes.
  rows_cache_.erase(ed_record_);
}

// ---- archive and journal ----

void Browser::OpenArchive() {
  // Reads into a local list, so an error leaves the mode and the archive shown as they were.
  // DoUndelete tells success from failure by message_error_.
  std::vector<users::ArchivedAccount> entries;
  if (std::string why = users::ReadArchive(dir_, &entries); !why.empty()) {
    message_ = why;
    message_error_ = true;
    return;
  }
  archive_ = std::move(entries);
  ar_sel_ = ar_top_ = 0;
  mode_ = Mode::kArchive;
  message_ = archive_.empty() ? "The archive is empty: no account has been deleted." : "";
  message_error_ = false;
}

void Browser::HandleArchive(int key) {
  const size_t n = archive_.size();
  const size_t page = static_cast<size_t>(ListRows());
  if (key != kEnter && key != 'r') message_.clear();
  switch (key) {
    case kUp: if (ar_sel_ > 0) --ar_sel_; break;
    // Written as a sum because n - 1 would wrap to a huge number for an empty archive.
    case kDown: if (ar_sel_ + 1 < n) ++ar_sel_; break;
    case kPageUp: ar_sel_ = ar_sel_ > page ? ar_sel_ - page : 0; break;
    case kPageDown: ar_sel_ = n == 0 ? 0 : std::min(n - 1, ar_sel_ + page); break;
    case kHome: ar_sel_ = 0; break;
    case kEnd: ar_sel_ = n == 0 ? 0 : n - 1; break;
    case kEnter:
    case 'r': {
      if (n == 0) break;
      // Newest first: line k is entry n - k.
      const users::ArchivedAccount& a = archive_[n - 1 - ar_sel_];
      // Used by DoUndelete as the entry's position counted from 1, not as a record number.
      ask_record_ = a.number;
      ask_count_ = count_;
      ask_file_ = FdStamp(db_.UserDatFile.fd());
      AskFor(Ask::kUndelete, {"Put archived account " + Num(a.number) + " back?", "Name: " + NameOf(a.record),
                              "Removed " + users::JournalTime(static_cast<std::time_t>(a.removed_at)) +
                                  " as record " + Num(a.old_record),
                              "It becomes record " + Num(std::max<uint32_t>(count_, 1)) + ", the last."});
      break;
    }
    case kEscape:
    case kCtrlC:
    case 'q':
      mode_ = Mode::kList;
      archive_.clear();
      return;
    default: break;
  }
  if (ar_sel_ < ar_top_) ar_top_ = ar_sel_;
  if (ar_sel_ >= ar_top_ + page) ar_top_ = ar_sel_ - page + 1;
}

void Browser::DoUndelete() {
  // A copy, because OpenArchive replaces archive_ when the account cannot be put back, while the
  // texts below still need the entry.
  const users::ArchivedAccount shown = archive_[ask_record_ - 1];
  users::ChangeLock lock = HoldForChange();
  std::string why;
  std::vector<users::ArchivedAccount> now;
  if (!lock.held()) {
    why = lock.error();
  } else if (!SameFile(ask_file_)) {
    why = "QV_USER.DAT was replaced by another program since it was shown";
  } else if (std::string e = users::ReadArchive(dir_, &now); !e.empty()) {
    why = e;
  } else if (now.size() < shown.number || now[shown.number - 1].removed_at != shown.removed_at ||
             now[shown.number - 1].old_record != shown.old_record ||
             std::memcmp(now[shown.number - 1].record, shown.record, kUserRecSize) != 0) {
    // The number alone does not identify an entry once the file has changed, so the removal time,
    // old record number and all bytes must agree with what was shown.
    why = "the archive was changed by another program since it was shown";
  } else {
    const users::ChangeResult r = users::UndeleteAccount(db_, shown.number, std::nullopt, users::kProgramTool);
    lock.Release();
    message_ = Outcome("Archived account " + Num(shown.number) + " (" + NameOf(shown.record) + ") is back as record " +
                           Num(r.record),
                       r, &message_error_);
    archive_.clear();
    mode_ = Mode::kList;
    Reload();
    // The result names the record the account received, and that line is selected. A filtered list
    // may not contain it, so there the selection is left to Reload.
    if (r.changed && where_.empty()) MoveTo(static_cast<int64_t>(r.record) - 1);
    return;
  }
  lock.Release();
  OpenArchive();  // as it is now
  // OpenArchive clears the message when it succeeds, so the reason is written after it. If it
  // failed, its own error stays.
  if (!message_error_) {
    message_ = "Nothing was put back: " + why + ".";
    message_error_ = true;
  }
}

void Browser::OpenJournal() {
  // The journal only grows (an import adds a line per changed field): its end is read, not all.
  const std::string path = users::JournalPath(dir_);
  platform::fs::File f;
  std::string text;
  bool older = false;
  // A journal that does not exist is not an error: the text stays empty and the view opens with a
  // message.
  if (f.Open(path, platform::fs::File::Mode::kReadOnly)) {
    const int64_t size = f.Size();
    // A journal of 3,000,000 bytes is read from 3,000,000 - 1,048,576 = 1,951,424 onward.
    const int64_t from = size > kJournalTail ? size - kJournalTail : 0;
    older = from > 0;
    char buf[1 << 16];
    // A failed seek gives -1, which skips the read loop and goes straight to the error below.
    int64_t n = f.Seek(from) ? 0 : -1;
    while (n >= 0 && (n = f.Read(buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    if (n < 0) {
      message_ = path + ": " + std::strerror(f.error());
      message_error_ = true;
      return;
    }
  } else if (f.error() != ENOENT) {
    message_ = path + ": " + std::strerror(f.error());
    message_error_ = true;
    return;
  }
  std::vector<users::JournalLine> lines;
  size_t bad = 0;
  size_t start = 0;
  // Reading from the middle usually begins inside a line, so everything through the first line end
  // is dropped. For "c\nabc\n" parsing starts at 2. Without a line end nothing is left to parse.
  if (older) start = text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1;  // a part line
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    // A last line without its line end is still parsed.
    if (nl == std::string::npos) nl = text.size();
    users::JournalLine l;
    if (users::ParseJournalLine(std::string_view(text).substr(start, nl - start), &l)) {
      lines.push_back(std::move(l));
    } else {
      ++bad;
    }
    start = nl + 1;
  }
  std::reverse(lines.begin(), lines.end());
  journal_ = std::move(lines);
  jr_top_ = jr_left_ = 0;
  mode_ = Mode::kJournal;
  message_error_ = bad != 0;
  message_ = journal_.empty() ? "The journal is empty." : older ? "The newest " + Num(journal_.size()) + " lines; qvuser log shows all." : "";
  // Unreadable lines matter more than the other notices and replace them; the lines that could be
  // parsed are still shown.
  if (bad) message_ = Num(bad) + " line" + (bad == 1 ? "" : "s") + " of the journal could not be read";
}

void Browser::HandleJournal(int key) {
  const size_t n = journal_.size();
  const size_t page = static_cast<size_t>(ListRows());
  // The last scroll position that still fills a page. On 24 rows a page counts 20 lines while 21
  // are drawn, so paging keeps one line in view, and at the end the spare row is free for a long
  // message.
  const size_t last = n > page ? n - page : 0;
  switch (key) {
    case kUp: if (jr_top_ > 0) --jr_top_; break;
    case kDown: if (jr_top_ < last) ++jr_top_; break;
    case kPageUp: jr_top_ = jr_top_ > page ? jr_top_ - page : 0; break;
    case kPageDown: jr_top_ = std::min(last, jr_top_ + page); break;
    case kHome: jr_top_ = 0; jr_left_ = 0; break;
    case kEnd: jr_top_ = last; break;
    // Lines with a field's old and new value are often wider than the screen.
    case kRight: if (jr_left_ < 400) jr_left_ += 20; break;
    case kLeft: jr_left_ = jr_left_ >= 20 ? jr_left_ - 20 : 0; break;
    case kEscape:
    case kCtrlC:
    case 'q':
      mode_ = Mode::kList;
      journal_.clear();
      message_.clear();
      break;
    default: break;
  }
}

// ---- drawing ----

void Browser::RenderBottom(Screen& s, std::string_view keys) {
  // Must run after the body of a screen is drawn, since the message may take over a row that the
  // body has used.
  const Attr a = message_error_ ? Attr::kError : Attr::kNormal;
  const size_t room = static_cast<size_t>(std::max(1, s.cols - 2));
  if (message_.size() <= room) {
    s.Put(s.rows - 2, 1, message_, a);
  } else {
    // A long reason takes the row above as well, broken at a blank where there is one.
    size_t cut = message_.rfind(' ', room);
    // rfind also accepts a blank at position room itself, so a first part of exactly room
    // characters fits. Without a usable blank the message is cut at the width.
    if (cut == std::string::npos || cut == 0) cut = room;
    // Blanks the row first, or the body's text would show through beside the message.
    s.Put(s.rows - 3, 0, std::string(static_cast<size_t>(s.cols), ' '));
    s.Put(s.rows - 3, 1, std::string_view(message_).substr(0, cut), a);
    // The blank at the break is skipped so that the second row starts with a word.
    s.Put(s.rows - 2, 1, std::string_view(message_).substr(message_[cut] == ' ' ? cut + 1 : cut), a);
  }
  s.Fill(s.rows - 1, Attr::kTitle);
  s.Put(s.rows - 1, 1, keys, Attr::kTitle);
}

void Browser::RenderList(Screen& s) {
  const int cols = s.cols;
  // The 28 columns are 8 before the name, two gaps of 2, 8 for the access column and 8 for the
  // profile.
  const int avail = std::max(10, cols - 28);
  // At 80 columns avail is 52, the name gets 32 and the city 20. City then starts at 42, access at
  // 64 and profile at 72, which ends exactly at the edge.
  const int nw = std::min(35, std::max(5, avail - 20));
  const int cw = std::min(35, std::max(5, avail - nw));
  const int x_name = 8, x_city = x_name + nw + 2, x_acc = x_city + cw + 2, x_prof = x_acc + 8;

  s.Fill(0, Attr::kTitle);
  s.Put(0, 1, "qvuser browse  " + db_.BPath, Attr::kTitle);
  const uint32_t accounts = count_ > 1 ? count_ - 1 : 0;
  const std::string counted = where_.empty() ? Num(accounts) + (accounts == 1 ? " account" : " accounts")
                                             : Num(matches_.size()) + " of " + Num(accounts) + " where " + where_text_;
  // Right-aligned. A text wider than the screen starts at column 1 and covers the title.
  s.Put(0, std::max(1, cols - 1 - static_cast<int>(counted.size())), counted, Attr::kTitle);
  s.Put(1, 1, "  Rec", Attr::kFrame);
  s.Put(1, x_name, "Name", Attr::kFrame);
  s.Put(1, x_city, "City", Attr::kFrame);
  s.Put(1, x_acc, "Access", Attr::kFrame);
  s.Put(1, x_prof, "Profile", Attr::kFrame);

  const int rows = ListRows();
  const uint32_t n = Lines();
  std::vector<uint32_t> visible;
  for (int r = 0; r < rows; ++r) {
    const uint32_t line = top_ + static_cast<uint32_t>(r);
    if (line >= n) break;
    const uint32_t rec = RecordAt(line);
    visible.push_back(rec);
    const int y = 2 + r;
    const Attr a = line == sel_ ? Attr::kSelected : Attr::kNormal;
    // Coloured over its full width first, so the gaps between the columns belong to the bar as
    // well.
    if (a == Attr::kSelected) s.Fill(y, a);
    const Row* row = RowOf(rec);
    s.Put(y, 1, RightAligned(Num(rec), 5), a);
    if (!row) {
      s.Put(y, x_name, "(could not be read)", a);
      continue;
    }
    s.Put(y, x_name, row->line.name, a, nw);
    s.Put(y, x_city, row->line.city, a, cw);
    s.Put(y, x_acc, RightAligned(std::to_string(row->line.access), 6), a);
    s.Put(y, x_prof, row->line.profile, a, 8);
  }
  if (n == 0) s.Put(3, x_name, where_.empty() ? "(no accounts)" : "(no account matches " + where_text_ + ")");
  // Only what is on the screen stays read.
  for (auto it = rows_cache_.begin(); it != rows_cache_.end();) {
    it = std::find(visible.begin(), visible.end(), it->first) == visible.end() ? rows_cache_.erase(it) : std::next(it);
  }
  RenderBottom(s, "Enter:open /:find n:next d:delete c:create w:where u:undel l:log ?:help q:quit");
}

void Browser::RenderEditor(Screen& s) {
  s.Fill(0, Attr::kTitle);
  s.Put(0, 1, "User Record #" + Num(ed_record_), Attr::kTitle);
  const std::string hint = EditorChanged() ? "changed: F2 saves" : "";
  s.Put(0, std::max(1, s.cols - 1 - static_cast<int>(hint.size())), hint, Attr::kTitle);
  const size_t page = static_cast<size_t>(std::max(1, s.rows - 3));
  for (size_t i = ed_top_; i < fields_.size() && i < ed_top_ + page; ++i) {
    const Field& fd = fields_[i];
    const int y = 1 + static_cast<int>(i - ed_top_);
    const bool changed = fd.text != fd.original;
    s.Put(y, 1, fd.f->name, changed ? Attr::kChanged : Attr::kNormal);
    const int w = ValueWidth(*fd.f, s.cols);
    const std::string shown = fd.masked ? std::string(users::kPasswordMask) : fd.text;
    // The part of a long value around the cursor.
    size_t from = 0;
    // Shifts a long value so that the cursor sits on the last cell. With a width of 10 and the
    // cursor at 12, from is 3, characters 3 to 12 are in view, and the cursor is drawn at column
    // 13 + 9 = 22.
    if (i == ed_sel_ && !fd.masked && fd.cursor >= static_cast<size_t>(w)) from = fd.cursor - static_cast<size_t>(w) + 1;
    const Attr va = i == ed_sel_ ? Attr::kSelected : (changed ? Attr::kChanged : Attr::kNormal);
    // Paints the whole width first, which shows the field's extent even when the value is short.
    s.Put(y, 13, std::string(static_cast<size_t>(w), ' '), va);
    s.Put(y, 13, std::string_view(shown).substr(std::min(from, shown.size())), va, w);
    // A refused value takes precedence over the note about a change made elsewhere, as it prevents
    // saving.
    if (!fd.why.empty()) {
      s.Put(y, 14 + w, "<- " + fd.why, Attr::kError);
    } else if (!fd.elsewhere.empty()) {
      s.Put(y, 14 + w, "now: " + fd.elsewhere, Attr::kChanged);
    }
    if (i == ed_sel_) {
      s.cursor_row = y;
      s.cursor_col = 13 + static_cast<int>(fd.masked ? 0 : fd.cursor - from);
    }
  }
  // Relies on fields_ not being empty, so the mode must leave the editor whenever the fields are
  // cleared.
  const Field& cur = fields_[ed_sel_];
  if (message_.empty() && cur.masked) message_ = "U_PASS is masked: type to give a new password.";
  RenderBottom(s, "Tab/arrows:move F2/Ctrl+S:save Esc:leave F1:help");
}

void Browser::RenderArchive(Screen& s) {
  s.Fill(0, Attr::kTitle);
  s.Put(0, 1, "Deleted accounts (QV_USER.DEL), newest first", Attr::kTitle);
  s.Put(1, 1, "  No.  Removed              Old rec  Name", Attr::kFrame);
  const size_t rows = static_cast<size_t>(ListRows());
  const size_t n = archive_.size();
  for (size_t k = ar_top_; k < n && k < ar_top_ + rows; ++k) {
    // Entries are stored oldest first and drawn from the end: with 5 entries, the top line is
    // index 4.
    const users::ArchivedAccount& a = archive_[n - 1 - k];
    const int y = 2 + static_cast<int>(k - ar_top_);
    const Attr at = k == ar_sel_ ? Attr::kSelected : Attr::kNormal;
    if (at == Attr::kSelected) s.Fill(y, at);
    // The cut to 19 characters fits the width under the Removed heading, and character 10 is
    // blanked to separate date and time.
    std::string when = users::JournalTime(static_cast<std::time_t>(a.removed_at)).substr(0, 19);
    if (when.size() > 10) when[10] = ' ';
    s.Put(y, 1, RightAligned(Num(a.number), 5) + "  " + when + "  " + RightAligned(Num(a.old_record), 7) + "  " +
                    NameOf(a.record),
          at);
  }
  RenderBottom(s, "Enter:put back  arrows:move  Esc:back");
}

void Browser::RenderJournal(Screen& s) {
  s.Fill(0, Attr::kTitle);
  s.Put(0, 1, "Journal (QV_USER.LOG), newest first", Attr::kTitle);
  const size_t rows = static_cast<size_t>(std::max(1, s.rows - 3));
  for (size_t k = jr_top_; k < journal_.size() && k < jr_top_ + rows; ++k) {
    const users::JournalLine& l = journal_[k];
    std::string when = l.time.substr(0, 19);
    if (when.size() > 10) when[10] = ' ';
    std::string text = when + " " + l.program + " " + l.operation + " " + Num(l.record) + " " + l.name;
    if (l.has_field) text += "  " + l.field + ": " + l.old_value + " -> " + l.new_value;
    // The offset is limited to the length because substr throws beyond it. A line shorter than the
    // sideways scroll is drawn empty.
    s.Put(1 + static_cast<int>(k - jr_top_), 1, std::string_view(text).substr(std::min(jr_left_, text.size())));
  }
  RenderBottom(s, "Up/Down/PgUp/PgDn:scroll  Left/Right:sideways  Esc:back");
}

void Browser::RenderHelp(Screen& s) {
  static const char* const kHelp[] = {
      "The list",
      "  Up/Down PgUp/PgDn Home/End, wheel  move the selection",
      "  Enter              open the account (every variable, editable)",
      "  / or Ctrl+F        find a name or handle, from the next line on",
      "  n or F3            find the next match",
      "  d or Delete        delete the account (asks; a copy goes to the archive)",
      "  c or Insert        create a blank account in its place (asks)",
      "  w                  list only accounts where VAR=TEXT, VAR~TEXT, VAR>=N...",
      "  u                  deleted accounts; Enter puts one back",
      "  l                  the journal of changes, newest first",
      "  q, F10 or Ctrl+C   quit",
      "The account",
      "  Tab/Shift+Tab, Up/Down, Enter  next and previous field",
      "  Left/Right Home/End Backspace  edit the field; a refused value says why",
      "  F2 or Ctrl+S       save the changed fields",
      "  Escape             leave (asks when something was changed)",
      "",
      "Any key returns.",
  };
  s.Fill(0, Attr::kTitle);
  s.Put(0, 1, "qvuser browse: keys", Attr::kTitle);
  int y = 1;
  // On a low screen the lines that do not fit are dropped by Put's row check.
  for (const char* line : kHelp) s.Put(y++, 1, line);
}

void Browser::RenderBox(Screen& s, const std::vector<std::string>& lines) {
  size_t w = 0;
  for (const std::string& l : lines) w = std::max(w, l.size());
  // Two cells on each side hold the frame and a blank. On an 80x24 screen, 6 lines of at most 50
  // characters give a box of 54 by 8 at column 13, row 8. Render's minimum size keeps the width
  // positive, which front() and back() below need.
  const int width = std::min(s.cols - 2, static_cast<int>(w) + 4);
  const int height = std::min(s.rows - 2, static_cast<int>(lines.size()) + 2);
  const int x = (s.cols - width) / 2, y = std::max(1, (s.rows - height) / 2);
  for (int r = 0; r < height; ++r) {
    const bool edge = r == 0 || r == height - 1;
    std::string row(static_cast<size_t>(width), edge ? '-' : ' ');
    row.front() = row.back() = edge ? '+' : '|';
    s.Put(y + r, x, row, Attr::kFrame);
  }
  for (int r = 0; r + 2 < height && r < static_cast<int>(lines.size()); ++r) {
    s.Put(y + 1 + r, x + 2, lines[static_cast<size_t>(r)], Attr::kFrame, width - 4);
  }
}

void Browser::Render(Screen& s) {
  s.Reset(rows_, cols_);
  // The row and column sums in the drawing methods count on this minimum.
  if (rows_ < 6 || cols_ < 40) {
    s.Put(0, 0, "The terminal is too small (80x24 or more).");
    return;
  }
  // A prompt or question is drawn over the screen it came from, so that screen is drawn first.
  const Mode shown = mode_ == Mode::kPrompt || mode_ == Mode::kConfirm ? back_ : mode_;
  switch (shown) {
    case Mode::kEditor: RenderEditor(s); break;
    case Mode::kArchive: RenderArchive(s); break;
    case Mode::kJournal: RenderJournal(s); break;
    case Mode::kHelp: RenderHelp(s); break;
    default: RenderList(s); break;
  }
  if (mode_ == Mode::kPrompt) {
    const int y = s.rows - 2;
    s.Put(y, 0, std::string(static_cast<size_t>(s.cols), ' '));
    const int room = s.cols - 2 - static_cast<int>(prompt_label_.size());
    // Shows the end of a long input and leaves a cell for the cursor. At 80 columns the
    // 23-character search label leaves 55 cells; with 60 bytes typed, from is 6, so 54 are shown
    // and the cursor is at column 78.
    const size_t from = room > 0 && prompt_text_.size() >= static_cast<size_t>(room) ? prompt_text_.size() - static_cast<size_t>(room) + 1 : 0;
    s.Put(y, 1, prompt_label_ + prompt_text_.substr(std::min(from, prompt_text_.size())));
    s.cursor_row = y;
    s.cursor_col = std::min(s.cols - 1, 1 + static_cast<int>(prompt_label_.size() + prompt_text_.size() - from));
  } else if (mode_ == Mode::kConfirm) {
    RenderBox(s, ask_lines_);
    // Takes away the cursor that the editor drawn underneath may have placed.
    s.cursor_row = s.cursor_col = -1;
  }
}

}  // namespace qv::browse

// The account browser's screen model: what the terminal shows and what each key does, without the
// terminal itself, so that a test can drive it key by key and read the screen as text.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "users/archive.h"
#include "users/accountchanges.h"
#include "users/dblock.h"
#include "users/dbwatch.h"
#include "users/fields.h"
#include "users/journal.h"
#include "users/listline.h"
#include "users/userdb.h"
#include "users/where.h"

namespace qv::browse {

// Keys beyond the Latin-1 characters, which stand for themselves.
enum Key : int {
  kUp = 0x1000, kDown, kPageUp, kPageDown, kHome, kEnd, kLeft, kRight,
  kEnter, kEscape, kTab, kBackTab, kBackspace, kDelete, kInsert,
  kF1, kF2, kF3, kF10, kCtrlC, kCtrlF, kCtrlS, kWheelUp, kWheelDown,
};

enum class Attr : uint8_t { kNormal, kSelected, kTitle, kError, kChanged, kFrame };

// One byte per cell (Latin-1, as the records hold it); control bytes never reach it.
struct Screen {
  int rows = 0, cols = 0;
  std::vector<std::string> text;
  std::vector<std::vector<Attr>> attr;
  int cursor_row = -1, cursor_col = -1;  // -1: no cursor shown

  void Reset(int r, int c);
  // Writes `s` from (row, col), cut at `width` cells (-1: the row's end); outside cells are ignored.
  void Put(int row, int col, std::string_view s, Attr a = Attr::kNormal, int width = -1);
  void Fill(int row, Attr a);
  std::string Row(int row) const { return row >= 0 && row < rows ? text[row] : std::string(); }
};

// Which file stands under a name, to tell the file an account was read from from its replacement.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;  // -1: nothing stands there
};

class Browser {
 public:
  explicit Browser(std::string dir);

  // Opens the database (under the lock: opening may rebuild the index). False with the reason,
  // also where there is no database: none is made.
  bool Open(std::string* why);
  void Resize(int rows, int cols);
  void Handle(int key);
  // A click on a screen row (a second one opens the account).
  void Click(int row, bool twice);
  // Called while idle: follows what other programs changed (the database watch says when), and
  // reads nothing when nothing changed. True when the screen changed.
  bool Poll();
  void Render(Screen& s);

  // Told, before a change waits for another program's lock, what to show meanwhile.
  void SetWaitNotice(std::function<void(const std::string&)> notice) { on_wait_ = std::move(notice); }

  bool quit() const { return quit_; }
  // Records read from the data file since the start (for tests and the bench).
  uint64_t records_read() const { return records_read_; }
  const std::string& message() const { return message_; }

 private:
  enum class Mode { kList, kPrompt, kConfirm, kEditor, kArchive, kJournal, kHelp };
  enum class Ask { kNone, kDelete, kCreate, kLeaveEditor, kSaveOver, kUndelete };
  enum class PromptFor { kFind, kWhere };

  struct Row {
    uint8_t bytes[users::kUserRecSize];
    users::ListLine line;
  };
  struct Field {
    const users::RecordField* f;
    std::string text, original, why;
    bool masked = false;  // a password not yet asked to change
    size_t cursor = 0;
    std::string elsewhere;  // the value another program stored meanwhile, when it differs
  };

  // The list.
  uint32_t Lines() const;
  uint32_t RecordAt(uint32_t line) const;
  int ListRows() const;
  void Clamp();
  void MoveTo(int64_t line);
  const Row* RowOf(uint32_t record);
  bool ReadRaw(uint32_t record, uint8_t* out);
  void Reload();
  bool Rescan();
  FileStamp StampOf(const std::string& native) const;
  FileStamp FdStamp(int fd) const;
  bool Replaced() const;
  // True while the open files are those on disk and the data file is the one `seen` named.
  bool SameFile(const FileStamp& seen) const;
  bool Reopen(std::string* why);

  void HandleList(int key);
  void HandlePrompt(int key);
  void HandleConfirm(int key);
  void HandleEditor(int key);
  void HandleArchive(int key);
  void HandleJournal(int key);
  void StartPrompt(PromptFor what, std::string_view label, std::string initial);
  void FindNext();
  void SetWhere(const std::string& expr);
  void AskFor(Ask what, std::vector<std::string> lines);

  // Changes, each under the lock and only on the account the operator saw.
  users::ChangeLock HoldForChange();
  bool Guard(uint32_t record, const uint8_t* shown, std::string* why);
  void DoDelete();
  void DoCreate();
  void DoUndelete();
  void OpenEditor();
  void Save(bool over);
  bool EditorChanged() const;
  void EditField(Field& fd, int key);
  void OpenArchive();
  void OpenJournal();

  void RenderList(Screen& s);
  void RenderEditor(Screen& s);
  void RenderArchive(Screen& s);
  void RenderJournal(Screen& s);
  void RenderHelp(Screen& s);
  void RenderBox(Screen& s, const std::vector<std::string>& lines);
  void RenderBottom(Screen& s, std::string_view keys);

  std::string dir_;
  users::UserObject db_;
  std::function<void(const std::string&)> on_wait_;
  std::unique_ptr<users::DatabaseWatch> watch_;
  bool follow_ = false;     // a change was seen and is still to be followed
  bool gone_said_ = false;  // the data file's disappearance has been told
  int rows_ = 24, cols_ = 80;
  bool quit_ = false;
  Mode mode_ = Mode::kList;
  Mode back_ = Mode::kList;  // where a prompt or a question returns to
  Ask ask_ = Ask::kNone;
  std::vector<std::string> ask_lines_;
  std::string message_;
  bool message_error_ = false;
  uint64_t records_read_ = 0;

  uint32_t count_ = 0;  // records in the file, record 0 included
  uint32_t sel_ = 0, top_ = 0;  // list lines
  std::unordered_map<uint32_t, Row> rows_cache_;
  std::string where_text_;
  std::vector<users::Condition> where_;
  std::vector<uint16_t> matches_;
  std::string search_;  // the last search text, in capitals

  PromptFor prompt_for_ = PromptFor::kFind;
  std::string prompt_label_, prompt_text_;

  // The pending question's account: its record and the bytes the operator saw.
  uint32_t ask_record_ = 0;
  uint32_t ask_count_ = 0;  // records when the question was asked
  FileStamp ask_file_;      // the data file it was read from
  uint8_t ask_bytes_[users::kUserRecSize] = {};

  // The editor.
  uint32_t ed_record_ = 0;
  uint8_t ed_bytes_[users::kUserRecSize] = {};    // the record as the editor last read it
  FileStamp ed_file_;                              // and the data file it came from
  uint8_t ed_pending_[users::kUserRecSize] = {};  // what another program stored meanwhile
  std::vector<Field> fields_;
  size_t ed_sel_ = 0, ed_top_ = 0;

  // The archive and the journal, as read when their view opened.
  std::vector<users::ArchivedAccount> archive_;
  size_t ar_sel_ = 0, ar_top_ = 0;
  std::vector<users::JournalLine> journal_;
  size_t jr_top_ = 0, jr_left_ = 0;
  Mode help_back_ = Mode::kList;
};

}  // namespace qv::browse

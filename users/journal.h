// The change journal QV_USER.LOG beside the database: one line per change, only ever appended
// (mode 0600: it names accounts). The host never reads it.
//
// A line is tab-separated: TIME PROGRAM OPERATION RECORD NAME [FIELD OLD NEW], where TIME is local
// ISO 8601 with its offset (2026-12-22T08:10:00+01:00). Inside a field, backslash, tab and control
// bytes are written as \\, \t, \n, \r and \xHH, so every line stays one line; other bytes (Latin-1)
// stand as they are. Passwords never appear: their OLD and NEW are the mask or empty.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "users/fields.h"
#include "users/userdb.h"

namespace qv::users {

struct JournalLine {
  std::string time;       // local ISO 8601
  std::string program;    // "qvuser" or "qv_user"
  std::string operation;  // create, remove, set, edit, import, undelete
  uint32_t record = 0;
  std::string name;       // the account's stored name
  bool has_field = false;
  std::string field, old_value, new_value;
};

// A line as it is written, for callers that hold its parts elsewhere.
struct JournalLineView {
  std::string_view time, program, operation;
  uint32_t record = 0;
  std::string_view name;
  bool has_field = false;
  std::string_view field, old_value, new_value;
};

std::string JournalPath(std::string_view dir);
// Local time as the journal writes it.
std::string JournalTime(std::time_t t);

std::string FormatJournalLine(const JournalLine& line);
// The line as FormatJournalLine gives it, and its newline, added to `out`.
void AppendJournalLine(const JournalLineView& line, std::string& out);
// False for a line that is not one of ours.
bool ParseJournalLine(std::string_view text, JournalLine* out);

// Appends the lines in one write and flushes them to the disk. Empty on success, else why not.
std::string AppendJournal(std::string_view dir, const std::vector<JournalLine>& lines);
// The same for lines already formatted, each ending in a newline.
std::string AppendJournalText(std::string_view dir, std::string_view text);

// The lines of one change to an account: one per changed field, or one without a field when no
// field changed. `name` is taken from `after` (or `before` when `after` has none).
std::vector<JournalLine> ChangeLines(std::string_view program, std::string_view operation, uint32_t record,
                                     const UserType& before, const UserType& after, std::time_t when);

// Every line of the journal; lines that do not parse are counted in `bad`. A missing journal is
// empty. Empty on success, else why the file could not be read.
std::string ReadJournal(std::string_view dir, std::vector<JournalLine>* lines, size_t* bad);

}  // namespace qv::users

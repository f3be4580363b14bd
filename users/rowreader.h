// Rows of an export read back as text: the columns it names, and readers of its CSV and JSON
// forms that give one row at a time, so that a whole database never exists as cells at once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "users/fields.h"
#include "users/transfer.h"

namespace qv::users {

struct Column {
  const RecordField* field = nullptr;  // nullptr: the record number
  bool raw = false;
  std::string Name() const { return field ? std::string(field->name) + (raw ? ".raw" : "") : "record"; }
};

// Every column of an export, in its order: the record number, then each variable and, where its
// shown form differs, its stored form.
std::vector<Column> ExportColumns();
// The column a header name stands for; false for a name that is none.
bool ColumnByName(std::string_view name, Column* out);

// One cell of the input: its column, its value (a view into the input or into the reader's own
// copy, valid until the next row) and its line.
struct Cell {
  Column col;
  std::string_view value;
  size_t line = 0;
};
struct Row {
  size_t line = 0;
  std::vector<Cell> cells;
};

// Where a read stops: the problem goes to the ImportProblem given, and the call gives false, so
// that a reader can `return problem(line, why)`.
class Problem {
 public:
  explicit Problem(ImportProblem* p) : p_(p) {}
  bool operator()(size_t line, std::string message) {
    p_->line = line;
    p_->message = std::move(message);
    return false;
  }

 private:
  ImportProblem* p_;
};

// Rows one at a time, so that a whole database never exists as cells at once.
class RowReader {
 public:
  virtual ~RowReader() = default;
  // False at the end (`*done`) or on a problem.
  virtual bool Next(Row* row, bool* done) = 0;
};

// Line ends ('\n') in `s`.
size_t CountNewlines(std::string_view s);

// A CSV input's header line: the columns, and where the records begin.
struct CsvStart {
  std::vector<Column> columns;
  size_t position = 0;  // byte offset of the first record
  size_t line = 1;      // its line
};
bool ReadCsvHeader(std::string_view text, Problem& problem, CsvStart* start);
// The records of `text` from `from.position` (a record's start) on, under `from.columns`.
std::unique_ptr<RowReader> CsvRows(std::string_view text, Problem& problem, const CsvStart& from);
// Where `n` parts of about equal size begin, from `from` (a record's start, on line `line`) on:
// each after a line end outside quotes, where a record begins unless the text before it is
// malformed, which the part before then reports first. With the line each begins on.
std::vector<std::pair<size_t, size_t>> SplitRecords(std::string_view t, size_t from, size_t line, size_t n);

// A JSON input; nullptr, with the problem, when it does not begin as an export does.
std::unique_ptr<RowReader> JsonRows(std::string_view text, Problem& problem);

}  // namespace qv::users

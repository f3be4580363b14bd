// The record editor's exchange with its form, beside the list window's handlers in userlist.h.
#pragma once

#include <string>
#include <vector>

namespace qv::usermgr {

// Writes the plate list "TEMP.RES" (OK, Cancel, and the Account, Access and Stats forms from
// `util_dir`, which ends in a separator or is empty) as a new RAM file, replacing a leftover one.
void WritePlateList(const std::string& util_dir);

// The non-blank lines of the open RAM file `file_name`.
std::vector<std::string> ExportLines(const std::string& file_name);

// Stores every "NAME, value" line of the open RAM file `file_name` through SetVar; blank lines
// are skipped, and so is a date still as GetVar shows it (its time of day stays), and, given
// `shown` (the non-blank lines the form exported as it opened), every line still as it was there.
// The number of lines applied.
int ApplyExport(const std::string& file_name, const std::vector<std::string>* shown = nullptr);

}  // namespace qv::usermgr

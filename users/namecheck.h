// Accounts the name index cannot tell apart: names (or handles) with the same index checksum,
// which equal texts after the index's own upper-casing and cleaning always have, and accounts
// without a name among named ones. Read only; the file is read in blocks, never whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::users {

struct NameClash {
  bool handle = false;            // handles rather than names
  std::string key;                // the cleaned, upper-cased text of the first of them
  std::vector<uint32_t> records;  // two or more, ascending
};

struct NameReport {
  std::vector<NameClash> clashes;  // names first, then handles, each by first record
  std::vector<uint32_t> unnamed;   // records 1 to N-1 with an empty name, when any has one
  bool warnings() const { return !clashes.empty() || !unnamed.empty(); }
};

// Over records 1 to N-1 of the data file in `dir`. Empty on success, else why it could not be read.
std::string CheckNames(std::string_view dir, NameReport* report);

}  // namespace qv::users

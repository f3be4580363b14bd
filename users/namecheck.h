// Accounts the name index cannot tell apart: names (or handles) equal once upper-cased and cleaned
// as the index does, and accounts without a name among named ones. Read only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv::users {

struct NameClash {
  bool handle = false;           // handles rather than names
  std::string key;               // the cleaned, upper-cased text they share
  std::vector<uint32_t> records; // two or more, ascending
};

struct NameReport {
  std::vector<NameClash> clashes;        // names first, then handles, each by first record
  std::vector<uint32_t> unnamed;         // records 1 to N-1 with an empty name, when any has one
  bool warnings() const { return !clashes.empty() || !unnamed.empty(); }
};

// Over records 1 to N-1 of a data image (record 0 included, as stored).
NameReport CheckNames(const std::string& image);

}  // namespace qv::users

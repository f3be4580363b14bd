// Writes the completion script from its template, with the record variables of the library's own
// table in place of @USER_VARIABLES@, so that completion offers what qvuser set accepts.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/fs/fs.h"
#include "users/fields.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: fillnames TEMPLATE OUT\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) {
    std::cerr << "fillnames: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string names;
  for (const qv::users::RecordField& f : qv::users::RecordFields()) names += (names.empty() ? "" : " ") + std::string(f.name);
  std::string script = text.str();
  const std::string mark = "@USER_VARIABLES@";
  const size_t at = script.find(mark);
  if (at == std::string::npos || names.empty()) {
    std::cerr << "fillnames: " << argv[1] << " has no " << mark << "\n";
    return 1;
  }
  script.replace(at, mark.size(), names);
  if (const int err = qv::platform::fs::WriteFileAtomic(argv[2], script, 0644); err != 0) {
    std::cerr << "fillnames: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}

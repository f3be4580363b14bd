// Raw icon images of the library "ICONBASE" for one run. A run asks for thousands of icons, so
// the library is searched through its index loaded once (the same answers as reading the whole
// index for every icon: the first record of a key wins).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "draw/iconlib.h"

namespace qv::compiler {

class HostFiles;
class SourceProblems;

class IconSource {
 public:
  // Where the library's bounds are known and its faults are told (none: not checked, not told).
  void SetFiles(HostFiles* files, SourceProblems* problems) {
    files_ = files;
    problems_ = problems;
  }
  std::optional<draw::T_IconDat> Raw(int32_t id);

 private:
  // Whether the library's two files may be opened: each a regular file in the host. A library
  // that is not there holds no icons, and is not made.
  bool Usable();
  void Tell(const std::string& file, const std::string& why);
  // The native paths of the library's two files, as MapPath maps them.
  static void Locate(const std::string (&files)[2], std::optional<std::string> (&natives)[2]);

  HostFiles* files_ = nullptr;
  SourceProblems* problems_ = nullptr;
  bool selected_ = false;
  bool usable_ = false;
};

}  // namespace qv::compiler

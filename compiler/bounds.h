// What belongs to the host: the directories a run may read from and make directories in, and the
// test that the compiled directory is one of its own before it is emptied.
#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/shortstring.h"

namespace qv::compiler {

class HostBounds {
 public:
  // From the loaded configuration: the home directory, every directory QV_DIRS.INI names, and
  // the program's own directory (the current one). Before any configuration is loaded, nothing
  // bounds the reads.
  static HostBounds FromConfig();

  // The real path of a native path: links resolved in the part that exists, the rest added with
  // "." and ".." applied. Empty when not even the start resolves.
  static std::string Resolve(const std::string& native);
  // The real path of an existing entry, links followed to the end; empty when it leads nowhere.
  static std::string RealPath(const std::string& native);

  // True when the real path lies in (or is) one of the host's directories.
  bool Inside(const std::string& real) const;
  // The same for a native path, resolved first.
  bool NativeInside(const std::string& native) const { return Inside(Resolve(native)); }

  // Why the directory (native form, as configured) may not be emptied, or "" when it may; then
  // *checked (when given) is what was checked, so that what is emptied can be held against it.
  std::string RefuseCompiled(const std::string& native, struct stat* checked = nullptr) const;

  const std::vector<std::string>& roots() const { return roots_; }

 private:
  std::string home_;     // real path of the host directory
  std::string program_;  // real path of the program's directory
  std::vector<std::pair<std::string, std::string>> named_;  // key as written, real path; CompiledDir left out
  std::vector<std::string> roots_;
  bool unbounded_ = false;
};

}  // namespace qv::compiler

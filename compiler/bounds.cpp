/*
 * Works out which real directories the host's configuration covers, then answers questions about
 * paths against them. FromConfig builds the object from the home directory, the current directory
 * and the values in the directory file. Inside and RefuseCompiled then compare path text, which
 * works only on resolved paths: Inside expects its caller to have resolved the path, while
 * RefuseCompiled does so itself. An empty string stands for a path that could not be resolved, and
 * it never matches a directory.
 */
#include "compiler/bounds.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "foundation/config.h"
#include "foundation/strg.h"
#include "foundation/sysstr.h"
#include "platform/fs/fs.h"

namespace qv::compiler {

using foundation::ShortString;

namespace {

// `outer` is `inner` or one of the directories above it.
bool Holds(const std::string& outer, const std::string& inner) {
  // Without this an empty `outer` would hold every absolute path, as its zero-length prefix
  // matches and the next character is '/'.
  if (outer.empty() || inner.empty()) return false;
  if (outer == "/") return true;
  // The '/' after the prefix keeps siblings apart: "/srv/b" holds "/srv/b/c" but not "/srv/bb".
  return inner == outer || (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
                            inner[outer.size()] == '/');
}

std::string Why(const std::string& real, const std::string& other, const std::string& what) {
  return (real == other ? "it is " : "it holds ") + what;
}

}  // namespace

std::string HostBounds::RealPath(const std::string& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return {};
  return buf;
}

// Unlike RealPath, this also takes a path whose last parts do not exist yet. With only /srv
// present, "/srv/new/a/../b" leaves b, .., a, new in `tail`; applied in reverse to "/srv" they
// give "/srv/new/b".
std::string HostBounds::Resolve(const std::string& native) {
  std::string p = native.empty() ? std::string(".") : native;
  if (p.front() != '/') p = platform::fs::CurrentDir() + "/" + p;
  // The longest part that exists, resolved; what follows it cannot hold a link.
  std::vector<std::string> tail;
  std::string head = p;
  std::string real;
  for (;;) {
    real = RealPath(head);
    if (!real.empty()) break;
    const size_t cut = head.find_last_of('/');
    if (cut == std::string::npos || head.size() <= 1) return {};
    const std::string part = head.substr(cut + 1);
    // Doubled or trailing slashes give empty parts, which are dropped.
    if (!part.empty()) tail.push_back(part);
    head = cut == 0 ? "/" : head.substr(0, cut);
  }
  for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
    if (*it == ".") continue;
    if (*it == "..") {
      const size_t cut = real.find_last_of('/');
      // The parent of "/" stays "/".
      real = cut == 0 || cut == std::string::npos ? "/" : real.substr(0, cut);
      continue;
    }
    if (real != "/") real += "/";
    real += *it;
  }
  return real;
}

HostBounds HostBounds::FromConfig() {
  HostBounds b;
  // Without a directory file Inside accepts every path; RefuseCompiled still applies its tests.
  b.unbounded_ = foundation::DirFile == nullptr;
  auto resolve = [](std::string_view dos) -> std::string {
    const auto native = platform::fs::MapPath(dos);
    return native ? Resolve(*native) : std::string();
  };
  b.home_ = resolve(foundation::LoadedHomeDir().view());
  b.program_ = RealPath(platform::fs::CurrentDir());
  std::vector<std::string> all;
  if (foundation::DirFile != nullptr) {
    foundation::RamFileObj& f = *foundation::DirFile;
    // The file object is shared, so its read position is put back after the scan.
    const int32_t saved = f.SeekPos;
    f.RF_Seek(0);
    while (!f.RF_EOF()) {
      const int32_t before = f.SeekPos;
      ShortString line;
      f.RF_ReadLn(line);
      // A read that does not advance would otherwise loop forever.
      if (f.SeekPos == before) break;
      const uint8_t eq = foundation::Pos("=", line);
      if (eq == 0) continue;
      const ShortString value = foundation::String_Clean(foundation::Copy(line, static_cast<int16_t>(eq + 1), 255));
      if (value.empty()) continue;
      const std::string real = resolve(value.view());
      if (real.empty()) continue;
      all.push_back(real);
      const ShortString key = foundation::String_Clean(foundation::Copy(line, 1, static_cast<int16_t>(eq - 1)));
      // The compiled directory counts as a root but is not named; otherwise RefuseCompiled would
      // refuse the configured directory itself.
      if (foundation::Pos("COMPILEDDIR=", foundation::String_UpCase(line)) > 0) continue;
      b.named_.emplace_back(key.str(), real);
    }
    f.SeekPos = saved;
  }
  for (const std::string* r : {&b.home_, &b.program_}) {
    if (!r->empty()) b.roots_.push_back(*r);
  }
  for (const std::string& r : all) b.roots_.push_back(r);
  return b;
}

bool HostBounds::Inside(const std::string& real) const {
  if (unbounded_) return true;
  if (real.empty()) return false;
  for (const std::string& r : roots_) {
    if (Holds(r, real)) return true;
  }
  return false;
}

// Returns the reason for refusal, or an empty string when the directory is acceptable; only then
// is `checked` filled.
std::string HostBounds::RefuseCompiled(const std::string& native, struct stat* checked) const {
  const std::string real = RealPath(native);
  struct stat st {};
  if (real.empty() || ::stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "it is not a directory";
  if (real == "/") return "it is the root directory";
  // The candidate is the outer path here: being a protected directory or lying above one is
  // refused, lying below it is not.
  if (Holds(real, home_)) return Why(real, home_, "the host directory");
  if (Holds(real, program_)) return Why(real, program_, "the program's directory");
  for (const auto& [key, dir] : named_) {
    if (Holds(real, dir)) return Why(real, dir, "the directory of " + key);
  }
  if (const char* h = std::getenv("HOME"); h && *h) {
    const std::string home = RealPath(h);
    if (Holds(real, home)) return Why(real, home, "the home directory");
  }
  // Either bit is enough: modes 0777 and 1777 are refused, 0775 passes.
  if ((st.st_mode & (S_IWOTH | S_ISVTX)) != 0) return "it is shared with other users";
  std::string found;
  if (DIR* d = ::opendir(real.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      // Upper-casing catches any spelling of the names, while `found` keeps the one on disk for
      // the message.
      const std::string upper = foundation::UpperAscii(e->d_name);
      if (upper == "QV_DIRS.INI" || upper == "QV_CFG.INI" || upper == "QV_USER.DAT") {
        found = e->d_name;
        break;
      }
    }
    ::closedir(d);
  }
  if (!found.empty()) return "it holds " + found;
  if (checked) *checked = st;
  return {};
}

}  // namespace qv::compiler

#include "foundation/files.h"

#include <string>
#include <vector>

#include "foundation/checksum.h"
#include "foundation/dates.h"
#include "foundation/sysstr.h"
#include "foundation/timeslice.h"
#include "platform/fs/fs.h"

namespace qv::foundation {

namespace fs = platform::fs;

namespace {

constexpr size_t kFingerprintMax = 128;
constexpr size_t kCopyBufferSize = 64000;

// Position just behind the last separator (0 when there is none).
size_t AfterLastSeparator(std::string_view path) {
  size_t cut = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (IsPathSeparator(path[i])) cut = i + 1;
  }
  return cut;
}

// Splits off the text before the first separator, cleaned; the rest stays in `text`.
ShortString RipAtSeparator(ShortString& text) {
  size_t i = 0;
  while (i < text.size() && !IsPathSeparator(text[i])) ++i;
  const ShortString field = String_Clean(ShortString(text.view().substr(0, i)));
  // Without a separator the rest becomes empty, which is what ends the loop in PathLevels.
  text = ShortString(i < text.size() ? text.view().substr(i + 1) : std::string_view());
  return field;
}

ShortString Cut8(const ShortString& s) { return CutTo(s, 8); }

}  // namespace

char SeparatorFor(const ShortString& directory) {
  const std::string_view d = directory.view();
  return (d.find('/') != std::string_view::npos && d.find('\\') == std::string_view::npos) ? '/' : '\\';
}

void FileDelete(const ShortString& mask) {
  // The directory part is used whole: a shortened one could name another directory's files.
  size_t cut = AfterLastSeparator(mask.view());
  if (cut == 0 && mask.size() >= 2 && mask[1] == ':') cut = 2;  // D:*.* names drive D, not here
  const std::string dir(mask.view().substr(0, cut));
  for (const fs::DirEntry& e : fs::FindFiles(mask.view(), fs::kAttrAny)) {
    // The found name is joined to the directory as the caller wrote it, so the erase stays in the
    // place the mask named.
    fs::Erase(dir + e.name);
  }
}

int32_t EntryFingerprint(const fs::DirEntry& e) {
  TDateTime dt;
  dt.Year = static_cast<uint16_t>(e.mtime.tm_year + 1900);
  dt.Month = static_cast<uint16_t>(e.mtime.tm_mon + 1);
  dt.Day = static_cast<uint16_t>(e.mtime.tm_mday);
  dt.Hour = static_cast<uint16_t>(e.mtime.tm_hour);
  dt.Min = static_cast<uint16_t>(e.mtime.tm_min);
  dt.Sec = static_cast<uint16_t>(e.mtime.tm_sec);
  ShortString text(e.name);
  text += ' ';
  text += Cut8(LToA(static_cast<int32_t>(e.size)));
  text += ' ';
  // The cut to 8 characters also applies to the time: 820454400 becomes 82045440, so nine-digit
  // times within the same ten seconds give the same text. Changing any part of this format changes
  // every fingerprint compared with an earlier one.
  text += Cut8(LToA(DTToUnixDate(dt)));
  text.Cut(kFingerprintMax);
  return StringCRC(text);
}

int32_t fcheckUnix(const ShortString& mask) {
  const std::vector<fs::DirEntry> found = fs::FindFiles(mask.view(), fs::kAttrAny);
  return found.empty() ? 0 : EntryFingerprint(found.front());
}

std::vector<std::string> PathLevels(const ShortString& path) {
  std::vector<std::string> levels;
  ShortString p = String_Clean(path);
  if (p.empty() || !IsPathSeparator(p.back())) p.Cut(AfterLastSeparator(p.view()));  // drop a file name
  if (p.empty()) return levels;

  for (size_t i = 0; i + 1 < p.size(); ++i) {
    if (IsPathSeparator(p[i]) && IsPathSeparator(p[i + 1])) {
      if (i + 2 == p.size()) p.Cut(p.size() - 1);
      break;
    }
  }

  const char sep = SeparatorFor(p);
  std::string root;
  if (p.size() >= 2 && IsPathSeparator(p[0]) && IsPathSeparator(p[1])) {
    p = ShortString(p.view().substr(2));
    const ShortString server = RipAtSeparator(p);
    const ShortString share = RipAtSeparator(p);
    root = std::string(2, sep) + server.str() + sep + share.str() + sep;
  } else {
    size_t colon = std::string_view::npos;
    for (size_t i = 0; i + 1 < p.size(); ++i) {
      if (p[i] == ':' && IsPathSeparator(p[i + 1])) {
        colon = i;
        break;
      }
    }
    if (colon != std::string_view::npos) {
      root = std::string(p.view().substr(0, colon + 2));
      p = ShortString(p.view().substr(colon + 2));
    }
  }
  if (!p.empty() && IsPathSeparator(p[0])) {
    // A path from the root stays there; dropping the separator would move it under the current directory.
    if (root.empty()) root = std::string(1, p[0]);
    p = ShortString(p.view().substr(1));
  }

  std::string relative;
  // Each pass takes at least one character from p, so the loop ends. Parents are pushed before
  // their children, the order CreatePath needs.
  while (!p.empty()) {
    const ShortString part = RipAtSeparator(p);
    p = String_Clean(p);
    if (!relative.empty()) relative += sep;
    relative += part.view();
    levels.push_back(root + relative);
  }
  return levels;
}

void CreatePath(const ShortString& path) {
  const std::vector<std::string> levels = PathLevels(path);
  // Mostly the whole path is there already: one look at the deepest level spares a search and a
  // make per level. Where it is there, every level above it is too.
  if (levels.empty() || fs::Exists(levels.back())) return;
  for (const std::string& level : levels) fs::MakeDir(level);  // existing levels fail, as expected
}

bool CopyFiles(const ShortString& source, const ShortString& destination) {
  // Truncating the destination first would empty a file copied onto itself.
  if (fs::SameFile(source.view(), destination.view())) return true;
  fs::File in;
  fs::File out;
  const bool in_ok = in.Open(source.view(), fs::File::Mode::kReadOnly);
  // The destination is opened even when the source failed, so a missing source can leave an empty
  // destination behind.
  const bool out_ok = out.Open(destination.view(), fs::File::Mode::kCreate);
  if (!in_ok || !out_ok) return false;

  std::vector<uint8_t> buffer(kCopyBufferSize);
  bool ok = true;
  for (;;) {
    WinSlice();
    const int64_t got = in.Read(buffer.data(), buffer.size());
    if (got < 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    WinSlice();
    // A short write counts as a failure too; what was written before it stays in the destination.
    if (out.Write(buffer.data(), static_cast<size_t>(got)) != got) {
      ok = false;
      break;
    }
  }
  in.Close();
  out.Close();
  return ok;
}

void SplitFileName(const ShortString& path, ShortString& file_name, ShortString& directory) {
  const size_t cut = AfterLastSeparator(path.view());
  // path must not be the same object as directory: this assignment would cut off the file name
  // before the next line reads it.
  directory = ShortString(path.view().substr(0, cut));
  file_name = ShortString(path.view().substr(cut));
}

}  // namespace qv::foundation

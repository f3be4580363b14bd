/*
 * Finds the home directory, reads the two INI files there into RAM files, and answers value,
 * directory and section queries by searching their text, with no table built in between.
 * SetCommandLine has to run before Load_QV_INI for a CFG= parameter to count, and Load_QV_INI
 * replaces both global handles. The lookups rewind the file they are given, so their order is
 * free, but they move its read position.
 */
#include "foundation/config.h"

#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "foundation/files.h"
#include "foundation/strg.h"
#include "foundation/sysstr.h"
#include "platform/fs/fs.h"

namespace qv::foundation {

FileObj DirFile = nullptr;
FileObj CfgFile = nullptr;

namespace {

ShortString& LoadedHome() {
  static ShortString home;
  return home;
}

constexpr int32_t kIniInitial = 16000;
constexpr int32_t kIniMax = 64000;
constexpr int32_t kSectionInitial = 8192;

std::vector<std::string>& Parameters() {
  static std::vector<std::string> params;
  return params;
}

// Closes a configuration file left by an earlier load, so that the name stays unique.
void Release(FileObj& file, const ShortString& name) {
  // The file may have been closed by name since the last load, so the name is looked up again; a
  // stale pointer is only compared, not followed.
  if (file != nullptr && GetFileHandle(name) == file) RamCloseFile(name);
  file = nullptr;
}

// Files written by Linux or old Mac editors end their lines with LF or CR alone; each becomes
// CR LF, so that such a file reads exactly as its CR LF twin.
void NormaliseLineEnds(RamFileObj& file) {
  const uint8_t* p = file.content();
  const int32_t n = file.ActiveSize;
  std::string text;
  bool changed = false;
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t c = p[i];
    if (c == '\r') {
      text += "\r\n";
      if (i + 1 < n && p[i + 1] == '\n') {
        ++i;
      } else {
        changed = true;
      }
    } else if (c == '\n') {
      text += "\r\n";
      changed = true;
    } else {
      text += static_cast<char>(c);
    }
  }
  if (!changed) return;
  const int32_t element_size = file.ElementSize;
  // With one-byte elements the count passed to the write is in bytes. Size and position both go to
  // 0 so that the write replaces the old content; text is already a full copy of it.
  file.ElementSize = 1;
  file.ActiveSize = 0;
  file.SeekPos = 0;
  file.RF_BlockWrite(text.data(), static_cast<int32_t>(text.size()));
  file.ElementSize = element_size;
  file.SeekPos = 0;
}

}  // namespace

void SetCommandLine(int argc, const char* const* argv) {
  std::vector<std::string>& params = Parameters();
  params.clear();
  for (int i = 1; i < argc && argv != nullptr; ++i) {
    if (argv[i] != nullptr) params.emplace_back(argv[i]);
  }
}

ShortString QV_HomeDir() {
  const std::string exe = platform::fs::ExecutablePath();
  size_t cut = 0;
  for (size_t i = 0; i < exe.size(); ++i) {
    if (IsPathSeparator(exe[i])) cut = i + 1;
  }
  ShortString home(std::string_view(exe).substr(0, cut));
  // "/opt/qv/prog" gives cut 8: home keeps the separator ("/opt/qv/") and the current directory
  // becomes "/opt/qv". For "/prog" cut is 1, and dropping the separator would leave an empty path,
  // hence "/".
  if (cut > 0) platform::fs::ChangeDir(cut > 1 ? std::string_view(exe).substr(0, cut - 1) : "/");

  // There is no early exit, so the last parameter holding CFG= wins. It replaces only home; the
  // current directory stays the program's.
  for (const std::string& arg : Parameters()) {
    const ShortString p = String_Clean(String_UpCase(ShortString(arg)));
    if (Pos("CFG=", p) == 0) continue;
    const uint8_t eq = Pos("=", p);
    home = Copy(p, static_cast<int16_t>(eq + 1), 255);
    if (home.empty() || !IsPathSeparator(home.back())) home += SeparatorFor(home);
  }
  return home;
}

const ShortString& LoadedHomeDir() { return LoadedHome(); }

void Load_QV_INI() {
  const ShortString home = QV_HomeDir();
  LoadedHome() = home;
  Release(DirFile, "DIR.INI");
  Release(CfgFile, "CFG.INI");
  DirFile = RamOpenFile("DIR.INI", kIniInitial, 1, kIniMax);
  DirFile->RF_LoadFile(home + "QV_DIRS.INI");
  NormaliseLineEnds(*DirFile);
  CfgFile = RamOpenFile("CFG.INI", kIniInitial, 1, kIniMax);
  CfgFile->RF_LoadFile(home + "QV_CFG.INI");
  NormaliseLineEnds(*CfgFile);
}

ShortString QV_GetDir(const ShortString& key) {
  ShortString dir = String_Clean(INI_GetString(DirFile, String_UpCase(key) + "="));
  // This must come before the separator is added: an empty value would become "\" and be passed to
  // CreatePath.
  if (dir.empty()) return dir;
  if (!IsPathSeparator(dir.back())) dir += SeparatorFor(dir);
  CreatePath(dir);
  return dir;
}

ShortString INI_GetString(FileObj file, const ShortString& key) {
  if (file == nullptr) return ShortString();
  file->RF_Seek(0);
  if (!file->RF_SeekText(key)) return ShortString();
  ShortString line;
  file->RF_ReadLn(line);
  const uint8_t eq = Pos("=", line);
  if (eq == 0) return ShortString();
  return String_Clean(Copy(line, static_cast<int16_t>(eq + 1), 255));
}

// The caller must close the returned file by its name, even when it is empty because file is null
// or the section is missing.
FileObj INI_ExtractSection(FileObj file, const ShortString& section) {
  std::mt19937 rng(static_cast<std::mt19937::result_type>(std::time(nullptr)));
  std::uniform_int_distribution<int> draw(0, 31999);
  ShortString name;
  // A name already registered would make lookups by name find the other file.
  do {
    name = ShortString("EXTRACT.") + LToA(draw(rng));
  } while (FindFile(name) != -1);

  const int32_t source_size = file != nullptr ? file->ActiveSize : 0;
  FileObj out = RamOpenFile(name, kSectionInitial, 1, source_size + 1024);
  if (file == nullptr) return out;

  file->RF_Seek(0);
  if (!file->RF_SeekText(ShortString("[") + String_UpCase(section) + "]")) return out;
  ShortString line;
  file->RF_ReadLn(line);  // the header itself
  while (!file->RF_EOF()) {
    const int32_t before = file->SeekPos;
    file->RF_ReadLn(line);
    if (!line.empty() && line[0] == '[') break;
    out->RF_WriteLn(line);
    // A read that does not advance would repeat the same line without end.
    if (file->SeekPos == before) break;
  }
  return out;
}

}  // namespace qv::foundation

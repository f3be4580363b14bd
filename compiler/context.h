// What one compile run shares: its lists, its view of the host files, its status line, and
// what it has already done once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compiler/hostfiles.h"
#include "compiler/iconsource.h"
#include "compiler/pipeline.h"
#include "compiler/status.h"
#include "foundation/ramfile.h"
#include "foundation/shortstring.h"

namespace qv::compiler {

// Sizes of the run-wide lists: far beyond any host, so that no index is ever cut.
constexpr int32_t kRunListMax = 1 << 28;

class CompileContext final : public SourceProblems {
 public:
  CompileContext(HostFiles& files, StatusSink& status);
  ~CompileContext();
  CompileContext(const CompileContext&) = delete;
  CompileContext& operator=(const CompileContext&) = delete;

  HostFiles& files;
  StatusSink& status;
  IconSource icons;
  foundation::FileObj ResFile = nullptr;
  foundation::FileObj Index = nullptr;
  foundation::FileObj MsgList = nullptr;
  foundation::FileObj FileList = nullptr;

  // Makes the directories of the areas that folders name (CreatePath; replaceable where no
  // directory may be made, as under a fuzzer).
  std::function<void(const foundation::ShortString&)> create_path;

  // Compression and writes handed to other threads; none: all on this one.
  Pipeline* pipe = nullptr;

  void SetStat(const foundation::ShortString& text);
  // A file that could not be produced: a status line and a line on stderr; the run fails.
  void Problem(const foundation::ShortString& text);
  // A source that exists but could not be read whole: one line on stderr, once per source; the
  // run fails, but goes on as for a source that holds nothing.
  void Unreadable(const foundation::ShortString& path, const std::string& why) override;
  // Something the run would have made outside the host: one line on stderr; the run fails.
  void Refused(const std::string& text);
  bool failed() const { return failed_; }
  // A line of the menu index, in its place after what was handed over before it.
  void IndexLine(const foundation::ShortString& text);
  // What a write of the output named `key` (upper-cased) decides is decided: the file, the
  // lists and `last_writer`.
  void Settle(const std::string& key) {
    if (pipe) pipe->Settle(key);
  }
  void SettleAll() {
    if (pipe) pipe->SettleAll();
  }

  // Resource lines whose file was not written, left out of RESLIST.DAT.
  std::unordered_set<std::string> unwritten;
  // Folders whose compiled file was not written, left out of the menu index.
  std::unordered_set<std::string> unwritten_folders;

  // Work done once per run.
  std::unordered_map<std::string, std::string> last_writer;  // output name (upper) -> source
  struct Scan {
    std::vector<foundation::ShortString> lines;  // IMG= and ICO= lines, in order
    std::vector<std::pair<foundation::ShortString, foundation::ShortString>> copies;  // source, target
  };
  std::unordered_map<std::string, Scan> scans;  // design path -> its scan
  std::unordered_map<int32_t, foundation::ShortString> icon_crcs;
  std::unordered_set<std::string> reported;
  std::unordered_map<std::string, bool> area_dirs_inside;  // directory text -> may be made

 private:
  bool failed_ = false;
};

// A compiled file that could not be written for `line` ("RES=" + HEX): the line is left out of
// RESLIST.DAT, unless `damaged` is false and a write of that file earlier in the run stands.
void LeftOut(CompileContext& ctx, const std::string& line, const std::string& output, bool damaged);
// The file of `line` was written: the line is listed again.
inline void Written(CompileContext& ctx, const std::string& line) { ctx.unwritten.erase(line); }

// A line with its line end, whatever its length (a line of 254 characters or more would lose
// its line end when the two are joined into one short string).
void WriteLine(foundation::RamFileObj& file, const foundation::ShortString& text);

// The fingerprint name of a source: eight upper-case hexadecimal digits.
foundation::ShortString Hex(CompileContext& ctx, const foundation::ShortString& path);

// A name from a design or folder that becomes a file name: no separator, no "..".
bool SafeFileName(const foundation::ShortString& name);

}  // namespace qv::compiler

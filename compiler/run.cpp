#include "compiler/run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "compiler/descomp.h"
#include "compiler/foldcomp.h"
#include "compiler/treewalk.h"
#include "foundation/checksum.h"
#include "foundation/console.h"
#include "foundation/files.h"
#include "foundation/strg.h"
#include "foundation/sysstr.h"
#include "foundation/threads.h"
#include "platform/fs/fs.h"
#include "formats/areaindex.h"

namespace qv::compiler {

using foundation::FileObj;
using foundation::ShortString;
using foundation::String_Clean;
using foundation::String_UpCase;

namespace {

constexpr int kMaxEmptyThreads = 4;
constexpr int kMaxReadThreads = 4;
// Files are created one at a time in a directory, but the rest of each write (and each wait for
// the disk) goes on beside the others: beyond a few writers they only wait for one another.
constexpr int kMaxWriters = 3;

// The count of 255 reaches the end of any short string, so "MAIN.FLD" becomes "MAIN". Without a
// period the name stays as it is; one that starts with a period becomes empty.
void CutAtPeriod(ShortString& s) {
  if (const uint8_t p = foundation::Pos(".", s); p > 0) foundation::Delete(s, p, 255);
}

// Lines ended by a carriage return; RF_LineCount's 16 bits would wrap beyond 65,535 folders.
int32_t LineEnds(const foundation::RamFileObj& f) {
  // A last line without its carriage return is not counted: "A\r\nB" gives 1.
  int32_t n = 0;
  for (int32_t i = 0; i < f.ActiveSize; ++i) n += f.content()[i] == '\r';
  return n;
}

void WriteDisk(CompileContext& ctx, FileObj file, const ShortString& path) {
  if (file->GrowthFailed()) {
    ctx.Problem(ShortString("Not written, too large - ") + path);
    return;
  }
  if (ctx.pipe) {
    ctx.pipe->WriteFile(path, std::vector<uint8_t>(file->content(), file->content() + file->ActiveSize),
                        [&ctx, path](bool failed) {
                          if (failed) ctx.Problem(ShortString("Not written - ") + path);
                        });
    file->SeekPos = file->ActiveSize;  // where RF_WriteFile leaves it
    return;
  }
  const int err = WriteHostFile(path, file->content(), static_cast<size_t>(file->ActiveSize));
  file->SeekPos = file->ActiveSize;
  if (err != 0) ctx.Problem(ShortString("Not written - ") + path);
}

// Writes at once on this thread, past the pipeline, so earlier writes must be settled before the
// call.
void WriteCompiledIndex(CompileContext& ctx, FileObj file, const ShortString& name) {
  if (file->GrowthFailed()) {
    ctx.Problem(ShortString("Not written, too large - ") + name);
    return;
  }
  if (ctx.files.WriteOutput(name, file->content(), static_cast<size_t>(file->ActiveSize)) != 0) {
    ctx.Problem(ShortString("Not written - ") + ctx.files.Dir("CompiledDir") + name);
  }
}

int CompileThreads() { return foundation::WorkerThreads(); }

int WriterThreads(int threads) { return std::clamp(threads / 2, 1, kMaxWriters); }

// The entries CreatePath may make: the last name of each level, as output names are compared.
std::vector<std::string> LevelNames(const ShortString& dir) {
  std::vector<std::string> names;
  for (const std::string& level : foundation::PathLevels(dir)) {
    size_t end = level.size();
    while (end > 0 && foundation::IsPathSeparator(level[end - 1])) --end;
    size_t cut = 0;
    for (size_t i = 0; i < end; ++i) {
      if (foundation::IsPathSeparator(level[i]) || level[i] == ':') cut = i + 1;
    }
    names.push_back(foundation::UpperAscii(std::string_view(level).substr(cut, end - cut)));
  }
  return names;
}

// Emptying the compiled directory goes on beside the walk, unless the run reads from that very
// directory: then it must be done before anything is read, as on one thread.
bool ReadsCompiledDir(HostFiles& files, const ShortString& compiled) {
  struct stat out {};
  const auto native = platform::fs::MapPath(compiled.view());
  // If the directory cannot be examined, the answer is the cautious one: empty it first and wait.
  if (!native || ::stat(native->c_str(), &out) != 0) return true;
  for (const char* key : {"FoldersDir", "DesignsDir", "BitMapsDir", "QVLAUNCHDIR", "IndexDir"}) {
    const auto dir = platform::fs::MapPath(files.Dir(key).view());
    struct stat in {};
    // Device and inode are compared, not names, so a link or another spelling of the same
    // directory is recognised. A source directory that is not there cannot be read from and is
    // passed over.
    if (dir && ::stat(dir->c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) return true;
  }
  struct stat here {};
  return ::stat(".", &here) != 0 || (here.st_dev == out.st_dev && here.st_ino == out.st_ino);
}

}  // namespace

RunOutcome StartIt(HostFiles& files, StatusSink& status) {
  const ShortString d = String_Clean(files.Dir("CompiledDir"));
  if (d.empty()) {
    status.SetStat("No COMPILED Directory");
    return RunOutcome::kNoCompiledDir;
  }
  const ShortString compiled = files.Dir("CompiledDir");
  // Every file in it is deleted: it must be a directory of its own, holding nothing else of the host.
  const auto native = platform::fs::MapPath(compiled.view());
  struct stat checked {};
  const std::string refused = native ? files.bounds().RefuseCompiled(*native, &checked) : "its drive is not mapped";
  if (!refused.empty()) {
    foundation::ConsoleLine("Compiled directory " + compiled.str() + " refused: " + refused);
    status.SetStat("No COMPILED Directory");
    return RunOutcome::kNoCompiledDir;
  }
  files.ExpectOutput(checked.st_dev, checked.st_ino);
  const int threads = CompileThreads();
  if (threads <= 1) {
    files.SetReadThreads(1);
    files.EmptyOutput(compiled);
    CompileContext ctx(files, status);
    StartWork(ctx);
    files.FinishOutput();
    return ctx.failed() ? RunOutcome::kIncomplete : RunOutcome::kComplete;
  }
  files.SetEmptyThreads(std::min(threads, kMaxEmptyThreads));
  files.SetReadThreads(std::min(threads, kMaxReadThreads));
  const bool reads_compiled = ReadsCompiledDir(files, compiled);
  if (reads_compiled) files.EmptyOutput(compiled);
  Pipeline pipe(files, threads, WriterThreads(threads));
  CompileContext ctx(files, status);
  ctx.pipe = &pipe;
  if (!reads_compiled) pipe.Later([&files, compiled] { files.EmptyOutput(compiled); });
  ctx.create_path = [&pipe, make = ctx.create_path](const ShortString& dir) {
    pipe.LaterAmong(LevelNames(dir), [make, dir] { make(dir); });
  };
  StartWork(ctx);
  pipe.SettleAll();
  files.FinishOutput();
  files.AwaitReleases();
  return ctx.failed() ? RunOutcome::kIncomplete : RunOutcome::kComplete;
}

void StartWork(CompileContext& ctx) {
  HostFiles& files = ctx.files;
  ctx.ResFile = foundation::RamOpenFile("RES.LIST", 32000, 1, kRunListMax);
  FileObj list = foundation::RamOpenFile("TREEWALK.TXT", 1, 1, kRunListMax);
  ctx.MsgList = foundation::RamOpenFile(formats::kMsgListName, 1, 1, kRunListMax);
  formats::AppendAreaLine(*ctx.MsgList, formats::MailBoxLine(files.Dir("MailBoxDir")));
  ctx.FileList = foundation::RamOpenFile(formats::kFileListName, 1, 1, kRunListMax);
  formats::AppendAreaLine(*ctx.FileList, formats::NewFilesLine(files.Dir("NewFilesDir")));

  ctx.SetStat("Tree Structure");
  {
    TreeWalk walk;
    walk.files = &files;
    walk.TreeNoAcc = true;  // a compile lists every folder, whatever its access
    TreeObj root(walk, nullptr, "ROOT", "TREEWALK.TXT");
    root.Run();
  }
  WriteDisk(ctx, list, "TREE.DAT");

  const int32_t num_folds = LineEnds(*list);
  list->RF_Seek(0);
  ctx.Index = foundation::RamOpenFile("INDEX", 128, 1, kRunListMax);

  const ShortString folders = files.Dir("FoldersDir");
  for (int32_t i = 1; i <= num_folds; ++i) {
    ShortString name;
    list->RF_ReadLn(name);
    CutAtPeriod(name);
    if (files.Size(folders + name + ".FLD") > 0) FolderCompile(ctx, name);
  }
  // Which folders were written decides the menu index: its lines are put in once their writes
  // are done, while the designs go on.
  auto menu_lines = [&ctx, &files, list, folders] {
    list->RF_Seek(0);
    while (!list->RF_EOF()) {
      ShortString name;
      list->RF_ReadLn(name);
      if (String_Clean(name).empty()) continue;
      CutAtPeriod(name);
      if (String_Clean(name).empty()) continue;
      const ShortString f = folders + name + ".FLD";
      if (files.Size(f) <= 0) continue;
      if (ctx.unwritten_folders.count(String_UpCase(String_Clean(name)).str())) continue;
      WriteLine(*ctx.Index, name + "=" + foundation::Long2Hex(files.Fingerprint(f)));
    }
  };
  if (ctx.pipe) {
    ctx.pipe->InOrder(menu_lines);
  } else {
    menu_lines();
  }

  CompAlso(ctx);
  ParseFile(ctx);
  ctx.SettleAll();  // the indexes are written from here on, after every compiled file

  ctx.SetStat("Master Menu Index");
  WriteCompiledIndex(ctx, ctx.Index, "MENUIDX.RES");
  ctx.SetStat("Master Message Index");
  WriteDisk(ctx, ctx.MsgList, files.Dir("IndexDir") + "MSGLIST.DAT");
  ctx.SetStat("Master File Index");
  WriteDisk(ctx, ctx.FileList, files.Dir("IndexDir") + "FILELIST.DAT");

  foundation::RamCloseFile("INDEX");
  foundation::RamCloseFile("TREEWALK.TXT");
  // The remaining lists are closed too, so that one process can run more than once.
  foundation::RamCloseFile("RES.LIST");
  foundation::RamCloseFile(formats::kMsgListName);
  foundation::RamCloseFile(formats::kFileListName);
  ctx.ResFile = ctx.Index = ctx.MsgList = ctx.FileList = nullptr;
  ctx.SetStat("Complete");
}

}  // namespace qv::compiler

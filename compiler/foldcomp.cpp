#include "compiler/foldcomp.h"

#include <cstring>

#include "compiler/descomp.h"
#include "formats/lz.h"
#include "foundation/checksum.h"
#include "foundation/files.h"
#include "foundation/strg.h"
#include "foundation/sysstr.h"
#include "formats/areaindex.h"
#include "platform/fs/fs.h"

namespace qv::compiler {

using foundation::FileObj;
using foundation::Pos;
using foundation::ShortString;
using foundation::String_Clean;
using foundation::String_UpCase;

ShortString ItemToken(const ShortString& line, std::string_view key) {
  // Most lines hold few of the fields: a key not in the line is not in what ExtractToken searches
  // either (it only appends ")" and " ", which cannot end a key), and its copies are spared.
  if (line.view().find(key) == std::string_view::npos) return {};
  return foundation::ExtractToken(line, key, 1);
}

FolderItem ReadFolderItem(const ShortString& line) {
  FolderItem it;
  it.id = ItemToken(line, "ID=(");
  it.func = ItemToken(line, "FUNC=(");
  it.dat1 = ItemToken(line, "DAT1=(");
  it.disp = ItemToken(line, "DISP=(");
  it.icon = ItemToken(line, "ICON=(");
  it.xy = ItemToken(line, "XY=(");
  it.acc = ItemToken(line, "ACC=(");
  it.tags = ItemToken(line, "TAGS=(");
  it.depth = ItemToken(line, "DEPTH=(");
  return it;
}

ShortString FolderItemLine(const FolderItem& item, FolderKind kind, const ShortString& func,
                           const ShortString& data) {
  // A short string drops what does not fit at each step, which cuts the whole line once; built
  // in place, as every line of a folder is, without a string on the heap for each piece.
  ShortString l;
  l.Append("ID=(").Append(item.id).Append(") FUNC=(").Append(func).Append(") DATA=(").Append(data);
  l.Append(") ACC=(").Append(item.acc).Append(") TAGS=(").Append(item.tags).Append(") ");
  if (kind == FolderKind::kIcon) l.Append("XY=(").Append(item.xy).Append(") ");
  if (kind == FolderKind::kTree) l.Append("DEPTH=(").Append(item.depth).Append(") ");
  l.Append("ICON=(").Append(item.icon).Append(") DISP=(").Append(item.disp).Append(")");
  return l;
}

namespace {

// An area's directory is made only inside the host; its index line is written all the same.
void MakeAreaDir(CompileContext& ctx, const ShortString& dir) {
  // What CreatePath makes: the levels before the last separator.
  const std::string_view text = dir.view();
  size_t cut = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (foundation::IsPathSeparator(text[i])) cut = i + 1;
  }
  // Many areas share a directory: each is looked at once per run.
  const std::string key(text.substr(0, cut));
  auto known = ctx.area_dirs_inside.find(key);
  if (known == ctx.area_dirs_inside.end()) {
    const auto native = platform::fs::MapPath(key);
    const bool inside = !native || native->empty() || ctx.files.bounds().NativeInside(*native);
    known = ctx.area_dirs_inside.emplace(key, inside).first;
  }
  if (!known->second) {
    ctx.Refused("Not made, outside the host - " + dir.str());
    return;
  }
  ctx.create_path(dir);
}

bool AreaLine(CompileContext& ctx, FileObj list, const std::string& line) {
  if (formats::AppendAreaLine(*list, line)) return true;
  ctx.Problem(ShortString("Not written, too large - ") + list->Name);
  return false;
}

}  // namespace

void FolderCompile(CompileContext& ctx, const ShortString& folder) {
  const ShortString name = String_Clean(folder);
  if (name.empty()) return;
  const ShortString designs = ctx.files.Dir("DesignsDir");
  const ShortString s = ctx.files.Dir("FoldersDir") + name + ".FLD";
  const ShortString hex = Hex(ctx, s);
  const ShortString out = hex + ".RES";
  WriteLine(*ctx.ResFile, ShortString("RES=") + hex);
  ctx.SetStat(ShortString("Folder - ") + name);

  // Registered under a name no folder can have (folder names hold no period), so that a folder
  // named like a list the run keeps open ("INDEX") leaves that list alone.
  const ShortString src_name = name + ".FLD";
  FileObj src = foundation::RamOpenFile(src_name, 128, 1, 8192);
  FileObj comp = foundation::RamOpenFile(out, 128, 1, 8192);
  bool too_large = ctx.files.Size(s) > src->TopSize;
  bool unread = false;
  std::string why;
  if (!too_large) unread = !ctx.files.Load(*src, s, &why);
  too_large = too_large || src->GrowthFailed();
  // Two flags that a later TYPE= line never clears: the tree layout wins once Tree is set.
  bool list = false;
  bool tree = false;

  const std::string res_line = "RES=" + hex.str();
  const std::string out_key = String_UpCase(out).str();
  ctx.Settle(out_key);
  if (unread) {
    foundation::RamCloseFile(src_name);
    foundation::RamCloseFile(out);
    NotRead(ctx, s, why);
    LeftOut(ctx, res_line, out_key, false);
    ctx.unwritten_folders.insert(String_UpCase(name).str());
    return;
  }
  if (!too_large) {
    WriteLine(*comp, "[WINDOW]");
    src->RF_Seek(0);
    if (src->RF_SeekText("[WINDOW]")) {
      ShortString line;
      while (!src->RF_EOF()) {
        src->RF_ReadLn(line);
        if (Pos("TITLE=", line)) WriteLine(*comp, line);
        if (Pos("SIZE=", line)) WriteLine(*comp, line);
        if (Pos("TYPE=", line)) {
          WriteLine(*comp, line);
          if (line == "TYPE=LIST" || line == "TYPE=TREE") list = true;
          if (line == "TYPE=TREE") tree = true;
        }
        if (const uint8_t eq = Pos("IMAGE=", line) ? Pos("=", line) : 0; eq > 0) {
          ShortString v = String_UpCase(String_Clean(foundation::Copy(line, static_cast<int16_t>(eq + 1), 255)));
          if (const uint8_t dot = Pos(".", v); dot > 0) foundation::Delete(v, dot, 255);
          const ShortString path = designs + v + ".DES";
          if (!v.empty() && ctx.files.Size(path) > 0) {
            WriteLine(*comp, ShortString("IMAGE=D_") + v);
            WriteLine(*ctx.ResFile, ShortString("RES=") + Hex(ctx, path));
            CompDes(ctx, ShortString("*") + v);
            DecodeDes(ctx, path);
          }
        }
        if (Pos("[DATA]", line)) break;
      }
    }

    const FolderKind kind = tree ? FolderKind::kTree : list ? FolderKind::kList : FolderKind::kIcon;
    WriteLine(*comp, "[DATA]");
    // From the start: the window part has read past the "[DATA]" line already.
    src->RF_Seek(0);
    if (src->RF_SeekText("[DATA]")) {
      ShortString line;
      while (!src->RF_EOF()) {
        src->RF_ReadLn(line);
        if (String_Clean(line).empty()) continue;
        const FolderItem item = ReadFolderItem(line);
        if (item.func.empty()) continue;
        if (kind == FolderKind::kIcon) {
          WriteLine(*ctx.ResFile, ShortString("ICO=") + GetIconCRC(ctx, foundation::Hex2Long(item.icon)) +
                                      "," + String_UpCase(item.icon));
        }
        const ShortString func = String_UpCase(item.func);
        ShortString data = item.dat1;
        if (func == "TEMPLATE") {
          const ShortString t = String_UpCase(String_Clean(item.dat1));
          if (!t.empty()) CompileDesign(ctx, t);
        } else if (func == "MSGLIST") {
          const formats::MsgAreaItem area = formats::MsgAreaFromItem(item.dat1, item.disp);
          MakeAreaDir(ctx, area.Directory);
          AreaLine(ctx, ctx.MsgList, area.line);
          data = foundation::Long2Hex(area.Handle);
        } else if (func == "FILELIST") {
          const formats::FileAreaItem area = formats::FileAreaFromItem(item.dat1, item.disp);
          MakeAreaDir(ctx, area.BasePath);
          data = foundation::Long2Hex(area.Handle);
          AreaLine(ctx, ctx.FileList, area.line);
        }
        WriteLine(*comp, FolderItemLine(item, kind, func, data));
      }
    }
  }

  bool ok = !too_large && !comp->GrowthFailed();
  auto not_written = [&ctx, res_line, out_key, name](int err, const ShortString& out) {
    if (err != 0) {
      ctx.Problem(ShortString("Not written, ") + std::strerror(err) + " - " + out);
    } else {
      ctx.Problem(ShortString("Not written, too large - Folder ") + name);
    }
    LeftOut(ctx, res_line, out_key, err != 0);
    ctx.unwritten_folders.insert(String_UpCase(name).str());
  };
  if (ctx.pipe && ok) {
    std::vector<uint8_t> input(comp->content(), comp->content() + comp->ActiveSize);
    foundation::RamCloseFile(src_name);
    foundation::RamCloseFile(out);
    const std::string source_key = "FLD:" + s.str();
    ctx.pipe->CompressAndWrite(out_key, out, std::move(input),
                               [&ctx, not_written, out, out_key, res_line, source_key](const StoreResult& r) {
                                 if (r.too_large || r.err != 0) {
                                   not_written(r.err, out);
                                   return;
                                 }
                                 ctx.last_writer[out_key] = source_key;
                                 Written(ctx, res_line);
                               });
    return;
  }
  if (ok) {
    formats::LZ_Comp(out, "COMP.TMP");
  }
  foundation::RamCloseFile(src_name);
  foundation::RamCloseFile(out);
  if (ok) {
    FileObj packed = foundation::GetFileHandle("COMP.TMP");
    ok = packed && !packed->GrowthFailed();
    if (ok) {
      const int err = ctx.files.WriteOutput(out, packed->content(), static_cast<size_t>(packed->ActiveSize));
      if (err != 0) {
        not_written(err, out);
        foundation::RamCloseFile("COMP.TMP");
        return;
      }
      ctx.last_writer[out_key] = "FLD:" + s.str();
      Written(ctx, res_line);
    }
    foundation::RamCloseFile("COMP.TMP");
  }
  if (!ok) not_written(0, out);
}

}  // namespace qv::compiler

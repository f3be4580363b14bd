/*
 * Turns designs into compressed files and gathers the resource lines they give rise to. CompAlso
 * feeds names from the configuration to CompileDesign, which writes the RES line, compresses the
 * design and then scans it for images and icons. The lines collect in ctx.ResFile until ParseFile,
 * which must come last, sorts out duplicates and failed outputs, stores the list and compresses
 * the icons it names. Each output's last source is kept in ctx.last_writer, which is read only
 * after Settle. The work runs on this thread or through ctx.pipe, with the same messages.
 */
#include "compiler/descomp.h"

#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "formats/lz.h"
#include "foundation/checksum.h"
#include "foundation/config.h"
#include "foundation/strg.h"
#include "foundation/sysstr.h"
#include "formats/designstream.h"

namespace qv::compiler {

using foundation::FileObj;
using foundation::ShortString;
using foundation::String_Clean;
using foundation::String_UpCase;

namespace {

// Writes a RAM file into the compiled directory; false (reported) when it cannot be whole.
// *damaged: a write was tried, so what the file held before is gone.
bool WriteCompiled(CompileContext& ctx, foundation::RamFileObj& file, const ShortString& name,
                   const ShortString& what, bool* damaged = nullptr) {
  // A RAM file that could not grow holds only part of its data. It is refused before the disk is
  // touched, so *damaged stays as it was and an earlier output survives.
  if (file.GrowthFailed()) {
    ctx.Problem(ShortString("Not written, too large - ") + what);
    return false;
  }
  const int err = ctx.files.WriteOutput(name, file.content(), static_cast<size_t>(file.ActiveSize));
  if (err != 0) {
    if (damaged) *damaged = true;
    ctx.Problem(ShortString("Not written, ") + std::strerror(err) + " - " + name);
    return false;
  }
  return true;
}

}  // namespace

void NotRead(CompileContext& ctx, const ShortString& path, const std::string& why) {
  ctx.Unreadable(path, why);
}

void CompDes(CompileContext& ctx, const ShortString& name) {
  ShortString n = name;
  ShortString key = n;
  if (!n.empty() && n[0] == '*') {
    // The star marks only the index key: "*LOGO" reads LOGO.DES and is entered as D_LOGO. Position
    // 1 is the first character here, while n[0] above counts from zero.
    foundation::Delete(n, 1, 1);
    key = ShortString("D_") + n;
  }
  const ShortString s = ctx.files.Dir("DesignsDir") + n + ".DES";
  const int32_t size = ctx.files.Size(s);
  // A missing or empty design ends here with no status line and no index line; the RES line that
  // CompileDesign wrote before the call remains.
  if (size == 0) return;
  const ShortString hex = Hex(ctx, s);
  const ShortString out = hex + ".RES";
  ctx.SetStat(ShortString("Design - ") + n);

  // The same design named again compiles to the same bytes: the file written before stands.
  const std::string out_key = foundation::UpperAscii(out.view());
  const std::string source_key = "DES:" + s.str();
  // A write still under way may yet change last_writer from its callback, so the lookup below has
  // to wait for it.
  ctx.Settle(out_key);
  auto last = ctx.last_writer.find(out_key);
  // The source is compared as well as the output name: if another design wrote this file, the
  // design is compiled again.
  if (last != ctx.last_writer.end() && last->second == source_key) {
    ctx.IndexLine(key + "=" + hex);
    return;
  }

  const std::string res_line = "RES=" + hex.str();
  // No bigger at first than the design: a block cleared for nothing costs more than its growth.
  FileObj in = foundation::RamOpenFile("IN.TEMP", size < 2048 ? size : 2048, 1, 16000);
  // Refused before loading. No output was touched, so LeftOut gets false and a file written
  // earlier in the run keeps its line.
  if (size > in->TopSize) {
    foundation::RamCloseFile("IN.TEMP");
    ctx.Problem(ShortString("Not written, too large - Design ") + n);
    LeftOut(ctx, res_line, out_key, false);
    return;
  }
  if (std::string why; !ctx.files.Load(*in, s, &why)) {
    foundation::RamCloseFile("IN.TEMP");
    NotRead(ctx, s, why);
    LeftOut(ctx, res_line, out_key, false);
    return;
  }
  // Taken now, because the RAM file is closed before the result is used.
  const bool loaded = !in->GrowthFailed();
  if (ctx.pipe && loaded) {
    // The bytes are copied out because IN.TEMP is closed at once and its name used again by the
    // next design, while the pipe may still be compressing.
    std::vector<uint8_t> input(in->content(), in->content() + in->ActiveSize);
    foundation::RamCloseFile("IN.TEMP");
    const ShortString what = ShortString("Design ") + n;
    // All but ctx is captured by value, since this may run after CompDes has returned. The index
    // line is entered here, once the result is known, so that a failed design never reaches the
    // index.
    auto done = [&ctx, what, out, out_key, res_line, source_key, key, hex](const StoreResult& r) {
      if (r.too_large || r.err != 0) {
        if (r.too_large) {
          ctx.Problem(ShortString("Not written, too large - ") + what);
        } else {
          ctx.Problem(ShortString("Not written, ") + std::strerror(r.err) + " - " + out);
        }
        // Too large means that no write was tried and the old file stands; any other error may
        // have spoiled it, which counts as damaged.
        LeftOut(ctx, res_line, out_key, !r.too_large);
        return;
      }
      ctx.last_writer[out_key] = source_key;
      Written(ctx, res_line);
      WriteLine(*ctx.Index, key + "=" + hex);
    };
    ctx.pipe->CompressAndWrite(out_key, out, std::move(input), std::move(done));
    return;
  }
  // LZ_Comp takes RAM files by name and leaves its result in OUT.TEMP, which has to be closed here
  // on success and failure alike.
  formats::LZ_Comp("IN.TEMP", "OUT.TEMP");
  foundation::RamCloseFile("IN.TEMP");
  FileObj comp = foundation::GetFileHandle("OUT.TEMP");
  bool ok = loaded && comp != nullptr;
  bool damaged = false;
  if (!loaded) ctx.Problem(ShortString("Not written, too large - Design ") + n);
  if (ok) ok = WriteCompiled(ctx, *comp, out, ShortString("Design ") + n, &damaged);
  foundation::RamCloseFile("OUT.TEMP");
  if (!ok) {
    LeftOut(ctx, res_line, out_key, damaged);
    return;
  }
  ctx.last_writer[out_key] = source_key;
  Written(ctx, res_line);
  ctx.IndexLine(key + "=" + hex);
}

// Copies a bitmap unless the target already holds that very source's copy from this run.
static void CopyBitmap(CompileContext& ctx, const ShortString& source, const ShortString& target) {
  const std::string dst_key = foundation::UpperAscii(target.view());
  const std::string src_key = "BMP:" + source.str();
  // The last copy to this target must be decided before its source can be compared.
  ctx.Settle(dst_key);
  auto last = ctx.last_writer.find(dst_key);
  // Only the same source is skipped. When two designs copy different bitmaps to T.BMP, each change
  // of source copies again, so the file ends as the last design named wants it.
  if (last != ctx.last_writer.end() && last->second == src_key) return;
  const std::string line = "IMG=" + foundation::UpperAscii(target.view());
  // Shared by the direct and the piped copy. A missing source counts as done even with an error
  // code, and a read problem is reported without dropping the line. A failed write drops the line
  // and forgets the writer, so that the next design naming the target tries again.
  auto done = [&ctx, source, target, line, dst_key, src_key](int err, bool source_missing,
                                                            const std::string& problem) {
    if (!problem.empty()) NotRead(ctx, source, problem);
    if (err != 0 && !source_missing) {
      ctx.Problem(ShortString("Not written, ") + std::strerror(err) + " - " + target);
      ctx.unwritten.insert(line);
      ctx.last_writer.erase(dst_key);
      return;
    }
    ctx.unwritten.erase(line);
    ctx.last_writer[dst_key] = src_key;
  };
  if (ctx.pipe) {
    bool outside = false;
    // The source path is resolved on this thread; the pipe gets the finished native path together
    // with the verdict on whether it lies outside.
    std::string native = ctx.files.SourceNative(source, &outside);
    ctx.pipe->CopyToOutput(dst_key, std::move(native), outside, target, done);
    return;
  }
  // A missing bitmap is passed over as a copy passes it over; a copy that cannot be written is
  // reported and its line left out.
  bool source_missing = false;
  std::string problem;
  const int err = ctx.files.CopyToOutput(source, target, &source_missing, &problem);
  done(err, source_missing, problem);
}

void DecodeDes(CompileContext& ctx, const ShortString& path) {
  const std::string scan_key = path.str();
  if (auto it = ctx.scans.find(scan_key); it != ctx.scans.end()) {
    // Scanned before in this run: the same lines and copies, without reading it again.
    for (const auto& line : it->second.lines) WriteLine(*ctx.ResFile, line);
    // The copies are replayed too, because another design may have overwritten a target in
    // between; CopyBitmap skips those that still stand.
    for (const auto& [source, target] : it->second.copies) CopyBitmap(ctx, source, target);
    return;
  }
  CompileContext::Scan scan;
  const int32_t size = ctx.files.Size(path);
  // Sized to the design (it is read whole), not cleared to 32000 bytes for every one.
  FileObj des = foundation::RamOpenFile("DES.TEMP", size < 32000 ? size : 32000, 1, 64000);
  if (size > des->TopSize) {
    foundation::RamCloseFile("DES.TEMP");
    ctx.Problem(ShortString("Not scanned, too large - ") + path);
    // The empty scan is remembered, so naming the design again adds no lines and does not repeat
    // the message.
    ctx.scans.emplace(scan_key, std::move(scan));
    return;
  }
  if (std::string why; !ctx.files.Load(*des, path, &why)) {
    foundation::RamCloseFile("DES.TEMP");
    NotRead(ctx, path, why);
    ctx.scans.emplace(scan_key, std::move(scan));
    return;
  }
  des->RF_Seek(0);
  const ShortString bitmaps = ctx.files.Dir("BitMapsDir");
  formats::DesignStream stream(std::span<const uint8_t>(des->content(), static_cast<size_t>(des->ActiveSize)));
  formats::DesignItem item;
  while (stream.NextItem(item)) {
    // An item cut short may hold half a name, so it yields neither a line nor a copy; the items
    // before it keep theirs.
    if (!item.complete) {
      ctx.Unreadable(path, "cut short inside its last item, at byte " + std::to_string(des->ActiveSize));
      continue;
    }
    if (item.kind == formats::DesItem::kGM) {
      const ShortString hand = item.Text(0);
      const ShortString real = item.Text(1);
      // The target takes its stem from the first text and its extension from the second: "TITLE"
      // and "LOGO.BMP" give TITLE.BMP. Without a dot the first four characters serve, so "Short"
      // and "NOEXTENSION" give ShortNOEX.
      const uint8_t dot = foundation::Pos(".", real);
      const ShortString ext = dot > 0 ? foundation::Copy(real, dot, 4) : foundation::Copy(real, 1, 4);
      const ShortString target = hand + ext;
      // Both names are checked, as one is read below the bitmaps directory and the other is
      // written to the compiled directory.
      if (!SafeFileName(real) || !SafeFileName(target)) {
        // The names would reach outside the bitmaps or the compiled directory.
        const ShortString what = ShortString("Not copied, unsafe image name - ") + hand + " " + real;
        if (ctx.reported.insert(what.str()).second) ctx.Problem(what);
        continue;
      }
      // Only the listed name is upper-cased; the file keeps the letters of the design, so
      // ShortNOEX is listed as IMG=SHORTNOEX.
      const ShortString line = ShortString("IMG=") + String_UpCase(target);
      WriteLine(*ctx.ResFile, line);
      scan.lines.push_back(line);
      const ShortString source = bitmaps + real;
      CopyBitmap(ctx, source, target);
      scan.copies.emplace_back(source, target);
    } else if (item.kind == formats::DesItem::kGI) {
      const ShortString id = item.Text(0);
      const ShortString line =
          ShortString("ICO=") + GetIconCRC(ctx, foundation::Hex2Long(id)) + "," + String_UpCase(id);
      WriteLine(*ctx.ResFile, line);
      scan.lines.push_back(line);
    }
  }
  foundation::RamCloseFile("DES.TEMP");
  ctx.scans.emplace(scan_key, std::move(scan));
}

void CompileDesign(CompileContext& ctx, const ShortString& name) {
  const ShortString path = ctx.files.Dir("DesignsDir") + name + ".DES";
  // Written before the design is compiled, whatever comes of it; ParseFile later drops the line if
  // it ended up in ctx.unwritten.
  WriteLine(*ctx.ResFile, ShortString("RES=") + Hex(ctx, path));
  CompDes(ctx, name);
  DecodeDes(ctx, path);
}

ShortString GetIconCRC(CompileContext& ctx, int32_t id) {
  if (auto it = ctx.icon_crcs.find(id); it != ctx.icon_crcs.end()) return it->second;
  // A single "0" tells an icon the library lacks from one whose checksum is zero, which gives
  // "0000". Both results are cached.
  ShortString result = "0";
  if (auto raw = ctx.icons.Raw(id)) result = foundation::Word2Hex(draw::T_CRCIcon(*raw));
  ctx.icon_crcs.emplace(id, result);
  return result;
}

namespace {

// The loop shared by both sections: take turns a cleaned line into a design name, or returns false
// to pass it over.
template <typename Take>
void CompileSection(CompileContext& ctx, FileObj list, Take take) {
  list->RF_Seek(0);
  ShortString line;
  while (!list->RF_EOF()) {
    list->RF_ReadLn(line);
    line = String_Clean(line);
    if (line.empty()) continue;
    ShortString name;
    if (!take(line, name)) continue;
    CompileDesign(ctx, name);
  }
}

}  // namespace

void CompAlso(CompileContext& ctx) {
  FileObj list = foundation::INI_ExtractSection(foundation::CfgFile, "INTRO_SEQUENCE");
  // Appended to the extracted section, so the system designs follow the intro designs through the
  // same loop. CompileSection rewinds the list first.
  for (const char* d : kSystemDesigns) WriteLine(*list, d);
  CompileSection(ctx, list, [](const ShortString& line, ShortString& name) {
    // The match is case-sensitive and ignores what follows: "THIRD.DES extra" gives THIRD, while
    // "second.des" is passed over.
    const uint8_t p = foundation::Pos(".DES", line);
    if (p == 0) return false;
    name = foundation::Copy(line, 1, static_cast<int16_t>(p - 1));
    return true;
  });
  // The name is copied first, so that closing does not rely on a string held by the file being
  // closed.
  ShortString list_name = list->Name;
  foundation::RamCloseFile(list_name);

  list = foundation::INI_ExtractSection(foundation::CfgFile, "COMPILE_ALSO");
  CompileSection(ctx, list, [](const ShortString& line, ShortString& name) {
    const uint8_t p = foundation::Pos(".DES", line);
    // Unlike the intro section, a line without ".DES" is taken whole, so PLAIN names PLAIN.DES.
    name = p == 0 ? line : foundation::Copy(line, 1, static_cast<int16_t>(p - 1));
    return true;
  });
  list_name = list->Name;
  foundation::RamCloseFile(list_name);
}

void ParseFile(CompileContext& ctx) {
  ctx.SettleAll();  // every compiled file's line is decided
  FileObj parse = foundation::RamOpenFile("PARSE.LIST", 32000, 1, kRunListMax);

  // Each line once, in the order of its last occurrence: one pass to find the last
  // occurrences, one per group to write them.
  std::vector<std::string> lines;
  ctx.ResFile->RF_Seek(0);
  while (!ctx.ResFile->RF_EOF()) {
    ShortString line;
    ctx.ResFile->RF_ReadLn(line);
    lines.push_back(line.str());
  }
  // The keys are views into the strings of lines, which must not change from here on.
  std::unordered_map<std::string_view, size_t> last;
  for (size_t i = 0; i < lines.size(); ++i) last[lines[i]] = i;
  for (const char* group : {"RES", "IMG", "ICO"}) {
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      // The group is looked for anywhere in the line, not just at its start. IMG=PRESS.BMP
      // contains "RES" and is therefore listed under both RES and IMG; a line with none of the
      // three is dropped.
      if (l.find(group) == std::string::npos || last[l] != i) continue;
      if (ctx.unwritten.count(l)) continue;
      WriteLine(*parse, l);
    }
  }
  // The result is not needed: a failure is already reported, and the icons below are read from the
  // list in RAM.
  WriteCompiled(ctx, *parse, "RESLIST.DAT", "RESLIST.DAT");

  parse->RF_Seek(0);
  ShortString line;
  while (!parse->RF_EOF()) {
    parse->RF_ReadLn(line);
    const uint8_t eq = foundation::Pos("=", line);
    if (eq == 0 || foundation::Copy(line, 1, static_cast<int16_t>(eq - 1)) != "ICO") continue;
    // For "ICO=955B,00000006" eq is 4, rest is "955B,00000006", comma is 5 and id is "00000006".
    const ShortString rest = foundation::Copy(line, static_cast<int16_t>(eq + 1), 255);
    const uint8_t comma = foundation::Pos(",", rest);
    const ShortString id = foundation::Copy(rest, static_cast<int16_t>(comma + 1), 255);
    auto raw = ctx.icons.Raw(foundation::Hex2Long(id));
    ctx.SetStat(ShortString("Icon - ") + id);
    if (!raw) continue;
    const ShortString target = id + ".ICO";
    // The id is text from a design and becomes a file name, so it passes the same check as image
    // names.
    if (!SafeFileName(target)) {
      ctx.Problem(ShortString("Not written, unsafe icon name - ") + id);
      continue;
    }
    FileObj one = foundation::RamOpenFile("COMP.TEMP", 2048, 1, 4096);
    one->RF_BlockWrite(raw->data(), static_cast<int32_t>(raw->size()));
    if (ctx.pipe) {
      std::vector<uint8_t> input(one->content(), one->content() + one->ActiveSize);
      foundation::RamCloseFile("COMP.TEMP");
      const std::string key = String_UpCase(target).str();
      // Any earlier write to the same icon file is decided before this one is handed over.
      ctx.Settle(key);
      ctx.pipe->CompressAndWrite(key, target, std::move(input), [&ctx, id, target](const StoreResult& r) {
        if (r.too_large) {
          ctx.Problem(ShortString("Not written, too large - Icon ") + id);
        } else if (r.err != 0) {
          ctx.Problem(ShortString("Not written, ") + std::strerror(r.err) + " - " + target);
        }
      });
      continue;
    }
    formats::LZ_Comp("COMP.TEMP", "COMP.OUT.TEMP");
    foundation::RamCloseFile("COMP.TEMP");
    if (FileObj comp = foundation::GetFileHandle("COMP.OUT.TEMP")) {
      WriteCompiled(ctx, *comp, target, ShortString("Icon ") + id);
    }
    foundation::RamCloseFile("COMP.OUT.TEMP");
  }
  foundation::RamCloseFile("PARSE.LIST");
}

}  // namespace qv::compiler

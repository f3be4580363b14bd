/*
 * Walks a tree of folder sources depth first and writes the folder identifiers to the output file
 * named by TreeFile. A node's constructor reads its folder source and leaves the subfolders that
 * pass the filters in ListFile. Run then writes the node's own line and takes that list entry by
 * entry, building, running and dropping one child for each. All nodes share one TreeWalk, and a
 * child reaches its ancestors through ParentPtr.
 */
#include "compiler/treewalk.h"

#include "compiler/foldcomp.h"

#include "foundation/strg.h"
#include "foundation/sysstr.h"

namespace qv::compiler {

using foundation::ShortString;
using foundation::CutTo;
using foundation::ExtractToken;
using foundation::String_Clean;
using foundation::String_UpCase;

ShortString TreeId(const ShortString& item) {
  return String_UpCase(String_Clean(ExtractToken(item, "ID=(", 1)));
}

TreeObj::TreeObj(TreeWalk& walk, TreeObj* parent, const ShortString& item, const ShortString& output)
    : walk_(walk) {
  ShortString text = item;
  // NOWALK anywhere in the item makes the node a leaf: MakeList builds no list and NextBranch
  // returns empty, but Run still writes the node's own line.
  WalkNode = foundation::Pos("NOWALK", text) == 0;
  if (!parent) text = ShortString("ID=(") + text + ") DATA=(ROOT)";
  TreeFile = CutTo(output, 16);
  // ParentPtr and ItemName must be set before MakeList runs below, because OnPath reads both.
  ParentPtr = parent;
  ItemName = CutTo(text, 64);
  if (!parent) walk_.RollCount = 0;
  walk_.RollCount = static_cast<uint16_t>(walk_.RollCount + 1);
  MakeList();
}

TreeObj::~TreeObj() {
  BranchPtr.reset();
  ListFile.reset();
}

// The search starts at this node, so a folder that lists itself is caught too. A folder under two
// separate branches is not caught and is walked twice.
bool TreeObj::OnPath(const ShortString& id) const {
  for (const TreeObj* n = this; n; n = n->ParentPtr) {
    if (TreeId(n->ItemName) == id) return true;
  }
  return false;
}

void TreeObj::MakeList() {
  if (!WalkNode) return;
  const ShortString id = ExtractToken(ItemName, "ID=(", 1);
  ListName = CutTo(foundation::IToA(static_cast<int16_t>(walk_.RollCount)) + "_" + id, 16);
  ListFile = std::make_unique<foundation::RamFileObj>(ListName, 1, 1, walk_.list_max);

  HostFiles& files = *walk_.files;
  const ShortString dir = files.Dir("FOLDERSDIR");
  const ShortString source = dir + id + ".FLD";
  foundation::FileObj temp =
      foundation::RamOpenFile("TREETEMP.DAT", files.Size(source), 1, walk_.list_max);
  files.Load(*temp, source);
  temp->RF_SeekText("[DATA]");
  ShortString line;
  while (!temp->RF_EOF()) {
    temp->RF_ReadLn(line);
    if (!line.empty() && line[0] == ';') continue;
    ShortString dat = CutTo(ItemToken(line, "DAT1=("), 32);
    const ShortString disp = CutTo(ItemToken(line, "DISP=("), 32);
    const ShortString func = CutTo(ItemToken(line, "FUNC=("), 32);
    const int16_t acc = foundation::AToI(String_Clean(ItemToken(line, "ACC=(")));
    const ShortString tags = CutTo(String_Clean(ItemToken(line, "TAGS=(")), 32);
    if (!walk_.TreeNoAcc && !AccCheck(walk_.user, acc, tags)) continue;
    if (const uint8_t p = foundation::Pos(".", dat); p > 0) foundation::Delete(dat, p, 255);
    if (func != "FOLDER") continue;
    if (files.Size(dir + dat + ".FLD") == 0) continue;
    if (dat.empty()) continue;
    // A folder already on the path would make the walk descend without end.
    if (OnPath(String_UpCase(String_Clean(dat)))) continue;
    // This line can reach 78 characters, more than ItemName keeps, but the identifier ends by the
    // 37th, so the cut to 64 shortens only the DISP part.
    ListFile->RF_WriteLn(ShortString("ID=(") + dat + ") DISP=(" + disp + ") ");
  }
  // Closed before any child is built, because each child opens its source under this same name.
  foundation::RamCloseFile("TREETEMP.DAT");
  ListFile->RF_Seek(0);
}

ShortString TreeObj::NextBranch() {
  if (!WalkNode || !ListFile) return {};
  // Reading on past an empty line: the list ends with a line end, which reads as one more line.
  while (!ListFile->RF_EOF()) {
    ShortString line;
    ListFile->RF_ReadLn(line);
    line = String_Clean(line);
    if (!line.empty()) return line;
  }
  return {};
}

void TreeObj::WalkChain() {
  const ShortString id = String_Clean(ExtractToken(ItemName, "ID=(", 1));
  if (id.empty()) return;
  if (foundation::FileObj out = foundation::GetFileHandle(TreeFile)) out->RF_WriteLn(String_UpCase(id));
}

std::unique_ptr<TreeObj> TreeObj::Alloc(const ShortString& item) {
  return std::make_unique<TreeObj>(walk_, this, item, TreeFile);
}

void TreeObj::Run() {
  WalkChain();
  ShortString b = CutTo(NextBranch(), 128);
  while (!b.empty()) {
    BranchPtr = Alloc(b);
    BranchPtr->Run();
    // The child's list is freed before the next sibling is built, so only nodes on the current
    // path hold lists.
    BranchPtr.reset();
    b = CutTo(NextBranch(), 128);
  }
}

}  // namespace qv::compiler

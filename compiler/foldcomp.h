// One folder source (FoldersDir + name + ".FLD") into its compressed compiled folder, with the
// designs it uses and its message and file area lines.
#pragma once

#include "compiler/context.h"
#include "foundation/shortstring.h"

namespace qv::compiler {

// The three layouts of a compiled folder.
enum class FolderKind { kIcon, kList, kTree };

// The nine values of one item line of a folder source.
struct FolderItem {
  foundation::ShortString id, func, dat1, disp, icon, xy, acc, tags, depth;
};
FolderItem ReadFolderItem(const foundation::ShortString& line);
// The compiled item line; `data` is the DATA field, `func` already in capitals.
foundation::ShortString FolderItemLine(const FolderItem& item, FolderKind kind,
                                       const foundation::ShortString& func,
                                       const foundation::ShortString& data);

void FolderCompile(CompileContext& ctx, const foundation::ShortString& name);

}  // namespace qv::compiler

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
// ExtractToken(line, key, 1) for a key that ends with "(", as every field's does.
foundation::ShortString ItemToken(const foundation::ShortString& line, std::string_view key);
// The compiled item line; `data` is the DATA field, `func` already in capitals.
foundation::ShortString FolderItemLine(const FolderItem& item, FolderKind kind,
                                       const foundation::ShortString& func,
                                       const foundation::ShortString& data);

void FolderCompile(CompileContext& ctx, const foundation::ShortString& name);

}  // namespace qv::compiler

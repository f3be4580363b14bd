// File operations over DOS-style paths and wildcard masks (through the platform file layer).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/shortstring.h"
#include "platform/fs/fs.h"

namespace qv::foundation {

// Erases every file matching mask; errors are ignored. The directory part is never cut.
void FileDelete(const ShortString& mask);
// Change fingerprint of the first match: StringCRC("NAME SIZE TIME"); 0 when nothing matches.
int32_t fcheckUnix(const ShortString& mask);
// The fingerprint of one directory entry, as fcheckUnix takes it of the first match.
int32_t EntryFingerprint(const platform::fs::DirEntry& entry);
// Creates each missing directory level; a path starting with a separator stays rooted.
void CreatePath(const ShortString& path);
// The directories CreatePath makes, outermost first ('D:\A\B\x.txt' gives D:\A and D:\A\B).
std::vector<std::string> PathLevels(const ShortString& path);
// Copies source into a new or truncated destination. False when an open, read or write failed
// (the copy stops there and both files are closed).
bool CopyFiles(const ShortString& source, const ShortString& destination);
// Splits at the last separator; the directory keeps it.
void SplitFileName(const ShortString& path, ShortString& file_name, ShortString& directory);

// True for '\' and '/': every routine that looks for a separator treats both alike.
inline bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }
// The separator to append to a directory: '/' when it holds a '/' and no '\', else '\'.
char SeparatorFor(const ShortString& directory);

}  // namespace qv::foundation

// The home directory, the two configuration files, and directories looked up (and created) by key.
#pragma once

#include "foundation/ramfile.h"
#include "foundation/shortstring.h"

namespace qv::foundation {

extern FileObj DirFile;  // "DIR.INI": QV_DIRS.INI
extern FileObj CfgFile;  // "CFG.INI": QV_CFG.INI

// The command-line parameters QV_HomeDir looks at (argv[1..]); set once by main.
void SetCommandLine(int argc, const char* const* argv);

ShortString QV_HomeDir();
void Load_QV_INI();
// The home directory the last Load_QV_INI read the configuration from (empty before).
const ShortString& LoadedHomeDir();
ShortString QV_GetDir(const ShortString& key);
ShortString INI_GetString(FileObj file, const ShortString& key);
FileObj INI_ExtractSection(FileObj file, const ShortString& section);

}  // namespace qv::foundation

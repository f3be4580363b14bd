// What --version prints, the same way for every program of the tool set.
#pragma once

#include <string>
#include <string_view>

namespace qv::foundation {

// The tool set's version, from the build.
std::string_view ToolsVersion();

// "PROGRAM (Quorval operator tools) VERSION", then the program's own title line when it has one.
std::string VersionText(std::string_view program, std::string_view own_line = {});

// Prints VersionText on stdout; 0, or 1 when it could not be written.
int PrintVersion(std::string_view program, std::string_view own_line = {});

}  // namespace qv::foundation

#include "foundation/version.h"

#include <cstdio>

#ifndef QV_TOOLS_VERSION
#error "QV_TOOLS_VERSION comes from the build"
#endif

namespace qv::foundation {

std::string_view ToolsVersion() { return QV_TOOLS_VERSION; }

std::string VersionText(std::string_view program, std::string_view own_line) {
  std::string text(program);
  text += " (Quorval operator tools) ";
  text += ToolsVersion();
  text += '\n';
  if (!own_line.empty()) {
    text += own_line;
    text += '\n';
  }
  return text;
}

int PrintVersion(std::string_view program, std::string_view own_line) {
  const std::string text = VersionText(program, own_line);
  const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  return ok ? 0 : 1;
}

}  // namespace qv::foundation

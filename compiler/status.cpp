/*
 * Writes each status text by its length, then a line end.
 */
#include "compiler/status.h"

namespace qv::compiler {

void LineStatus::SetStat(const foundation::ShortString& text) {
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fputc('\n', out_);
}

}  // namespace qv::compiler

// Splitting whole text into lines where a line may be longer than a RAM file's line reader takes.
#pragma once

#include <string_view>

namespace qv::foundation {

// Calls `each` with every line of `text`; a line ends at CR LF, LF or CR, and a final line end
// starts no further line.
template <typename F>
void ForEachLine(std::string_view text, F each) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    each(text.substr(pos, end - pos));
    if (end < text.size() && text[end] == '\r') {
      ++end;
      if (end < text.size() && text[end] == '\n') ++end;
    } else if (end < text.size()) {
      ++end;
    }
    pos = end;
  }
}

}  // namespace qv::foundation

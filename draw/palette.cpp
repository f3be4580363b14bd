#include "draw/palette.h"

#include <cstring>

#include "foundation/shortstring.h"
#include "foundation/sysstr.h"
#include "platform/fs/fs.h"

namespace qv::draw {

bool ParsePalText(std::string_view text, PaletteTable& out, std::string& error,
                  std::string_view file_name) {
  PaletteTable table{};
  size_t pos = 0;
  int line = 0;
  while (line < kPaletteEntries && pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    foundation::ShortString fields(text.substr(pos, end - pos));
    PalEntry& e = table[static_cast<size_t>(line)];
    e.peRed = static_cast<uint8_t>(foundation::RipNum(fields));
    e.peGreen = static_cast<uint8_t>(foundation::RipNum(fields));
    e.peBlue = static_cast<uint8_t>(foundation::RipNum(fields));
    ++line;
    // CR LF, LF or CR ends the line.
    if (end < text.size() && text[end] == '\r') {
      ++end;
      if (end < text.size() && text[end] == '\n') ++end;
    } else if (end < text.size()) {
      ++end;
    }
    pos = end;
  }
  if (line < kPaletteEntries) {
    error = std::string(file_name) + ": palette file has " + std::to_string(line) +
            " lines, 256 needed";
    return false;
  }
  out = table;
  return true;
}

bool ReadPalFile(std::string_view path, PaletteTable& out, std::string& error) {
  platform::fs::File f;
  if (!f.Open(path, platform::fs::File::Mode::kReadOnly)) {
    error = "cannot open palette file " + std::string(path) + ": " + std::strerror(f.error());
    return false;
  }
  std::string text;
  char buf[8192];
  for (;;) {
    const int64_t got = f.Read(buf, sizeof buf);
    if (got < 0) {
      error = "cannot read palette file " + std::string(path) + ": " + std::strerror(f.error());
      return false;
    }
    if (got == 0) break;
    text.append(buf, static_cast<size_t>(got));
  }
  return ParsePalText(text, out, error, path);
}

}  // namespace qv::draw

/*
 * Builds the 256-entry palette from text and produces the standard text itself. A file is read
 * whole into memory and handed to the parser, which takes one entry per line. Both report failure
 * through `error` and leave the caller's table as it was.
 */
#include "draw/palette.h"

#include <cstring>

#include "foundation/shortstring.h"
#include "foundation/sysstr.h"
#include "foundation/textlines.h"
#include "platform/fs/fs.h"

namespace qv::draw {

bool ParsePalText(std::string_view text, PaletteTable& out, std::string& error,
                  std::string_view file_name) {
  // Filled locally and copied out only at the end, so a short text cannot leave a half-changed
  // palette in `out`.
  PaletteTable table{};
  int line = 0;
  foundation::ForEachLine(text, [&](std::string_view one) {
    if (line >= kPaletteEntries) return;  // lines past the palette are not read
    foundation::ShortString fields(one);
    PalEntry& e = table[static_cast<size_t>(line)];
    // Each call takes the next field from `fields`, so red, green and blue must be read in this
    // order. The cast keeps the low 8 bits: 256 becomes 0.
    e.peRed = static_cast<uint8_t>(foundation::RipNum(fields));
    e.peGreen = static_cast<uint8_t>(foundation::RipNum(fields));
    e.peBlue = static_cast<uint8_t>(foundation::RipNum(fields));
    ++line;
  });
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

std::string StandardPalText() {
  static const int fixed[16][3] = {{0, 0, 0},       {0, 0, 128},   {0, 128, 0},   {0, 128, 128},
                                   {128, 0, 0},     {128, 0, 128}, {128, 0, 0},   {192, 192, 192},
                                   {128, 128, 128}, {0, 0, 255},   {0, 255, 0},   {0, 255, 255},
                                   {255, 0, 0},     {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};
  std::string s;
  auto line = [&](int r, int g, int b) {
    s += std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + "\r\n";
  };
  for (auto& c : fixed) line(c[0], c[1], c[2]);
  // Base-6 digits of i give the three steps of 51: i = 123 has digits 3, 2, 3 and yields
  // 153,102,153.
  for (int i = 0; i < 216; ++i) line((i / 36) * 51, ((i / 6) % 6) * 51, (i % 6) * 51);
  // The greys run from 8 to 238 and complete the count: 16 + 216 + 24 = 256 lines, exactly what
  // the parser needs.
  for (int i = 0; i < 24; ++i) line(8 + i * 10, 8 + i * 10, 8 + i * 10);
  return s;
}

}  // namespace qv::draw

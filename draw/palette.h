// The host palette file "Pal.dat": 256 text lines, line i + 1 giving entry i as red, green,
// blue separated by commas ('255, 128 ,0'). Each field is read with the rules of RipNum and AToI
// and its low 8 bits are kept; a field that is missing or not a number reads as 0. Lines may end
// in CR LF, LF or CR; lines after the 256th are ignored.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::draw {

struct PalEntry {
  uint8_t peRed = 0;
  uint8_t peGreen = 0;
  uint8_t peBlue = 0;
  uint8_t peFlags = 0;  // always 0
};

constexpr int kPaletteEntries = 256;
using PaletteTable = std::array<PalEntry, kPaletteEntries>;

// The palette from the text of a palette file. False with `error` set (naming `file_name`)
// when the text has fewer than 256 lines; a final line end does not start a further line.
bool ParsePalText(std::string_view text, PaletteTable& out, std::string& error,
                  std::string_view file_name = "Pal.dat");

// Reads and parses the palette file at `path` (DOS or POSIX path, through the file layer).
// False with `error` set to one line naming the file when it is missing, unreadable or short:
// the caller reports that line and does not start without a palette.
bool ReadPalFile(std::string_view path, PaletteTable& out, std::string& error);

// The text of the standard palette file, as the demo host ships it and qvdes falls back on: the
// 16 fixed colours, a 6 x 6 x 6 cube (blue fastest) and 24 greys, in lines ending in CR LF.
std::string StandardPalText();

}  // namespace qv::draw

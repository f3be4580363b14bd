// Pictures (photographs, Photo CD images, anything the imaging component reads) turned into the
// bitmap files designs show: 40-byte header, the screen's depth, a full colour table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qv::plates {

// Result codes, as the "ERROR = " line shows them.
enum MakeBmpCode : int {
  kMakeBmpOk = 1,
  kMakeBmpCannotRead = -1,     // the source cannot be opened or read
  kMakeBmpUnknownFormat = -2,  // not a picture format we read
  kMakeBmpBadPicture = -3,     // the picture cannot be decoded
  kMakeBmpTooLarge = -4,       // beyond the size or memory limits
  kMakeBmpBadDepth = -5,       // a screen depth other than 1, 4, 8 or 24 (or above 8)
  kMakeBmpCannotWrite = -6,    // the destination cannot be written
};

// The longest source name a conversion takes whole.
constexpr size_t kMakeBmpSourceNameMax = 128;

// Converts `source` (its name cut to 128 characters) into a bitmap file at `dest` with
// `screen_bpp` bits per pixel: pictures of 8 bits or fewer are first taken to 24 bits; for screens
// of 8 bits or fewer the picture is dithered to that depth. A name holding ".PCD" is read as a
// Photo CD image whatever it holds. On failure the line "ERROR = " and the code goes to the
// console, `error` gets the reason, and nothing is written under `dest` (it is replaced whole).
bool MakeBMP(const std::string& source, const std::string& dest, int screen_bpp,
             std::string* error = nullptr);
// The same, returning the code.
int MakeBMPCode(const std::string& source, const std::string& dest, int screen_bpp,
                std::string* error = nullptr);

struct BmpColor {
  uint8_t red = 0, green = 0, blue = 0;
  friend bool operator==(const BmpColor&, const BmpColor&) = default;
};
// The colours of a 16-colour screen, which 4-bit pictures are dithered to.
extern const std::array<BmpColor, 16> kScreenColors16;

size_t BmpRowBytes(int32_t width, uint16_t bit_count);
// A bitmap file: `bits` are `height` rows of BmpRowBytes each, bottom row first; 1, 4 and 8 bits
// index `colors` (written as a table of 2^n entries, black past its end), 24 bits are blue, green,
// red.
std::string EncodeBmp(int32_t width, int32_t height, uint16_t bit_count,
                      std::span<const BmpColor> colors, std::span<const uint8_t> bits);

}  // namespace qv::plates

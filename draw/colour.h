// Colour numbers as the drawing routines take them, and what each resolves to.
//   0..15      the fixed colours (Rgb16)
//   16..1023   palette-relative: entry of AppPal (numbers beyond the palette are the layer's)
//   >= 1024    for pens: no outline (an invisible pen)
//   -1         for the shaded boxes: that part is not drawn
// Only the low 16 bits of a colour argument are the number.
#pragma once

#include <array>
#include <cstdint>

namespace qv::draw {

// 0x00BBGGRR, or 0x01000000 | index for a palette-relative colour.
using ColorValue = uint32_t;

constexpr ColorValue RGBValue(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<ColorValue>(r) | (static_cast<ColorValue>(g) << 8) |
         (static_cast<ColorValue>(b) << 16);
}
constexpr ColorValue PaletteIndexValue(uint16_t index) { return 0x01000000u | index; }
constexpr bool IsPaletteIndex(ColorValue c) { return (c >> 24) == 1; }

// The fixed colours. Colour 6 repeats colour 4: screens and stored designs rely on it.
extern const std::array<ColorValue, 16> Rgb16;

// Colour map of the list views; the identity after ResetPrime.
extern std::array<uint16_t, 16> Prime;
void ResetPrime();

constexpr uint16_t ColourNumber(int32_t colour) { return static_cast<uint16_t>(colour & 0xFFFF); }

ColorValue GetPalRGB(uint16_t colour);

// What PenColor makes of a colour number.
struct PenChoice {
  bool invisible = false;
  ColorValue color = 0;
};
PenChoice PenFor(int32_t colour);

// True when a shaded box leaves out the part drawn in this colour.
constexpr bool IsSkipColour(int32_t colour) { return colour == -1; }

}  // namespace qv::draw

/*
 * Turns colour numbers into values, fixed table entries below 16 and palette references from there
 * on, and decides for pens whether an outline is drawn.
 */
#include "draw/colour.h"

#include <algorithm>

namespace qv::draw {

const std::array<ColorValue, 16> Rgb16 = {
    RGBValue(0, 0, 0),       RGBValue(0, 0, 128),     RGBValue(0, 128, 0),
    RGBValue(0, 128, 128),   RGBValue(128, 0, 0),     RGBValue(128, 0, 128),
    RGBValue(128, 0, 0),     RGBValue(192, 192, 192), RGBValue(128, 128, 128),
    RGBValue(0, 0, 255),     RGBValue(0, 255, 0),     RGBValue(0, 255, 255),
    RGBValue(255, 0, 0),     RGBValue(255, 0, 255),   RGBValue(255, 255, 0),
    RGBValue(255, 255, 255),
};

// All zero until ResetPrime runs.
std::array<uint16_t, 16> Prime = {};

void ResetPrime() {
  for (uint16_t i = 0; i < Prime.size(); ++i) Prime[i] = i;
}

ColorValue GetPalRGB(uint16_t colour) {
  if (colour < Rgb16.size()) return Rgb16[colour];
  return PaletteIndexValue(colour);
}

PenChoice PenFor(int32_t colour) {
  const uint16_t n = ColourNumber(colour);
  if (n >= 1024) {
    // The part above 1024 still picks a colour, capped at 255: 1028 gives fixed colour 4, 1300
    // gives palette index 255.
    const int part = std::min(static_cast<int>(n) - 1024, 255);
    return {true, GetPalRGB(static_cast<uint16_t>(part))};
  }
  return {false, GetPalRGB(n)};
}

}  // namespace qv::draw

/*
 * Keeps the screen metrics as plain program-wide variables that start at fixed defaults, are
 * overwritten once the screen is measured, and can be put back.
 */
#include "draw/screen.h"

namespace qv::draw {

int16_t ScrWidth = 640;
int16_t ScrHieght = 480;
bool BigFonts = false;
uint16_t ListSpace = 17;
uint16_t W_RealScreenBPP = 24;

void SetScreenSize(int16_t width, int16_t height) {
  ScrWidth = width;
  ScrHieght = height;
  // A width of 800 or less leaves both values as they were, so a test that goes back to a narrow
  // screen calls ResetScreenMetrics first.
  if (ScrWidth > 800) {
    BigFonts = true;
    ListSpace = 19;
  }
}

uint16_t RealScreenBPP(int planes, int bits_per_pixel) {
  int depth = planes * bits_per_pixel;
  if (depth > 8 && depth != 24) depth = 24;
  // A negative depth would turn into a large number in the unsigned result.
  if (depth < 0) depth = 0;
  return static_cast<uint16_t>(depth);
}

void ResetScreenMetrics() {
  ScrWidth = 640;
  ScrHieght = 480;
  BigFonts = false;
  ListSpace = 17;
  W_RealScreenBPP = 24;
}

}  // namespace qv::draw

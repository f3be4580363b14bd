// Screen metrics the engine and the list views lay out by, read once at program start.
#pragma once

#include <cstdint>

namespace qv::draw {

extern int16_t ScrWidth;    // 640 until the screen has been measured
extern int16_t ScrHieght;   // 480 until the screen has been measured
extern bool BigFonts;       // wider than 800 pixels: larger sizes of some fonts
extern uint16_t ListSpace;  // line spacing of the list views: 17, or 19 with big fonts
extern uint16_t W_RealScreenBPP;

// The screen-size step of start-up: sets ScrWidth, ScrHieght, and BigFonts/ListSpace from the width.
void SetScreenSize(int16_t width, int16_t height);
// planes x bits per plane; every depth above 8 other than 24 counts as 24.
uint16_t RealScreenBPP(int planes, int bits_per_pixel);
// Back to the values before any measurement (tests).
void ResetScreenMetrics();

}  // namespace qv::draw

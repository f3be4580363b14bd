// The engine's numbered fonts, as values the graphics layer turns into real faces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qv::draw {

constexpr int16_t T_Fnt_SYSF = 0;
constexpr int16_t T_Fnt_SYS = 1;
constexpr int16_t T_Fnt_TINY = 2;
constexpr int16_t T_Fnt_Roman16 = 3;
constexpr int16_t T_Fnt_ArialBold = 4;
constexpr int16_t T_Fnt_Roman36 = 5;
constexpr int16_t T_Fnt_Helv16 = 6;
constexpr int16_t T_Fnt_Helv25 = 7;
constexpr int16_t T_Fnt_Helv36 = 8;
constexpr int16_t T_Fnt_Spacer = 9;
constexpr int16_t T_Fnt_Mini = 10;

enum class FontFamily { kDontCare, kRoman, kSwiss, kDecorative };
enum class FontPitch { kDefault, kVariable };

struct FontSpec {
  bool stock_system = false;  // the layer's stock system font; the fields below are unused
  std::string face;
  int16_t height = 0;  // > 0 cell height, < 0 character height
  int16_t width = 0;
  int16_t weight = 400;
  bool italic = false;
  bool underline = false;
  bool strike_out = false;
  bool proof_quality = true;
  FontFamily family = FontFamily::kDontCare;
  FontPitch pitch = FontPitch::kDefault;
};

// The font of a number, or none for the numbers that have no font.
std::optional<FontSpec> FontSpecFor(int16_t number, bool big_fonts);
// What T_CustomFont asks for.
FontSpec CustomFontSpec(const std::string& face, int16_t height, bool italic, int16_t weight);

}  // namespace qv::draw

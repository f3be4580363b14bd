/*
 * Turns a font number and the big-fonts flag into a plain description of a font, without creating
 * one. Numbers with no case give an empty optional, so callers must test the result before using
 * it. Fonts requested by face name go through a separate function that does not consult the number
 * table or the flag.
 */
#include "draw/fonts.h"

namespace qv::draw {
namespace {

FontSpec Arial(int16_t height, int16_t weight) {
  FontSpec f;
  f.face = "Arial";
  f.height = height;
  f.weight = weight;
  f.family = FontFamily::kSwiss;
  f.pitch = FontPitch::kVariable;
  return f;
}

}  // namespace

std::optional<FontSpec> FontSpecFor(int16_t number, bool big_fonts) {
  switch (number) {
    case T_Fnt_SYSF: {
      FontSpec f;
      f.face = "SYSTERM_1";
      // Negative, so it measures character height rather than cell height.
      f.height = -14;
      f.width = 7;
      f.weight = 400;
      f.family = FontFamily::kDecorative;
      f.pitch = FontPitch::kDefault;
      return f;
    }
    case T_Fnt_SYS: {
      FontSpec f;
      f.stock_system = true;
      return f;
    }
    case T_Fnt_TINY:
      return Arial(big_fonts ? 15 : 14, 300);
    case T_Fnt_Roman16:
      return Arial(big_fonts ? 18 : 16, 300);
    case T_Fnt_ArialBold:
      return Arial(big_fonts ? 20 : 18, 700);
    case T_Fnt_Spacer:
      return Arial(18, 300);
    case T_Fnt_Mini:
      return Arial(14, 300);
    default:
      return std::nullopt;
  }
}

FontSpec CustomFontSpec(const std::string& face, int16_t height, bool italic, int16_t weight) {
  FontSpec f;
  f.face = face;
  f.height = height;
  f.italic = italic;
  f.weight = weight;
  f.family = FontFamily::kRoman;
  f.pitch = FontPitch::kVariable;
  return f;
}

}  // namespace qv::draw

// The three short-string primitives the toolkit builds on, with the host's edge rules.
// Positions are 1-based; 0 means not found.
#pragma once

#include <cstdint>

#include "foundation/shortstring.h"

namespace qv::foundation {

ShortString Copy(const ShortString& text, int16_t index, int16_t count);
void Delete(ShortString& text, int16_t index, int16_t count);
uint8_t Pos(const ShortString& pattern, const ShortString& text);

}  // namespace qv::foundation

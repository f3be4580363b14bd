// Token, trimming, case and number routines on short strings. Byte-wise, plain-ASCII case rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/shortstring.h"

namespace qv::foundation {

// Mode 1: value in parentheses after key ("FUNC=(" ... ")"); any other mode: blank-terminated.
ShortString ExtractToken(ShortString source, const ShortString& key, uint8_t mode);
uint16_t FindRight(char c, const ShortString& text);
ShortString RipStringX(ShortString& text, char delimiter);
ShortString RipString(ShortString& text);
int16_t RipNum(ShortString& text);
ShortString String_Clean(const ShortString& text);
ShortString String_UpCase(const ShortString& text);
// The same case rule on text of any length (keys of names that may exceed a short string).
std::string UpperAscii(std::string_view text);
ShortString String_UpCaseFancy(const ShortString& text);
int16_t AToI(const ShortString& text);
int32_t AToL(const ShortString& text);
ShortString IToA(int16_t value);
ShortString PIToA(int16_t value);
ShortString LToA(int32_t value);

}  // namespace qv::foundation

// The free-form variable list: 500 slots, each the checksum of an upper-cased name (0: free) and a
// value of at most 128 characters, held in the RAM file "VAR.LIST.TEMP". Names are not stored, so
// a slot is found only through its name's checksum; lookups scan from slot 0 up.
#pragma once

#include <cstdint>

#include "foundation/shortstring.h"

namespace qv::users {

using foundation::ShortString;

constexpr int kVarSlots = 500;
constexpr int kVarElementSize = 133;  // checksum (4) + short string of 128 (129)
constexpr int kVarValueMax = 128;

// Creates the list (anew when it exists) and frees every slot.
void InitVarList();
void CleanVarList();
// Lowest slot whose checksum is that of the name, or 65535.
uint16_t GetVarIndex(const ShortString& VarName);
// That slot's value, or the empty string.
ShortString GetVarList(const ShortString& VarName);
// Writes slot Index (0 to 499, else nothing happens); the name "-" frees it.
void SetVarList(int16_t Index, const ShortString& VarName, const ShortString& VarValue);
// Applies the lines of the variable file open as the RAM file `FileName`; false when no RAM file
// of that name is open.
bool SetVarListByFile(const ShortString& FileName);

}  // namespace qv::users

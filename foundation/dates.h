// Host times (signed 32-bit seconds since 1970-01-01, local time, 0 = no date), day numbers and
// the month/day/year texts operators type and read.
#pragma once

#include <cstdint>

#include "foundation/shortstring.h"

namespace qv::foundation {

constexpr int32_t C1970 = 2440588;  // day number of 1970-01-01

struct TDateTime {
  uint16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Min = 0;
  uint16_t Sec = 0;
};

int32_t GregorianToJulian(const TDateTime& dt);
void JulianToGregorian(int32_t day_number, uint16_t& year, uint16_t& month, uint16_t& day);
int32_t DTToUnixDate(const TDateTime& dt);
// Splits with floor division, so times before 1970 keep a time of day from 0 to 86399.
void UnixToDt(int32_t time, TDateTime& dt);
ShortString uDate2String(int32_t time);
int32_t uString2Date(const ShortString& text);

}  // namespace qv::foundation

#include "foundation/dates.h"

#include <cstdint>

#include "foundation/strg.h"
#include "foundation/sysstr.h"

namespace qv::foundation {

namespace {

constexpr int64_t kDaySeconds = 86400;

int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

// The wide arithmetic keeps odd inputs (a year 0, a month 0 from a mistyped date) defined; the
// results are those of the 32-bit host routines.
int32_t GregorianToJulian(const TDateTime& dt) {
  int64_t m = dt.Month;
  int64_t y = dt.Year;
  if (m == 1 || m == 2) {
    y -= 1;
    m += 12;
  }
  m -= 3;
  const int64_t cen = y / 100;
  const int64_t ya = y % 100;
  return static_cast<int32_t>((146097 * cen) / 4 + (1461 * ya) / 4 + (153 * m + 2) / 5 + dt.Day + 1721119);
}

void JulianToGregorian(int32_t day_number, uint16_t& year, uint16_t& month, uint16_t& day) {
  const int64_t t = 4 * (static_cast<int64_t>(day_number) - 1721119) - 1;
  const int64_t cen = t / 146097;
  const int64_t r = (t % 146097) | 3;
  int64_t j = r / 1461;
  const int64_t d = ((r % 1461) + 4) / 4;
  int64_t m = (5 * d - 3) / 153;
  day = static_cast<uint16_t>(((5 * d - 3) % 153 + 5) / 5);
  if (m >= 10) {
    j += 1;
    m -= 12;
  }
  month = static_cast<uint16_t>(m + 3);
  year = static_cast<uint16_t>(100 * cen + j);
}

int32_t DTToUnixDate(const TDateTime& dt) {
  const int64_t t = (static_cast<int64_t>(GregorianToJulian(dt)) - C1970) * kDaySeconds +
                    static_cast<int64_t>(dt.Hour) * 3600 + static_cast<int64_t>(dt.Min) * 60 + dt.Sec;
  return static_cast<int32_t>(t);  // wraps as the host's 32-bit arithmetic does
}

void UnixToDt(int32_t time, TDateTime& dt) {
  const int64_t days = FloorDiv(time, kDaySeconds);
  const int64_t secs = time - days * kDaySeconds;
  JulianToGregorian(static_cast<int32_t>(days + C1970), dt.Year, dt.Month, dt.Day);
  dt.Hour = static_cast<uint16_t>(secs / 3600);
  dt.Min = static_cast<uint16_t>(secs % 3600 / 60);
  dt.Sec = static_cast<uint16_t>(secs % 60);
}

ShortString uDate2String(int32_t time) {
  if (time == 0) return ShortString("n/a");
  TDateTime dt;
  UnixToDt(time, dt);
  return PIToA(static_cast<int16_t>(dt.Month)) + "/" + PIToA(static_cast<int16_t>(dt.Day)) + "/" +
         PIToA(static_cast<int16_t>(dt.Year));
}

int32_t uString2Date(const ShortString& text) {
  ShortString t = String_Clean(String_UpCase(text));
  if (t.empty() || t[0] == '-' || t[0] == '/' || t[0] == 'N') return 0;
  const char separator = Pos("-", t) > 0 ? '-' : '/';
  TDateTime dt;
  dt.Month = static_cast<uint16_t>(AToI(RipStringX(t, separator)));
  dt.Day = static_cast<uint16_t>(AToI(RipStringX(t, separator)));
  dt.Year = static_cast<uint16_t>(AToI(RipStringX(t, separator)));
  // One minute past midnight, so that no typed date reads as "no date".
  dt.Hour = 0;
  dt.Min = 1;
  dt.Sec = 0;
  // A date the host time cannot hold (a two-digit year, 1900) would wrap to some other date.
  const int64_t days = static_cast<int64_t>(GregorianToJulian(dt)) - C1970;
  const int64_t time = days * 86400 + 60;
  if (time < INT32_MIN || time > INT32_MAX) return 0;
  return DTToUnixDate(dt);
}

}  // namespace qv::foundation

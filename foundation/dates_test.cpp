/*
 * Checks the date conversions in both directions against fixed values, then against each other.
 * Day numbers come first, host times build on them and texts build on host times, so the first
 * failing test points to the lowest broken layer. The last test walks the days of the 32-bit range
 * and relies on typed dates landing one minute past midnight.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "foundation/dates.h"

namespace qv::foundation {
namespace {

TDateTime Date(uint16_t y, uint16_t m, uint16_t d, uint16_t hh = 0, uint16_t mm = 0, uint16_t ss = 0) {
  TDateTime dt;
  dt.Year = y;
  dt.Month = m;
  dt.Day = d;
  dt.Hour = hh;
  dt.Min = mm;
  dt.Sec = ss;
  return dt;
}

TEST(DatesTest, DayNumbersBothWays) {
  struct Case {
    uint16_t y, m, d;
    int32_t day_number;
  };
  // Worked through for 1970-01-01: January counts as month 10 of 1969, so 693960 + 25202 + 306 + 1
  // + 1721119 gives 2440588. 2000-02-29 and 1900-03-01 probe both kinds of century year, with and
  // without a leap day.
  const Case cases[] = {
      {1970, 1, 1, C1970},   {2000, 2, 29, 2451604}, {1996, 1, 1, 2450084},  {1965, 6, 15, 2438927},
      {1969, 12, 31, 2440587}, {1901, 12, 14, 2415733}, {2038, 1, 19, 2465443}, {1900, 3, 1, 2415080},
      {1600, 3, 1, 2305508}, {2024, 12, 31, 2460676},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GregorianToJulian(Date(c.y, c.m, c.d)), c.day_number) << c.y << "-" << c.m << "-" << c.d;
    uint16_t y = 0, m = 0, d = 0;
    JulianToGregorian(c.day_number, y, m, d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
  }
}

TEST(DatesTest, HostTimesBothWays) {
  struct Case {
    TDateTime dt;
    int32_t time;
  };
  // -1 splits by floor division into day -1 and second 86399, hence 23:59:59 on 1969-12-31;
  // truncation would give day 0 and a negative second. The last two rows are the ends of the
  // 32-bit range.
  const Case cases[] = {
      {Date(1970, 1, 1), 0},
      {Date(1970, 1, 1, 0, 1, 0), 60},
      {Date(2000, 2, 29), 951782400},
      {Date(1996, 1, 1), 820454400},
      {Date(1969, 12, 31, 23, 59, 59), -1},
      {Date(1969, 12, 31), -86400},
      {Date(1965, 6, 15, 12, 30, 5), -143510400 + 12 * 3600 + 30 * 60 + 5},
      {Date(1901, 12, 13, 20, 45, 52), std::numeric_limits<int32_t>::min()},
      {Date(2038, 1, 19, 3, 14, 7), std::numeric_limits<int32_t>::max()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DTToUnixDate(c.dt), c.time);
    TDateTime got;
    UnixToDt(c.time, got);
    EXPECT_EQ(got.Year, c.dt.Year) << c.time;
    EXPECT_EQ(got.Month, c.dt.Month) << c.time;
    EXPECT_EQ(got.Day, c.dt.Day) << c.time;
    EXPECT_EQ(got.Hour, c.dt.Hour) << c.time;
    EXPECT_EQ(got.Min, c.dt.Min) << c.time;
    EXPECT_EQ(got.Sec, c.dt.Sec) << c.time;
  }
}

TEST(DatesTest, DateTexts) {
  struct Case {
    int32_t time;
    const char* text;
  };
  const Case shown[] = {
      {820454400, "01/01/1996"}, {0, "n/a"},           {60, "01/01/1970"},
      {-1, "12/31/1969"},        {-143510400, "06/15/1965"}, {951782400 + 86399, "02/29/2000"},
  };
  for (const Case& c : shown) EXPECT_EQ(uDate2String(c.time), c.text) << c.time;

  // Expected times are midnight plus 60, so 1/1/1970 gives 60 and stays apart from 0, which means
  // no date. "none" is refused for its first letter alone, after upper-casing.
  const Case typed[] = {
      {820454460, "01/01/1996"}, {820454460, "01-01-1996"}, {820454460, "  1/1/1996 "},
      {60, "1/1/1970"},          {-86340, "12/31/1969"},    {-143510340, "6-15-1965"},
      {0, ""},                   {0, "   "},                {0, "N/A"},
      {0, "n/a"},                {0, "none"},               {0, "-"},
      {0, "/5/96"},
  };
  for (const Case& c : typed) EXPECT_EQ(uString2Date(c.text), c.time) << c.text;

  // A year is taken as written, not widened; one the host time cannot hold is no date rather
  // than a wrapped-around other date.
  for (const char* unheld : {"5/6/96", "1/1/1900", "12/13/1901", "1/20/2038"}) {
    // 12/13/1901 gives 0 although the range begins that evening at 20:45:52, since 00:01 comes
    // before it.
    EXPECT_EQ(uString2Date(unheld), 0) << unheld;
  }
  EXPECT_EQ(uString2Date("12/14/1901"), DTToUnixDate(Date(1901, 12, 14, 0, 1, 0)));
  EXPECT_EQ(uString2Date("1/19/2038"), DTToUnixDate(Date(2038, 1, 19, 0, 1, 0)));
  EXPECT_GT(uString2Date("1/19/2038"), 0);
  EXPECT_LT(uString2Date("12/14/1901"), 0);
}

TEST(DatesTest, EveryStorableDayRoundTripsThroughItsText) {
  // From the first whole day a signed 32-bit host time holds to the last.
  const int32_t first = GregorianToJulian(Date(1901, 12, 14));
  const int32_t last = GregorianToJulian(Date(2038, 1, 19));
  for (int32_t day = first; day <= last; ++day) {
    // One in the morning: the last day ends at 03:14:07.
    const int32_t midnight = static_cast<int32_t>((static_cast<int64_t>(day) - C1970) * 86400);
    const ShortString text = uDate2String(midnight + 3600);
    const int32_t typed = uString2Date(text);
    ASSERT_EQ(typed, midnight + 60) << text.str();
    ASSERT_EQ(uDate2String(typed), text);
    TDateTime dt;
    UnixToDt(typed, dt);
    // Days before 1970 have negative times; the time of day still has to come out as 60, not 60 -
    // 86400.
    ASSERT_EQ(dt.Hour * 3600 + dt.Min * 60 + dt.Sec, 60) << text.str();
  }
}

}  // namespace
}  // namespace qv::foundation

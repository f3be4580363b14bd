// The engine's rules that need no display: colours, pens, fonts by number, screen metrics and
// the icon cache's rotation.
#include <gtest/gtest.h>

#include <vector>

#include "draw/colour.h"
#include "draw/fonts.h"
#include "draw/iconcache.h"
#include "draw/screen.h"

namespace qv::draw {
namespace {

// Palette numbers 16 and up are expected as the number itself under a high byte of 0x01, so 16
// gives 0x01000010. Entries 4 and 6 share one dark red.
TEST(Colour, FixedTableAndPaletteRelative) {
  EXPECT_EQ(GetPalRGB(6), GetPalRGB(4));
  EXPECT_EQ(GetPalRGB(6), RGBValue(128, 0, 0));
  EXPECT_EQ(GetPalRGB(7), RGBValue(192, 192, 192));
  EXPECT_EQ(GetPalRGB(15), RGBValue(255, 255, 255));
  EXPECT_EQ(GetPalRGB(16), 0x01000010u);
  EXPECT_EQ(GetPalRGB(255), 0x010000FFu);
}

// The rows at 1023 and 1024 pin the edge where a pen turns invisible: 1023 is still a visible
// palette index, while 1024 leaves colour part 0, black. For 2000 the remainder is 976, which is
// why the limit of 255 shows.
TEST(Colour, PenChoices) {
  struct Case {
    int32_t colour;
    bool invisible;
    ColorValue color;
  } cases[] = {
      {4, false, RGBValue(128, 0, 0)},
      {103, false, PaletteIndexValue(103)},
      {1023, false, PaletteIndexValue(1023)},
      {1024, true, RGBValue(0, 0, 0)},
      {1030, true, RGBValue(128, 0, 0)},  // 1030 - 1024 = 6
      {2000, true, PaletteIndexValue(255)},  // colour part limited to 255
      {0x00010004, false, RGBValue(128, 0, 0)},  // only the low 16 bits count
  };
  for (const Case& c : cases) {
    const PenChoice p = PenFor(c.colour);
    EXPECT_EQ(p.invisible, c.invisible) << c.colour;
    EXPECT_EQ(p.color, c.color) << c.colour;
  }
}

TEST(Fonts, HeightsFollowBigFonts) {
  struct Case {
    int16_t number;
    int16_t small_height;
    int16_t big_height;
    int16_t weight;
  } cases[] = {
      {T_Fnt_TINY, 14, 15, 300},   {T_Fnt_Roman16, 16, 18, 300}, {T_Fnt_ArialBold, 18, 20, 700},
      {T_Fnt_Spacer, 18, 18, 300}, {T_Fnt_Mini, 14, 14, 300},
  };
  for (const Case& c : cases) {
    auto small = FontSpecFor(c.number, false);
    auto big = FontSpecFor(c.number, true);
    // This must be an ASSERT, because both optionals are dereferenced right after it.
    ASSERT_TRUE(small && big) << c.number;
    EXPECT_EQ(small->face, "Arial");
    EXPECT_EQ(small->height, c.small_height) << c.number;
    EXPECT_EQ(big->height, c.big_height) << c.number;
    EXPECT_EQ(small->weight, c.weight) << c.number;
    EXPECT_EQ(small->family, FontFamily::kSwiss);
  }
  // Asked for with big fonts on, this font still has height -14, so the flag does not reach it.
  auto sysf = FontSpecFor(T_Fnt_SYSF, true);
  ASSERT_TRUE(sysf);
  EXPECT_EQ(sysf->face, "SYSTERM_1");
  EXPECT_EQ(sysf->height, -14);
  EXPECT_EQ(sysf->width, 7);
  EXPECT_TRUE(FontSpecFor(T_Fnt_SYS, false)->stock_system);
  // Numbers 5 to 8 have named constants but no font; 11 and -1 lie outside the numbered range.
  for (int16_t n : {5, 6, 7, 8, 11, -1}) EXPECT_FALSE(FontSpecFor(n, false)) << n;
}

// The metrics are globals shared between tests, so they are reset before the first check and again
// after the last size change. A width of exactly 800 still counts as small.
TEST(Screen, BigFontsAboveEightHundred) {
  ResetScreenMetrics();
  EXPECT_EQ(ScrWidth, 640);
  EXPECT_EQ(ScrHieght, 480);
  SetScreenSize(800, 600);
  EXPECT_FALSE(BigFonts);
  EXPECT_EQ(ListSpace, 17);
  SetScreenSize(1024, 768);
  EXPECT_TRUE(BigFonts);
  EXPECT_EQ(ListSpace, 19);
  EXPECT_EQ(ScrHieght, 768);
  ResetScreenMetrics();

  // In these cases the product of the two arguments is kept at 4 and 8, and anything larger
  // becomes 24: 1 x 16 gives 24, not 16.
  EXPECT_EQ(RealScreenBPP(4, 1), 4);
  EXPECT_EQ(RealScreenBPP(1, 8), 8);
  EXPECT_EQ(RealScreenBPP(1, 16), 24);
  EXPECT_EQ(RealScreenBPP(1, 32), 24);
  EXPECT_EQ(RealScreenBPP(3, 8), 24);
}

// A plain number stands in for graphics handles, so the release callback can record which entry
// was freed and in what order.
struct FakeEntry {
  int32_t IconID = 0;
  int handle = 0;
};

TEST(IconCache, StrictRotationEvictsTheOldestFill) {
  std::vector<int> released;
  IconCacheT<FakeEntry> cache([&](FakeEntry& e) { released.push_back(e.handle); });
  // Key i lands in slot i with handle 100 + i, which fills all 75 slots without an eviction.
  for (int i = 1; i <= T_IconCacheSize; ++i) cache.IconToCache({i, 100 + i});
  EXPECT_EQ(cache.T_CachePtr, T_IconCacheSize);
  EXPECT_TRUE(released.empty());

  // Using the first icon again does not protect it: the rotation ignores use.
  FakeEntry got;
  ASSERT_TRUE(cache.IconFromCache(1, got));
  EXPECT_EQ(got.handle, 101);

  // The 76th store moves the pointer to 76, past the last slot, so it wraps to 1 and frees handle
  // 101.
  cache.IconToCache({76, 176});
  EXPECT_EQ(cache.T_CachePtr, 1);
  EXPECT_EQ(released, std::vector<int>{101});
  EXPECT_FALSE(cache.IconFromCache(1, got));
  ASSERT_TRUE(cache.IconFromCache(76, got));
  EXPECT_EQ(got.handle, 176);
  ASSERT_TRUE(cache.IconFromCache(2, got));

  cache.Clear();
  EXPECT_EQ(cache.T_CachePtr, 0);
  // One release came from the eviction and 75 from Clear, 76 in all.
  EXPECT_EQ(released.size(), static_cast<size_t>(T_IconCacheSize) + 1);
  EXPECT_FALSE(cache.IconFromCache(76, got));
  EXPECT_FALSE(cache.IconFromCache(0, got));  // empty slots are never an answer
}

// Storing does not look for an existing key, so both entries stay, in slots 1 and 2, and the
// search from slot 1 meets handle 1 first. The null callback also shows that a cache works without
// a release function.
TEST(IconCache, FirstOfTwoEqualKeysWins) {
  IconCacheT<FakeEntry> cache(nullptr);
  cache.IconToCache({9, 1});
  cache.IconToCache({9, 2});
  FakeEntry got;
  ASSERT_TRUE(cache.IconFromCache(9, got));
  EXPECT_EQ(got.handle, 1);
}

}  // namespace
}  // namespace qv::draw

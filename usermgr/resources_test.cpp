/*
 * Checks through the window layer's lookup that registration yields two different 32 by 32
 * pictures and that repeating it keeps the first ones.
 */
#include "usermgr/resources.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/gui/icons.h"

namespace qv::usermgr {
namespace {

namespace gui = platform::gui;

TEST(Resources, RegistersBothIconsAsPicturesOfTheirOwn) {
  RegisterResources();
  const auto logo = gui::FindIconResource("ICON_QVLOGO");
  const auto plate = gui::FindIconResource("ICON_LocPlate");
  ASSERT_TRUE(logo && plate);
  for (const auto& icon : {logo, plate}) {
    EXPECT_EQ(icon->width(), 32);
    EXPECT_EQ(icon->height(), 32);
    const std::set<platform::gfx::Pixel> colours(icon->pixels().begin(), icon->pixels().end());
    // Four distinct colours rule out a square that was merely filled and framed.
    EXPECT_GE(colours.size(), 4u) << "a picture, not a blank square";
  }
  EXPECT_NE(logo->pixels(), plate->pixels());
  RegisterResources();
  EXPECT_EQ(gui::FindIconResource("ICON_QVLOGO"), logo) << "a second call keeps the pictures";
}

}  // namespace
}  // namespace qv::usermgr

/*
 * Paints two 32 by 32 pictures in code and hands them to the window layer as named icon resources.
 * Each picture starts from a bitmap selected into a memory device context, grows by painting later
 * shapes over earlier ones, and is returned as the bitmap once drawing ends. Registration looks
 * both names up first, so a repeated call draws nothing.
 */
#include "usermgr/resources.h"

#include <memory>

#include "platform/gfx/gfx.h"
#include "platform/gui/icons.h"

namespace qv::usermgr {

namespace {

namespace gfx = platform::gfx;
using gfx::Rgb;

constexpr int kIconSize = 32;

// The host's blues.
constexpr gfx::ColorRef kNavy = Rgb(0, 0, 128);
constexpr gfx::ColorRef kDeepBlue = Rgb(0, 48, 160);
constexpr gfx::ColorRef kSkyBlue = Rgb(96, 160, 255);
constexpr gfx::ColorRef kPaleBlue = Rgb(200, 224, 255);
constexpr gfx::ColorRef kWhite = Rgb(255, 255, 255);
constexpr gfx::ColorRef kBlack = Rgb(0, 0, 0);
constexpr gfx::ColorRef kGrey = Rgb(192, 192, 192);
constexpr gfx::ColorRef kDarkGrey = Rgb(128, 128, 128);
constexpr gfx::ColorRef kGold = Rgb(255, 200, 0);

// The bitmap comes back through bmp and the context as the result, so a caller can return the
// picture after its context is gone.
std::unique_ptr<gfx::DeviceContext> Canvas(std::shared_ptr<gfx::Bitmap>& bmp) {
  bmp = std::make_shared<gfx::Bitmap>(kIconSize, kIconSize);
  auto dc = gfx::DeviceContext::CreateCompatible(nullptr);
  dc->SelectBitmap(bmp);
  return dc;
}

void Fill(gfx::DeviceContext& dc, int l, int t, int r, int b, gfx::ColorRef c) {
  dc.FillRect({l, t, r, b}, *gfx::Brush::Solid(c));
}

// A list of user rows (a head and a name bar each) under a big "Q".
std::shared_ptr<gfx::Bitmap> DrawLogo() {
  std::shared_ptr<gfx::Bitmap> bmp;
  auto dc = Canvas(bmp);
  Fill(*dc, 0, 0, kIconSize, kIconSize, kNavy);
  dc->SelectPen(gfx::Pen::Solid(kSkyBlue));
  dc->SelectBrush(gfx::Brush::Null());
  dc->Rectangle(0, 0, kIconSize, kIconSize);
  for (int row = 0; row < 4; ++row) {
    // The row tops are 5, 11, 17 and 23: a step of 6 for a head that is 5 high.
    const int y = 5 + row * 6;
    const bool picked = row == 2;  // the selected line of the list
    if (picked) Fill(*dc, 3, y - 1, 30, y + 5, kDeepBlue);
    dc->SelectPen(gfx::Pen::Null());
    dc->SelectBrush(gfx::Brush::Solid(picked ? kWhite : kSkyBlue));
    dc->Ellipse(17, y, 22, y + 5);
    // The bar ends at 29 on even rows and at 27 on odd ones, so the names look uneven in length.
    Fill(*dc, 23, y + 1, 29 - (row % 2) * 2, y + 4, picked ? kWhite : kPaleBlue);
  }
  // The Q: a thick ring and its tail, over the rows' left end.
  dc->SelectPen(gfx::Pen::Solid(kBlack));
  dc->SelectBrush(gfx::Brush::Solid(kGold));
  dc->Ellipse(2, 3, 18, 21);
  // The navy ellipse is inset by 4 on each side of the gold one, which leaves the ring and hides
  // the row parts inside it.
  dc->SelectBrush(gfx::Brush::Solid(kNavy));
  dc->Ellipse(6, 7, 14, 17);
  for (int i = 0; i < 8; ++i) {
    // The tail moves one pixel right and down per step, from (10, 16) to (17, 23), with a black
    // pixel on either side of it.
    Fill(*dc, 10 + i, 16 + i, 14 + i, 18 + i, kGold);
    dc->SetPixel(14 + i, 16 + i, kBlack);
    dc->SetPixel(9 + i, 17 + i, kBlack);
  }
  return bmp;
}

// A plate: a form with its title bar, three fields and an OK button.
std::shared_ptr<gfx::Bitmap> DrawPlate() {
  std::shared_ptr<gfx::Bitmap> bmp;
  auto dc = Canvas(bmp);
  Fill(*dc, 0, 0, kIconSize, kIconSize, kDeepBlue);
  dc->SelectPen(gfx::Pen::Solid(kBlack));
  dc->SelectBrush(gfx::Brush::Solid(kGrey));
  dc->Rectangle(3, 3, 29, 29);
  Fill(*dc, 4, 4, 28, 9, kNavy);
  Fill(*dc, 6, 6, 16, 7, kWhite);
  for (int i = 0; i < 3; ++i) {
    // Field tops are 11, 15 and 19; the last field ends at 22, just above the button at 23.
    const int y = 11 + i * 4;
    Fill(*dc, 6, y + 1, 11, y + 2, kDarkGrey);
    dc->SelectPen(gfx::Pen::Solid(kDarkGrey));
    dc->SelectBrush(gfx::Brush::Solid(kWhite));
    dc->Rectangle(12, y, 26, y + 3);
  }
  dc->SelectPen(gfx::Pen::Solid(kBlack));
  dc->SelectBrush(gfx::Brush::Solid(kPaleBlue));
  dc->Rectangle(17, 23, 26, 27);
  return bmp;
}

}  // namespace

void RegisterResources() {
  // Both names must be present to skip the work; if one is absent, both are drawn and registered
  // again.
  if (platform::gui::FindIconResource("ICON_QVLOGO") && platform::gui::FindIconResource("ICON_LocPlate")) return;
  platform::gui::RegisterIconResource("ICON_QVLOGO", DrawLogo());
  platform::gui::RegisterIconResource("ICON_LocPlate", DrawPlate());
}

}  // namespace qv::usermgr

// The order list: its rows, selection by the left button and the double-click command.
#include "plates/orderlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/ramfile.h"
#include "plates/platetest.h"
#include "winbase/packets.h"

namespace qv::plates {
namespace {

namespace gfx = platform::gfx;
namespace gui = platform::gui;
using testing::PlateDesk;

// Puts a list on a 520 by 200 form and checks it from outside, by the pixels it paints and the
// messages it answers. SetLine writes records straight into the list's RAM file, Mouse sends input
// to its window, and both pump pending messages so that the repaint is finished before a test
// looks at the result.
class OrderList : public PlateDesk {
 protected:
  void SetUp() override {
    PlateDesk::SetUp();
    top_ = new owl::Window(nullptr, "form");
    top_->attr.style = gui::kWsPopup | gui::kWsVisible;
    top_->attr.x = top_->attr.y = 0;
    top_->attr.w = 520;
    top_->attr.h = 200;
    list_ = new PurchaseListObj(top_, 10, 10, 489, 129);
    // The application owns the form from here on; top_ and list_ are plain pointers for the tests
    // to use.
    app_->SetMainWindow(std::unique_ptr<owl::Window>(top_));
    ASSERT_TRUE(top_->Create());
    Pump();
  }
  void SetLine(int pos, int32_t icon, int32_t id, const std::string& disp) {
    T_SListStruct rec{icon, id, disp};
    uint8_t bytes[kSListRecSize];
    SListToBytes(rec, bytes);
    list_->ListFile->RF_Seek(pos);
    list_->ListFile->RF_BlockWrite(bytes, 1);
    list_->ListSize = static_cast<uint16_t>(std::max<int>(list_->ListSize, pos + 1));
    list_->Invalidate(false);
    Pump();
  }
  // The list's client area as drawn.
  gfx::Pixel At(int x, int y) const {
    // Pixels are read from the form's surface, so list coordinates are shifted by the distance
    // between the two client origins on the screen.
    const auto* w = off_->window(top_->hwnd());
    const gfx::Rect client = gui::GetClientRect(list_->hwnd());
    const gfx::Point o = gui::ClientToScreen(list_->hwnd(), {0, 0});
    const gfx::Point t = gui::ClientToScreen(top_->hwnd(), {0, 0});
    EXPECT_TRUE(client.Contains(x, y));
    return w->surface->At(o.x - t.x + x, o.y - t.y + y);
  }
  // Resolves the colour number through a one-pixel context with the application palette, so that
  // it compares equal to a pixel read by At.
  gfx::Pixel Col(int n) {
    gfx::DeviceContext dc(std::make_shared<gfx::Bitmap>(1, 1), {0, 0}, gfx::Region::FromRect({0, 0, 1, 1}));
    dc.SelectPalette(draw::Engine().AppPal, false);
    return Colour(dc, n);
  }
  // Bounds of the pixels of colour n in one row.
  gfx::Rect TextIn(int row, int n, int x0, int x1) {
    // The border and scroll bar take part of the list's 480 pixels, and At fails outside the
    // client area.
    x1 = std::min(x1, gui::GetClientRect(list_->hwnd()).Width());
    // Starts inside out, with left at x1 and right at x0, so the first match sets both edges and a
    // row without matches stays empty.
    gfx::Rect r{x1, 0, x0, 0};
    const int y0 = row * draw::ListSpace;
    for (int y = y0; y < y0 + draw::ListSpace; ++y)
      for (int x = x0; x < x1; ++x)
        if (At(x, y) == Col(n)) r = {std::min(r.left, x), y0, std::max(r.right, x + 1), y0 + draw::ListSpace};
    return r;
  }
  void Mouse(uint32_t message, int x, int y, uint32_t keys = 0) {
    gui::SendMessage(list_->hwnd(), message, keys, gui::MakeLParam(x, y));
    Pump();
  }
  owl::Window* top_ = nullptr;
  PurchaseListObj* list_ = nullptr;
};

TEST_F(OrderList, NewListShowsOneEmptySelectedLineAndEmptyRows) {
  EXPECT_EQ(list_->ListName.rfind("DIS", 0), 0u);
  EXPECT_EQ(list_->ListName.size(), 7u);
  ASSERT_NE(foundation::GetFileHandle(list_->ListName), nullptr);
  EXPECT_EQ(list_->ListFile->RF_FileSize(), 1);
  EXPECT_EQ(list_->Selected, 1);
  const int s = draw::ListSpace;
  EXPECT_EQ(At(2, 2), Col(0));
  EXPECT_EQ(At(300, s - 1), Col(0));
  EXPECT_EQ(At(2, s + 2), Col(15));
  EXPECT_EQ(At(300, 3 * s + 5), Col(15));
}

TEST_F(OrderList, ColumnsAreLeftThenRightAligned) {
  SetLine(0, 0, 1, "Widget|2|9.95");
  list_->Selected = 2;
  SetLine(1, 0, 2, "Gadget|12|19.95");
  const gfx::Rect name = TextIn(0, 0, 0, 200);
  const gfx::Rect qty = TextIn(0, 0, 200, 400);
  const gfx::Rect price = TextIn(0, 0, 400, 470);
  // The columns sit at tabs 5, 380 and 461: the first starts at its tab, the others end at theirs.
  // The few pixels of slack allow for blank edges in the glyphs.
  EXPECT_GE(name.left, 5);
  EXPECT_LE(name.left, 7);
  EXPECT_LE(qty.right, 380);
  EXPECT_GE(qty.right, 376);
  EXPECT_LE(price.right, 461);
  EXPECT_GE(price.right, 457);
  // The selected line in white on black, with its columns ending at the same tabs.
  EXPECT_EQ(At(2, draw::ListSpace + 2), Col(0));
  // "12" must end at the same tab as "2" and so reach further left, which makes it wider.
  const gfx::Rect qty2 = TextIn(1, 15, 200, 400);
  EXPECT_LE(qty2.right, 380);
  EXPECT_GT(qty2.Width(), qty.Width());
}

TEST_F(OrderList, GreyedLinesUseSevenSelectedAndEightOtherwise) {
  struct Case {
    int32_t icon;
    bool selected;
    // The colour the text must have, and the one it would have with the opposite greying, which
    // must not appear.
    int text, other;
  } cases[] = {{kGreyIconA, true, 7, 15}, {kGreyIconB, false, 8, 0}, {0, true, 15, 7}, {0, false, 0, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.icon);
    list_->Selected = c.selected ? 1 : 2;
    SetLine(0, c.icon, 1, "Widget|2|9.95");
    EXPECT_FALSE(TextIn(0, c.text, 0, 470).Empty());
    EXPECT_TRUE(TextIn(0, c.other, 0, 470).Empty());
  }
}

TEST_F(OrderList, OnlyTheLeftButtonMovesTheSelection) {
  for (int i = 0; i < 4; ++i) SetLine(i, 0, i, "Line " + std::to_string(i));
  const int s = draw::ListSpace;
  // y = 2 * s + 3 falls in the third row, so only an accepted move changes Selected to 3.
  Mouse(gui::kWmMouseMove, 20, 2 * s + 3, gui::kMkRButton);
  EXPECT_EQ(list_->Selected, 1);
  Mouse(gui::kWmMouseMove, 20, 2 * s + 3, gui::kMkLButton | gui::kMkShift);
  EXPECT_EQ(list_->Selected, 1);
  Mouse(gui::kWmMouseMove, 20, 2 * s + 3, gui::kMkLButton);
  EXPECT_EQ(list_->Selected, 3);
  Mouse(gui::kWmLButtonDown, 20, s + 3);
  EXPECT_EQ(list_->Selected, 2);
  // Row 7 is cut back to the last line, 4. The point must still lie inside the client area, or
  // Select would ignore it.
  Mouse(gui::kWmLButtonDown, 20, 6 * s + 3);  // below the last line
  EXPECT_EQ(list_->Selected, 4);
  Mouse(gui::kWmLButtonDown, 0, s + 3);  // on the edge: ignored
  EXPECT_EQ(list_->Selected, 4);
}

// A link driver that keeps what it is handed.
class Driver : public winbase::LinkDriver {
 public:
  void HandPacket(uint16_t kind, const std::string& name, const std::string& route) override {
    // The lines are copied out before the RAM file is closed, as the driver is the one that closes
    // the packet it is handed.
    packets.push_back({kind, route, testing::RamLines(name)});
    foundation::RamCloseFile(name);
  }
  void Remove(const std::string&) override {}
  struct Packet {
    uint16_t kind;
    std::string route;
    std::vector<std::string> text;
  };
  std::vector<Packet> packets;
};

TEST_F(OrderList, DoubleClickSendsTheSelectedLinesIdentifier) {
  Driver driver;
  winbase::IoDrv = &driver;
  SetLine(0, 0, 26, "Widget|2|9.95");
  SetLine(1, 0, 27, "Gadget|1|1.00");
  list_->WRoute = "SHOP";
  Mouse(gui::kWmLButtonDblClk, 20, 3);
  Mouse(gui::kWmLButtonDown, 20, draw::ListSpace + 3);
  Mouse(gui::kWmLButtonDblClk, 20, draw::ListSpace + 3);
  // Cleared before the assertions: a failing ASSERT returns at once and would leave IoDrv pointing
  // at a dead local.
  winbase::IoDrv = nullptr;
  ASSERT_EQ(driver.packets.size(), 2u);
  EXPECT_EQ(driver.packets[0].kind, winbase::kPktCommand);
  EXPECT_EQ(driver.packets[0].route, "SHOP");
  // Identifiers travel as eight hexadecimal digits: 26 is 0000001A and 27 is 0000001B.
  EXPECT_EQ(driver.packets[0].text, (std::vector<std::string>{"CMD=DOUBLE_CLICK DATA=0000001A"}));
  EXPECT_EQ(driver.packets[1].text, (std::vector<std::string>{"CMD=DOUBLE_CLICK DATA=0000001B"}));
}

TEST_F(OrderList, ItsListFileClosesWithIt) {
  // Copied because the list, and its ListName with it, is gone by the time of the lookup.
  const std::string name = list_->ListName;
  gui::DestroyWindow(list_->hwnd());
  delete list_;
  EXPECT_EQ(foundation::FindFile(name), -1);
}

}  // namespace
}  // namespace qv::plates

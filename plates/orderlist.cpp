/*
 * Keeps fixed-size records in a RAM file and paints the rows that fit the client area, reading
 * each record again on every paint. Left presses and drags go through Select, which changes
 * Selected and only invalidates the two rows concerned; their colours are worked out when Paint
 * next runs DisplayData. Selected and ScrollFrom count lines from 1, while record positions in the
 * file count from 0.
 */
#include "plates/orderlist.h"

#include <algorithm>
#include <memory>

#include "draw/w_draw.h"
#include "foundation/checksum.h"
#include "foundation/sysstr.h"
#include "platform/gui/gui.h"
#include "platform/owl/scroller.h"
#include "winbase/packets.h"
#include "users/varproc.h"

namespace qv::plates {

namespace fd = foundation;
namespace gui = platform::gui;
using fd::ShortString;

PurchaseListObj::PurchaseListObj(owl::Window* parent, int SX1, int SY1, int SX2, int SY2)
    : owl::Window(parent, "LISTBOXWINDOW") {
  ListName = "DIS" + winbase::MakePktHandle().substr(3);
  ListFile = fd::RamOpenFile(ListName, 128, static_cast<int32_t>(kSListRecSize),
                             (ListMax + 10) * static_cast<int32_t>(kSListRecSize));
  if (ListFile) {
    // A zeroed record per line gives the initial Selected of 1 a record to refer to.
    const uint8_t empty[kSListRecSize] = {};
    for (int i = 0; i < ListSize; ++i) ListFile->RF_BlockWrite(empty, 1);
  }
  attr.style = gui::kWsChild | gui::kWsVisible | gui::kWsBorder | gui::kWsVScroll;
  NewSize(SX1, SY1, SX2, SY2);
  auto s = std::make_unique<owl::Scroller>(this, draw::ListSpace, draw::ListSpace, 320, 320);
  // DisplayData applies the scroll position itself through ScrollFrom; an origin shifted by the
  // scroller as well would move the rows twice.
  s->auto_org = false;
  SetScroller(std::move(s));
}

PurchaseListObj::~PurchaseListObj() {
  if (ListFile) fd::RamCloseFile(ListName);
}

void PurchaseListObj::NewSize(int SX1, int SY1, int SX2, int SY2) {
  attr.x = SX1;
  attr.y = SY1;
  attr.w = SX2 - SX1 + 1;
  attr.h = SY2 - SY1 + 1;
}

void PurchaseListObj::GetWindowClass(gui::WndClass& wc) {
  owl::Window::GetWindowClass(wc);
  // Without this style the window gets no double-click messages. The background needs no erasing
  // because DisplayData fills each row itself.
  wc.style = gui::kCsDblClks;
  wc.has_background = false;
}

void PurchaseListObj::Paint(platform::gfx::DeviceContext& dc, const gui::PaintStruct&) {
  platform::gfx::DeviceContext* before = draw::Engine().GlobDC;
  draw::SetDC(&dc);
  draw::T_SetFont(draw::T_Fnt_Roman16);
  DisplayData();
  draw::DisposeFont();
  draw::SetDC(before);
}

void PurchaseListObj::GetBlock(uint16_t Pos, T_SListStruct& Buff) {
  // Reset first, so a missing file or a failed read yields a default record instead of the
  // caller's old contents.
  Buff = T_SListStruct{};
  if (!ListFile) return;
  ListFile->RF_Seek(Pos);
  uint8_t rec[kSListRecSize] = {};
  if (ListFile->RF_BlockRead(rec, 1) == 1) SListFromBytes(rec, Buff);
}

void PurchaseListObj::UpdateScrollFrom() {
  ScrollFrom = std::max(1, (scroller() ? scroller()->y_pos : 0) + 1);
}

void PurchaseListObj::DisplayData() {
  UpdateScrollFrom();
  const platform::gfx::Rect client = GetClientRect();
  const int space = std::max<int>(1, draw::ListSpace);
  // The extra row covers a partly visible line at the bottom: 118 pixels at a spacing of 16 give 7
  // + 1 rows.
  const int rows = client.Height() / space + 1;
  const int16_t right = static_cast<int16_t>(client.Width());
  for (int r = 1; r <= rows; ++r) {
    const int16_t y = static_cast<int16_t>((r - 1) * space);
    const int16_t bottom = static_cast<int16_t>(y + space - 1);
    const int line = ScrollFrom + r - 1;
    // The painted end is the file's record count, but Select stops at ListSize, so code that
    // appends records must raise ListSize too.
    const bool past_end = !ListFile || line > ListFile->RF_FileSize();
    if (past_end) {
      draw::T_FBox(0, y, right, bottom, draw::Prime[15], draw::Prime[15]);
      continue;
    }
    int back = 15, text = 0;
    if (line == Selected) std::swap(back, text);
    T_SListStruct rec;
    GetBlock(static_cast<uint16_t>(line - 1), rec);
    // Runs after the swap, so text is 15 on a selected line (greyed to 7) and 0 elsewhere (greyed
    // to 8).
    if (rec.Icon == kGreyIconA || rec.Icon == kGreyIconB) text = text == 15 ? 7 : 8;
    draw::T_FBox(0, y, right, bottom, draw::Prime[back], draw::Prime[back]);
    ShortString rest = rec.Disp;
    ShortString col[3];
    // "Widget|2|9.95" splits into "Widget", "2" and "9.95". Decoding comes after the split, so a
    // "|" it produces cannot shift the columns.
    col[0] = fd::RipStringX(rest, '|');
    col[1] = fd::RipStringX(rest, '|');
    col[2] = rest;
    for (auto& c : col) c = fd::String_Clean(users::DecodeString(c));
    draw::T_Write(static_cast<int16_t>(ColumnTabs[0]), y, draw::Prime[text], col[0].view());
    draw::T_WriteRight(static_cast<int16_t>(ColumnTabs[1]), y, draw::Prime[text], col[1].view());
    draw::T_WriteRight(static_cast<int16_t>(ColumnTabs[2]), y, draw::Prime[text], col[2].view());
  }
}

void PurchaseListObj::DisplayLine(bool) {
  if (Selected < ScrollFrom) return;
  const int top = (Selected - ScrollFrom) * draw::ListSpace;
  InvalidateRect({0, top, 1280, top + draw::ListSpace}, false);
}

void PurchaseListObj::Select(int x, int y) {
  const platform::gfx::Rect client = GetClientRect();
  if (x <= 0 || y <= 0 || x >= client.Width() || y >= client.Height()) return;
  UpdateScrollFrom();
  // With ScrollFrom 1 and four lines, a press in the seventh row gives 1 + 6 = 7, cut back to 4.
  const int line = std::min<int>(ScrollFrom + y / std::max<int>(1, draw::ListSpace), ListSize);
  if (line == Selected) return;
  // Must come before the assignment, since DisplayLine takes the row to invalidate from Selected.
  DisplayLine(false);
  Selected = line;
  DisplayLine(true);
}

void PurchaseListObj::WMLButtonDown(owl::Message& msg) { Select(msg.X(), msg.Y()); }

void PurchaseListObj::MouseMove(owl::Message& msg) {
  // An exact comparison: a drag with Shift or a second button held does not select.
  if (msg.wparam == gui::kMkLButton) Select(msg.X(), msg.Y());
}

void PurchaseListObj::WMLBUTTONDBLCLK(owl::Message&) {
  T_SListStruct rec;
  // Reports the selected line wherever the pointer is; the max keeps a Selected of 0 from becoming
  // position -1.
  GetBlock(static_cast<uint16_t>(std::max(0, Selected - 1)), rec);
  Clicked(fd::Long2Hex(rec.ID).str());
}

void PurchaseListObj::Clicked(const std::string& ClickHandle) {
  winbase::SendCMD(winbase::IoDrv, WRoute, "CMD=DOUBLE_CLICK DATA=" + ClickHandle);
  draw::HourMouse(1000);
}

void PurchaseListObj::HandleMessage(owl::Message& msg) {
  switch (msg.message) {
    case gui::kWmLButtonDown:
      WMLButtonDown(msg);
      return;
    case gui::kWmMouseMove:
      MouseMove(msg);
      return;
    case gui::kWmLButtonDblClk:
      WMLBUTTONDBLCLK(msg);
      return;
    default:
      owl::Window::HandleMessage(msg);
  }
}

}  // namespace qv::plates

/*
 * Shows one row per account and turns mouse and key input into a selected record number. Records
 * count from 1, while the scroller and GetBlock count from 0, so ScrollFrom is the scroller's
 * position plus 1 and must be brought up to date before a row is turned into a record or back.
 * Painting reads the rows in view from the database again: GetBlock packs a record into one
 * comma-separated line and DisplayData splits it into columns. Clicks, drags and movement keys end
 * in MoveSelection, which only marks rows; the drawing waits for the next Paint.
 */
#include "usermgr/userlist.h"

#include <algorithm>
#include <string>

#include "draw/iconlib.h"
#include "draw/w_draw.h"
#include "foundation/sysstr.h"
#include "usermgr/filemanwin.h"
#include "winbase/messages.h"
#include "users/userdb.h"
#include "users/varproc.h"

namespace qv::usermgr {

namespace fd = foundation;
namespace gfx = platform::gfx;

namespace {


// The row height is used as a divisor for page size, row count and hit testing, so it must not be
// 0.
int Space() { return std::max<int>(1, draw::ListSpace); }

}  // namespace

ManScrollAreaObj::ManScrollAreaObj(owl::Window* parent, const std::string& route)
    : owl::Window(parent, "LISTBOXWINDOW") {
  (void)route;
  attr.style = gui::kWsChild | gui::kWsVisible | gui::kWsBorder | gui::kWsVScroll;
  attr.x = kListX;
  attr.y = kListY;
  attr.w = kListWidth;
  attr.h = kListHeightBase - gui::GetSystemMetrics(gui::kSmCyCaption);
  // GetMaxRecs also counts record 0, which is no account: 4 records give 3 rows.
  ListSize = UserObj ? std::max(0, UserObj->GetMaxRecs() - 1) : 0;
  auto s = std::make_unique<owl::Scroller>(this, Space(), Space(), 0, std::max(0, ListSize - 1));
  // Each row is drawn at its own place; the origin never moves.
  s->auto_org = false;
  SetScroller(std::move(s));
}

void ManScrollAreaObj::GetWindowClass(gui::WndClass& wc) {
  owl::Window::GetWindowClass(wc);
  wc.style = gui::kCsDblClks;
  // DisplayData fills the whole client area, empty rows included, so erasing it first would only
  // add flicker.
  wc.has_background = false;
}

void ManScrollAreaObj::SetupWindow() {
  owl::Window::SetupWindow();
  scroller()->SetRange(0, std::max(0, ListSize - 1));
}

void ManScrollAreaObj::UpdateScrollFrom() { ScrollFrom = std::max(1, scroller()->y_pos + 1); }

// At least 1, so that Page Up and Page Down still move in a window lower than one row.
int ManScrollAreaObj::PageRows() const { return std::max(1, GetClientRect().Height() / Space()); }

// The draw routines work on the context set here. It is valid for this paint only, so it is
// cleared again once the font has been disposed of.
void ManScrollAreaObj::Paint(gfx::DeviceContext& dc, const gui::PaintStruct&) {
  draw::SetDC(&dc);
  draw::T_SetFont(draw::T_Fnt_Roman16);
  DisplayData();
  draw::DisposeFont();
  draw::SetDC(nullptr);
}

// Reads through the shared UserInfo buffer, so painting replaces whatever account was held there.
// Name and city are encoded because a comma separates the columns; the profile comes last and is
// taken as the whole remainder, so a comma in it shifts nothing.
void ManScrollAreaObj::GetBlock(uint16_t line, plates::T_SListStruct& rec) {
  const int number = line + 1;
  rec.Icon = 0;
  rec.ID = line;
  rec.Disp = std::to_string(number);
  // An unreadable record shows its number alone, never the buffer's previous account.
  if (!UserObj || number > static_cast<int>(users::kMaxRecords) - 1 || !UserObj->ReadRec(static_cast<uint16_t>(number))) return;
  users::UserType& u = UserObj->UserInfo;
  // Changes the buffer only; nothing is written to the file here.
  if (users::FieldText(u.Profile).empty()) users::SetFieldText(u.Profile, "DEFAULT");
  rec.Disp += "," + users::EncodeString(fd::String_UpCaseFancy(users::FieldText(u.Name))).str();
  rec.Disp += "," + users::EncodeString(fd::String_UpCaseFancy(users::FieldText(u.City))).str();
  rec.Disp += "," + std::to_string(u.UserAcc);
  rec.Disp += "," + fd::String_UpCaseFancy(users::FieldText(u.Profile)).str();
  if (rec.Disp.size() > plates::kSListDispMax) rec.Disp.resize(plates::kSListDispMax);
}

void ManScrollAreaObj::DisplayData() {
  UpdateScrollFrom();
  const gfx::Rect client = GetClientRect();
  const int space = Space();
  // One row more than fits, for the strip at the bottom: at 17 pixels a row, a height of 100 gives
  // 5 whole rows and a sixth for the last 15 pixels.
  const int rows = client.Height() / space + 1;
  const auto right = static_cast<int16_t>(client.Width());
  for (int r = 1; r <= rows; ++r) {
    const int y = (r - 1) * space;
    const int record = ScrollFrom + r - 1;
    const auto y1 = static_cast<int16_t>(y);
    const auto y2 = static_cast<int16_t>(y + space - 1);
    // Rows past the last account are filled too, since no background is erased beneath them.
    if (record > ListSize) {
      draw::T_FBox(0, y1, right, y2, 15, 15);
      continue;
    }
    int32_t back = draw::Prime[15];
    int32_t text = draw::Prime[0];
    if (record == Selected) std::swap(back, text);
    draw::T_FBox(0, y1, right, y2, back, back);
    plates::T_SListStruct line;
    GetBlock(static_cast<uint16_t>(record - 1), line);
    if (line.Icon != 0) {
      draw::T_ChangeLib("ICONSYS");
      draw::T_Icon(5, static_cast<int16_t>(y + 1), line.Icon);
    }
    fd::ShortString rest(line.Disp);
    for (int col = 0; col < Columns; ++col) {
      // The last column takes all that is left. Decoding has to wait until after the split, or an
      // escaped comma in a name would start a new column.
      fd::ShortString t = col < Columns - 1 ? fd::RipString(rest) : rest;
      t = users::DecodeString(fd::String_Clean(t));
      const auto x = static_cast<int16_t>(ColumnTabs[col]);
      // A leading code 1 makes the text end at the column's position instead of beginning there;
      // the code itself is not drawn.
      if (!t.empty() && t[0] == '\x01') {
        draw::T_WriteRight(x, y1, text, t.view().substr(1));
      } else {
        draw::T_Write(x, y1, text, t.view());
      }
    }
  }
}

void ManScrollAreaObj::DisplayLine(bool) {
  if (!hwnd()) return;
  UpdateScrollFrom();
  // A selection above the top row has nothing on screen to repaint.
  if (Selected < ScrollFrom) return;
  const int y = (Selected - ScrollFrom) * Space();
  InvalidateRect(gfx::Rect{0, y, 1280, y + Space()}, false);
}

// Needs a current ScrollFrom. With ScrollFrom 11 and rows of 17 pixels, y 53 gives 11 + 3 = 14; a
// point below the last account picks the last account.
int ManScrollAreaObj::PickRecord(int y) const {
  return std::min(ScrollFrom + y / Space(), ListSize);
}

void ManScrollAreaObj::MoveSelection(int record) {
  if (record == Selected) return;
  // DisplayLine works from Selected, so it is called once for the old row and once more for the
  // new one.
  DisplayLine();
  Selected = record;
  DisplayLine();
}

void ManScrollAreaObj::WMLButtonDown(owl::Message& msg) {
  const gfx::Rect client = GetClientRect();
  const int x = msg.X(), y = msg.Y();
  if (x <= 0 || x >= client.Width() || y <= 0 || y >= client.Height()) return;
  if (ListSize < 1) return;  // nothing to select; record 0 is not a line
  UpdateScrollFrom();
  MoveSelection(PickRecord(y));
}

void ManScrollAreaObj::MouseMove(owl::Message& msg) {
  // Left alone or right alone: no shift key, no second button.
  if (msg.wparam != gui::kMkLButton && msg.wparam != gui::kMkRButton) return;
  WMLButtonDown(msg);
}

// Scrolls no further than needed. With 20 rows to a page and ScrollFrom 1, record 25 scrolls to
// position 5, which shows records 6 to 25; a record above the view becomes the top row.
void ManScrollAreaObj::SelectRecord(int record) {
  if (ListSize < 1) return;
  record = std::clamp(record, 1, ListSize);
  MoveSelection(record);
  UpdateScrollFrom();
  const int page = PageRows();
  if (record < ScrollFrom) {
    scroller()->ScrollTo(0, record - 1);
  } else if (record > ScrollFrom + page - 1) {
    scroller()->ScrollTo(0, record - page);
  }
  UpdateScrollFrom();
}

// Steps may run past either end, as SelectRecord clamps them.
bool ManScrollAreaObj::KeyDown(uint16_t vk) {
  const int page = PageRows();
  switch (vk) {
    case gui::kVkUp: SelectRecord(Selected - 1); return true;
    case gui::kVkDown: SelectRecord(Selected + 1); return true;
    case gui::kVkPrior: SelectRecord(Selected - page); return true;
    case gui::kVkNext: SelectRecord(Selected + page); return true;
    case gui::kVkHome: SelectRecord(1); return true;
    case gui::kVkEnd: SelectRecord(ListSize); return true;
    case gui::kVkReturn: {
      // As a double-click on the selected row.
      owl::Message dbl{gui::kWmLButtonDblClk, 0, 0, 0};
      WMLButtonDblClk(dbl);
      return true;
    }
    default: return false;
  }
}

void ManScrollAreaObj::Refresh() {
  const int max_recs = UserObj ? UserObj->GetMaxRecs() : 0;
  ListSize = std::max(0, max_recs - 1);
  scroller()->SetRange(0, std::max(0, ListSize - 1));
  // With 5 records left, accounts 1 to 4, a selection of 5 becomes 4. An emptied list gives 0,
  // which the next step turns back into 1 once there is an account again.
  if (Selected > max_recs - 1) Selected = std::max(0, max_recs - 1);
  if (Selected < 1 && ListSize >= 1) Selected = 1;
  UpdateScrollFrom();
  if (hwnd()) Invalidate(true);
}

void ManScrollAreaObj::HandleMessage(owl::Message& msg) {
  switch (msg.message) {
    case gui::kWmLButtonDown:
      // Takes the focus so that the keys that follow arrive here.
      gui::SetFocus(hwnd());
      WMLButtonDown(msg);
      return;
    case gui::kWmMouseMove: MouseMove(msg); return;
    case gui::kWmLButtonDblClk: WMLButtonDblClk(msg); return;
    case winbase::kWmPlateOk: PlateOK(msg); return;
    case winbase::kWmPlateCancel: PlateCancel(msg); return;
    case gui::kWmKeyDown:
      if (KeyDown(static_cast<uint16_t>(msg.wparam))) return;
      // The main window's keys (Delete, Insert, Ctrl+F, F3) reach it from here too.
      if (parent() && parent()->hwnd()) {
        msg.result = gui::SendMessage(parent()->hwnd(), msg.message, msg.wparam, msg.lparam);
        return;
      }
      break;
    default: break;
  }
  owl::Window::HandleMessage(msg);
}

}  // namespace qv::usermgr

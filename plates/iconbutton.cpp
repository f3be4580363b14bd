#include "plates/iconbutton.h"

#include "draw/iconlib.h"
#include "draw/w_draw.h"
#include "winbase/messages.h"

namespace qv::plates {

namespace {

int16_t S(int v) { return static_cast<int16_t>(v); }

// The engine draws on `dc` while it lives (paint contexts).
class PaintTarget {
 public:
  // prev_ is read before SetDC replaces the context, so nested targets unwind in reverse order.
  explicit PaintTarget(platform::gfx::DeviceContext* dc) : prev_(draw::Engine().GlobDC) { draw::SetDC(dc); }
  ~PaintTarget() { draw::SetDC(prev_); }
  PaintTarget(const PaintTarget&) = delete;
  PaintTarget& operator=(const PaintTarget&) = delete;

 private:
  platform::gfx::DeviceContext* prev_;
};

}  // namespace

IconButtonObj::IconButtonObj(owl::Window* parent, const std::string& handle, const std::string& caption,
                             int32_t icon, int16_t shift_x, int16_t shift_y, int x1, int y1, int x2, int y2)
    : TPlateCon(parent, "BABY WINDOW"), Icon(icon), ShiftX(shift_x), ShiftY(shift_y) {
  IconLib = draw::LibName.str().substr(0, 64);
  SetHandle(handle);
  BStyle = 'B';
  Caption = caption.substr(0, 32);
  attr.x = x1;
  attr.y = y1;
  // Both corners belong to the button, hence the + 1: columns 20 to 119 make a width of 100.
  attr.w = x2 - x1 + 1;
  attr.h = y2 - y1 + 1;
  attr.style |= gui::kWsChild | gui::kWsVisible | gui::kWsSysMenu;
  attr.ex_style = gui::kWsExTransparent;
}

std::string IconButtonObj::GetClassName() { return "ICONBUTWINDOW"; }

void IconButtonObj::GetWindowClass(gui::WndClass& wc) {
  TPlateCon::GetWindowClass(wc);
  wc.style = gui::kCsDblClks;
  wc.has_background = false;
}

int IconButtonObj::Width() const { return hwnd() ? GetClientRect().Width() : attr.w; }
int IconButtonObj::Height() const { return hwnd() ? GetClientRect().Height() : attr.h; }

void IconButtonObj::Paint(platform::gfx::DeviceContext& dc, const gui::PaintStruct&) {
  PaintTarget t(&dc);
  DrawIt();
}

void IconButtonObj::HandleMessage(owl::Message& msg) {
  switch (msg.message) {
    case gui::kWmLButtonDown:
      WMLButtonDown(msg);
      return;
    case gui::kWmMouseMove:
      WMLButtonMove(msg);
      return;
    default:
      // The release goes this way too: WMLButtonUp overrides a TPlateCon method and has no case
      // above.
      TPlateCon::HandleMessage(msg);
  }
}

void IconButtonObj::WMLButtonDown(owl::Message&) {
  // A second press while held must not shift the picture by another two pixels.
  if (Down) return;
  Down = true;
  Hot = true;
  gui::SetCapture(hwnd());
  OnOwnDC([this] {
    ShiftDown();
    DrawFrames();
  });
}

void IconButtonObj::WMLButtonMove(owl::Message& msg) {
  if (!Down) return;
  const int x = msg.X(), y = msg.Y();
  // With a width of 100, x from 1 to 99 is inside, while 0 and 100 are outside.
  const bool inside = x > 0 && x < Width() && y > 0 && y < Height();
  if (inside && !Hot) {
    Hot = true;
    OnOwnDC([this] {
      ShiftDown();
      DrawFrames();
    });
  } else if (!inside && Hot) {
    Hot = false;
    OnOwnDC([this] {
      ShiftUp();
      DrawFrames();
    });
  }
}

void IconButtonObj::WMLButtonUp(owl::Message&) {
  if (!Down) return;
  Down = false;
  gui::ReleaseCapture();
  if (!Hot) return;
  OnOwnDC([this] { ShiftUp(); });
  Hot = false;
  OnOwnDC([this] { DrawFrames(); });
  draw::HourMouse(1000);
  Notify(winbase::kWmButtonPressed);
}

void IconButtonObj::ShiftDown() {
  platform::gfx::DeviceContext* dc = draw::Engine().GlobDC;
  // The pixel at (3, 3) lands at (5, 5). The copy also runs over the right and bottom edges, which
  // DrawFrames then restores.
  if (dc) dc->BitBlt(5, 5, Width() - 1, Height() - 1, dc, 3, 3, platform::gfx::Rop::kSrcCopy);
}

void IconButtonObj::ShiftUp() {
  platform::gfx::DeviceContext* dc = draw::Engine().GlobDC;
  if (dc) dc->BitBlt(3, 3, Width() - 1, Height() - 1, dc, 5, 5, platform::gfx::Rop::kSrcCopy);
}

void IconButtonObj::DrawFrames() {
  const int16_t r = S(Width() - 1), b = S(Height() - 1);
  draw::SetFixedPal();
  draw::T_Line(1, 0, r, 0, 0);
  draw::T_Line(1, b, r, b, 0);
  draw::T_Line(0, 1, 0, b, 0);
  draw::T_Line(r, 1, r, b, 0);
  // The highlight takes ring 1 for its black box, which leaves ring 2 to show raised or pressed.
  if (BoxActive) draw::T_SBox(1, 1, S(r - 1), S(b - 1), 0, 0, -1);
  if (Hot) {
    if (!BoxActive) {
      draw::T_SBox(1, 1, S(r - 1), S(b - 1), 8, 7, -1);
      draw::T_SBox(2, 2, S(r - 2), S(b - 2), 7, 7, -1);
    } else {
      draw::T_SBox(2, 2, S(r - 2), S(b - 2), 8, 7, -1);
    }
  } else if (draw::W_RealScreenBPP < 8) {
    if (!BoxActive) draw::T_SBox(1, 1, S(r - 1), S(b - 1), 15, 8, -1);
    draw::T_SBox(2, 2, S(r - 2), S(b - 2), 15, 8, -1);
  } else {
    if (!BoxActive) draw::T_SBox(1, 1, S(r - 1), S(b - 1), 15, 103, -1);
    draw::T_SBox(2, 2, S(r - 2), S(b - 2), 213, 16, -1);
  }
  draw::RestorePal();
}

void IconButtonObj::DrawIt() {
  DrawFrames();
  const int16_t r = S(Width() - 1), b = S(Height() - 1);
  draw::T_SetFont(draw::T_Fnt_SYS);
  draw::T_FBox(3, 3, S(r - 3), S(b - 3), 7, 7);
  int x = r / 2 - draw::T_StringWidth(Caption) / 2;
  int y = b / 2 - draw::T_StringHieght(Caption) / 2;
  // The same two pixels as ShiftDown, so a repaint while pressed matches the shifted picture.
  if (Hot) {
    x += 2;
    y += 2;
  }
  draw::T_Write(S(x), S(y), 0, Caption);
  draw::DisposeFont();
}

void IconButtonObj::MakeActive() {
  // Without a window just the flag changes, and the next Paint shows it.
  BoxActive = true;
  OnOwnDC([this] { DrawIt(); });
}

void IconButtonObj::MakeDosile() {
  BoxActive = false;
  OnOwnDC([this] { DrawIt(); });
}

TextButtonObj::TextButtonObj(owl::Window* parent, const std::string& handle, const std::string& caption, int x1,
                             int y1, int x2, int y2)
    : IconButtonObj(parent, handle, caption, 0, 0, 0, x1, y1, x2, y2) {}

}  // namespace qv::plates

/*
 * Draws and runs the round and check buttons of a plate: a mark on the left, a caption beside it,
 * and a ring or box round the mark that shows the keyboard highlight. A press starts on the mark
 * with the mouse captured, may leave it and come back, and is reported with Notify only when it is
 * released there; the flag itself is left for SetFlag to change. The check button reuses the mouse
 * handling and overrides just the message and the drawing.
 */
#include "plates/roundbutton.h"

#include "draw/iconlib.h"
#include "draw/w_draw.h"
#include "winbase/messages.h"

namespace qv::plates {

int32_t T_RadioMark = static_cast<int32_t>(0xC6C8E04Au);
int32_t T_RadioUnMark = static_cast<int32_t>(0x3B01FCEDu);
int32_t T_CheckMark = static_cast<int32_t>(0x16E3EF2Eu);
int32_t T_CheckUnMark = static_cast<int32_t>(0x131AD2F0u);

namespace {

constexpr int kMarkWidth = 18;

// Caption width in the system font plus room for the mark.
int ButtonWidth(const std::string& caption) {
  // Measuring needs a context of its own, so the engine's current one is kept here and put back
  // after temp has gone out of scope.
  platform::gfx::DeviceContext* prev = draw::Engine().GlobDC;
  int w = 0;
  {
    auto temp = draw::SetTempDC();
    draw::T_SetFont(draw::T_Fnt_SYS);
    // An empty caption measures 0 and gives 25; with both corners counted the window is then 26
    // pixels wide.
    w = draw::T_StringWidth(caption) + 25;
    draw::DisposeFont();
  }
  draw::SetDC(prev);
  return w;
}

}  // namespace

RoundButtonObj::RoundButtonObj(owl::Window* parent, const std::string& handle, const std::string& caption, int x,
                               int y, bool flag)
    : TextButtonObj(parent, handle, caption, x, y, x + ButtonWidth(caption), y + 18) {
  attr.ex_style = gui::kWsExTransparent;
  BStyle = 'R';
  Flagged = flag;
}

std::string RoundButtonObj::GetClassName() { return "ROUNDBUTWINDOW"; }

uint32_t RoundButtonObj::PressMessage() const { return winbase::kWmRadioPressed; }

bool RoundButtonObj::OnMark(int x, int y) const { return x > 0 && x < kMarkWidth && y > 0 && y < Height(); }

void RoundButtonObj::WMLButtonDown(owl::Message& msg) {
  if (!OnMark(msg.X(), msg.Y()) || Down) return;
  Down = true;
  Hot = true;
  gui::SetCapture(hwnd());
  OnOwnDC([this] { DrawFrames(); });
}

void RoundButtonObj::WMLButtonMove(owl::Message& msg) {
  const bool inside = OnMark(msg.X(), msg.Y());
  // The exact comparison refuses a drag with Shift or another button held, because those add bits
  // to wparam.
  if (inside && msg.wparam == gui::kMkLButton && !Hot) {
    Hot = true;
    // A press may begin by dragging onto the mark.
    if (!Down) {
      Down = true;
      gui::SetCapture(hwnd());
    }
    OnOwnDC([this] { DrawFrames(); });
  } else if (!inside && Down && Hot) {
    // The press goes on with the mouse still captured; only the release decides, and Hot says
    // where the pointer was last.
    Hot = false;
    OnOwnDC([this] { DrawFrames(); });
  }
}

void RoundButtonObj::WMLButtonUp(owl::Message&) {
  if (!Down) return;
  Down = false;
  gui::ReleaseCapture();
  // Let go off the mark: the press ends without a notice.
  if (!Hot) return;
  Hot = false;
  OnOwnDC([this] { DrawFrames(); });
  Notify(PressMessage());
}

void RoundButtonObj::DrawFrames() {
  draw::T_ChangeLib("ICONSYS");
  draw::T_SmallIcon(1, 1, Flagged ? T_RadioMark : T_RadioUnMark);
}

void RoundButtonObj::DrawIt() {
  DrawFrames();
  draw::T_SetFont(draw::T_Fnt_SYS);
  draw::T_Ellipse(-1, -1, 17, 17, BoxActive ? 0 : 7);
  draw::T_Write(18, -1, 0, Caption);
  draw::DisposeFont();
}

void RoundButtonObj::SetFlag(bool on) {
  Flagged = on;
  OnOwnDC([this] { DrawFrames(); });
}

void RoundButtonObj::MakeActive() {
  BoxActive = true;
  OnOwnDC([this] { DrawIt(); });
}

void RoundButtonObj::MakeDosile() {
  BoxActive = false;
  OnOwnDC([this] { DrawIt(); });
}

CheckButtonObj::CheckButtonObj(owl::Window* parent, const std::string& handle, const std::string& caption, int x,
                               int y, bool flag)
    : RoundButtonObj(parent, handle, caption, x, y, flag) {
  BStyle = 'C';
}

uint32_t CheckButtonObj::PressMessage() const { return winbase::kWmCheckPressed; }

void CheckButtonObj::DrawFrames() {
  draw::T_ChangeLib("ICONSYS");
  draw::T_SmallIcon(1, 2, Flagged ? T_CheckMark : T_CheckUnMark);
}

void CheckButtonObj::DrawIt() {
  DrawFrames();
  draw::T_SetFont(draw::T_Fnt_SYS);
  draw::T_Box(1, 2, 15, 16, BoxActive ? 0 : 7);
  // Where the round button's caption starts, inside the width both reserve.
  draw::T_Write(18, -1, 0, Caption);
  draw::DisposeFont();
}

}  // namespace qv::plates

/*
 * Draws a sunken frame and hosts a single-line edit child inside it. A key press reaches the edit
 * first, which offers it to the form, then turns Tab, Enter and Escape into messages posted to the
 * box; the box hands these to Notify, which tells the plate. Activation is also posted to the
 * edit, so focus moves only once the message queue runs.
 */
#include "plates/textbox.h"

#include "draw/screen.h"
#include "draw/w_draw.h"
#include "plates/mulplate.h"
#include "winbase/messages.h"

namespace qv::plates {

namespace {

int16_t S(int v) { return static_cast<int16_t>(v); }

}  // namespace

int TextBoxHeight() { return draw::BigFonts ? 25 : 21; }

TWinEdit::TWinEdit(owl::Window* parent, int id, const std::string& text, int x, int y, int w, int h, int text_len)
    : owl::Edit(parent, id, text, x, y, w, h, text_len) {
  // The box paints the frame, so the edit drops its own border before its window is created.
  attr.style &= ~gui::kWsBorder;
}

void TWinEdit::HandleMessage(owl::Message& msg) {
  // Every tab of a form activates its first box as it is made; only a box that can be seen takes
  // the keyboard, or typing would go into a hidden tab.
  const bool input = msg.message == gui::kWmActivate || msg.message == gui::kWmKeyDown || msg.message == gui::kWmChar;
  if (input && !gui::IsWindowVisible(hwnd())) return;
  if (msg.message == gui::kWmKeyDown) {
    // The form has first claim: a key it handles goes neither to the box nor into the text.
    if (MulPlateObj* form = MulPlateObj::Of(hwnd()); form && form->FormKey(static_cast<uint16_t>(msg.wparam))) return;
    uint32_t note = 0;
    switch (msg.wparam) {
      case gui::kVkTab: note = winbase::kWmTabbed; break;
      case gui::kVkReturn: note = winbase::kWmGotCr; break;
      case gui::kVkEscape: note = winbase::kWmGotEsc; break;
      default: break;
    }
    if (note) {
      // Posted, not sent, so the box acts after this key press is finished. Without a parent
      // window the key is still swallowed.
      if (parent() && parent()->hwnd()) gui::PostMessage(parent()->hwnd(), note, 0, 0);
      return;
    }
  } else if (msg.message == gui::kWmChar && (msg.wparam == 9 || msg.wparam == 13)) {
    // The key press was already dealt with above; its character must not reach the edit as well.
    return;
  }
  owl::Edit::HandleMessage(msg);
}

TextBoxObj::TextBoxObj(owl::Window* parent, const std::string& handle, const std::string& text, int x, int y, int w)
    : TPlateCon(parent, "EDBOX") {
  const int h = TextBoxHeight();
  attr.x = x;
  attr.y = y;
  attr.w = w;
  attr.h = h;
  attr.style = gui::kWsChild | gui::kWsVisible | gui::kWsClipSiblings | gui::kWsClipChildren;
  SetHandle(handle);
  BStyle = 'I';
  // The width doubles as the text length limit. A box 120 wide with normal fonts gets an edit of
  // 112 by 17.
  EditBox = new TWinEdit(this, kEditId, text, 6, 2, w - 8, h - 4, w);
}

// GlobDC is shared by the drawing code, so the previous context is put back at the end, after the
// palette is restored on this one.
void TextBoxObj::Paint(platform::gfx::DeviceContext& dc, const gui::PaintStruct&) {
  platform::gfx::DeviceContext* prev = draw::Engine().GlobDC;
  draw::SetDC(&dc);
  draw::SetFixedPal();
  const platform::gfx::Rect r = GetClientRect();
  const bool low = draw::W_RealScreenBPP < 8;
  // Right and bottom lie one past the last pixel: at 120 by 21 this frame runs from 0,0 to 119,20
  // and the outline below from 1,1 to 118,19.
  draw::T_ISBox(S(r.left), S(r.top), S(r.right - 1), S(r.bottom - 1), low ? 8 : 16, low ? 15 : 221, -1);
  draw::T_FBox(S(r.left + 1), S(r.top + 1), S(r.right - 2), S(r.bottom - 2), 0, 15);
  draw::RestorePal();
  draw::SetDC(prev);
}

void TextBoxObj::HandleMessage(owl::Message& msg) {
  switch (msg.message) {
    case winbase::kWmTabbed:
      Tabbed();
      return;
    case winbase::kWmGotCr:
      GotCR();
      return;
    case winbase::kWmGotEsc:
      GotEsc();
      return;
    default:
      TPlateCon::HandleMessage(msg);
  }
}

void TextBoxObj::Tabbed() { Notify(winbase::kWmTabbed); }
void TextBoxObj::GotCR() { Notify(winbase::kWmGotCr); }
void TextBoxObj::GotEsc() { Notify(winbase::kWmGotEsc); }

// Does nothing until the edit has a window. The selection is set at once, while focus waits for
// the posted message, which a hidden edit ignores; 999 simply reaches past the end of the text.
void TextBoxObj::MakeActive() {
  if (!EditBox->hwnd()) return;
  gui::PostMessage(EditBox->hwnd(), gui::kWmActivate, 1, 0);
  EditBox->SetSelection(0, 999);
}

void TextBoxObj::MakeDosile() {
  if (parent() && parent()->hwnd()) gui::SetFocus(parent()->hwnd());
}

int TextBoxObj::FeedText(uint16_t, uint16_t) { return 0; }

void TextBoxObj::GetData(std::string& s) { s = EditBox->GetText().substr(0, 127); }

}  // namespace qv::plates

/*
 * Draws a push button and turns mouse and key input into one command message to its parent. A left
 * press takes the focus and the mouse capture; moves then track whether the pointer is over the
 * button, and a release over it calls Press, as Space does directly. Press posts the id instead of
 * sending it, so the parent handles it later from the message queue, not inside the button's own
 * handler.
 */
#include "platform/owl/button.h"

#include "platform/gui/pushbutton.h"

namespace qv::platform::owl {

Button::Button(Window* parent, int id, const std::string& caption, int x, int y, int w, int h, bool is_default)
    : Window(parent, caption), is_default_(is_default) {
  attr.style = gui::kWsChild | gui::kWsVisible | gui::kWsTabStop;
  attr.id = id;
  attr.x = x;
  attr.y = y;
  attr.w = w;
  attr.h = h;
}

void Button::GetWindowClass(gui::WndClass& wc) { Window::GetWindowClass(wc); }

bool Button::Framed() const {
  const Hwnd focus = gui::GetFocus();
  if (focus == hwnd()) return true;
  if (!is_default_) return false;
  // The frame shows what Enter presses: another button of the dialog while it has the focus.
  const auto* other = dynamic_cast<const Button*>(Window::FromHandle(focus));
  // With the focus in an edit the cast gives null and the default button keeps its frame; a
  // focused sibling button takes it over.
  return !(other && other->parent() == parent());
}

void Button::Paint(gfx::DeviceContext& dc, const gui::PaintStruct&) {
  gui::DrawPushButton(dc, GetClientRect(), gui::GetWindowText(hwnd()), Framed(), pressed_, gui::GetFocus() == hwnd());
}

void Button::Press() {
  if (parent()) gui::PostMessage(parent()->hwnd(), gui::kWmCommand, static_cast<uint32_t>(attr.id), 0);
}

void Button::HandleMessage(Message& msg) {
  const gfx::Rect r = GetClientRect();
  switch (msg.message) {
    case gui::kWmLButtonDown:
      if (gui::GetFocus() != hwnd()) gui::SetFocus(hwnd());
      // down_ lasts from press to release, while pressed_ also goes false when the pointer is
      // dragged off, so sliding out and back redraws the button but does not cancel the click.
      down_ = pressed_ = true;
      gui::SetCapture(hwnd());
      Invalidate(false);
      return;
    case gui::kWmMouseMove:
      if (down_) {
        const bool inside = r.Contains(msg.X(), msg.Y());
        if (inside != pressed_) {
          pressed_ = inside;
          Invalidate(false);
        }
      }
      return;
    case gui::kWmLButtonUp:
      if (down_) {
        down_ = false;
        gui::ReleaseCapture();
        const bool fire = r.Contains(msg.X(), msg.Y());
        pressed_ = false;
        Invalidate(false);
        if (fire) Press();
      }
      return;
    case gui::kWmKeyDown:
      if (msg.wparam == gui::kVkSpace) Press();
      else Window::HandleMessage(msg);
      return;
    case gui::kWmSetFocus:
    case gui::kWmKillFocus:
      // The default frame may move between this button and its siblings.
      if (parent()) {
        for (Window* c : parent()->children())
          if (dynamic_cast<Button*>(c) && c->hwnd()) c->Invalidate(false);
      } else {
        Invalidate(false);
      }
      return;
    default:
      Window::HandleMessage(msg);
  }
}

}  // namespace qv::platform::owl

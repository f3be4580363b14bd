/*
 * Draws a push button and turns mouse and Space input into a command posted to the parent. down_
 * holds from the button press to its release, while pressed_ follows whether the pointer is inside
 * during that time, and Paint looks at pressed_ alone. Each change of the look invalidates the
 * window, and both ways of clicking end in Press.
 */
#include "platform/owl/button.h"

namespace qv::platform::owl {

Button::Button(Window* parent, int id, const std::string& caption, int x, int y, int w, int h, bool is_default)
    : Window(parent, caption), is_default_(is_default) {
  // kWsTabStop is what the dialog loop looks for when Tab moves the focus.
  attr.style = gui::kWsChild | gui::kWsVisible | gui::kWsTabStop;
  attr.id = id;
  attr.x = x;
  attr.y = y;
  attr.w = w;
  attr.h = h;
}

void Button::GetWindowClass(gui::WndClass& wc) { Window::GetWindowClass(wc); }

void Button::Paint(gfx::DeviceContext& dc, const gui::PaintStruct&) {
  const gfx::Rect r = GetClientRect();
  dc.SelectPen(gfx::StockPen(gfx::StockObject::kBlackPen));
  dc.SelectBrush(gfx::Brush::Solid(gfx::Rgb(192, 192, 192)));
  dc.Rectangle(r.left, r.top, r.right, r.bottom);
  if (is_default_) {
    dc.SelectBrush(gfx::StockBrush(gfx::StockObject::kNullBrush));
    dc.Rectangle(r.left + 1, r.top + 1, r.right - 1, r.bottom - 1);
  }
  // The bevel starts inside the black border, which is two pixels wide on a default button.
  const int in = is_default_ ? 2 : 1;
  // Light falls from the upper left; swapping the two colours when pressed makes the face look
  // sunken.
  dc.SelectPen(gfx::Pen::Solid(pressed_ ? gfx::Rgb(128, 128, 128) : gfx::Rgb(255, 255, 255)));
  dc.MoveTo(r.left + in, r.bottom - in - 1);
  dc.LineTo(r.left + in, r.top + in);
  dc.LineTo(r.right - in, r.top + in);
  dc.SelectPen(gfx::Pen::Solid(pressed_ ? gfx::Rgb(255, 255, 255) : gfx::Rgb(128, 128, 128)));
  dc.MoveTo(r.right - in - 1, r.top + in + 1);
  dc.LineTo(r.right - in - 1, r.bottom - in - 1);
  dc.LineTo(r.left + in, r.bottom - in - 1);
  const std::string cap = gui::GetWindowText(hwnd());
  const gfx::Size ext = dc.GetTextExtent(cap);
  const int shift = pressed_ ? 1 : 0;
  dc.SetBkMode(gfx::BkMode::kTransparent);
  dc.SetTextColor(gfx::Rgb(0, 0, 0));
  // A caption 30 wide in a client area 80 wide starts at 25, or at 26 while pressed.
  const int tx = (r.Width() - ext.cx) / 2 + shift, ty = (r.Height() - ext.cy) / 2 + shift;
  dc.TextOut(tx, ty, cap);
  if (gui::GetFocus() == hwnd()) {
    // A dotted frame around the caption.
    const gfx::Rect f{tx - 3, ty, tx + ext.cx + 3, ty + ext.cy};
    for (int x = f.left; x < f.right; x += 2) {
      dc.SetPixel(x, f.top, gfx::Rgb(0, 0, 0));
      dc.SetPixel(x, f.bottom - 1, gfx::Rgb(0, 0, 0));
    }
    for (int y = f.top; y < f.bottom; y += 2) {
      dc.SetPixel(f.left, y, gfx::Rgb(0, 0, 0));
      dc.SetPixel(f.right - 1, y, gfx::Rgb(0, 0, 0));
    }
  }
}

void Button::Press() {
  // Posted rather than sent, so the parent acts on it after this button's handler has returned.
  if (parent()) gui::PostMessage(parent()->hwnd(), gui::kWmCommand, static_cast<uint32_t>(attr.id), 0);
}

void Button::HandleMessage(Message& msg) {
  const gfx::Rect r = GetClientRect();
  switch (msg.message) {
    case gui::kWmLButtonDown:
      if (gui::GetFocus() != hwnd()) gui::SetFocus(hwnd());
      down_ = pressed_ = true;
      // With the capture, moves and the release arrive even when the pointer has left the button.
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
        // Releasing outside the button cancels the click.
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
      Invalidate(false);
      return;
    default:
      Window::HandleMessage(msg);
  }
}

}  // namespace qv::platform::owl

/*
 * Turns a dialog's commands and close request into a recorded result. Ok and Cancel end in
 * EndDialog, which only sets ended_ and end_code_; the loop in Application::ExecDialog sees the
 * flag and then destroys the window.
 */
#include "platform/owl/dialog.h"

namespace qv::platform::owl {

Dialog::Dialog(Window* parent, std::string title) : Window(parent, std::move(title)) {
  attr.style = gui::kWsPopup | gui::kWsCaption | gui::kWsSysMenu | gui::kWsVisible;
}

void Dialog::GetWindowClass(gui::WndClass& wc) { Window::GetWindowClass(wc); }

void Dialog::Paint(gfx::DeviceContext& dc, const gui::PaintStruct&) {
  dc.FillRect(GetClientRect(), *gfx::Brush::Solid(gfx::Rgb(192, 192, 192)));
}

void Dialog::HandleMessage(Message& msg) {
  switch (msg.message) {
    case gui::kWmCommand:
      if (msg.wparam == static_cast<uint32_t>(gui::kIdOk)) Ok();
      else if (msg.wparam == static_cast<uint32_t>(gui::kIdCancel)) Cancel();
      return;
    case gui::kWmClose:
      Cancel();
      return;
    default:
      Window::HandleMessage(msg);
  }
}

void Dialog::Ok() {
  // A refusal keeps the dialog open with no data transferred.
  if (!CanClose()) return;
  TransferData();
  EndDialog(gui::kIdOk);
}

void Dialog::Cancel() { EndDialog(gui::kIdCancel); }

void Dialog::EndDialog(int code) {
  ended_ = true;
  end_code_ = code;
}

}  // namespace qv::platform::owl

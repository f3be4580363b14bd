/*
 * Lays out a small prompt dialog with one edit and OK and Cancel buttons, starts with the initial
 * text selected, and on OK copies the edit's text into text_. After Cancel, text_ still holds the
 * initial text.
 */
#include "platform/owl/inputdialog.h"

#include <algorithm>

#include "platform/owl/button.h"

namespace qv::platform::owl {

InputDialog::InputDialog(Window* parent, const std::string& caption, const std::string& prompt,
                         const std::string& initial, int buffer_size)
    : Dialog(parent, caption), prompt_(prompt), text_(initial) {
  constexpr int kW = 320, kClientH = 104;
  const gfx::Size screen = gfx::ScreenSize();
  attr.w = kW;
  attr.h = kClientH + gui::kCaptionHeight + gui::kBorderWidth;
  attr.x = std::max(0, (screen.cx - attr.w) / 2);
  attr.y = std::max(0, (screen.cy - attr.h) / 2);
  edit_ = new Edit(this, 100, initial, 10, 30, kW - 22, 22, buffer_size);
  new Button(this, gui::kIdOk, "OK", kW - 22 - 170, 66, 80, 26, true);
  new Button(this, gui::kIdCancel, "Cancel", kW - 22 - 80, 66, 80, 26, false);
}

void InputDialog::SetupWindow() {
  Dialog::SetupWindow();
  if (edit_->hwnd()) {
    gui::SetFocus(edit_->hwnd());
    edit_->SetSelection(0, 32767);
  }
}

void InputDialog::Paint(gfx::DeviceContext& dc, const gui::PaintStruct& ps) {
  Dialog::Paint(dc, ps);
  dc.SetBkMode(gfx::BkMode::kTransparent);
  dc.SetTextColor(gfx::Rgb(0, 0, 0));
  dc.TextOut(10, 8, prompt_);
}

// The edit doesn't cut a text it is given, so the limit is applied again here: buffer_size 129
// gives max_length() 128, and a longer initial text comes back as its first 128 characters.
void InputDialog::TransferData() { text_ = edit_->GetText().substr(0, static_cast<size_t>(edit_->max_length())); }

}  // namespace qv::platform::owl

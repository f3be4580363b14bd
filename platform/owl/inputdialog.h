#pragma once

#include <string>

#include "platform/gfx/gfx.h"
#include "platform/owl/dialog.h"
#include "platform/owl/edit.h"

namespace qv::platform::owl {

// The standard input dialog: caption, prompt, initial text, at most buffer_size - 1 characters.
// On OK the entered text is in text().
class InputDialog : public Dialog {
 public:
  InputDialog(Window* parent, const std::string& caption, const std::string& prompt,
              const std::string& initial, int buffer_size);
  void SetupWindow() override;
  void Paint(gfx::DeviceContext& dc, const gui::PaintStruct& ps) override;
  void TransferData() override;
  const std::string& text() const { return text_; }
  Edit* edit() const { return edit_; }

 private:
  std::string prompt_;
  std::string text_;
  Edit* edit_;
};

}  // namespace qv::platform::owl

#pragma once

#include <string>

#include "platform/gfx/gfx.h"
#include "platform/owl/window.h"

namespace qv::platform::owl {

// A push button: draws its caption, posts kWmCommand (word parameter: its id) to its parent on a
// completed click or Space while it has the focus.
class Button : public Window {
 public:
  Button(Window* parent, int id, const std::string& caption, int x, int y, int w, int h, bool is_default);
  std::string GetClassName() override { return "QVBUTTON"; }
  void GetWindowClass(gui::WndClass& wc) override;
  void Paint(gfx::DeviceContext& dc, const gui::PaintStruct& ps) override;
  void HandleMessage(Message& msg) override;
  bool pressed() const { return pressed_; }
  int id() const { return attr.id; }
  void Press();  // as a completed click
  // Drawn with the default frame: while it has the focus, or, as the default button, while no
  // other button of its parent has it.
  bool Framed() const;

 private:
  bool down_ = false;
  bool pressed_ = false;
  bool is_default_;
};

}  // namespace qv::platform::owl

#pragma once

#include <string>

#include "platform/gfx/gfx.h"
#include "platform/owl/window.h"

namespace qv::platform::owl {

// A modal dialog window: a popup with a caption over its owner, which is disabled while it runs.
// Enter presses OK, Escape Cancel.
class Dialog : public Window {
 public:
  Dialog(Window* parent, std::string title);
  std::string GetClassName() override { return "QVDIALOG"; }
  void GetWindowClass(gui::WndClass& wc) override;
  void Paint(gfx::DeviceContext& dc, const gui::PaintStruct& ps) override;
  void HandleMessage(Message& msg) override;
  // kIdOk runs CanClose and TransferData first.
  virtual void Ok();
  virtual void Cancel();
  virtual void TransferData() {}
  void EndDialog(int code);
  bool ended() const { return ended_; }
  int end_code() const { return end_code_; }

 private:
  bool ended_ = false;
  int end_code_ = gui::kIdCancel;
};

}  // namespace qv::platform::owl

// Buttons that draw themselves: the abstract icon button and the text button.
#pragma once

#include <cstdint>
#include <string>

#include "plates/platecon.h"

namespace qv::plates {

class IconButtonObj : public TPlateCon {
 public:
  IconButtonObj(owl::Window* parent, const std::string& handle, const std::string& caption, int32_t icon,
                int16_t shift_x, int16_t shift_y, int x1, int y1, int x2, int y2);

  std::string IconLib;  // at most 64 characters
  std::string Caption;  // at most 32 characters
  int32_t Icon = 0;
  bool Down = false;  // the left button went down here and is still held
  bool Hot = false;   // showing the pressed look
  int16_t ShiftX = 0, ShiftY = 0;

  std::string GetClassName() override;  // "ICONBUTWINDOW"
  void GetWindowClass(gui::WndClass& wc) override;
  void Paint(platform::gfx::DeviceContext& dc, const gui::PaintStruct& ps) override;
  void HandleMessage(owl::Message& msg) override;
  void MakeActive() override;
  void MakeDosile() override;

  // Each draws on the engine's current context.
  virtual void DrawFrames();
  virtual void DrawIt();
  virtual void ShiftUp();
  virtual void ShiftDown();

 protected:
  virtual void WMLButtonDown(owl::Message& msg);
  virtual void WMLButtonMove(owl::Message& msg);
  void WMLButtonUp(owl::Message& msg) override;
  // Runs f with the engine drawing on this window; nothing when it has no window.
  template <typename F>
  void OnOwnDC(F f) {
    if (!hwnd()) return;
    WindowDraw w(hwnd());
    if (w.ok()) f();
  }
  int Width() const;
  int Height() const;
};

class TextButtonObj : public IconButtonObj {
 public:
  TextButtonObj(owl::Window* parent, const std::string& handle, const std::string& caption, int x1, int y1,
                int x2, int y2);
};

}  // namespace qv::plates

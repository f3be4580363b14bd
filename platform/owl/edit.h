#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/gfx/font.h"
#include "platform/gfx/gfx.h"
#include "platform/owl/window.h"

namespace qv::platform::owl {

// Single-line edit: automatic horizontal scroll, optional password style, selection, caret, tab
// stop. Key handling: Left, Right, Home, End (with Shift: selection), Backspace, Delete, typed
// characters, Ctrl+A (all), and the desktop's clipboard by Ctrl+C / Ctrl+X / Ctrl+V and
// Ctrl+Insert / Shift+Delete / Shift+Insert (a password box copies nothing); a click places the
// caret and a drag selects.
class Edit : public Window {
 public:
  enum : uint32_t { kEsLeft = 0, kEsPassword = 0x0020, kEsAutoHScroll = 0x0080 };
  static constexpr int kDefaultLimit = 30000;
  // text_len counts the terminating NUL as the class library did: at most text_len - 1 characters
  // can be typed (below 2: the control's default limit). A text given to the control is never cut.
  Edit(Window* parent, int id, const std::string& text, int x, int y, int w, int h, int text_len);

  std::string GetClassName() override { return "QVEDIT"; }
  void GetWindowClass(gui::WndClass& wc) override;
  void SetupWindow() override;
  void Paint(gfx::DeviceContext& dc, const gui::PaintStruct& ps) override;
  void HandleMessage(Message& msg) override;

  std::string GetText() const;
  void SetText(const std::string& text);  // caret to the end, nothing selected
  // Positions are clamped; end past the text selects to its end (0, 999 selects all).
  void SetSelection(int start, int end);
  void GetSelection(int* start, int* end) const;
  int caret() const { return caret_; }
  int scroll() const { return first_visible_; }
  int max_length() const { return text_len_ > 1 ? text_len_ - 1 : kDefaultLimit; }
  void SetMaxLength(int chars) { text_len_ = chars + 1; }
  void Insert(const std::string& s);  // replaces the selection
  bool IsPassword() const;
  // The font the control draws in (default: the system font).
  void SetFont(std::shared_ptr<gfx::Font> f) { font_ = std::move(f); }

 protected:
  // The control's own key handling, for subclasses that take some keys first.
  void KeyDown(uint16_t vk);
  void Char(uint8_t ch);

 private:
  std::string DisplayText() const;
  // Select all and the clipboard keys; true when `vk` was one of them.
  bool ClipboardKey(uint16_t vk);
  int PosFromX(int x) const;
  void EnsureCaretVisible();
  void DeleteSelection();
  void SyncTitle();  // the window's text follows the control's

  int text_len_;
  bool syncing_ = false;
  std::string text_;
  int caret_ = 0;
  int anchor_ = 0;
  int first_visible_ = 0;
  bool dragging_ = false;
  std::shared_ptr<gfx::Font> font_;
};

}  // namespace qv::platform::owl

// The text box: a framed box around a single-line edit child that reports Tab, Enter and Escape.
#pragma once

#include <cstdint>
#include <string>

#include "platform/owl/edit.h"
#include "plates/platecon.h"

namespace qv::plates {

// Tab, Enter and Escape go to the parent as 1974, 1975, 1976 instead of into the text.
class TWinEdit : public owl::Edit {
 public:
  TWinEdit(owl::Window* parent, int id, const std::string& text, int x, int y, int w, int h, int text_len);
  void HandleMessage(owl::Message& msg) override;
};

class TextBoxObj : public TPlateCon {
 public:
  static constexpr int kEditId = 101;

  TextBoxObj(owl::Window* parent, const std::string& handle, const std::string& text, int x, int y, int w);

  TWinEdit* EditBox;  // owned as a child window object

  void Paint(platform::gfx::DeviceContext& dc, const gui::PaintStruct& ps) override;
  void HandleMessage(owl::Message& msg) override;
  void MakeActive() override;
  void MakeDosile() override;
  int FeedText(uint16_t key, uint16_t ext) override;
  void GetData(std::string& s) override;  // at most 127 characters

  // Without effect; kept for the plates that call them.
  virtual int RealPos() { return 0; }
  virtual void DrawFrame() {}
  virtual void DispEd() {}
  virtual void HighLight() {}
  virtual void UnHighLight() {}
  virtual void SetEditXY() {}

 protected:
  void Tabbed();
  void GotCR();
  void GotEsc();
};

// The box's height: 25 with big fonts, 21 otherwise.
int TextBoxHeight();

}  // namespace qv::plates

// Round (radio) and check buttons: a mark from the system icon library and a caption.
#pragma once

#include <cstdint>
#include <string>

#include "plates/iconbutton.h"

namespace qv::plates {

extern int32_t T_RadioMark;    // C6C8E04A
extern int32_t T_RadioUnMark;  // 3B01FCED
extern int32_t T_CheckMark;    // 16E3EF2E
extern int32_t T_CheckUnMark;  // 131AD2F0

class RoundButtonObj : public TextButtonObj {
 public:
  RoundButtonObj(owl::Window* parent, const std::string& handle, const std::string& caption, int x, int y,
                 bool flag);

  std::string GetClassName() override;  // "ROUNDBUTWINDOW"
  void DrawFrames() override;
  void DrawIt() override;
  // Empty here and in ShiftDown: a round or check button does nothing on either call.
  void ShiftUp() override {}
  void ShiftDown() override {}
  void SetFlag(bool on) override;
  void MakeActive() override;
  void MakeDosile() override;

 protected:
  void WMLButtonDown(owl::Message& msg) override;
  void WMLButtonMove(owl::Message& msg) override;
  void WMLButtonUp(owl::Message& msg) override;
  // The limits are exclusive, 0 < x < 18 and 0 < y < 19: (1, 1) and (17, 18) are on the mark,
  // while (0, 9) and (18, 9) are off it, so a click on the caption does not count.
  bool OnMark(int x, int y) const;
  // CheckButtonObj inherits the mouse handlers unchanged and overrides this one to send its own
  // notice: kWmCheckPressed in place of kWmRadioPressed.
  virtual uint32_t PressMessage() const;
};

class CheckButtonObj : public RoundButtonObj {
 public:
  CheckButtonObj(owl::Window* parent, const std::string& handle, const std::string& caption, int x, int y,
                 bool flag);

  void DrawFrames() override;
  void DrawIt() override;

 protected:
  uint32_t PressMessage() const override;
};

}  // namespace qv::plates

// The order list: a scrolling list of purchase lines on a form, each line's columns separated by
// "|", selected with the left button; a double-click sends the line's command to the link driver.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ramfile.h"
#include "plates/slist.h"
#include "platform/owl/window.h"

namespace qv::plates {

namespace owl = platform::owl;

// Icons that mark a line as greyed.
constexpr int32_t kGreyIconA = static_cast<int32_t>(0xF8F895CB);
constexpr int32_t kGreyIconB = static_cast<int32_t>(0x2E2EBD02);

class PurchaseListObj : public owl::Window {
 public:
  // The rectangle's corners are both included.
  PurchaseListObj(owl::Window* parent, int SX1, int SY1, int SX2, int SY2);
  ~PurchaseListObj() override;

  uint16_t ListSize = 1;
  uint16_t ListMax = 256;
  std::string ListName;                      // "DIS" + four hexadecimal digits
  foundation::FileObj ListFile = nullptr;
  std::string WRoute;                        // at most 16
  int Selected = 1;
  int ScrollFrom = 1;
  int Columns = 3;
  int ColumnTabs[12] = {5, 380, 461};

  void NewSize(int SX1, int SY1, int SX2, int SY2);
  void Paint(platform::gfx::DeviceContext& dc, const platform::gui::PaintStruct& ps) override;
  void GetBlock(uint16_t Pos, T_SListStruct& Buff);
  void DisplayData();
  void DisplayLine(bool On);
  void WMLButtonDown(owl::Message& msg);
  void MouseMove(owl::Message& msg);
  void WMLBUTTONDBLCLK(owl::Message& msg);
  void Clicked(const std::string& ClickHandle);
  std::string GetClassName() override { return "NOREDRAWSCROLL"; }
  void GetWindowClass(platform::gui::WndClass& wc) override;
  void HandleMessage(owl::Message& msg) override;

 private:
  void UpdateScrollFrom();
  void Select(int x, int y);
};

}  // namespace qv::plates

// The user list: one row per account of the user database, read from the file at every paint,
// with one row highlighted as the selection. A double-click (or Enter) hands the selected account
// to the record editor, whose side of the list lives in recordeditor.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/shortstring.h"
#include "platform/owl/owl.h"

#include "plates/slist.h"

namespace qv::plates {
class MulPlateObj;
}  // namespace qv::plates

namespace qv::usermgr {

namespace owl = platform::owl;
namespace gui = platform::gui;

constexpr int kListX = 8;
constexpr int kListY = 23;
constexpr int kListWidth = 617;
constexpr int kListHeightBase = 410;  // less the caption height

class ManScrollAreaObj : public owl::Window {
 public:
  // `route` is kept for the plates; nothing reads it here.
  ManScrollAreaObj(owl::Window* parent, const std::string& route);

  int Selected = 1;
  int ScrollFrom = 1;
  int ListSize = 0;
  int Columns = 5;
  int ColumnTabs[12] = {15, 70, 260, 480, 515, 0, 0, 0, 0, 0, 0, 0};
  uint16_t EdRec = 0;
  uint16_t MulHand = 65535;
  plates::MulPlateObj* MulPlate = nullptr;

  std::string GetClassName() override { return "NOREDRAWSCROLL"; }
  void GetWindowClass(gui::WndClass& wc) override;
  void SetupWindow() override;
  void Paint(platform::gfx::DeviceContext& dc, const gui::PaintStruct& ps) override;
  void HandleMessage(owl::Message& msg) override;

  // The display line of list line `line` (record line + 1).
  void GetBlock(uint16_t line, plates::T_SListStruct& rec);
  void DisplayData();
  // Marks the selected row for repainting.
  void DisplayLine(bool unused = false);
  void WMLButtonDown(owl::Message& msg);
  void MouseMove(owl::Message& msg);

  // The record editor's side (recordeditor.cpp).
  void WMLButtonDblClk(owl::Message& msg);
  void PlateOK(owl::Message& msg);
  void PlateCancel(owl::Message& msg);
  bool EditorOpen() const;

  // After the file changed under the list: size and scroll range from the database, the
  // selection kept in range, every row repainted.
  void Refresh();
  // Moves the selection to `record` (clamped to the list) and scrolls so that it is in view.
  void SelectRecord(int record);
  // Rows that fit the window (whole rows only).
  int PageRows() const;
  // Keyboard: Up, Down, Page Up, Page Down, Home, End move the selection; Enter opens the editor.
  // True when the key was one of them.
  bool KeyDown(uint16_t vk);

 private:
  void UpdateScrollFrom();
  int PickRecord(int y) const;
  void MoveSelection(int record);
};

}  // namespace qv::usermgr

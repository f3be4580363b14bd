// The tabbed form: a plate list names the tabs (each a local plate in child mode, one design
// each) and the command buttons; a click in the strip switches tabs, and only the form's own OK
// and Cancel buttons finish it, reported to the parent as 1524 and 1525.
//
// Plate list (a RAM file "<list name>.RES", read once and closed by the form), one key a line:
//   USEOK=caption  USECANCEL=caption  USEORDER=caption  USEMEMO=caption  USEATTACH=caption
//   TEMPLATE=tab caption,design file[,variable list name]
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/gfx/gfx.h"
#include "platform/gui/gui.h"
#include "platform/owl/window.h"
#include "winbase/tcsapp.h"

namespace qv::plates {

namespace owl = platform::owl;
namespace gfx = platform::gfx;
namespace gui = platform::gui;

class LocPlateObj;

struct PlateListType {
  std::string Caption;    // at most 32 characters
  std::string PlateName;  // at most 32; the plate itself gets the whole text
  LocPlateObj* Template = nullptr;  // a child window, owned by the form
};

class MulPlateObj : public winbase::TCSApp {
 public:
  static constexpr int kMaxPlates = 8;
  static constexpr int kTabWidth = 80;
  static constexpr int kWidth = 552;
  static constexpr int kClientHeight = 347;

  MulPlateObj(owl::Window* parent, const std::string& list_name);

  void SetupWindow() override;
  bool CanClose() override;
  void Paint(gfx::DeviceContext& dc, const gui::PaintStruct& ps) override;
  void HandleMessage(owl::Message& msg) override;

  void WMLButtonUp(owl::Message& msg);
  void ButtonPressed(owl::Message& msg);
  // The form's own keys, wherever in it the keyboard is: Escape is Cancel and Ctrl+Enter is Ok
  // (as their buttons), Ctrl+Tab / Ctrl+Page Down the next tab, with Shift / Ctrl+Page Up the
  // previous one. True when `vk` was one of them.
  bool FormKey(uint16_t vk);
  // Shows tab `n` (1 to PlateCount) with the keyboard in its first control.
  void SelectPlate(uint16_t n);
  // The form `h` lies in, or nullptr.
  static MulPlateObj* Of(gui::Hwnd h);
  // Every tab's export lines in tab order, blank lines left out, in a new RAM file "<name>.DAT"
  // that stays open for the caller (who closes it once read); the tabs' own export files are
  // closed here once copied. The result is the name without ".DAT".
  std::string GetExport();

  bool UseOk = false, UseCancel = false, UseOrder = false, UseMemo = false, UseAttach = false;
  std::string OkCap, CancelCap, OrderCap, MemoCap, AttachCap;  // at most 32 characters each
  PlateListType PlateList[kMaxPlates + 1];                      // entries 1 to PlateCount
  uint16_t ActivePlate = 1;
  uint16_t PlateCount = 0;

 private:
  void ReadVars(const std::string& list_name);
  void AddEntry(const std::string& caption, const std::string& plate_file);
  void DrawTab(int k, bool active, int c1, int c2, int c3, int c4);

  bool dropped_tabs_ = false;
};

// A name "MO." + a number below 32000 whose "<name>.DAT" no open RAM file has; `below(n)` draws a
// number from 0 to n - 1 (default: at random).
std::string NewExportName(const std::function<int(int)>& below = {});

}  // namespace qv::plates

// The display of one design on one plate window: the control pass that sizes the plate and makes
// its controls, the drawing pass that paints the design's shapes, texts, pictures and icons, the
// keyboard highlight among the controls, and the export of their values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ramfile.h"
#include "foundation/shortstring.h"
#include "formats/designstream.h"
#include "platform/owl/window.h"

namespace qv::plates {

namespace owl = platform::owl;

class TPlateCon;
class PurchaseListObj;

constexpr uint16_t MaxCon = 64;

// A design without a "W" item gets the size a "W" of (0, 0)-(459, 279) gives: the size of the
// record editor's pages, on which every plate of this program sits.
constexpr int16_t kDefaultPicWidth = 461;
constexpr int16_t kDefaultPicBodyHeight = 283;  // plus the caption height

class ShowObj {
 public:
  // Init. `file` may be nullptr: an empty stream.
  ShowObj(foundation::FileObj file, const std::string& resources, owl::Window* parent);
  ShowObj(const ShowObj&) = delete;
  ShowObj& operator=(const ShowObj&) = delete;

  bool Active = true;
  foundation::FileObj ShowFile = nullptr;  // owned by the plate window
  owl::Window* ParentWin = nullptr;
  PurchaseListObj* OrdList = nullptr;       // a child window of ParentWin
  std::string ImageDir;                     // at most 64
  uint16_t ConCount = 0;
  TPlateCon* PassCon = nullptr;
  TPlateCon* ConList[MaxCon + 1] = {};      // entries 1..MaxCon; the controls are ParentWin's children
  formats::DesignOrigin Shift;                       // the stream's origin (ShiftX, ShiftY)
  uint16_t ActiveCon = 0;
  std::string ResourceDir;                  // at most 128
  int16_t PicWidth = kDefaultPicWidth;
  int16_t PicHeight = 0;                    // set by the constructor from the caption height
  std::string PicTitle;                     // at most 64

  void CreateControls();
  void GetBounds(int16_t& W, int16_t& H) const {
    W = PicWidth;
    H = PicHeight;
  }
  // The drawing pass on the drawing engine's current context, then the order list's frame.
  void Paint();
  void DisplayTFX();
  std::vector<bool> HiddenItems();
  // False (and nothing stored) when the list is full.
  bool AddCon(TPlateCon* con);

  void Activate();
  void DeActivate();
  int GetActive() const;        // -1: none
  int GetActiveButton() const;  // -1: none
  void TabField();

  // The name of a new RAM file (name + ".DAT") holding one line per value, then an empty line.
  std::string ExportPlate();
  // One group's line: "NAME, value[, value...]", or empty when none of the group is on.
  std::string ScanRadio(const std::string& RadioName);

 private:
  // Room for one more control; when there is none, reports the item that is left out.
  bool HasRoom(std::string_view item, const foundation::ShortString& name) const;
  // Order lists made: each holds a RAM file, so they share the controls' cap.
  uint16_t order_lists_ = 0;
};

}  // namespace qv::plates

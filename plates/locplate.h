// The window of one design: a tab of the multi-template plate (child mode) or a popup of its own.
// It loads the design, lets its display make the controls and size the window, paints the design
// and turns the controls' notifications into the plate's actions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/ramfile.h"
#include "plates/showobj.h"
#include "winbase/tcsapp.h"

namespace qv::plates {

class LocPlateObj : public winbase::TCSApp {
 public:
  // file_spec: the design file, optionally followed by a comma and the name of a variable file
  // (open as the RAM file name + ".RES"). With preload the design is the open RAM file of that name.
  LocPlateObj(owl::Window* parent, const std::string& title, const std::string& file_spec, bool child_mode,
              bool preload);
  ~LocPlateObj() override;

  // The export name, without ".DAT"; the file "name.DAT" is an open RAM file.
  std::string GetExport();
  // Index (1..) of the first control whose handle has this checksum, or 0.
  int FindButtonCRC(int32_t crc);
  void ProcMsg(const std::string& msg) override;

  std::string GetClassName() override { return "TEMPLATEWINDOW"; }
  void GetWindowClass(platform::gui::WndClass& wc) override;
  void SetupWindow() override;
  bool CanClose() override;
  void Paint(platform::gfx::DeviceContext& dc, const platform::gui::PaintStruct& ps) override;
  void HandleMessage(owl::Message& msg) override;

  std::string RepID;                  // at most 32
  bool PreLoad = false;
  bool ChildMode = false;
  std::string TFileName;              // at most 64
  std::string FileName;               // at most 64
  std::string VarFile;                // at most 64
  std::string ResName;                // at most 64
  foundation::FileObj Tfile = nullptr;
  ShowObj* TfxShow = nullptr;         // owned by the plate

 private:
  void ButtonPressed(int32_t crc);
  void RadioPressed(int32_t crc);
  void CheckPressed(int32_t crc);
  void PostParent(uint32_t message);

  std::unique_ptr<ShowObj> show_;
};

// A RAM file name "Loc.Plate." + a number below 32000 that no open RAM file has.
std::string NewPlateFileName();

}  // namespace qv::plates

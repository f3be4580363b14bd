/*
 * Runs the window of one design from loading to closing. The constructor splits the file
 * specification, opens the design as a RAM file, loads the variables and only then builds the
 * display, which makes the controls and gives the window its size. From then on HandleMessage
 * receives the controls' notifications, which carry a checksum of the control's handle. The
 * handlers find the control through FindButtonCRC and change its flag, or post OK or cancel to the
 * parent, which decides what becomes of the window.
 */
#include "plates/locplate.h"

#include <chrono>
#include <random>

#include "draw/w_draw.h"
#include "foundation/checksum.h"
#include "foundation/sysstr.h"
#include "plates/controls.h"
#include "plates/mulplate.h"
#include "platform/gui/gui.h"
#include "winbase/messages.h"
#include "users/varstack.h"

namespace qv::plates {

namespace fd = foundation;
namespace gui = platform::gui;
using fd::ShortString;

// The name is checked but not reserved: it stays free only until somebody opens it, so open the
// file before asking for another name.
std::string NewPlateFileName() {
  // Seeded from the clock on the first call only; later calls go on with the same sequence.
  static std::minstd_rand rng(
      static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<int> pick(0, 31999);
  // Two plates must never share one RAM file; the table holds far fewer names than there are.
  for (;;) {
    const std::string name = "Loc.Plate." + std::to_string(pick(rng));
    if (fd::FindFile(name) < 0) return name;
  }
}

LocPlateObj::LocPlateObj(owl::Window* parent, const std::string& title, const std::string& file_spec,
                         bool child_mode, bool preload)
    : winbase::TCSApp(parent, title), PreLoad(preload), ChildMode(child_mode) {
  ShortString spec = file_spec;
  // RipString takes the first item out of spec, so the variable file must be read from what is
  // left: "A.DES, VARS" gives "A.DES" and "VARS".
  const ShortString first = fd::RipString(spec);
  ResName = fd::CutTo(first, 64).str();
  FileName = ResName;
  VarFile = fd::CutTo(fd::String_Clean(spec), 64).str();

  if (ChildMode) {
    attr.style = gui::kWsChild | gui::kWsClipChildren;
    attr.x = 8;
    attr.y = 31;
  } else {
    attr.style = gui::kWsVisible | gui::kWsClipChildren | gui::kWsCaption | gui::kWsSysMenu | gui::kWsPopup;
    const int px = parent ? parent->attr.x : 0, py = parent ? parent->attr.y : 0;
    attr.x = px + 35;
    attr.y = py + 35;
  }

  if (PreLoad) {
    // A preloaded design belongs to whoever opened it, so the destructor leaves it open.
    Tfile = fd::GetFileHandle(FileName);
  } else {
    TFileName = NewPlateFileName();
    Tfile = fd::RamOpenFile(TFileName, 1, 1, 64000);
    if (Tfile) Tfile->RF_LoadFile(FileName);
  }

  // Must come before CreateControls: the round and check buttons take their first state from the
  // variables.
  if (!VarFile.empty()) users::SetVarListByFile(VarFile + ".RES");

  show_ = std::make_unique<ShowObj>(Tfile, "", this);
  TfxShow = show_.get();
  TfxShow->CreateControls();

  int16_t w = 0, h = 0;
  TfxShow->GetBounds(w, h);
  attr.w = w;
  // A child has no caption, so the caption's height is taken off the height the display reports
  // for a popup.
  attr.h = ChildMode ? h - gui::GetSystemMetrics(gui::kSmCyCaption) : h;
}

LocPlateObj::~LocPlateObj() {
  if (!PreLoad && Tfile) fd::RamCloseFile(TFileName);
}

void LocPlateObj::GetWindowClass(gui::WndClass& wc) {
  winbase::TCSApp::GetWindowClass(wc);
  wc.icon = "ICON_LocPlate";
}

void LocPlateObj::SetupWindow() {
  winbase::TCSApp::SetupWindow();
  if (TfxShow->ConCount > 0) TfxShow->ConList[1]->MakeActive();
}

// A popup refuses to close by itself. It tells the parent, which has to destroy it.
bool LocPlateObj::CanClose() {
  if (ChildMode) return true;
  PostParent(winbase::kWmPlateCancel);
  return false;
}

std::string LocPlateObj::GetExport() { return TfxShow->ExportPlate(); }

int LocPlateObj::FindButtonCRC(int32_t crc) {
  // ConList counts from 1, which leaves 0 free to mean "not found". With equal handles the first
  // control wins.
  for (int i = 1; i <= TfxShow->ConCount; ++i) {
    if (fd::StringCRC(ShortString(TfxShow->ConList[i]->BHandle)) == crc) return i;
  }
  return 0;
}

void LocPlateObj::ProcMsg(const std::string& msg) {
  const ShortString text = msg;
  const ShortString cmd = fd::CutTo(fd::ExtractToken(text, "CMD=", 0), 32);
  const ShortString data = fd::CutTo(fd::ExtractToken(text, "DATA=", 0), 64);
  // The title is taken from its brackets and may hold blanks, whereas CMD and DATA end at the
  // first blank.
  const ShortString title = fd::CutTo(fd::ExtractToken(text, "TITLE=(", 1), 64);
  if (cmd == "REPID") {
    RepID = fd::CutTo(data, 32).str();
  } else if (cmd == "SETTITLE") {
    SetCaption(title.str());
  }
}

void LocPlateObj::PostParent(uint32_t message) {
  // Posted, not sent, so the current handler finishes before the parent acts on the message.
  if (parent() && parent()->hwnd()) gui::PostMessage(parent()->hwnd(), message, 0, 0);
}

void LocPlateObj::ButtonPressed(int32_t crc) {
  const int i = FindButtonCRC(crc);
  if (i == 0 || TfxShow->ConList[i]->BStyle != 'B') return;
  const std::string& handle = TfxShow->ConList[i]->BHandle;
  if (handle == "OK") {
    PostParent(winbase::kWmPlateOk);
  } else if (handle == "CANCEL") {
    PostParent(winbase::kWmPlateCancel);
  }
}

void LocPlateObj::RadioPressed(int32_t crc) {
  const int i = FindButtonCRC(crc);
  if (i == 0) return;
  TPlateCon* pressed = TfxShow->ConList[i];
  // Pressing a round button that is already on changes nothing; it cannot be switched off this
  // way.
  if (pressed->BStyle != 'R' || pressed->Flagged) return;
  ShortString handle = fd::String_Clean(ShortString(pressed->BHandle));
  // The group is the text before the bracket: "COLOR(RED)" and "COLOR(BLUE)" both give "COLOR".
  // RipStringX cuts its argument, hence the copies.
  const ShortString group = fd::RipStringX(handle, '(');
  for (int k = 1; k <= TfxShow->ConCount; ++k) {
    TPlateCon* c = TfxShow->ConList[k];
    if (c->BStyle != 'R' || !c->Flagged) continue;
    ShortString other = fd::String_Clean(ShortString(c->BHandle));
    if (fd::RipStringX(other, '(') == group) c->SetFlag(false);
  }
  pressed->SetFlag(true);
}

void LocPlateObj::CheckPressed(int32_t crc) {
  const int i = FindButtonCRC(crc);
  if (i == 0 || TfxShow->ConList[i]->BStyle != 'C') return;
  TfxShow->ConList[i]->SetFlag(!TfxShow->ConList[i]->Flagged);
}

void LocPlateObj::Paint(platform::gfx::DeviceContext& dc, const gui::PaintStruct&) {
  // The drawing routines share one current DC, so the earlier one is put back at the end, after
  // the palette has been restored on this one.
  platform::gfx::DeviceContext* before = draw::Engine().GlobDC;
  draw::SetDC(&dc);
  draw::SetFixedPal();
  const platform::gfx::Rect r = GetClientRect();
  const auto R = static_cast<int16_t>(r.right), B = static_cast<int16_t>(r.bottom);
  draw::T_FBox(0, 0, R, B, 7, 7);
  if (!ChildMode) {
    // With more than 4 bits there are two nested frames from the edge inwards; otherwise a single
    // frame starts one pixel in.
    if (draw::W_RealScreenBPP > 4) {
      draw::T_ISBox(0, 0, static_cast<int16_t>(R - 1), static_cast<int16_t>(B - 1), 15, 103, -1);
      draw::T_ISBox(1, 1, static_cast<int16_t>(R - 2), static_cast<int16_t>(B - 2), 213, 16, -1);
    } else {
      draw::T_ISBox(1, 1, static_cast<int16_t>(R - 1), static_cast<int16_t>(B - 1), 15, 8, -1);
    }
  }
  TfxShow->Paint();
  draw::RestorePal();
  draw::SetDC(before);
}

void LocPlateObj::HandleMessage(owl::Message& msg) {
  const auto crc = static_cast<int32_t>(msg.lparam);
  switch (msg.message) {
    case gui::kWmActivate:
      // The order is mirrored: the display lets go before the base class handles deactivation, and
      // takes over after it has handled activation.
      if (gui::LoWord(msg.wparam) == gui::kWaInactive) {
        TfxShow->DeActivate();
        winbase::TCSApp::HandleMessage(msg);
      } else {
        winbase::TCSApp::HandleMessage(msg);
        TfxShow->Activate();
      }
      return;
    case gui::kWmKeyDown:
      if (MulPlateObj* form = ChildMode ? MulPlateObj::Of(hwnd()) : nullptr;
          form && form->FormKey(static_cast<uint16_t>(msg.wparam)))
        return;
      if (msg.wparam == 9) {
        TfxShow->TabField();
        return;
      }
      break;
    // Characters that reach the plate itself are swallowed here and not passed to the base class.
    case gui::kWmChar:
      return;
    case winbase::kWmButtonPressed:
      ButtonPressed(crc);
      return;
    case winbase::kWmRadioPressed:
      RadioPressed(crc);
      return;
    case winbase::kWmCheckPressed:
      CheckPressed(crc);
      return;
    case winbase::kWmTabbed:
      TfxShow->TabField();
      return;
    case winbase::kWmGotCr:
      PostParent(winbase::kWmPlateOk);
      return;
    case winbase::kWmGotEsc:
      PostParent(winbase::kWmPlateCancel);
      return;
    default:
      break;
  }
  winbase::TCSApp::HandleMessage(msg);
}

}  // namespace qv::plates

/*
 * Builds a tabbed form from a plate list held in a RAM file and runs it. The constructor reads the
 * list first, because the flags, captions and plates found there decide which buttons and tabs
 * exist. Clicks in the strip and the form's keys both end in SelectPlate, which swaps the visible
 * plate and has the strip painted again. Ok and Cancel are posted to the parent, and the form
 * never closes itself. GetExport joins the plates' own export files into one RAM file under a name
 * from NewExportName. PlateList counts from 1, while DrawTab takes a tab number from 0.
 */
#include "plates/mulplate.h"

#include <chrono>
#include <cstdio>
#include <random>

#include "draw/screen.h"
#include "draw/w_draw.h"
#include "foundation/checksum.h"
#include "foundation/ramfile.h"
#include "foundation/sysstr.h"
#include "plates/iconbutton.h"
#include "plates/locplate.h"
#include "winbase/messages.h"

namespace qv::plates {

namespace fnd = foundation;

namespace {

std::string Cut(const fnd::ShortString& s, size_t max) { return fnd::CutTo(s, max).str(); }

// The generator is seeded once, at the first call, and then kept. `limit` must be above zero,
// since it is the divisor; the result runs from 0 to limit - 1.
int RandomBelow(int limit) {
  static std::minstd_rand gen(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  return static_cast<int>(gen() % static_cast<unsigned>(limit));
}

int16_t S16(int v) { return static_cast<int16_t>(v); }

}  // namespace

MulPlateObj::MulPlateObj(owl::Window* parent, const std::string& list_name) : winbase::TCSApp(parent, "") {
  ReadVars(list_name);
  const int caption = gui::GetSystemMetrics(gui::kSmCyCaption);
  attr.x = 50;
  attr.y = 50;
  attr.w = kWidth;
  attr.h = kClientHeight + caption;
  attr.style = gui::kWsVisible | gui::kWsCaption | gui::kWsSysMenu | gui::kWsMinimizeBox;

  struct Wanted {
    bool use;
    const char* handle;
    const std::string* caption;
  } const buttons[] = {{UseOk, "OK", &OkCap},
                       {UseCancel, "CANCEL", &CancelCap},
                       {UseOrder, "ORDER", &OrderCap},
                       {UseMemo, "Memo", &MemoCap},
                       {UseAttach, "Attach", &AttachCap}};
  // Button rows are measured up from the client area's bottom: 347 - 4 gives y 343, so a button
  // spans 311 to 338.
  const int y = attr.h - caption - 4;
  int x = 8;
  for (const Wanted& b : buttons) {
    if (!b.use) continue;
    new TextButtonObj(this, b.handle, *b.caption, x, y - 32, x + 90, y - 5);
    // Only a button in use moves x on, so leaving one out makes no gap: the first three stand at
    // 8, 103 and 198.
    x += 95;
  }
}

void MulPlateObj::ReadVars(const std::string& list_name) {
  const fnd::ShortString file_name = fnd::ShortString(list_name) + ".RES";
  fnd::FileObj f = fnd::GetFileHandle(file_name);
  // Without a list every flag stays false and PlateCount stays 0; the form then opens with neither
  // buttons nor tabs.
  if (!f) return;
  f->RF_Seek(0);
  while (!f->RF_EOF()) {
    fnd::ShortString line;
    f->RF_ReadLn(line);
    if (fnd::String_Clean(line).empty()) continue;
    fnd::ShortString value = line;
    // RipStringX takes the key off the front and leaves the rest in `value`. "TEMPLATE=One,a.des"
    // gives the key TEMPLATE, and below the tab caption "One" and the design "a.des".
    const std::string key = Cut(fnd::String_UpCase(fnd::RipStringX(value, '=')), 32);
    const std::string caption = Cut(fnd::String_Clean(value), 32);
    if (key == "USEOK") {
      UseOk = true;
      OkCap = caption;
    } else if (key == "USECANCEL") {
      UseCancel = true;
      CancelCap = caption;
    } else if (key == "USEORDER") {
      UseOrder = true;
      OrderCap = caption;
    } else if (key == "USEMEMO") {
      UseMemo = true;
      MemoCap = caption;
    } else if (key == "USEATTACH") {
      UseAttach = true;
      AttachCap = caption;
    } else if (key == "TEMPLATE") {
      const fnd::ShortString tab = fnd::RipString(value);
      AddEntry(Cut(tab, 32), fnd::String_Clean(value).str());
    }
  }
  fnd::RamCloseFile(file_name);
}

void MulPlateObj::AddEntry(const std::string& caption, const std::string& plate_file) {
  if (PlateCount >= kMaxPlates) {
    // The table has room for eight; a longer list would write past it.
    if (!dropped_tabs_) {
      std::fprintf(stderr, "Plate list: more than %d templates; from \"%s\" on they are left out\n", kMaxPlates,
                   caption.c_str());
    }
    // Set at the first template left out, so a longer list gives one message per form, not one for
    // each line.
    dropped_tabs_ = true;
    return;
  }
  // Counting up before the entry is filled keeps entry 0 empty; with eight tabs the last index is
  // 8, which the nine-element table still holds.
  ++PlateCount;
  PlateListType& e = PlateList[PlateCount];
  e.Caption = Cut(caption, 32);
  e.PlateName = Cut(plate_file, 32);
  e.Template = new LocPlateObj(this, "Multi-Test", plate_file, true, false);
}

void MulPlateObj::SetupWindow() {
  winbase::TCSApp::SetupWindow();
  if (PlateCount > 0 && PlateList[1].Template) PlateList[1].Template->Show(gui::kSwShow);
}

bool MulPlateObj::CanClose() {
  // The parent decides; closing from the caption only asks it to cancel.
  if (parent() && parent()->hwnd()) parent()->Post(winbase::kWmPlateCancel, 0, 0);
  // Refusing keeps the window alive until the parent, which has been sent the cancel, disposes of
  // it.
  return false;
}

void MulPlateObj::HandleMessage(owl::Message& msg) {
  switch (msg.message) {
    case gui::kWmLButtonUp:
      WMLButtonUp(msg);
      return;
    case winbase::kWmButtonPressed:
      ButtonPressed(msg);
      return;
    case winbase::kWmPlateOk:
    case winbase::kWmPlateCancel:
      // A tab's Enter or design button does not finish the form.
      return;
    case gui::kWmKeyDown:
      if (FormKey(static_cast<uint16_t>(msg.wparam))) return;
      break;
    default:
      winbase::TCSApp::HandleMessage(msg);
  }
}

void MulPlateObj::WMLButtonUp(owl::Message& msg) {
  const int32_t x = msg.X();
  const int32_t y = msg.Y();
  // Rows 5 to 25 count as the strip, and x from 1 up to the last tab's end: with two tabs, 159
  // still hits and 160 does not.
  if (!(y > 4 && y < 26 && x > 0 && x < kTabWidth * static_cast<int32_t>(PlateCount))) return;
  // Each tab answers for 80 pixels, whatever the active tab's wider drawing covers: x 79 gives tab
  // 1, x 80 gives tab 2.
  SelectPlate(static_cast<uint16_t>(x / kTabWidth + 1));
}

void MulPlateObj::SelectPlate(uint16_t n) {
  if (n == ActivePlate || PlateCount == 0) return;
  if (n > PlateCount) n = PlateCount;
  if (n < 1) n = 1;
  if (LocPlateObj* old = PlateList[ActivePlate].Template) old->Show(gui::kSwHide);
  ActivePlate = n;
  if (LocPlateObj* now = PlateList[ActivePlate].Template) {
    now->Show(gui::kSwShow);
    // The keyboard follows the tab shown, into its first control.
    if (now->TfxShow && now->TfxShow->ConCount > 0) now->TfxShow->ConList[1]->MakeActive();
  }
  // The tabs are drawn in rows 3 to 28, so this band covers both the tab left and the tab entered.
  InvalidateRect(gfx::Rect{0, 3, GetClientRect().Width(), 31}, false);
}

// Goes up to the top-level window first, so a handle of any control inside the form will do;
// another kind of window fails the cast and gives nullptr.
MulPlateObj* MulPlateObj::Of(gui::Hwnd h) {
  return dynamic_cast<MulPlateObj*>(owl::Window::FromHandle(gui::GetTopLevel(h)));
}

bool MulPlateObj::FormKey(uint16_t vk) {
  const bool ctrl = gui::GetKeyState(gui::kVkControl) < 0;
  const bool shift = gui::GetKeyState(gui::kVkShift) < 0;
  const bool can_post = parent() && parent()->hwnd();
  if (vk == gui::kVkEscape && !ctrl) {
    if (UseCancel && can_post) parent()->Post(winbase::kWmPlateCancel, 0, 0);
    // Escape counts as handled even when the list gave no Cancel button; nothing is posted then.
    return true;
  }
  if (!ctrl) return false;
  const auto step = [&](bool back) {
    // Going back adds PlateCount - 1 instead of taking 1 away, so the remainder is never negative.
    // With three tabs, forward from 3 is (2 + 1) % 3 + 1 = 1, and back from 1 is (0 + 2) % 3 + 1 =
    // 3.
    if (PlateCount > 1) SelectPlate(static_cast<uint16_t>((ActivePlate - 1 + (back ? PlateCount - 1 : 1)) % PlateCount + 1));
  };
  switch (vk) {
    case gui::kVkReturn:
      if (UseOk && can_post) parent()->Post(winbase::kWmPlateOk, 0, 0);
      return true;
    case gui::kVkTab: step(shift); return true;
    case gui::kVkNext: step(false); return true;
    case gui::kVkPrior: step(true); return true;
    default: return false;
  }
}

void MulPlateObj::ButtonPressed(owl::Message& msg) {
  if (!parent() || !parent()->hwnd()) return;
  // The button is told by the checksum of its handle, not by its caption, which the list may
  // choose freely. ORDER, Memo and Attach match neither test and do nothing here.
  const int32_t crc = static_cast<int32_t>(msg.lparam);
  if (crc == fnd::StringCRC("OK")) {
    parent()->Post(winbase::kWmPlateOk, 0, 0);
  } else if (crc == fnd::StringCRC("CANCEL")) {
    parent()->Post(winbase::kWmPlateCancel, 0, 0);
  }
}

void MulPlateObj::Paint(gfx::DeviceContext& dc, const gui::PaintStruct&) {
  draw::SetDC(&dc);
  draw::SetFixedPal();
  const gfx::Rect client = GetClientRect();
  const int cw = client.Width();
  const int ch = client.Height();
  draw::T_FBox(0, 0, S16(cw - 1), S16(ch - 1), 7, 7);

  const int w = cw;
  const int h = ch - 26;
  const bool deep = draw::W_RealScreenBPP > 4;
  // Colours 213, 103 and 16 lie outside a 16-colour palette, so screens of 4 bits or fewer get 15
  // and 8 instead.
  const int c1 = 15, c2 = deep ? 213 : 15, c3 = deep ? 103 : 8, c4 = deep ? 16 : 8;
  draw::T_FBox(0, 0, S16(cw), 26, 8, 8);
  draw::T_Box(-1, 26, S16(w), S16(h + 26), 0);
  draw::T_SBox(0, 27, S16(w - 1), S16(h + 25), c1, c3, -1);
  draw::T_SBox(1, 28, S16(w - 2), S16(h + 24), c2, c4, -1);

  // All tabs are drawn as inactive first and the active one again on top, because it is wider and
  // must cover its neighbours' edges and the page's top border.
  for (int k = 0; k < PlateCount; ++k) DrawTab(k, false, c1, c2, c3, c4);
  if (ActivePlate >= 1 && ActivePlate <= PlateCount) DrawTab(ActivePlate - 1, true, c1, c2, c3, c4);
  draw::RestorePal();
}

void MulPlateObj::DrawTab(int k, bool active, int c1, int c2, int c3, int c4) {
  // Neighbours share an edge: tab 0 spans -1 to 79 and tab 1 spans 79 to 159. An active tab grows
  // by 4 on both sides, except that the first keeps its left edge at -1.
  int l = kTabWidth * k - 1;
  int r = kTabWidth * k + 79;
  if (active) {
    l -= 4;
    r += 4;
    if (k == 0) l = -1;
  }
  const int li = l + 5;
  const int ri = r - 5;
  using draw::T_Line;
  // Fills the slanted top: row 4 runs from l + 4 to r - 4, and each row below is one pixel wider
  // on both sides until row 8 reaches l and r.
  for (int j = 1; j <= 5; ++j) T_Line(S16(l + 5 - j), S16(3 + j), S16(r - 5 + j), S16(3 + j), 7);
  draw::T_FBox(S16(l + 1), 7, S16(r - 1), 25, 7, 7);
  // Reaches down to row 28, over the page's border lines at 26 to 28, so that tab and page look
  // joined.
  if (active) draw::T_FBox(S16(l + 3), 6, S16(r - 3), 28, 7, 7);

  // The tab captions keep the small face whatever the screen.
  const bool big = draw::BigFonts;
  draw::BigFonts = false;
  draw::T_SetFont(3);
  const std::string& caption = PlateList[k + 1].Caption;
  const int x = l + ((r - l) / 2 - draw::T_StringWidth(caption) / 2);
  if (active) {
    draw::T_Write(S16(x), 10, 0, caption);
  } else {
    draw::T_Write(S16(x), 8, 1, caption);
  }
  draw::DisposeFont();
  // BigFonts is shared by all drawing, so the caller's setting must come back.
  draw::BigFonts = big;

  T_Line(S16(l), 8, S16(li), 3, 0);
  T_Line(S16(l), 8, S16(l), 26, 0);
  T_Line(S16(ri), 3, S16(r), 8, 0);
  T_Line(S16(r), 8, S16(r), 26, 0);
  T_Line(S16(li), 3, S16(ri), 3, 0);
  if (!active) return;
  T_Line(S16(l + 1), 8, S16(li + 1), 3, c1);
  T_Line(S16(l + 1), 9, S16(li + 1), 4, c2);
  T_Line(S16(l + 2), 9, S16(li + 2), 4, c2);
  T_Line(S16(l + 1), 8, S16(l + 1), 27, c1);
  T_Line(S16(l + 2), 8, S16(l + 2), 28, c2);
  T_Line(S16(r - 1), 8, S16(ri - 1), 3, c3);
  T_Line(S16(r - 1), 9, S16(ri - 1), 4, c4);
  T_Line(S16(r - 2), 9, S16(ri - 2), 4, c4);
  T_Line(S16(r - 1), 8, S16(r - 1), 27, c3);
  T_Line(S16(r - 2), 9, S16(r - 2), 28, c4);
  T_Line(S16(li + 1), 4, S16(ri), 4, c1);
  T_Line(S16(li + 2), 5, S16(ri - 1), 5, c2);
}

std::string NewExportName(const std::function<int(int)>& below) {
  std::string name;
  do {
    name = "MO." + fnd::IToA(static_cast<int16_t>(below ? below(32000) : RandomBelow(32000))).str();
  } while (fnd::FindFile(name + ".DAT") != -1);  // a second file of an open name would never be found
  return name;
}

std::string MulPlateObj::GetExport() {
  const std::string name = NewExportName();
  fnd::FileObj out = fnd::RamOpenFile(name + ".DAT", 1000, 1, 32000);
  for (int k = 1; k <= PlateCount; ++k) {
    LocPlateObj* plate = PlateList[k].Template;
    if (!plate) continue;
    const fnd::ShortString part = fnd::ShortString(plate->GetExport()) + ".DAT";
    fnd::FileObj in = fnd::GetFileHandle(part);
    if (!in) continue;
    in->RF_Seek(0);
    while (!in->RF_EOF()) {
      fnd::ShortString line;
      in->RF_ReadLn(line);
      // Also drops the empty rest that reading gives after a file's final line end; otherwise a
      // blank line would stand between the tabs.
      if (!fnd::String_Clean(line).empty()) out->RF_WriteLn(line);
    }
    fnd::RamCloseFile(part);
  }
  return name;
}

}  // namespace qv::plates

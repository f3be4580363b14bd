// The local plate: loading, sizes, the controls' notifications, commands and its border.
#include "plates/locplate.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/checksum.h"
#include "plates/controls.h"
#include "plates/platetest.h"
#include "winbase/messages.h"
#include "users/varproc.h"

namespace qv::plates {
namespace {

namespace gfx = platform::gfx;
namespace gui = platform::gui;
using testing::PlateDesk;

// The parent: records the plate's messages to it.
class Parent : public owl::Window {
 public:
  Parent() : owl::Window(nullptr, "parent") {
    // The place matters to the tests: a popup opens 35 pixels right of and below this point.
    attr.style = gui::kWsPopup | gui::kWsVisible;
    attr.x = 100;
    attr.y = 50;
    attr.w = 600;
    attr.h = 450;
  }
  std::string GetClassName() override { return "PLATEPARENT"; }
  void HandleMessage(owl::Message& m) override {
    // Only the two closing messages are recorded, and every message still goes on to the base
    // class.
    if (m.message == winbase::kWmPlateOk || m.message == winbase::kWmPlateCancel) got.push_back(m.message);
    owl::Window::HandleMessage(m);
  }
  std::vector<uint32_t> got;
};

// Gives each test a created main window and helpers that build a plate, send it a control's
// notification and read back the flags.
class LocPlate : public PlateDesk {
 protected:
  void SetUp() override {
    PlateDesk::SetUp();
    parent_ = new Parent;
    // The application takes ownership, so parent_ is only a borrowed pointer and must not be
    // deleted by a test.
    app_->SetMainWindow(std::unique_ptr<owl::Window>(parent_));
    ASSERT_TRUE(parent_->Create());
  }
  // A child-mode plate on a design file, created and shown.
  LocPlateObj* Plate(const std::string& design, bool child = true) {
    // The counter gives each design a file of its own, P1.DES, P2.DES and so on, so several plates
    // in one test do not overwrite each other's design.
    const std::string path = DesignFile("P" + std::to_string(++n_) + ".DES", design);
    auto* p = new LocPlateObj(parent_, "Plate", path, child, false);
    EXPECT_TRUE(p->Create());
    p->Show(gui::kSwShow);
    Pump();
    return p;
  }
  void Send(LocPlateObj* p, uint32_t message, const std::string& handle) {
    // Imitates a control, which names itself by the checksum of its handle. The Pump afterwards
    // delivers what the plate posted to its parent.
    gui::SendMessage(p->hwnd(), message, 0, static_cast<gui::LParam>(foundation::StringCRC(handle)));
    Pump();
  }
  std::vector<bool> Flags(LocPlateObj* p) {
    // Entry 0 of the result is ConList[1]; the order is that of the design's lines.
    std::vector<bool> f;
    for (int i = 1; i <= p->TfxShow->ConCount; ++i) f.push_back(p->TfxShow->ConList[i]->Flagged);
    return f;
  }
  Parent* parent_ = nullptr;
  int n_ = 0;
};

TEST_F(LocPlate, FileSpecificationNamesTheDesignAndTheVariableFile) {
  const std::string path = DesignFile("SPEC.DES", "W (0,0) (300,200)\nBR (10,10) (0,0) \"COLOR(RED)\"");
  foundation::FileObj vars = foundation::RamOpenFile("VARS.RES", 1, 1, 4000);
  KeepOpen("VARS.RES");
  // The value is in small letters while the button says RED; the button must still come up
  // flagged.
  vars->RF_WriteLn("3=COLOR,red");
  LocPlateObj with(parent_, "t", path + ", VARS", true, false);
  EXPECT_EQ(with.FileName, path);
  EXPECT_EQ(with.ResName, path);
  EXPECT_EQ(with.VarFile, "VARS");
  EXPECT_EQ(users::GetVarList("COLOR"), "red");
  ASSERT_EQ(with.TfxShow->ConCount, 1);
  EXPECT_TRUE(with.TfxShow->ConList[1]->Flagged);

  // The variable list is program-wide, so COLOR from the first plate would otherwise still be set
  // for the second one.
  users::InitVarList();
  LocPlateObj without(parent_, "t", path, true, false);
  EXPECT_EQ(without.VarFile, "");
  EXPECT_EQ(users::GetVarList("COLOR"), "");
  EXPECT_FALSE(without.TfxShow->ConList[1]->Flagged);
}

TEST_F(LocPlate, ModesSetStyleSizeAndPlace) {
  const std::string path = DesignFile("SIZE.DES", "W (8,31) (400,300)");
  LocPlateObj child(parent_, "t", path, true, false);
  EXPECT_EQ(child.attr.style, gui::kWsChild | gui::kWsClipChildren);
  EXPECT_EQ(child.attr.x, 8);
  EXPECT_EQ(child.attr.y, 31);
  // The width is 400 - 8 = 392 plus 2, and the height 300 - 31 = 269 plus 4. The popup below keeps
  // the caption height that the child subtracts.
  EXPECT_EQ(child.attr.w, 394);
  EXPECT_EQ(child.attr.h, 273);
  LocPlateObj popup(parent_, "t", path, false, false);
  EXPECT_EQ(popup.attr.style,
            gui::kWsVisible | gui::kWsClipChildren | gui::kWsCaption | gui::kWsSysMenu | gui::kWsPopup);
  // The parent's place plus 35: 100 + 35 and 50 + 35.
  EXPECT_EQ(popup.attr.x, 135);
  EXPECT_EQ(popup.attr.y, 85);
  EXPECT_EQ(popup.attr.h, 273 + gui::kCaptionHeight);
  // A design that cannot be read: no controls and the size of a design without "W".
  LocPlateObj missing(parent_, "t", (dir_ / "NONE.DES").string(), true, false);
  EXPECT_EQ(missing.TfxShow->ConCount, 0);
  EXPECT_EQ(missing.attr.w, kDefaultPicWidth);
  EXPECT_EQ(missing.attr.h, kDefaultPicBodyHeight);
}

TEST_F(LocPlate, OwnDesignFileIsClosedWithThePlateAPreloadedOneIsNot) {
  const std::string path = DesignFile("OWN.DES", "W (0,0) (100,100)");
  std::string own;
  {
    LocPlateObj p(parent_, "t", path, true, false);
    // The name is copied out because the plate is gone when the file is looked up again.
    own = p.TFileName;
    EXPECT_EQ(own.rfind("Loc.Plate.", 0), 0u);
    EXPECT_NE(foundation::FindFile(own), -1);
  }
  EXPECT_EQ(foundation::FindFile(own), -1);

  Design("PRE.DES", "W (0,0) (200,100)\nBC (10,10) (0,0) \"X(A)\"");
  {
    LocPlateObj p(parent_, "t", "PRE.DES", true, true);
    EXPECT_EQ(p.TfxShow->ConCount, 1);
    // The width of 200 plus the same 2 pixels, which shows that the preloaded design was really
    // read.
    EXPECT_EQ(p.attr.w, 202);
  }
  EXPECT_NE(foundation::FindFile("PRE.DES"), -1);
}

TEST_F(LocPlate, RandomDesignNamesAvoidOpenOnes) {
  // 200 of the 32000 names taken: a draw without a check would meet one within a few thousand.
  for (int i = 0; i < 200; ++i) {
    // Steps of 160 spread the 200 names from 0 to 31840, all inside the range drawn from. One draw
    // in 160 would hit a taken name, about 31 in the 5000 draws below.
    const std::string name = "Loc.Plate." + std::to_string(i * 160);
    ASSERT_NE(foundation::RamOpenFile(name, 1, 1, 100), nullptr);
    KeepOpen(name);
  }
  for (int k = 0; k < 5000; ++k) {
    // The names returned are not opened, so the set of taken names stays the same throughout the
    // loop.
    const std::string name = NewPlateFileName();
    ASSERT_EQ(foundation::FindFile(name), -1) << name;
  }
}

TEST_F(LocPlate, RoundButtonsSwitchWithinTheirGroupOnly) {
  // Set before the plate is made, since the buttons read the variables when they are created. BLUE
  // and OPT1(A) therefore start on.
  users::SetVarList(0, "COLOR", "BLUE");
  users::SetVarList(1, "OPT1", "A");
  LocPlateObj* p = Plate(
      "BR (10,10) (0,0) \"COLOR(RED)\"\nBR (40,10) (0,0) \"COLOR(BLUE)\"\nBR (10,40) (0,0) \"OPT1(A)\"\n"
      "BR (40,40) (0,0) \"OPT2(B)\"\nBC (10,70) (0,0) \"COLOR(GREEN)\"");
  const std::vector<bool> start = {false, true, true, false, false};
  ASSERT_EQ(Flags(p), start);
  // RED goes on and BLUE off, while OPT1(A) stays on because its group has another name.
  Send(p, winbase::kWmRadioPressed, "COLOR(RED)");
  EXPECT_EQ(Flags(p), (std::vector<bool>{true, false, true, false, false}));
  // Nothing in the OPT2 group was on, so there is nothing to clear and the button is simply set.
  Send(p, winbase::kWmRadioPressed, "OPT2(B)");
  EXPECT_EQ(Flags(p), (std::vector<bool>{true, false, true, true, false}));
  Send(p, winbase::kWmRadioPressed, "COLOR(RED)");  // already on
  EXPECT_EQ(Flags(p), (std::vector<bool>{true, false, true, true, false}));
  Send(p, winbase::kWmRadioPressed, "COLOR(GREEN)");  // a check button is no round button
  Send(p, winbase::kWmRadioPressed, "NOBODY");
  EXPECT_EQ(Flags(p), (std::vector<bool>{true, false, true, true, false}));
}

TEST_F(LocPlate, CheckButtonsToggle) {
  LocPlateObj* p = Plate("BC (10,10) (0,0) \"X(A)\"\nBR (40,10) (0,0) \"S(A)\"");
  Send(p, winbase::kWmCheckPressed, "X(A)");
  EXPECT_EQ(Flags(p), (std::vector<bool>{true, false}));
  Send(p, winbase::kWmCheckPressed, "X(A)");
  EXPECT_EQ(Flags(p), (std::vector<bool>{false, false}));
  // The handle is found, but it belongs to a round button, and the check handler acts on style 'C'
  // only.
  Send(p, winbase::kWmCheckPressed, "S(A)");
  EXPECT_EQ(Flags(p), (std::vector<bool>{false, false}));
}

TEST_F(LocPlate, OnlyButtonsNamedExactlyOkOrCancelFinishTheForm) {
  // The last line is a text box that is also called OK. It stands after the button, so a search by
  // checksum meets the button first.
  LocPlateObj* p = Plate(
      "TB (10,10) (90,30) \"OK\" \"Ok\"\nTB (10,40) (90,60) \"CANCEL\" \"Cancel\"\nTB (10,70) (90,90) \"ok\" \"ok\"\n"
      "TB (10,100) (90,120) \"HELP\" \"Help\"\nIB (10,130) (200,130) \"OK\"");
  struct Case {
    uint32_t message;
    const char* handle;
    std::vector<uint32_t> posted;
  } cases[] = {
      {winbase::kWmButtonPressed, "OK", {winbase::kWmPlateOk}},
      {winbase::kWmButtonPressed, "CANCEL", {winbase::kWmPlateCancel}},
      {winbase::kWmButtonPressed, "ok", {}},
      {winbase::kWmButtonPressed, "HELP", {}},
      {winbase::kWmButtonPressed, "NOBODY", {}},
      {winbase::kWmGotCr, "", {winbase::kWmPlateOk}},
      {winbase::kWmGotEsc, "", {winbase::kWmPlateCancel}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handle);
    // The parent keeps collecting, so each case starts from an empty list.
    parent_->got.clear();
    // kWmGotCr and kWmGotEsc look up no control, so the handle sent with them does not matter.
    Send(p, c.message, c.handle);
    EXPECT_EQ(parent_->got, c.posted);
  }
  // The text box's frame sends 1025 with the box's checksum; the first control named OK is the
  // button, so this is the OK button's checksum: still OK.
  EXPECT_EQ(p->FindButtonCRC(foundation::StringCRC("OK")), 1);
  EXPECT_EQ(p->FindButtonCRC(foundation::StringCRC("NOBODY")), 0);
}

TEST_F(LocPlate, TabFromATextBoxOrThePlateMovesTheHighlight) {
  LocPlateObj* p = Plate("IB (10,10) (200,10) \"U_NAME\"\nBC (10,40) (0,0) \"X(A)\"");
  // The text box is the first control and takes the highlight when the plate is shown.
  EXPECT_EQ(p->TfxShow->GetActive(), 1);
  Send(p, winbase::kWmTabbed, "U_NAME");
  EXPECT_EQ(p->TfxShow->GetActiveButton(), 2);
  // 9 is the Tab key. From the last control the highlight goes round to the first; GetActiveButton
  // is then -1 because that one is a text box.
  gui::SendMessage(p->hwnd(), gui::kWmKeyDown, 9, 0);
  Pump();
  EXPECT_EQ(p->TfxShow->GetActive(), 1);
  EXPECT_EQ(p->TfxShow->GetActiveButton(), -1);
}

TEST_F(LocPlate, CommandsSetTheReportIdAndTheTitle) {
  LocPlateObj* p = Plate("W (0,0) (200,100)", false);
  // The data ends at the blank, so "more" must not become part of the id.
  p->ProcMsg("CMD=REPID DATA=R-17 more");
  EXPECT_EQ(p->RepID, "R-17");
  p->ProcMsg("CMD=SETTITLE TITLE=(User Record)");
  EXPECT_EQ(gui::GetWindowText(p->hwnd()), "User Record");
  // An unknown command leaves both values alone although it carries DATA and TITLE.
  p->ProcMsg("CMD=OTHER DATA=x TITLE=(Else)");
  EXPECT_EQ(p->RepID, "R-17");
  EXPECT_EQ(gui::GetWindowText(p->hwnd()), "User Record");
  delete p;
}

TEST_F(LocPlate, APopupIsClosedByItsParentAChildMayClose) {
  LocPlateObj* popup = Plate("W (0,0) (200,100)", false);
  EXPECT_FALSE(popup->CanClose());
  // The cancel message is posted, so the parent has it only after the queue has run.
  Pump();
  EXPECT_EQ(parent_->got, (std::vector<uint32_t>{winbase::kWmPlateCancel}));
  delete popup;
  LocPlateObj* child = Plate("W (0,0) (200,100)", true);
  EXPECT_TRUE(child->CanClose());
}

TEST_F(LocPlate, ExportReturnsTheNameOfAnOpenFile) {
  // Fills the text box when the plate is created; the export then writes the box's handle and its
  // text.
  users::SetVar("U_CITY", "Fernwood");
  LocPlateObj* p = Plate("IB (10,10) (200,10) \"U_CITY\"");
  const std::string name = p->GetExport();
  KeepOpen(name + ".DAT");
  EXPECT_EQ(testing::RamLines(name + ".DAT"), (std::vector<std::string>{"U_CITY, Fernwood", ""}));
}

// The popup's raised border at both depths; the fill is colour 7.
TEST_F(LocPlate, PopupBorderFollowsTheScreenDepth) {
  struct Case {
    uint16_t bpp;
    int outer_light, outer_dark, inner_light, inner_dark;
  } cases[] = {{24, 15, 103, 213, 16}, {8, 15, 103, 213, 16}, {4, 7, 7, 15, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bpp);
    // Paint reads the depth from this global, so it has to be set before the plate is shown.
    draw::W_RealScreenBPP = c.bpp;
    LocPlateObj* p = Plate("W (0,0) (200,100)", false);
    gui::InvalidateRect(p->hwnd(), nullptr, true);
    Pump();
    const auto* w = off_->window(p->hwnd());
    ASSERT_NE(w, nullptr);
    const gfx::Bitmap& s = *w->surface;
    // Nothing is drawn through this DC. It only turns colour numbers into the pixel values they
    // have under the program's palette.
    auto dc = std::make_unique<gfx::DeviceContext>(w->surface, gfx::Point{0, 0}, gfx::Region::FromRect({0, 0, 1, 1}));
    dc->SelectPalette(draw::Engine().AppPal, false);
    const int R = s.width(), B = s.height();
    if (c.bpp > 4) {
      EXPECT_EQ(s.At(0, 10), Colour(*dc, c.outer_light));
      EXPECT_EQ(s.At(10, 0), Colour(*dc, c.outer_light));
      EXPECT_EQ(s.At(R - 1, 10), Colour(*dc, c.outer_dark));
      EXPECT_EQ(s.At(10, B - 1), Colour(*dc, c.outer_dark));
    } else {
      // At 4 bits the frame starts one pixel in, so the outermost left and top pixels still show
      // the fill.
      EXPECT_EQ(s.At(0, 10), Colour(*dc, 7));
      EXPECT_EQ(s.At(10, 0), Colour(*dc, 7));
    }
    EXPECT_EQ(s.At(1, 10), Colour(*dc, c.inner_light));
    EXPECT_EQ(s.At(10, 1), Colour(*dc, c.inner_light));
    // The inner frame ends at R - 2 above 4 bits, but the single frame at 4 bits runs out to R -
    // 1.
    EXPECT_EQ(s.At(R - (c.bpp > 4 ? 2 : 1), 10), Colour(*dc, c.inner_dark));
    EXPECT_EQ(s.At(10, B - (c.bpp > 4 ? 2 : 1)), Colour(*dc, c.inner_dark));
    EXPECT_EQ(s.At(R / 2, B / 2), Colour(*dc, 7));
    delete p;
  }
}

}  // namespace
}  // namespace qv::plates

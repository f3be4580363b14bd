// The tabbed form in the offscreen presenter: the plate list rules, its buttons and where they
// lie, switching tabs by clicks in the strip, the strip's painting at both screen depths, and the
// export gathered from every tab.
#include "plates/mulplate.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "draw/iconlib.h"
#include "draw/screen.h"
#include "draw/w_draw.h"
#include "foundation/checksum.h"
#include "foundation/ramfile.h"
#include "platform/gui/gui.h"
#include "platform/owl/application.h"
#include "formats/desasm.h"
#include "plates/iconbutton.h"
#include "plates/locplate.h"
#include "plates/platetest.h"
#include "winbase/messages.h"
#include "users/userdb.h"

namespace qv::plates {
namespace {

namespace fsys = std::filesystem;
namespace fnd = foundation;
namespace present = platform::present;

// Gives each palette index its own colour, so a pixel read back from the surface tells which index
// was drawn: 213 becomes (213, 42, 106) and 16 becomes (16, 239, 8).
gfx::Pixel PalPixel(int i) {
  return gfx::MakePixel(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 2));
}
// What the form's low colour numbers look like on the surface, at both depths: 0 is black, 1 navy,
// 7 grey, 8 dark grey and 15 white.
constexpr gfx::Pixel kBlack = gfx::MakePixel(0, 0, 0);
constexpr gfx::Pixel kNavy = gfx::MakePixel(0, 0, 128);
constexpr gfx::Pixel kGrey = gfx::MakePixel(192, 192, 192);
constexpr gfx::Pixel kDark = gfx::MakePixel(128, 128, 128);
constexpr gfx::Pixel kWhite = gfx::MakePixel(255, 255, 255);

// The form's parent: keeps what the form posts to it.
class Host : public owl::Window {
 public:
  Host() : owl::Window(nullptr, "host") {
    attr.style = gui::kWsVisible | gui::kWsCaption;
    attr.x = 0;
    attr.y = 0;
    attr.w = 700;
    attr.h = 500;
  }
  // The form's two results are recorded in order of arrival and go no further; every other message
  // takes the base window's way.
  void HandleMessage(owl::Message& msg) override {
    if (msg.message == winbase::kWmPlateOk || msg.message == winbase::kWmPlateCancel) {
      got.push_back(msg.message);
      return;
    }
    owl::Window::HandleMessage(msg);
  }
  std::vector<uint32_t> got;
};

// Each test begins on a 24-bit screen with an empty host window. A test that needs another depth
// calls Stop and then Start again, so the two must stay exact opposites.
class MulPlateTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(24); }
  void TearDown() override { Stop(); }

  // The order matters: the palette file has to be on disk before the engine is initialised from
  // it, and the presenter has to be running before the host window is created.
  void Start(int bpp) {
    dir_ = testing::ScratchDir("mulplate");
    ASSERT_FALSE(dir_.empty());
    testing::WriteFile(dir_ / "Pal.dat", testing::PaletteText(PalPixel));
    gui::Startup(std::make_unique<present::OffscreenPresenter>(gfx::Size{800, 600}, bpp));
    draw::Sysdir = (dir_.string() + "/").c_str();  // the engine's icon library, not in the working directory
    draw::ReadScreenSize();
    std::string error;
    ASSERT_TRUE(draw::T_EngineInitFrom((dir_ / "Pal.dat").string(), (dir_ / "SYSTERM.FON").string(), error)) << error;
    draw::BigFonts = false;
    app_ = std::make_unique<owl::Application>("mulplate_test");
    host_ = new Host;
    ASSERT_TRUE(host_->Create());
    // Two small forms; a text box each, so that their exports are told apart.
    Design("ONE.DES", "W (0,0) (300,200)\nC 0 7\nIB (10,10) (200,10) \"U_NAME\"\n");
    // Two boxes here against one in ONE.DES, so the gathered export also shows the order of lines
    // within a tab.
    Design("TWO.DES", "W (0,0) (300,200)\nC 0 7\nIB (10,10) (200,10) \"U_CITY\"\nIB (10,40) (200,40) \"U_POSTAL\"\n");
  }
  void Stop() {
    // Undoes Start from the end: the window goes first, while the application, the engine and the
    // gui are still there.
    delete host_;
    host_ = nullptr;
    app_.reset();
    draw::T_EngineDone();
    gui::Shutdown();
    draw::ResetScreenMetrics();
    while (fnd::FindFile("T.RES") != -1) fnd::RamCloseFile("T.RES");
    // With an error code remove_all does not throw, so a directory that cannot be removed does not
    // fail the test.
    std::error_code ec;
    fsys::remove_all(dir_, ec);
  }

  // Assembles design text into the binary form the plates load. A fatal failure here leaves only
  // this helper; the calling test goes on.
  void Design(const std::string& name, const std::string& text) {
    std::string stream;
    formats::AsmError err;
    ASSERT_TRUE(formats::Assemble(text, stream, err)) << err.line << ": " << err.message;
    // Binary mode keeps the assembled bytes as they are, with no line end translation. The
    // temporary stream is closed at the end of the statement, so the file is complete when a plate
    // opens it.
    std::ofstream(dir_ / name, std::ios::binary) << stream;
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Leaves "T.RES" open in RAM, since that is where a form named "T" looks for its list; the form
  // closes it after reading.
  static void List(const std::vector<std::string>& lines) {
    fnd::FileObj f = fnd::RamOpenFile("T.RES", 1024, 1, 8192);
    for (const std::string& l : lines) f->RF_WriteLn(l);
  }
  // A form on the list lines, its window made.
  MulPlateObj* Open(const std::vector<std::string>& lines) {
    // The list must be there before the form is made, because the constructor reads it.
    List(lines);
    auto* m = new MulPlateObj(host_, "T");
    // EXPECT and not ASSERT: a fatal assertion can only stand in a function that returns nothing.
    EXPECT_TRUE(m->Create());
    Pump();
    return m;
  }
  void Pump() {
    // Stops as soon as no message is waiting. The limit of 20 rounds keeps a window that goes on
    // posting from hanging the test.
    for (int i = 0; i < 20 && app_->PumpWaiting(); ++i) {
    }
  }
  static present::OffscreenPresenter& Screen() { return *gui::GetOffscreen(); }
  // The cast leaves out the plates, which are children of the form too. The tests rely on the
  // children standing in the order they were created.
  static std::vector<TextButtonObj*> Buttons(MulPlateObj& m) {
    std::vector<TextButtonObj*> r;
    for (owl::Window* c : m.children())
      if (auto* b = dynamic_cast<TextButtonObj*>(c)) r.push_back(b);
    return r;
  }
  static bool Visible(LocPlateObj* p) { return p && gui::IsWindowVisible(p->hwnd()); }
  const gfx::Bitmap& Surface(MulPlateObj& m) {
    // Waiting paint messages are handled first; without this the bitmap could still show the strip
    // as it was before a click.
    Pump();
    return *Screen().window(m.hwnd())->surface;
  }

  fsys::path dir_;
  std::unique_ptr<owl::Application> app_;
  // Owned by the fixture; Stop deletes it and sets it to nullptr, so that Stop and Start can be
  // run again within a test.
  Host* host_ = nullptr;
};

// Each case is a whole plate list with the buttons and tabs it must give. Lines are taken one by
// one, so a later line of the same key replaces the caption, while each TEMPLATE line adds a tab.
TEST_F(MulPlateTest, PlateListLinesGiveButtonsAndTabs) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> captions;  // the buttons', in order
    std::vector<std::string> tabs;
    std::vector<std::string> files;     // the tabs' plates' design files
  } cases[] = {
      {"only templates: no buttons", {"TEMPLATE=A,x.des", "TEMPLATE=B,y.des"}, {}, {"A", "B"}, {"x.des", "y.des"}},
      {"key in small letters, blanks around", {"usecancel = Abort "}, {"Abort"}, {}, {}},
      {"the last caption of a key counts", {"USEOK=First", "USEOK=Second"}, {"Second"}, {}, {}},
      {"buttons in their fixed order", {"USEATTACH=At", "USEMEMO=Me", "USEORDER=Or", "USECANCEL=Ca", "USEOK=Ok"},
       {"Ok", "Ca", "Or", "Me", "At"}, {}, {}},
      {"template without a comma", {"TEMPLATE=Whole value"}, {}, {"Whole value"}, {""}},
      {"blank and unknown lines do nothing; a key alone has an empty value", {"", "   ", "COLOUR=red", "USEOK", "TEMPLATE"},
       {""}, {""}, {""}},
      {"captions cut to 32", {"USEOK=" + std::string(40, 'k')}, {std::string(32, 'k')}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MulPlateObj* m = Open(c.lines);
    EXPECT_EQ(fnd::FindFile("T.RES"), -1) << "the list is closed once read";
    std::vector<std::string> captions;
    for (TextButtonObj* b : Buttons(*m)) captions.push_back(b->Caption);
    EXPECT_EQ(captions, c.captions);
    // Fatal, because the loop below reads PlateList by the expected count and would otherwise look
    // into entries that were never filled.
    ASSERT_EQ(m->PlateCount, c.tabs.size());
    for (size_t i = 0; i < c.tabs.size(); ++i) {
      EXPECT_EQ(m->PlateList[i + 1].Caption, c.tabs[i]);
      ASSERT_NE(m->PlateList[i + 1].Template, nullptr);
      EXPECT_EQ(m->PlateList[i + 1].Template->FileName, c.files[i]);
      EXPECT_TRUE(m->PlateList[i + 1].Template->ChildMode);
    }
    // Every case opens its own form under the same host, so the old one goes before the next list
    // is written.
    delete m;
  }
}

TEST_F(MulPlateTest, MissingListGivesNoTabsAndNoButtons) {
  // Made directly, not through Open, which would write a list first.
  auto* m = new MulPlateObj(host_, "NOSUCH");
  ASSERT_TRUE(m->Create());
  EXPECT_EQ(m->PlateCount, 0);
  EXPECT_TRUE(Buttons(*m).empty());
  delete m;
}

TEST_F(MulPlateTest, MoreThanEightTemplatesMakeEightTabsAndSaySoOnce) {
  std::vector<std::string> lines;
  // Ten lines for eight places: T1 to T8 become tabs, T9 is the first left out and is named in the
  // message, and T10 is dropped silently.
  for (int i = 1; i <= 10; ++i) lines.push_back("TEMPLATE=T" + std::to_string(i) + "," + Path("ONE.DES"));
  ::testing::internal::CaptureStderr();
  MulPlateObj* m = Open(lines);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(m->PlateCount, 8);
  EXPECT_EQ(m->PlateList[8].Caption, "T8");
  // One line end means one message, although two templates were left out.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("T9"), std::string::npos) << err;
  delete m;
}

TEST_F(MulPlateTest, WindowAndButtonsLieWhereTheListPutsThem) {
  MulPlateObj* m = Open({"USEOK=Ok", "USECANCEL=Cancel", "USEORDER=Order"});
  const int caption = gui::GetSystemMetrics(gui::kSmCyCaption);
  const gfx::Rect outer = gui::GetWindowRect(m->hwnd());
  EXPECT_EQ(outer.left, 50);
  EXPECT_EQ(outer.top, 50);
  EXPECT_EQ(outer.Width(), 552);
  EXPECT_EQ(outer.Height(), 347 + caption);
  // kWsChild is in the mask but not in the expected value, so this also checks that the form is a
  // window of its own and not a child of the host.
  EXPECT_EQ(gui::GetStyle(m->hwnd()) & (gui::kWsCaption | gui::kWsSysMenu | gui::kWsMinimizeBox | gui::kWsChild),
            gui::kWsCaption | gui::kWsSysMenu | gui::kWsMinimizeBox);
  const std::vector<TextButtonObj*> b = Buttons(*m);
  ASSERT_EQ(b.size(), 3u);
  // Each button begins 95 pixels after the one before: 8, 8 + 95 = 103, 103 + 95 = 198.
  const int xs[] = {8, 103, 198};
  const char* handles[] = {"OK", "CANCEL", "ORDER"};
  for (int i = 0; i < 3; ++i) {
    const gfx::Rect r = gui::GetWindowRect(b[i]->hwnd());
    const gfx::Point at = gui::ScreenToClient(m->hwnd(), {r.left, r.top});
    EXPECT_EQ(at.x, xs[i]);
    // That is 311, the top of the button row. Both corners belong to the button, so 8 to 98 is 91
    // wide and 311 to 338 is 28 high.
    EXPECT_EQ(at.y, 347 - 4 - 32);
    EXPECT_EQ(r.Width(), 91);
    EXPECT_EQ(r.Height(), 28);
    EXPECT_EQ(b[i]->BHandle, handles[i]);
  }
  delete m;
}

TEST_F(MulPlateTest, ClicksInTheStripSwitchTabs) {
  MulPlateObj* m = Open({"TEMPLATE=One," + Path("ONE.DES"), "TEMPLATE=Two," + Path("TWO.DES")});
  LocPlateObj* one = m->PlateList[1].Template;
  LocPlateObj* two = m->PlateList[2].Template;
  EXPECT_TRUE(Visible(one));
  EXPECT_FALSE(Visible(two));
  // The cases run on one form and build on each other. The first four each miss by one bound: y 27
  // is below the strip, x 0 is left of it, x 170 is past the second tab's end at 159, and y 4 is
  // just above. The others include the outermost hits: x 159 with y 25, and x 79 with y 5.
  struct Case {
    int x, y;
    int active;
  } cases[] = {
      {100, 27, 1}, {0, 10, 1}, {170, 10, 1}, {100, 4, 1},  // outside the strip's tabs
      {100, 10, 2}, {159, 25, 2}, {79, 5, 1},   {100, 10, 2},
  };
  for (const Case& c : cases) {
    Screen().AdvanceTime(1000);
    Screen().Click(m->hwnd(), c.x, c.y);
    Pump();
    SCOPED_TRACE("click at " + std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(m->ActivePlate, c.active);
    EXPECT_EQ(Visible(one), c.active == 1);
    EXPECT_EQ(Visible(two), c.active == 2);
    // The strip is painted again: the active tab's light top bevel runs along y 4.
    const gfx::Bitmap& s = Surface(*m);
    // x 40 lies in the middle of the first tab and x 120 in the middle of the second, clear of the
    // 4 pixels an active tab grows. An inactive tab has only its grey filling in row 4.
    EXPECT_EQ(s.At(40, 4), c.active == 1 ? kWhite : kGrey);
    EXPECT_EQ(s.At(120, 4), c.active == 2 ? kWhite : kGrey);
  }
  delete m;
}

TEST_F(MulPlateTest, OnlyTheFormsOwnOkAndCancelReachTheParent) {
  MulPlateObj* m = Open({"USEOK=Ok", "USECANCEL=Cancel", "USEORDER=Order", "TEMPLATE=One," + Path("ONE.DES")});
  const std::vector<TextButtonObj*> b = Buttons(*m);
  ASSERT_EQ(b.size(), 3u);
  auto click = [&](owl::Window* w) {
    Screen().AdvanceTime(1000);  // separate clicks, never a double-click
    const gfx::Rect r = gui::GetWindowRect(w->hwnd());
    // A point 20 right and 10 down from the button's corner is well inside its 91 by 28 pixels.
    // The click goes in through the form's window, as a user's would, and not straight to the
    // button.
    const gfx::Point at = gui::ScreenToClient(m->hwnd(), {r.left + 20, r.top + 10});
    Screen().Click(m->hwnd(), at.x, at.y);
    Pump();
  };
  click(b[0]);
  EXPECT_EQ(host_->got, std::vector<uint32_t>{winbase::kWmPlateOk});
  click(b[1]);
  EXPECT_EQ(host_->got, (std::vector<uint32_t>{winbase::kWmPlateOk, winbase::kWmPlateCancel}));
  // Emptied so that the checks below see only what is posted from here on.
  host_->got.clear();
  click(b[2]);  // Order does nothing
  // A tab's own OK and Cancel (Enter, Escape, a design button) do not finish the form.
  m->PlateList[1].Template->Post(winbase::kWmPlateOk);
  // Sent straight to the form these codes are swallowed by its HandleMessage; the parent hears of
  // Ok and Cancel only when the form posts them itself.
  m->Post(winbase::kWmPlateOk);
  m->Post(winbase::kWmPlateCancel);
  Pump();
  EXPECT_TRUE(host_->got.empty());
  // Closing from the caption asks the parent to cancel and leaves the form to it.
  Screen().Close(m->hwnd());
  Pump();
  EXPECT_EQ(host_->got, std::vector<uint32_t>{winbase::kWmPlateCancel});
  // CanClose refuses, so the window outlives the request and the test has to delete the form.
  EXPECT_TRUE(gui::IsWindow(m->hwnd()));
  delete m;
}

// Pixels of the page frame and of both kinds of tab; the client is 550 x 346 here.
void ExpectStrip(const gfx::Bitmap& s, bool deep) {
  // The same four bevel colours that Paint picks for the depth, here as pixels: on 16-colour
  // screens both light ones are white and both dark ones dark grey.
  const gfx::Pixel c1 = kWhite, c2 = deep ? PalPixel(213) : kWhite;
  const gfx::Pixel c3 = deep ? PalPixel(103) : kDark, c4 = deep ? PalPixel(16) : kDark;
  const int w = s.width(), h = s.height();
  // The coordinates below hold for this client size only. With 346 rows the page's outer box ends
  // at 345 and the inner one at 344, which are the h - 1 and h - 2 of the table.
  ASSERT_EQ(w, 550);
  ASSERT_EQ(h, 346);
  struct Case {
    int x, y;
    gfx::Pixel want;
    const char* what;
  } cases[] = {
      {300, 1, kDark, "strip"},
      {300, 25, kDark, "strip, right of the tabs"},
      {300, 26, kBlack, "page outline's top"},
      {300, 27, c1, "page, outer light edge"},
      {0, 200, c1, "page, outer left edge"},
      {300, h - 1, c3, "page, outer dark edge"},
      {w - 1, 200, c3, "page, outer right edge"},
      {300, 28, c2, "page, inner light edge"},
      {1, 200, c2, "page, inner left edge"},
      {300, h - 2, c4, "page, inner dark edge"},
      {w - 2, 200, c4, "page, inner right edge"},
      {400, 100, kGrey, "page, inside"},
      // The second tab, inactive: L 79, R 159.
      {100, 3, kBlack, "inactive tab's top"},
      {159, 15, kBlack, "inactive tab's right side"},
      {156, 5, kBlack, "inactive tab's right slant"},
      {157, 20, kGrey, "inactive tab, inside"},
      {100, 2, kDark, "strip above the inactive tab"},
      {120, 26, kBlack, "page's top edge below the inactive tab"},
      // The first tab, active and widened: L -1, R 83.
      {40, 3, kBlack, "active tab's top"},
      {83, 15, kBlack, "active tab's right side"},
      {40, 4, c1, "active tab's top bevel, light"},
      {40, 5, c2, "active tab's top bevel, second"},
      {0, 15, c1, "active tab's left bevel, light"},
      {1, 15, c2, "active tab's left bevel, second"},
      {82, 15, c3, "active tab's right bevel, dark"},
      {81, 15, c4, "active tab's right bevel, second"},
      {40, 26, kGrey, "the page's top edge is covered below the active tab"},
      {40, 28, kGrey, "the page's inner edge too"},
  };
  for (const Case& c : cases) EXPECT_EQ(s.At(c.x, c.y), c.want) << c.what << " at " << c.x << "," << c.y;
  // Captions: the inactive tab's in colour 1 from y 8, the active tab's in black from y 10.
  auto count = [&](int x0, int x1, int y0, int y1, gfx::Pixel p) {
    // Counts the pixels of one colour in a rectangle whose last column and row are included.
    int n = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) n += s.At(x, y) == p;
    return n;
  };
  // A few pixels are enough to show that text was drawn, without tying the test to the shapes of
  // the font. The range 85 to 153 keeps clear of the active tab's edge at 83 and of the slanted
  // right side.
  EXPECT_GT(count(85, 153, 8, 24, kNavy), 5) << "inactive caption";
  EXPECT_EQ(count(85, 153, 0, 7, kNavy), 0) << "inactive caption starts at y 8";
  EXPECT_GT(count(6, 76, 10, 25, kBlack), 5) << "active caption";
  // Columns 6 to 76 leave out the outline's slants, which are black as well, so black found here
  // could only come from the caption.
  EXPECT_EQ(count(6, 76, 6, 9, kBlack), 0) << "active caption starts at y 10";
  // Paint first draws this tab as inactive too, with a navy caption from y 8. The active tab's
  // filling must cover it completely, or both captions would show.
  EXPECT_EQ(count(0, 83, 0, 30, kNavy), 0) << "the active tab shows no inactive caption";
}

TEST_F(MulPlateTest, PaintsThePageAndTabsOnDeepScreens) {
  MulPlateObj* m = Open({"TEMPLATE=Alpha," + Path("ONE.DES"), "TEMPLATE=Beta," + Path("TWO.DES")});
  ExpectStrip(Surface(*m), true);
  delete m;
}

TEST_F(MulPlateTest, PaintsThePageAndTabsOnSixteenColourScreens) {
  // SetUp has already started a 24-bit screen, so it is taken down before the 4-bit one starts;
  // TearDown then stops the second.
  Stop();
  Start(4);
  // Paint chooses its colours by this value. If the screen were deeper than asked for, the checks
  // below would be made against the wrong set.
  ASSERT_LE(draw::W_RealScreenBPP, 4);
  MulPlateObj* m = Open({"TEMPLATE=Alpha," + Path("ONE.DES"), "TEMPLATE=Beta," + Path("TWO.DES")});
  ExpectStrip(Surface(*m), false);
  delete m;
}

TEST_F(MulPlateTest, ExportGathersEveryTabInOrderAndClosesTheTabsFiles) {
  // The user record is global, so it is reset before the three fields are set and nothing from
  // elsewhere can reach the export. The expected lines show "ann lee" as "Ann Lee" and "n-0150" as
  // "N-0150".
  users::User_ActiveData = users::UserType{};
  users::SetFieldText(users::User_ActiveData.Name, "ann lee");
  users::SetFieldText(users::User_ActiveData.City, "Oslo");
  users::SetFieldText(users::User_ActiveData.Postal, "n-0150");
  // TWO.DES is put first so that the expected lines follow the order of the tabs, not the order in
  // which the designs were written.
  MulPlateObj* m = Open({"TEMPLATE=Two," + Path("TWO.DES"), "TEMPLATE=One," + Path("ONE.DES")});
  // Counts the used places in the whole table of RAM files, so a tab's file left open is noticed
  // whatever its random name is.
  auto open_files = [] {
    int n = 0;
    for (int i = 1; i <= fnd::FileMax; ++i) n += fnd::FileList[i] != nullptr;
    return n;
  };
  // Taken after Open, when the plate list is already closed; otherwise its closing would hide one
  // file left open.
  const int before = open_files();
  const std::string name = m->GetExport();
  // A search from the end limited to position 0 finds the text only as a prefix; the number after
  // it is random.
  EXPECT_EQ(name.rfind("MO.", 0), 0u) << name;
  EXPECT_EQ(open_files(), before + 1) << "only the gathered file stays open";
  fnd::FileObj f = fnd::GetFileHandle(name + ".DAT");
  ASSERT_NE(f, nullptr);
  std::vector<std::string> lines;
  f->RF_Seek(0);
  while (!f->RF_EOF()) {
    fnd::ShortString l;
    f->RF_ReadLn(l);
    lines.push_back(l.str());
  }
  // Each line ends in CR LF; the last read is the empty rest after the final line end.
  EXPECT_EQ(lines, (std::vector<std::string>{"U_CITY, Oslo", "U_POSTAL, N-0150", "U_NAME, Ann Lee", ""}));
  // Closing the gathered file is the caller's task. Left open, it would keep its name and its
  // place in the table for the tests that follow.
  fnd::RamCloseFile(name + ".DAT");
  delete m;
}

TEST(ExportName, ANameStillOpenIsDrawnAgain) {
  fnd::RamOpenFile("MO.5.DAT", 128, 1, 128);
  fnd::RamOpenFile("MO.17.DAT", 128, 1, 128);
  // 5, 17 and 5 again are all names still open, so each is refused, also the second time. 31999 is
  // free, and it is the highest number a limit of 32000 allows.
  const int draws[] = {5, 17, 5, 31999};
  int next = 0;
  EXPECT_EQ(NewExportName([&](int limit) {
              EXPECT_EQ(limit, 32000);
              return draws[next++];
            }),
            "MO.31999");
  // Four draws: three refused and one taken. A fifth would read past the end of `draws`.
  EXPECT_EQ(next, 4);
  fnd::RamCloseFile("MO.5.DAT");
  fnd::RamCloseFile("MO.17.DAT");
}

}  // namespace
}  // namespace qv::plates

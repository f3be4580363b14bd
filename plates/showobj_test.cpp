// The design display: pixels of the drawing pass, geometry of the control pass, the export lines
// and the keyboard highlight.
#include "plates/showobj.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "draw/w_draw.h"
#include "plates/controls.h"
#include "plates/images.h"
#include "plates/orderlist.h"
#include "plates/platetest.h"
#include "users/varproc.h"

namespace qv::plates {
namespace {

using testing::PlateDesk;
using testing::RamLines;
namespace gfx = platform::gfx;
namespace gui = platform::gui;
namespace fsys = std::filesystem;

constexpr gfx::Pixel kBack = gfx::MakePixel(1, 2, 3);
constexpr int kW = 320, kH = 200;

// Paints designs on a bitmap in memory and reads the pixels back. One surface and context serve a
// whole test, so a test can paint several designs in turn and compare them.
class DrawPass : public PlateDesk {
 protected:
  void SetUp() override {
    PlateDesk::SetUp();
    surface_ = std::make_shared<gfx::Bitmap>(kW, kH);
    surface_->Fill(kBack);
    dc_ = std::make_unique<gfx::DeviceContext>(surface_, gfx::Point{0, 0}, gfx::Region::FromRect({0, 0, kW, kH}));
  }
  // Paints the design as the plate does: on the engine's context with the palette selected.
  void Paint(const std::string& text) {
    // Wiped first, so that nothing of an earlier design is taken for this one's drawing.
    surface_->Fill(kBack);
    foundation::FileObj f = Design("DRAW.DES", text);
    ShowObj show(f, "", nullptr);
    draw::SetDC(dc_.get());
    draw::SetFixedPal();
    show.Paint();
    foundation::RamCloseFile("DRAW.DES");
    opened_.clear();
  }
  gfx::Pixel At(int x, int y) const { return surface_->At(x, y); }
  gfx::Pixel Col(int n) { return Colour(*dc_, n); }
  // Bounds of the pixels of one colour.
  gfx::Rect Bounds(gfx::Pixel p) const {
    // Starts inside out: when no pixel has the colour, left stays at 320 and right at 0, and the
    // rectangle counts as empty.
    gfx::Rect r{kW, kH, 0, 0};
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (At(x, y) == p) r = {std::min(r.left, x), std::min(r.top, y), std::max(r.right, x + 1), std::max(r.bottom, y + 1)};
    return r;
  }
  gfx::PixelBuffer Snapshot() const { return surface_->pixels(); }

  std::shared_ptr<gfx::Bitmap> surface_;
  std::unique_ptr<gfx::DeviceContext> dc_;
};

struct Probe {
  int x, y;
  int colour;  // -1: left as it was
};
struct ItemCase {
  const char* name;
  const char* design;
  std::vector<Probe> probes;
};

// The probes lie on the shape's edges, just beside them and within, so that a shape a pixel off or
// filled by mistake fails too. The case with a W item checks that the line has moved with the
// origin and that nothing is left at the corner as written, (108,81).
TEST_F(DrawPass, EachItemKindDrawsWhereAndInWhatItShould) {
  const ItemCase cases[] = {
      {"line", "C 12 0\nL (10,10) (40,10)", {{10, 10, 12}, {30, 10, 12}, {30, 11, -1}, {30, 9, -1}}},
      {"outline", "C 9 14\nRE (10,10) (40,30)", {{20, 10, 9}, {10, 20, 9}, {40, 20, 9}, {20, 30, 9}, {20, 20, -1}}},
      {"filled", "C 9 14\nRF (10,10) (40,30)", {{20, 10, 9}, {10, 20, 9}, {20, 20, 14}, {39, 29, 14}}},
      {"sunken", "FI (10,10) (40,30)", {{20, 10, 8}, {10, 20, 8}, {20, 30, 15}, {40, 20, 15}, {20, 20, -1}}},
      {"raised", "FE (10,10) (40,30)", {{20, 10, 15}, {10, 20, 15}, {20, 30, 8}, {40, 20, 8}, {20, 20, -1}}},
      {"etched",
       "FB (10,10) (40,30)",
       {{20, 10, 8}, {10, 20, 8}, {20, 11, 15}, {11, 20, 15}, {41, 20, 15}, {20, 31, 15}, {20, 20, -1}}},
      {"shapes nobody draws", "C 12 12\nEE (10,10) (40,30)\nEF (10,10) (40,30)", {{10, 10, -1}, {20, 20, -1}, {20, 10, -1}}},
      {"icon", "GI (40,40) \"12345678\"", {{56, 56, 12}, {48, 48, 12}, {41, 41, -1}, {47, 56, -1}}},
      {"origin of the drawing pass",
       "W (8,31) (400,300)\nC 12 0\nL (108,81) (130,81)",
       {{99, 50, 12}, {110, 50, 12}, {110, 51, -1}, {108, 81, -1}}},
      {"controls draw themselves",
       "C 12 12\nIB (10,10) (100,10) \"U_NAME\"\nTB (10,40) (90,60) \"OK\" \"Ok\"\nBC (10,70) (20,80) \"X(A)\"\n"
       "BR (10,90) (20,100) \"S(A)\"",
       {{10, 12, -1}, {14, 42, -1}, {50, 50, -1}, {9, 68, -1}, {9, 88, -1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Paint(c.design);
    for (const auto& p : c.probes) {
      EXPECT_EQ(At(p.x, p.y), p.colour < 0 ? kBack : Col(p.colour)) << "at " << p.x << "," << p.y;
    }
  }
}

// HiddenItems may skip what a full fill covers, but a colour set before must still reach the fill.
// The two short fills leave row 0 or column 319 open, so the line there has to be drawn although
// all but that strip is covered.
TEST_F(DrawPass, AFillOverAllTheTargetHidesWhatCameBeforeItButKeepsItsColours) {
  const ItemCase cases[] = {
      {"colours set before it", "C 12 9\nTR (10,10) (200,10) \"x\"\nRF (0,0) (319,199)",
       {{0, 0, 12}, {319, 199, 12}, {12, 12, 9}, {300, 190, 9}}},
      {"a fill a row short", "C 12 0\nL (0,0) (320,0)\nC 9 14\nRF (0,1) (319,199)", {{5, 0, 12}, {5, 1, 9}, {5, 5, 14}}},
      {"a fill a column short", "C 12 0\nL (319,5) (319,100)\nC 9 14\nRF (0,0) (318,199)",
       {{319, 50, 12}, {318, 50, 9}, {100, 50, 14}}},
      {"items after it", "C 9 14\nRF (0,0) (319,199)\nC 12 0\nL (10,10) (40,10)", {{20, 10, 12}, {20, 20, 14}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Paint(c.design);
    for (const auto& p : c.probes) {
      EXPECT_EQ(At(p.x, p.y), p.colour < 0 ? kBack : Col(p.colour)) << "at " << p.x << "," << p.y;
    }
  }
}

// A 24-bit bitmap file, w x h, of one colour.
std::string SolidBmp(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  auto le = [](std::string& s, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // Rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and are stored as 16,
  // while 20 pixels take 60 and need no padding.
  const int stride = (w * 3 + 3) & ~3;
  std::string s = "BM";
  le(s, static_cast<uint32_t>(54 + stride * h), 4);
  le(s, 0, 4);
  le(s, 54, 4);
  le(s, 40, 4);
  le(s, static_cast<uint32_t>(w), 4);
  le(s, static_cast<uint32_t>(h), 4);
  le(s, 1, 2);
  le(s, 24, 2);
  le(s, 0, 4);
  le(s, static_cast<uint32_t>(stride * h), 4);
  for (int i = 0; i < 4; ++i) le(s, 0, 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) s += {static_cast<char>(b), static_cast<char>(g), static_cast<char>(r)};
    s.append(static_cast<size_t>(stride - w * 3), '\0');
  }
  return s;
}

TEST_F(DrawPass, PicturesComeFromTheProgramDirectoryOnly) {
  // The list of loaded pictures outlives a single design, so one left by another test could answer
  // for a file that is missing here; it is emptied again at the end for the same reason.
  ClearImageList();
  testing::WriteFile(dir_ / "PIC.BMP", SolidBmp(20, 10, 200, 100, 50));
  fsys::create_directories(dir_ / "sub");
  testing::WriteFile(dir_ / "sub" / "PIC.BMP", SolidBmp(20, 10, 200, 100, 50));
  const gfx::Pixel pic = gfx::MakePixel(200, 100, 50);
  Paint("GM (30,40) \"pic\" \"PIC.PCD\"");
  EXPECT_EQ(Bounds(pic), (gfx::Rect{30, 40, 50, 50}));
  // Three names hold a path, one of them with a backslash written as its code, and the last names
  // no file. The copy in sub does exist, so for the names that point there an empty result means
  // the name was refused, not that nothing was there.
  for (const char* name : {"sub/PIC", "sub\\x5cPIC", "../plates/PIC", "MISSING"}) {
    SCOPED_TRACE(name);
    Paint(std::string("GM (30,40) \"") + name + "\" \"X.BMP\"");
    EXPECT_TRUE(Bounds(pic).Empty());
  }
  ClearImageList();
}

TEST_F(DrawPass, UnknownBytesAndCutItemsDrawNothing) {
  for (const char* design : {"raw \"xyz\\x0d\\x0aRQ\"", "raw \"RF!!\""}) {
    SCOPED_TRACE(design);
    Paint(design);
    // Full bounds show only that the edges are untouched; the grid below samples every seventh
    // pixel for marks inside.
    EXPECT_EQ(Bounds(kBack), (gfx::Rect{0, 0, kW, kH}));
    for (int y = 0; y < kH; y += 7)
      for (int x = 0; x < kW; x += 7) ASSERT_EQ(At(x, y), kBack);
  }
}

// Compares bounds with one another instead of with fixed pixels, since the glyphs' own margins
// depend on the font. Equal corners, X2 not greater than X1, choose right alignment.
TEST_F(DrawPass, SystemTextMovesTwoPixelsDownWithSmallFontsAndAlignsByItsCorners) {
  const std::string left = "C 12 0\nTR (50,40) (200,40) \"Name:\"";
  const std::string right = "C 12 0\nTR (150,40) (150,40) \"Name:\"";

  draw::BigFonts = true;
  Paint(left);
  const gfx::Rect big = Bounds(Col(12));
  Paint(right);
  const gfx::Rect big_right = Bounds(Col(12));
  draw::BigFonts = false;
  Paint(left);
  const gfx::Rect small = Bounds(Col(12));

  ASSERT_FALSE(big.Empty());
  EXPECT_EQ(small.top, big.top + 2);
  EXPECT_EQ(small.left, big.left);
  EXPECT_GE(big.top, 40);
  EXPECT_GE(big.left, 50);
  EXPECT_LE(big.left, 52);
  // Right-aligned: the same text ends at X1.
  EXPECT_EQ(big_right.Width(), big.Width());
  EXPECT_LE(big_right.right, 151);
  EXPECT_GE(big_right.right, 146);
}

TEST_F(DrawPass, FontTextIsDecodedAndSizedByItsPoints) {
  users::SetVar("U_NAME", "Ann");
  Paint("C 12 0\nTF (20,20) (300,60) 16 700 0 \"Arial\" \"Ann AB\"");
  const auto plain = Snapshot();
  const gfx::Rect plain_box = Bounds(Col(12));
  // {U_NAME} becomes Ann and the codes $41 and $42 become A and B, so both designs must give the
  // same pixels throughout.
  Paint("C 12 0\nTF (20,20) (300,60) 16 700 0 \"Arial\" \"{U_NAME} $41$42\"");
  EXPECT_EQ(Snapshot(), plain);
  ASSERT_FALSE(plain_box.Empty());
  EXPECT_GE(plain_box.left, 20);
  EXPECT_GE(plain_box.top, 20);

  Paint("C 12 0\nTF (20,20) (300,60) 32 700 0 \"Arial\" \"Ann AB\"");
  const gfx::Rect large = Bounds(Col(12));
  EXPECT_GT(large.Height(), plain_box.Height() * 3 / 2);
  EXPECT_GT(large.Width(), plain_box.Width() * 3 / 2);
}

// This frame comes from Paint, not from a design item: the list covers (20,20) to (200,100), so
// the frame's lines run at 19 on the upper left and at 201 and 101 on the lower right.
TEST_F(DrawPass, OrderListGetsASunkenFrame) {
  owl::Window parent(nullptr, "parent");
  foundation::FileObj f = Design("OL.DES", "TB (20,20) (200,100) \"ORDERLIST\" \"\"");
  ShowObj show(f, "", &parent);
  show.CreateControls();
  ASSERT_NE(show.OrdList, nullptr);
  draw::SetDC(dc_.get());
  draw::SetFixedPal();
  show.Paint();
  EXPECT_EQ(At(19, 19), Col(8));
  EXPECT_EQ(At(100, 19), Col(8));
  EXPECT_EQ(At(19, 60), Col(8));
  EXPECT_EQ(At(201, 60), Col(15));
  EXPECT_EQ(At(100, 101), Col(15));
  EXPECT_EQ(At(100, 60), kBack);
}

// The control pass, on a parent that is never shown: the controls' window attributes.
class ControlPass : public PlateDesk {
 protected:
  // Each call uses a new file name and replaces show_, so a reference returned earlier is dead
  // after the next call. Controls from earlier calls stay children of parent_.
  ShowObj& Build(const std::string& text) {
    foundation::FileObj f = Design("CTL" + std::to_string(++n_) + ".DES", text);
    show_ = std::make_unique<ShowObj>(f, "", parent_.get());
    show_->CreateControls();
    return *show_;
  }
  std::unique_ptr<owl::Window> parent_ = std::make_unique<owl::Window>(nullptr, "parent");
  std::unique_ptr<ShowObj> show_;
  int n_ = 0;
};

struct Geometry {
  const char* design;
  bool big_fonts;
  char style;
  int x, y, w, h;
};

// A box moves down 2 with small fonts; a text button also loses 4 at the sides and 2 above and
// below, so (10,10)-(90,32) becomes 73 by 19 where big fonts give 81 by 23. Radio and check
// buttons sit 1 left of and 2 above their item whatever the font. The last case takes the W corner
// off: (28,71) becomes (20,40), and the small font makes that 42.
TEST_F(ControlPass, ControlsSitWhereTheirItemsAndTheFontSizeSay) {
  const Geometry cases[] = {
      {"IB (20,40) (220,40) \"U_CITY\"", false, 'I', 20, 42, 200, 21},
      {"IB (20,40) (220,40) \"U_CITY\"", true, 'I', 20, 40, 200, 25},
      {"TB (10,10) (90,32) \"GO\" \"Go\"", false, 'B', 14, 12, 73, 19},
      {"TB (10,10) (90,32) \"GO\" \"Go\"", true, 'B', 10, 10, 81, 23},
      {"BC (30,50) (40,60) \"X(A)\"", false, 'C', 29, 48, 26, 19},
      {"BR (30,50) (40,60) \"SEX(M)\"", true, 'R', 29, 48, 26, 19},
      {"W (8,31) (400,300)\nIB (28,71) (128,71) \"U_CITY\"", false, 'I', 20, 42, 100, 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.design);
    draw::BigFonts = c.big_fonts;
    ShowObj& s = Build(c.design);
    ASSERT_EQ(s.ConCount, 1);
    const TPlateCon* con = s.ConList[1];
    EXPECT_EQ(con->BStyle, c.style);
    EXPECT_EQ(con->attr.x, c.x);
    EXPECT_EQ(con->attr.y, c.y);
    EXPECT_EQ(con->attr.w, c.w);
    EXPECT_EQ(con->attr.h, c.h);
  }
}

// 392 + 2 across and 269 + 4 down, with the caption on top of that. The second design has no W
// item, so the constructor's size stands.
TEST_F(ControlPass, PlateSizeComesFromTheWindowItemOrAFixedDefault) {
  int16_t w = 0, h = 0;
  Build("W (8,31) (400,300)").GetBounds(w, h);
  EXPECT_EQ(w, 394);
  EXPECT_EQ(h, 273 + gui::kCaptionHeight);
  Build("C 0 7\nL (0,0) (5,5)").GetBounds(w, h);
  EXPECT_EQ(w, kDefaultPicWidth);
  EXPECT_EQ(h, kDefaultPicBodyHeight + gui::kCaptionHeight);
}

// The handle is compared as written, so OrderList in mixed case makes a plain text button. The
// list's size counts both corners: 200 - 10 + 1 = 191.
TEST_F(ControlPass, OnlyTheExactHandleOrderlistPlacesTheOrderList) {
  ShowObj& s = Build("TB (10,20) (200,120) \"ORDERLIST\" \"\"");
  EXPECT_EQ(s.ConCount, 0);
  ASSERT_NE(s.OrdList, nullptr);
  EXPECT_EQ(s.OrdList->attr.x, 10);
  EXPECT_EQ(s.OrdList->attr.y, 20);
  EXPECT_EQ(s.OrdList->attr.w, 191);
  EXPECT_EQ(s.OrdList->attr.h, 101);

  ShowObj& t = Build("TB (10,20) (200,120) \"OrderList\" \"Orders\"");
  EXPECT_EQ(t.OrdList, nullptr);
  ASSERT_EQ(t.ConCount, 1);
  EXPECT_EQ(t.ConList[1]->BStyle, 'B');
}

// Variables with blanks and the other letter case show that starting values are trimmed, and that
// the radio value is matched without regard to case. SEX(M) is lit but off and SEX(F) on but
// unlit, which keeps the highlight and the flag apart.
TEST_F(ControlPass, BoxesStartWithTheirVariablesAndTheFirstControlIsHighlighted) {
  users::SetVar("U_CITY", "  Lakeside ");
  users::SetVarList(0, "SEX", " f ");
  ShowObj& s = Build(
      "BR (10,40) (20,50) \"SEX(M)\"\nBR (40,40) (50,50) \"SEX(F)\"\nTB (10,10) (90,32) \"GO\" \"Go\"\n"
      "IB (10,60) (200,60) \"u_city\"\nIB (10,90) (200,90) \"U_PASS\"");
  ASSERT_EQ(s.ConCount, 5);
  EXPECT_TRUE(s.ConList[1]->BoxActive);
  EXPECT_FALSE(s.ConList[1]->Flagged);
  EXPECT_TRUE(s.ConList[2]->Flagged);
  EXPECT_FALSE(s.ConList[2]->BoxActive);
  auto* city = static_cast<TextBoxObj*>(s.ConList[4]);
  EXPECT_EQ(city->BHandle, "U_CITY");
  EXPECT_EQ(city->EditBox->GetText(), "Lakeside");
  EXPECT_FALSE(city->EditBox->IsPassword());
  auto* pass = static_cast<TextBoxObj*>(s.ConList[5]);
  EXPECT_EQ(s.PassCon, pass);
  EXPECT_TRUE(pass->EditBox->IsPassword());

  // A text button taken first is not highlighted, and the control after it is not the first.
  ShowObj& t = Build("TB (10,10) (90,32) \"GO\" \"Go\"\nBC (10,40) (0,0) \"X(A)\"");
  EXPECT_EQ(t.GetActiveButton(), -1);
}

// Names C0 to C65 are 66 controls, so C63 is the last one stored, in entry 64, and the two after
// it cost one line each.
TEST_F(ControlPass, ControlsBeyondSixtyFourAreLeftOutWithOneLineEach) {
  std::string design;
  for (int i = 0; i < 66; ++i) {
    design += "BC (" + std::to_string(10 + (i % 8) * 30) + "," + std::to_string(10 + (i / 8) * 20) + ") (0,0) \"C" +
              std::to_string(i) + "(A)\"\n";
  }
  ::testing::internal::CaptureStderr();
  ShowObj& s = Build(design);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.ConCount, MaxCon);
  EXPECT_EQ(s.ConList[64]->BHandle, "C63(A)");
  EXPECT_EQ(parent_->children().size(), 64u);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
  EXPECT_NE(err.find("C64(A)"), std::string::npos);
  EXPECT_NE(err.find("C65(A)"), std::string::npos);
}

TEST_F(ControlPass, OrderListsShareTheCapOfSixtyFourControls) {
  // Each order list holds a RAM file; without the cap a few hundred fill the table and end the program.
  std::string design = "BC (10,10) (0,0) \"FIRST(A)\"\n";
  for (int i = 0; i < 300; ++i) design += "TB (" + std::to_string(i) + ",40) (" + std::to_string(i + 50) + ",90) \"ORDERLIST\" \"\"\n";
  design += "BC (10,100) (0,0) \"LAST(A)\"\n";
  ::testing::internal::CaptureStderr();
  ShowObj& s = Build(design);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // One button and 63 lists make 64. The lists are placed at x = 0, 1, 2 and so on, which puts the
  // 63rd at 62; the button after them is refused even though ConCount is only 1.
  EXPECT_EQ(s.ConCount, 1);
  ASSERT_NE(s.OrdList, nullptr);
  EXPECT_EQ(s.OrdList->attr.x, 62) << "the 63rd order list is the last one made";
  EXPECT_EQ(parent_->children().size(), 64u);
  EXPECT_NE(err.find("ORDERLIST"), std::string::npos);
  EXPECT_NE(err.find("LAST(A)"), std::string::npos);
}

// Boxes and groups appear in the order of their first control. SEX(F) is on from its variable and
// X(A), X(B) and FLAG are set by hand; the text button and the group Y, with nothing on, leave no
// line. FLAG has no bracket, so its value is empty.
TEST_F(ControlPass, ExportWritesOneLinePerBoxAndPerGroup) {
  users::SetVar("U_NAME", "Ann");
  users::SetVarList(0, "SEX", "F");
  ShowObj& s = Build(
      "IB (10,10) (200,10) \"U_NAME\"\nTB (10,30) (90,50) \"OK\" \"Ok\"\nBR (10,60) (0,0) \"SEX(M)\"\n"
      "BR (40,60) (0,0) \"SEX(F)\"\nBC (10,80) (0,0) \"X(A)\"\nBC (40,80) (0,0) \"X(B)\"\n"
      "BC (70,80) (0,0) \"Y(C)\"\nBC (100,80) (0,0) \"FLAG\"");
  ASSERT_EQ(s.ConCount, 8);
  s.ConList[5]->SetFlag(true);
  s.ConList[6]->SetFlag(true);
  s.ConList[8]->SetFlag(true);
  const std::string name = s.ExportPlate();
  KeepOpen(name + ".DAT");
  EXPECT_EQ(name.rfind("PKT", 0), 0u);
  EXPECT_EQ(RamLines(name + ".DAT"),
            (std::vector<std::string>{"U_NAME, Ann", "SEX, F", "X, A, B", "FLAG, ", ""}));
  // A second export scans every group again.
  const std::string again = s.ExportPlate();
  KeepOpen(again + ".DAT");
  EXPECT_NE(again, name);
  EXPECT_EQ(RamLines(again + ".DAT"), RamLines(name + ".DAT"));
}

// The fourth handle has a blank before its bracket and still joins group X, because the group name
// is cleaned when the handle is split. X(B) is off, so it is marked as scanned without adding a
// value.
TEST_F(ControlPass, ScanRadioCollectsOneGroupOnce) {
  ShowObj& s = Build(
      "BC (10,80) (0,0) \"X(A)\"\nBR (40,80) (0,0) \"Q(1)\"\nBC (70,80) (0,0) \"X(B)\"\nBC (100,80) (0,0) \"X (C)\"");
  s.ConList[1]->SetFlag(true);
  s.ConList[4]->SetFlag(true);
  EXPECT_EQ(s.ScanRadio("X(whatever)"), "X, A, C");
  EXPECT_TRUE(s.ConList[3]->Scanned);
  EXPECT_FALSE(s.ConList[2]->Scanned);
  EXPECT_EQ(s.ScanRadio("X(A)"), "");  // already scanned
  EXPECT_EQ(s.ScanRadio("Q(1)"), "");  // nothing on
}

// The highlight on a plate that is on screen, where text boxes hold it through the focus.
class Highlight : public PlateDesk {
 protected:
  ShowObj& Show(const std::string& text) {
    foundation::FileObj f = Design("HL.DES", text);
    top_ = std::make_unique<owl::Window>(nullptr, "top");
    top_->attr.style = gui::kWsPopup | gui::kWsVisible;
    top_->attr.x = top_->attr.y = 0;
    top_->attr.w = 400;
    top_->attr.h = 300;
    show_ = std::make_unique<ShowObj>(f, "", top_.get());
    show_->CreateControls();
    EXPECT_TRUE(top_->Create());
    // CreateControls runs before there is a window, and a text box needs one to take the focus, so
    // the first control is activated again here.
    if (show_->ConCount > 0) show_->ConList[1]->MakeActive();
    Pump();
    return *show_;
  }
  // show_ goes first because it points at controls that are children of top_.
  void TearDown() override {
    show_.reset();
    top_.reset();
    PlateDesk::TearDown();
  }
  std::unique_ptr<owl::Window> top_;
  std::unique_ptr<ShowObj> show_;
};

// The step from box to button moves the highlight from the focus to BoxActive, and the wrap from
// entry 3 to 1 moves it back, so the two lookups take turns in finding it.
TEST_F(Highlight, TabWalksTheControlsInStreamOrderAndWraps) {
  ShowObj& s = Show("IB (10,10) (200,10) \"U_NAME\"\nBC (10,40) (0,0) \"X(A)\"\nBR (10,70) (0,0) \"S(A)\"");
  EXPECT_EQ(s.GetActive(), 1);
  EXPECT_EQ(s.GetActiveButton(), -1);
  s.TabField();
  Pump();
  EXPECT_EQ(s.GetActive(), -1);
  EXPECT_EQ(s.GetActiveButton(), 2);
  s.TabField();
  Pump();
  EXPECT_EQ(s.GetActiveButton(), 3);
  EXPECT_FALSE(s.ConList[2]->BoxActive);
  s.TabField();
  Pump();
  EXPECT_EQ(s.GetActive(), 1);
  EXPECT_EQ(s.GetActiveButton(), -1);
}

TEST_F(Highlight, TwoButtonsTakeTurns) {
  ShowObj& s = Show("BC (10,40) (0,0) \"X(A)\"\nBC (40,40) (0,0) \"X(B)\"");
  EXPECT_EQ(s.GetActiveButton(), 1);
  s.TabField();
  EXPECT_EQ(s.GetActiveButton(), 2);
  EXPECT_FALSE(s.ConList[1]->BoxActive);
  s.TabField();
  EXPECT_EQ(s.GetActiveButton(), 1);
  EXPECT_FALSE(s.ConList[2]->BoxActive);
}

// DeActivate puts the button out but keeps its number in ActiveCon, so Activate lights entry 2
// again instead of falling back to the first.
TEST_F(Highlight, DeactivationRemembersTheHighlightedControl) {
  ShowObj& s = Show("BC (10,40) (0,0) \"X(A)\"\nBC (40,40) (0,0) \"X(B)\"\nIB (10,70) (200,70) \"U_NAME\"");
  s.TabField();
  s.DeActivate();
  EXPECT_FALSE(s.Active);
  EXPECT_EQ(s.ActiveCon, 2);
  EXPECT_EQ(s.GetActiveButton(), -1);
  s.Activate();
  EXPECT_TRUE(s.Active);
  EXPECT_EQ(s.GetActiveButton(), 2);
  s.Activate();  // already active: nothing moves
  EXPECT_EQ(s.GetActiveButton(), 2);
}

// With ConCount 0 there is no entry to light, so the three calls must return before they touch
// ConList, while Activate and DeActivate still switch Active.
TEST_F(Highlight, APlateWithoutControlsOnlyTracksItsState) {
  ShowObj& s = Show("C 0 7");
  s.TabField();
  s.DeActivate();
  EXPECT_FALSE(s.Active);
  s.Activate();
  EXPECT_TRUE(s.Active);
  EXPECT_EQ(s.GetActive(), -1);
  EXPECT_EQ(s.GetActiveButton(), -1);
}

}  // namespace
}  // namespace qv::plates

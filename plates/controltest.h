// Test fixture of the plate controls: an offscreen desktop at a chosen depth, the drawing engine
// on a palette and a small "ICONSYS" library of our own, and a plate window that records the
// messages its controls post.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "draw/iconlib.h"
#include "draw/w_draw.h"
#include "platform/gui/gui.h"
#include "platform/owl/owl.h"
#include "platform/present/present.h"
#include "plates/platetest.h"

namespace qv::plates::testing {

namespace fsys = std::filesystem;
namespace gfx = platform::gfx;
namespace gui = platform::gui;
namespace owl = platform::owl;
namespace present = platform::present;

constexpr gfx::Pixel kPlateBack = gfx::MakePixel(1, 2, 3);

// Palette entry i; none equals a fixed colour or another entry used by the controls.
inline gfx::Pixel PalPixel(int i) {
  return gfx::MakePixel(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>((i * 7) & 255));
}

// The pixel a colour number shows: fixed colours below 16, palette entries above.
inline gfx::Pixel ColourPixel(int n) {
  if (n < 16) return gfx::ColorRefToPixel(draw::Rgb16[static_cast<size_t>(n)]);
  return PalPixel(n);
}

struct Posted {
  uint32_t message;
  uint32_t wparam;
  uint32_t lparam;
};

class TestPlate : public owl::Window {
 public:
  TestPlate() : owl::Window(nullptr, "Plate") {
    attr.style = gui::kWsVisible | gui::kWsPopup;
    attr.x = 0;
    attr.y = 0;
    attr.w = 400;
    attr.h = 300;
  }
  std::string GetClassName() override { return "CONTROLTESTPLATE"; }
  void GetWindowClass(gui::WndClass& wc) override {
    owl::Window::GetWindowClass(wc);
    wc.has_background = true;
    wc.background = gfx::Rgb(1, 2, 3);
  }
  void HandleMessage(owl::Message& m) override {
    if (m.message >= gui::kWmUser) {
      posted.push_back({m.message, m.wparam, m.lparam});
      return;
    }
    owl::Window::HandleMessage(m);
  }
  std::vector<Posted> posted;
};

// Icons of the marks: a 12 x 12 block of one colour at (2, 2) in a transparent record.
inline draw::T_IconDat MarkIcon(uint8_t colour) {
  std::array<uint8_t, draw::kIconPixels> px;
  px.fill(draw::kIconTransparent);
  for (int y = 2; y < 14; ++y)
    for (int x = 2; x < 14; ++x) px[static_cast<size_t>(y * 32 + x)] = colour;
  return draw::MakeIconRecord(px, px);
}

class ControlTest : public ::testing::Test {
 protected:
  // Colours of the marks in the fixture's "ICONSYS".
  static constexpr uint8_t kRadioOn = 4, kRadioOff = 2, kCheckOn = 1, kCheckOff = 3;

  void Start(int bpp, bool big_fonts = false) {
    dir_ = ScratchDir("controls");
    ASSERT_FALSE(dir_.empty());
    WriteFile(dir_ / "Pal.dat", PaletteText(PalPixel));
    draw::IconLibraryWriter lib;
    lib.AddIcon(static_cast<int32_t>(0xC6C8E04Au), MarkIcon(kRadioOn));
    lib.AddIcon(static_cast<int32_t>(0x3B01FCEDu), MarkIcon(kRadioOff));
    lib.AddIcon(static_cast<int32_t>(0x16E3EF2Eu), MarkIcon(kCheckOn));
    lib.AddIcon(static_cast<int32_t>(0x131AD2F0u), MarkIcon(kCheckOff));
    std::string error;
    ASSERT_TRUE(lib.WriteLibrary(dir_.string() + "/", "ICONSYS", error)) << error;
    ASSERT_NO_FATAL_FAILURE(StartDesk(dir_, {big_fonts ? 1024 : 800, 600}, bpp, "controls", off, app));
    ASSERT_EQ(draw::W_RealScreenBPP, bpp);
    plate = new TestPlate;
    app->SetMainWindow(std::unique_ptr<owl::Window>(plate));
  }

  // Creates the plate and its controls and paints them.
  void Show() {
    ASSERT_TRUE(app->MakeWindow(plate));
    draw::MouseTrap = plate->hwnd();
    Pump();
  }

  void Pump() { gui::PumpPending(); }

  void TearDown() override {
    draw::MouseTrap = 0;
    StopDesk(app);
    std::error_code ec;
    if (!dir_.empty()) fsys::remove_all(dir_, ec);
  }

  // A pixel of the plate's client area.
  gfx::Pixel At(int x, int y) const { return off->window(plate->hwnd())->surface->At(x, y); }
  // A pixel of a control, in its own client coordinates.
  gfx::Pixel At(const owl::Window* w, int x, int y) const { return At(w->attr.x + x, w->attr.y + y); }
  // The control's whole picture, row by row.
  std::vector<gfx::Pixel> Picture(const owl::Window* w) const {
    std::vector<gfx::Pixel> v;
    for (int y = 0; y < w->attr.h; ++y)
      for (int x = 0; x < w->attr.w; ++x) v.push_back(At(w, x, y));
    return v;
  }
  // Mouse input at a control's client coordinates, through the desktop.
  // Each press a single click: a second one soon after would be a double-click, which the buttons
  // ignore.
  void Down(const owl::Window* w, int x, int y) {
    off->AdvanceTime(1000);
    off->MouseDown(plate->hwnd(), w->attr.x + x, w->attr.y + y);
    Pump();
  }
  void Move(const owl::Window* w, int x, int y, bool shift = false) {
    present::InputEvent e;
    e.kind = present::InputEvent::Kind::kMouseMove;
    e.window = plate->hwnd();
    e.x = w->attr.x + x;
    e.y = w->attr.y + y;
    e.shift = shift;
    off->Inject(e);
    Pump();
  }
  void Up(const owl::Window* w, int x, int y) { off->MouseUp(plate->hwnd(), w->attr.x + x, w->attr.y + y); Pump(); }

  std::vector<uint32_t> Messages() const {
    std::vector<uint32_t> v;
    for (const Posted& p : plate->posted) v.push_back(p.message);
    return v;
  }

  present::OffscreenPresenter* off = nullptr;
  std::unique_ptr<owl::Application> app;
  TestPlate* plate = nullptr;

 private:
  fsys::path dir_;
};

}  // namespace qv::plates::testing

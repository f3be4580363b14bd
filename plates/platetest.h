// Test support for the plate windows: an offscreen desktop, a started drawing engine with its own
// palette and icon libraries in a scratch directory (also the current directory), the variable
// list, and designs assembled from their text form into RAM files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "draw/iconlib.h"
#include "draw/w_draw.h"
#include "foundation/ramfile.h"
#include "formats/desasm.h"
#include "platform/gui/gui.h"
#include "platform/owl/application.h"
#include "platform/present/present.h"
#include "users/userdb.h"
#include "users/varstack.h"

namespace qv::plates::testing {

namespace gfx = platform::gfx;
namespace gui = platform::gui;
namespace fsys = std::filesystem;

constexpr int32_t kTestIcon = 0x12345678;

// The text of a palette file whose entry i shows as `entry(i)`.
template <typename Entry>
std::string PaletteText(Entry entry) {
  std::string s;
  for (int i = 0; i < 256; ++i) {
    const gfx::Pixel p = entry(i);
    s += std::to_string((p >> 16) & 255) + "," + std::to_string((p >> 8) & 255) + "," + std::to_string(p & 255) + "\r\n";
  }
  return s;
}

// Entry i: a colour no other entry has; the 16 fixed colours stay as the engine defines them.
inline std::string TestPalette() {
  return PaletteText([](int i) {
    return gfx::MakePixel(static_cast<uint8_t>(i), static_cast<uint8_t>((i * 7) & 255), static_cast<uint8_t>(255 - i));
  });
}

inline void WriteFile(const fsys::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A new scratch directory under the test's temporary directory; empty if none could be made.
inline fsys::path ScratchDir(const std::string& stem) {
  std::string templ = ::testing::TempDir() + "/" + stem + "_XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) return {};
  return templ;
}

// The desktop the plates run on: an offscreen presenter of `screen` at `bpp`, the application,
// and the drawing engine on the palette "Pal.dat" and the icon library "ICONSYS" in `dir`.
inline void StartDesk(const fsys::path& dir, gfx::Size screen, int bpp, const char* app_name,
                      platform::present::OffscreenPresenter*& off,
                      std::unique_ptr<platform::owl::Application>& app) {
  auto p = std::make_unique<platform::present::OffscreenPresenter>(screen, bpp);
  off = p.get();
  gui::Startup(std::move(p));
  app = std::make_unique<platform::owl::Application>(app_name);
  draw::ResetScreenMetrics();
  draw::SetScreenSize(static_cast<int16_t>(screen.cx), static_cast<int16_t>(screen.cy));
  draw::Sysdir = (dir.string() + "/").c_str();
  draw::LibDir = (dir.string() + "/").c_str();
  draw::LibName = "ICONSYS";
  std::string error;
  ASSERT_TRUE(draw::T_EngineInitFrom((dir / "Pal.dat").string(), (dir / "SYSTERM.FON").string(), error)) << error;
  draw::T_SetWork();
}

// Ends what StartDesk started: the windows first, while the engine they paint with is up.
inline void StopDesk(std::unique_ptr<platform::owl::Application>& app) {
  app.reset();
  draw::SetDC(nullptr);
  draw::T_EngineDone();
  gui::Shutdown();
  draw::ResetScreenMetrics();
}

class PlateDesk : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ScratchDir("plates");
    ASSERT_FALSE(dir_.empty());
    old_cwd_ = fsys::current_path();
    fsys::current_path(dir_);
    WriteFile(dir_ / "Pal.dat", TestPalette());
    WriteLibraries();
    ASSERT_NO_FATAL_FAILURE(StartDesk(dir_, {800, 600}, 24, "plates", off_, app_));
    users::InitVarList();
    users::User_ActiveData = users::UserType{};
  }
  void TearDown() override {
    StopDesk(app_);
    for (const auto& name : opened_) foundation::RamCloseFile(name);
    fsys::current_path(old_cwd_);
    std::error_code ec;
    fsys::remove_all(dir_, ec);
  }

  // ICONSYS with the four marks of the buttons, ICONBASE with one square icon of colour 12.
  void WriteLibraries() {
    std::array<uint8_t, draw::kIconPixels> px{};
    auto icon = [&](uint8_t c, int inset) {
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
          px[y * 32 + x] = (x >= inset && x < 32 - inset && y >= inset && y < 32 - inset) ? c : draw::kIconTransparent;
      return draw::MakeIconRecord(px, px);
    };
    draw::IconLibraryWriter sys;
    sys.AddIcon(static_cast<int32_t>(0xC6C8E04A), icon(0, 4));
    sys.AddIcon(static_cast<int32_t>(0x3B01FCED), icon(8, 6));
    sys.AddIcon(static_cast<int32_t>(0x16E3EF2E), icon(0, 5));
    sys.AddIcon(static_cast<int32_t>(0x131AD2F0), icon(8, 7));
    std::string error;
    ASSERT_TRUE(sys.WriteLibrary(dir_.string() + "/", "ICONSYS", error)) << error;
    draw::IconLibraryWriter base;
    base.AddIcon(kTestIcon, icon(12, 8));
    ASSERT_TRUE(base.WriteLibrary(dir_.string() + "/", "ICONBASE", error)) << error;
  }

  // A design from its text form, as an open RAM file of that name (closed after the test).
  foundation::FileObj Design(const std::string& name, const std::string& text) {
    std::string bytes;
    formats::AsmError err;
    EXPECT_TRUE(formats::Assemble(text, bytes, err)) << err.line << ": " << err.message;
    foundation::FileObj f = foundation::RamOpenFile(name, 1, 1, 64000);
    EXPECT_NE(f, nullptr);
    if (!f) return nullptr;
    f->RF_BlockWrite(bytes.data(), static_cast<int32_t>(bytes.size()));
    opened_.push_back(name);
    return f;
  }
  // The same design as a file in the scratch directory.
  std::string DesignFile(const std::string& name, const std::string& text) {
    std::string bytes;
    formats::AsmError err;
    EXPECT_TRUE(formats::Assemble(text, bytes, err)) << err.line << ": " << err.message;
    WriteFile(dir_ / name, bytes);
    return (dir_ / name).string();
  }
  void KeepOpen(const std::string& ram_name) { opened_.push_back(ram_name); }

  // What a colour number looks like on a context with the application palette selected.
  static gfx::Pixel Colour(gfx::DeviceContext& dc, int n) {
    return dc.Resolve(draw::GetPalRGB(static_cast<uint16_t>(n)));
  }

  void Pump() { gui::PumpPending(); }

  fsys::path dir_;
  fsys::path old_cwd_;
  platform::present::OffscreenPresenter* off_ = nullptr;
  std::unique_ptr<platform::owl::Application> app_;
  std::vector<std::string> opened_;
};

// The lines of an open RAM file of element size 1, each ended by CR LF.
inline std::vector<std::string> RamLines(const std::string& name) {
  std::vector<std::string> lines;
  foundation::FileObj f = foundation::GetFileHandle(name);
  if (!f) return lines;
  const std::string text(reinterpret_cast<const char*>(f->content()), static_cast<size_t>(f->ActiveSize));
  size_t from = 0;
  for (size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2) {
    lines.push_back(text.substr(from, at - from));
  }
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

}  // namespace qv::plates::testing

// Shared by the User Manager's window tests: a fixture host (configuration, palette, a user
// database of named accounts), the window layer on the offscreen presenter, and the program's
// application object with its main window.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "draw/w_draw.h"
#include "foundation/checksum.h"
#include "foundation/config.h"
#include "platform/gui/gui.h"
#include "platform/present/present.h"
#include "usermgr/filemanwin.h"
#include "usermgr/tapp.h"
#include "users/userdb.h"

namespace qv::usermgr::testing {

namespace stdfs = std::filesystem;
namespace gui = platform::gui;
namespace present = platform::present;
namespace gfx = platform::gfx;

struct Account {
  std::string name;
  std::string city;
  int16_t access = 10;
  std::string profile = "NEWBIE";
  std::string handle;
};

inline std::string ReadBytes(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Record 0 (blank) and the accounts as records 1, 2, ...
inline void WriteUsers(const stdfs::path& file, const std::vector<Account>& accounts) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  uint8_t buf[users::kUserRecSize];
  users::UserType u{};
  users::UserToBytes(u, buf);
  out.write(reinterpret_cast<const char*>(buf), sizeof buf);
  for (const Account& a : accounts) {
    users::UserType r{};
    users::SetFieldText(r.Name, a.name);
    users::SetFieldText(r.Handle, a.handle);
    users::SetFieldText(r.City, a.city);
    users::SetFieldText(r.Profile, a.profile);
    r.UserAcc = a.access;
    users::UserToBytes(r, buf);
    out.write(reinterpret_cast<const char*>(buf), sizeof buf);
  }
}

// The name field of every record from 1 on, as the file holds them.
inline std::vector<std::string> StoredNames(const stdfs::path& file) {
  const std::string bytes = ReadBytes(file);
  std::vector<std::string> names;
  for (size_t off = users::kUserRecSize; off + users::kUserRecSize <= bytes.size(); off += users::kUserRecSize) {
    uint8_t rec[users::kUserRecSize];
    std::copy_n(bytes.data() + off, users::kUserRecSize, reinterpret_cast<char*>(rec));
    users::UserType u{};
    users::UserFromBytes(rec, u);
    names.push_back(users::FieldText(u.Name).str());
  }
  return names;
}

// An offscreen presenter that lets a test act while a message box is up (before it is answered).
class BoxPresenter : public present::OffscreenPresenter {
 public:
  BoxPresenter(gfx::Size screen, int bpp) : OffscreenPresenter(screen, bpp) {}
  std::function<void(const present::MessageBoxRequest&)> on_box;
  int MessageBox(const present::MessageBoxRequest& req) override {
    if (on_box) on_box(req);
    return OffscreenPresenter::MessageBox(req);
  }
};

class UserManagerTest : public ::testing::Test {
 protected:
  // Accounts of the database the window opens on; tests may change them before Start().
  std::vector<Account> accounts = {
      {"ann archer", "aberdeen", 10, "NEWBIE", "ACE"},
      {"bob baker", "bristol", 20, "", "BEE"},
      {"carl clark", "cardiff", 30, "SYSOP", "SEA"},
  };
  int bpp = 24;

  stdfs::path dir;
  stdfs::path index;
  stdfs::path dat;
  BoxPresenter* presenter = nullptr;
  std::unique_ptr<TApp> app;

  void SetUp() override {
    char tmpl[] = "/tmp/qv_usermgr_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    index = dir / "index";
    stdfs::create_directories(index);
    dat = index / "QV_USER.DAT";
    std::ofstream(dir / "QV_DIRS.INI") << "[DIRS]\r\nINDEXDIR=" << index.string() << "/\r\nQVLAUNCHDIR="
                                        << dir.string() << "/\r\n";
    std::ofstream(dir / "QV_CFG.INI") << "";
    std::ofstream pal(dir / "Pal.dat");
    for (int i = 0; i < 256; ++i) pal << i << ", " << 255 - i << " ," << i / 2 << "\r\n";
  }

  void TearDown() override {
    Stop();
    std::error_code ec;
    stdfs::remove_all(dir, ec);
  }

  void Start() {
    WriteUsers(dat, accounts);
    cfg_arg_ = "CFG=" + dir.string();
    const char* argv[] = {"qv_user", cfg_arg_.c_str()};
    foundation::SetCommandLine(2, argv);
    auto p = std::make_unique<BoxPresenter>(gfx::Size{800, 600}, bpp);
    presenter = p.get();
    gui::Startup(std::move(p));
    ModuleStartup();
    std::string error;
    ASSERT_TRUE(draw::T_EngineInitFrom((dir / "Pal.dat").string(), "", error)) << error;
    draw::T_SetWork();
    app = std::make_unique<TApp>();
    TestApp = app.get();
    ASSERT_TRUE(app->InitInstance());
    Pump();
    started_ = true;
  }

  void Stop() {
    if (!started_) return;
    started_ = false;
    TestApp = nullptr;
    app.reset();
    draw::T_EngineDone();
    ModuleShutdown();
    gui::Shutdown();
    presenter = nullptr;
  }

  void Pump() { app->PumpWaiting(); }
  FileManObj& Main() { return *static_cast<FileManObj*>(app->main_window()); }
  ManScrollAreaObj& List() { return *Main().ListBox; }
  gui::Hwnd MainHwnd() { return Main().hwnd(); }

  // The main window's client pixel at (x, y), as 0xRRGGBB.
  gfx::Pixel At(int x, int y) {
    const auto* st = presenter->window(MainHwnd());
    return st->surface->At(x, y);
  }
  // A pixel of the list's client area, which begins inside its border.
  gfx::Pixel ListAt(int x, int y) { return At(kListX + 1 + x, kListY + 1 + y); }
  int CountInList(int x1, int x2, int y1, int y2, gfx::Pixel p) {
    int n = 0;
    for (int y = y1; y <= y2; ++y)
      for (int x = x1; x <= x2; ++x) n += ListAt(x, y) == p;
    return n;
  }

  // The button command as its text button reports it.
  void Press(const char* handle) {
    Main().Post(1025, 0, static_cast<gui::LParam>(foundation::StringCRC(foundation::ShortString(handle))));
    Pump();
  }
  void Key(uint16_t vk, bool ctrl = false) {
    presenter->KeyDown(MainHwnd(), vk, 0, false, ctrl);
    presenter->KeyUp(MainHwnd(), vk);
    Pump();
  }
  const std::vector<present::MessageBoxRequest>& Boxes() { return presenter->message_boxes(); }

 private:
  std::string cfg_arg_;
  bool started_ = false;
};

}  // namespace qv::usermgr::testing

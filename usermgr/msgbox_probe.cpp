// A small program that shows the layer's message boxes and input dialog over a main window whose
// class icon is the User Manager's, one after the other, and prints each answer on stdout:
// "box N ANSWER", "input ANSWER TEXT". For the end-to-end test under a real X server.
//   msgbox_probe [--snapshot-dir=DIR]   (offscreen: PNGs of each window, answered by Enter)
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/gui/gui.h"
#include "platform/owl/owl.h"
#include "usermgr/resources.h"

namespace {

namespace gui = qv::platform::gui;
namespace owl = qv::platform::owl;
namespace present = qv::platform::present;

constexpr uint32_t kStart = gui::kWmUser + 1;

struct Box {
  const char* text;
  const char* caption;
  uint32_t type;
};

const Box kBoxes[] = {
    {"Are you sure you want to Delete this User?\rNote: Do not Delete Users While Quorval is Online!",
     "User Manager", gui::kMbYesNo | gui::kMbIconQuestion},
    {"Are you sure you want to Create a User?\rNote: Do not Create Users While Quorval is Online!", "User Manager",
     gui::kMbYesNo | gui::kMbIconQuestion},
    {"Search String not Found", "User Search", gui::kMbOk},
    {"The file was changed by another program.\nWrite it anyway?", "Record Editor",
     gui::kMbOkCancel | gui::kMbIconExclamation},
};

std::string g_snapshots;

// Offscreen: a picture of the active window once it is up, then Enter.
void SnapshotNext(const std::string& name) {
  present::OffscreenPresenter* off = gui::GetOffscreen();
  if (!off || g_snapshots.empty()) return;
  off->WhenIdle([off, name] {
    const gui::Hwnd h = gui::GetActiveWindow();
    off->Snapshot(h, g_snapshots + "/" + name + ".png");
    off->KeyDown(h, gui::kVkReturn, '\r');
  });
}

class ProbeWindow : public owl::Window {
 public:
  ProbeWindow() : Window(nullptr, "Message Box Probe") {
    attr.style = gui::kWsVisible | gui::kWsCaption | gui::kWsSysMenu | gui::kWsMinimizeBox;
    attr.x = 40;
    attr.y = 40;
    attr.w = 635;
    attr.h = 475;
  }
  std::string GetClassName() override { return "QV_PROBEWIN"; }
  void GetWindowClass(gui::WndClass& wc) override {
    Window::GetWindowClass(wc);
    wc.icon = "ICON_QVLOGO";
  }
  void Paint(qv::platform::gfx::DeviceContext& dc, const gui::PaintStruct&) override {
    dc.FillRect(GetClientRect(), *qv::platform::gfx::Brush::Solid(qv::platform::gfx::Rgb(0, 0, 128)));
  }
  void HandleMessage(owl::Message& msg) override {
    // Q ends the probe once the boxes are done: it arrives only if the keyboard came back here.
    if (msg.message == gui::kWmKeyDown && msg.wparam == 'Q' && done_) return CloseWindow();
    if (msg.message != kStart) return Window::HandleMessage(msg);
    int n = 0;
    for (const Box& b : kBoxes) {
      ++n;
      SnapshotNext("box" + std::to_string(n));
      const int answer = gui::MessageBox(hwnd(), b.text, b.caption, b.type);
      std::printf("box %d %d\n", n, answer);
      std::fflush(stdout);
    }
    owl::InputDialog d(this, "User Finder", "Name or Search String:", "OLD", 129);
    SnapshotNext("input");
    const int r = owl::Application::Current()->ExecDialog(&d);
    std::printf("input %d %s\n", r, d.text().c_str());
    std::fflush(stdout);
    done_ = true;
  }

 private:
  bool done_ = false;
};

class ProbeApp : public owl::Application {
 public:
  ProbeApp() : Application("msgbox_probe") {}
  void InitMainWindow() override { SetMainWindow(std::make_unique<ProbeWindow>()); }
};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--snapshot-dir=", 15) == 0) {
      g_snapshots = argv[i] + 15;
    } else {
      std::fprintf(stderr, "usage: msgbox_probe [--snapshot-dir=DIR]\n");
      return 2;
    }
  }
  qv::usermgr::RegisterResources();
  gui::Startup(present::CreatePresenter(true));
  if (auto* off = gui::GetOffscreen()) off->UseMessageBoxWindows(true);
  int code;
  {
    ProbeApp app;
    if (!app.InitInstance()) return 1;
    app.main_window()->Post(kStart);
    code = app.MessageLoop();
  }
  gui::Shutdown();
  return code;
}

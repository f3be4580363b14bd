// Window classes and the window tree: creation and destruction, parents and children, styles,
// texts, showing, enabling, moving and the coordinates between client and screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gui/message.h"
#include "platform/present/present.h"

namespace qv::platform::gui {

// Window styles.
enum : uint32_t {
  kWsOverlapped = 0x00000000,
  kWsPopup = 0x80000000,
  kWsChild = 0x40000000,
  kWsMinimize = 0x20000000,
  kWsVisible = 0x10000000,
  kWsDisabled = 0x08000000,
  kWsClipSiblings = 0x04000000,
  kWsClipChildren = 0x02000000,
  kWsMaximize = 0x01000000,
  kWsCaption = 0x00C00000,  // border and dialog frame
  kWsBorder = 0x00800000,
  kWsDlgFrame = 0x00400000,
  kWsVScroll = 0x00200000,
  kWsHScroll = 0x00100000,
  kWsSysMenu = 0x00080000,
  kWsThickFrame = 0x00040000,
  kWsMinimizeBox = 0x00020000,
  kWsGroup = 0x00020000,
  kWsMaximizeBox = 0x00010000,
  kWsTabStop = 0x00010000,
  kWsOverlappedWindow = 0x00CF0000,
  kWsExTransparent = 0x00000020,
};

// Class styles.
enum : uint32_t {
  kCsVRedraw = 0x0001,
  kCsHRedraw = 0x0002,
  kCsDblClks = 0x0008,
  kCsByteAlignClient = 0x1000,
  kCsByteAlignWindow = 0x2000,
};

// ShowWindow commands.
enum : int { kSwHide = 0, kSwShowNormal = 1, kSwMinimize = 6, kSwShowNa = 8, kSwRestore = 9, kSwShow = 5 };

// "Use the default" for a position or size.
constexpr int kCwUseDefault = -32768;

using Cursor = present::Cursor;

struct WndClass {
  std::string name;
  uint32_t style = 0;
  WndProc proc;                   // nullptr: DefWindowProc
  Cursor cursor = Cursor::kNone;  // kNone: the pointer is left as the program set it
  std::string icon;               // the name of a registered icon resource (icons.h)
  bool has_background = false;    // no background brush unless set
  gfx::ColorRef background = 0;
};

// Class names are compared without regard to case. False when the name is taken.
bool RegisterClass(const WndClass& wc);
bool IsClassRegistered(const std::string& name);
bool UnregisterClass(const std::string& name);

struct CreateParams {
  std::string class_name;
  std::string title;
  uint32_t style = 0;
  uint32_t ex_style = 0;
  int x = kCwUseDefault;  // parent's client coordinates for children, screen for others
  int y = kCwUseDefault;
  int width = kCwUseDefault;  // the window's outer size (caption and border included)
  int height = kCwUseDefault;
  Hwnd parent = 0;
  int id = 0;
};

// Sends kWmCreate (a result of -1 fails the creation); a visible window is shown, and a visible
// top-level window is activated. 0 on failure.
Hwnd CreateWindow(const CreateParams& p);
bool DestroyWindow(Hwnd hwnd);  // kWmDestroy to it and then to its children
bool IsWindow(Hwnd hwnd);
Hwnd GetParent(Hwnd hwnd);
Hwnd GetTopLevel(Hwnd hwnd);
std::vector<Hwnd> GetChildren(Hwnd hwnd);  // bottom of the sibling order first
std::vector<Hwnd> GetTopLevelWindows();
Hwnd FindWindow(const std::string& class_name, const std::string& title);  // empty: any
int GetWindowId(Hwnd hwnd);
std::string GetClassNameOf(Hwnd hwnd);
uint32_t GetClassStyle(Hwnd hwnd);
uint32_t GetStyle(Hwnd hwnd);
uint32_t GetExStyle(Hwnd hwnd);
void SetStyle(Hwnd hwnd, uint32_t style);  // frame changes take effect at the next move
std::string GetWindowText(Hwnd hwnd);
void SetWindowText(Hwnd hwnd, const std::string& text);  // then sends kWmSetText
WndProc SetWindowProc(Hwnd hwnd, WndProc proc);  // returns the one it replaced
void SetWindowData(Hwnd hwnd, void* data);
void* GetWindowData(Hwnd hwnd);

bool ShowWindow(Hwnd hwnd, int cmd);  // previous visibility
bool IsWindowVisible(Hwnd hwnd);       // it and all its parents
bool EnableWindow(Hwnd hwnd, bool enable);
bool IsWindowEnabled(Hwnd hwnd);
bool MoveWindow(Hwnd hwnd, int x, int y, int width, int height, bool repaint);
Rect GetWindowRect(Hwnd hwnd);  // screen coordinates, outer
Rect GetClientRect(Hwnd hwnd);  // (0, 0, width, height)
Point ClientToScreen(Hwnd hwnd, Point p);
Point ScreenToClient(Hwnd hwnd, Point p);
void BringToTop(Hwnd hwnd);

}  // namespace qv::platform::gui

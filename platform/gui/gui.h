// Windows, window classes, the posted-message queue, timers, capture, focus and activation,
// cursors, system metrics and message boxes. Messages keep the numbers the programs were written
// against; everything runs on the one thread that calls the message loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/gfx.h"
#include "platform/present/present.h"

namespace qv::platform::gui {

using gfx::Point;
using gfx::Rect;
using gfx::Size;

// A window handle: 0 is none; never 65535 (fits a 16-bit field), and a handle is given again only
// after 65533 other windows have been made.
using Hwnd = uint32_t;
using WParam = uint32_t;
using LParam = uint32_t;
using LResult = int32_t;

// Messages.
enum : uint32_t {
  kWmNull = 0,
  kWmCreate = 1,
  kWmDestroy = 2,
  kWmMove = 3,
  kWmSize = 5,
  kWmActivate = 6,
  kWmSetFocus = 7,
  kWmKillFocus = 8,
  kWmEnable = 10,
  kWmSetText = 12,
  kWmPaint = 15,
  kWmClose = 16,
  kWmQuit = 18,
  kWmEraseBkgnd = 20,
  kWmShowWindow = 24,
  kWmFontChange = 29,
  kWmSetCursor = 32,
  kWmKeyDown = 256,
  kWmKeyUp = 257,
  kWmChar = 258,
  kWmCommand = 273,
  kWmTimer = 275,
  kWmHScroll = 276,
  kWmVScroll = 277,
  kWmMouseMove = 512,
  kWmLButtonDown = 513,
  kWmLButtonUp = 514,
  kWmLButtonDblClk = 515,
  kWmRButtonDown = 516,
  kWmRButtonUp = 517,
  kWmRButtonDblClk = 518,
  kWmMButtonDown = 519,
  kWmMButtonUp = 520,
  kWmMButtonDblClk = 521,
  kWmUser = 1024,
};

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

// Key-state word of mouse messages.
enum : uint32_t { kMkLButton = 1, kMkRButton = 2, kMkShift = 4, kMkControl = 8, kMkMButton = 16 };

// Activation codes (word parameter of kWmActivate).
enum : uint32_t { kWaInactive = 0, kWaActive = 1, kWaClickActive = 2 };

// Virtual keys.
enum : uint16_t {
  kVkLButton = 1,
  kVkRButton = 2,
  kVkBack = 8,
  kVkTab = 9,
  kVkReturn = 13,
  kVkShift = 16,
  kVkControl = 17,
  kVkEscape = 27,
  kVkSpace = 32,
  kVkPrior = 33,
  kVkNext = 34,
  kVkEnd = 35,
  kVkHome = 36,
  kVkLeft = 37,
  kVkUp = 38,
  kVkRight = 39,
  kVkDown = 40,
  kVkInsert = 45,
  kVkDelete = 46,
  kVkF1 = 112,
};

// Message boxes.
enum : uint32_t {
  kMbOk = 0x00,
  kMbOkCancel = 0x01,
  kMbYesNo = 0x04,
  kMbIconHand = 0x10,
  kMbIconQuestion = 0x20,
  kMbIconExclamation = 0x30,
  kMbIconAsterisk = 0x40,
};
enum : int { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

// ShowWindow commands.
enum : int { kSwHide = 0, kSwShowNormal = 1, kSwMinimize = 6, kSwShowNa = 8, kSwRestore = 9, kSwShow = 5 };

// Scroll bars: which bar, and the codes of kWmVScroll / kWmHScroll (word parameter; the thumb
// position is the low word of the long parameter).
enum : int { kSbHorz = 0, kSbVert = 1 };
enum : uint32_t {
  kSbLineUp = 0,
  kSbLineDown = 1,
  kSbPageUp = 2,
  kSbPageDown = 3,
  kSbThumbPosition = 4,
  kSbThumbTrack = 5,
  kSbTop = 6,
  kSbBottom = 7,
  kSbEndScroll = 8,
};

// System metrics.
enum : int {
  kSmCxScreen = 0,
  kSmCyScreen = 1,
  kSmCxVScroll = 2,
  kSmCyHScroll = 3,
  kSmCyCaption = 4,
  kSmCxBorder = 5,
  kSmCyBorder = 6,
  kSmCxDoubleClk = 36,
  kSmCyDoubleClk = 37,
};
// The layer's fixed metrics.
constexpr int kCaptionHeight = 20;
constexpr int kBorderWidth = 1;
constexpr int kScrollBarWidth = 17;
constexpr uint32_t kDoubleClickMs = 500;

// "Use the default" for a position or size.
constexpr int kCwUseDefault = -32768;

using Cursor = present::Cursor;

// Packing of mouse positions and other pairs into a long parameter.
constexpr LParam MakeLParam(int lo, int hi) {
  return (static_cast<uint32_t>(lo) & 0xFFFF) | ((static_cast<uint32_t>(hi) & 0xFFFF) << 16);
}
constexpr uint16_t LoWord(uint32_t v) { return v & 0xFFFF; }
constexpr uint16_t HiWord(uint32_t v) { return (v >> 16) & 0xFFFF; }
constexpr int16_t LoSigned(uint32_t v) { return static_cast<int16_t>(v & 0xFFFF); }
constexpr int16_t HiSigned(uint32_t v) { return static_cast<int16_t>((v >> 16) & 0xFFFF); }

struct Msg {
  Hwnd hwnd = 0;
  uint32_t message = 0;
  WParam wparam = 0;
  LParam lparam = 0;
  uint32_t time = 0;
  Point pt;         // pointer position, screen coordinates
  uint8_t ch = 0;   // key-down: the character TranslateMessage makes of it (0: none)
};

using WndProc = std::function<LResult(Hwnd, uint32_t message, WParam, LParam)>;

struct WndClass {
  std::string name;
  uint32_t style = 0;
  WndProc proc;                   // nullptr: DefWindowProc
  Cursor cursor = Cursor::kNone;  // kNone: the pointer is left as the program set it
  std::string icon;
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

LResult DefWindowProc(Hwnd hwnd, uint32_t message, WParam wp, LParam lp);
LResult SendMessage(Hwnd hwnd, uint32_t message, WParam wp = 0, LParam lp = 0);
// hwnd 0 posts a message that belongs to no window. False for a handle that names no window.
bool PostMessage(Hwnd hwnd, uint32_t message, WParam wp = 0, LParam lp = 0);
void PostQuitMessage(int exit_code);

enum : uint32_t { kPmNoRemove = 0, kPmRemove = 1 };
// Posted messages in order first, then input from the presenter; when none is waiting, a paint
// (parents before children), then a due timer. Never waits.
bool PeekMessage(Msg& msg, Hwnd filter = 0, uint32_t min = 0, uint32_t max = 0, uint32_t remove = kPmRemove);
// Waits for a message; false on the quit message. Offscreen, when nothing can ever come, the
// quit message is posted (a line on stderr says so).
bool GetMessage(Msg& msg, Hwnd filter = 0, uint32_t min = 0, uint32_t max = 0);
bool TranslateMessage(const Msg& msg);  // key-down with a character: posts kWmChar
LResult DispatchMessage(const Msg& msg);
// Handles everything waiting, paints included, without waiting.
void PumpPending();
// The posted messages waiting (tests).
std::vector<Msg> PendingMessages();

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

// Invalidation: nullptr is the whole client area.
void InvalidateRect(Hwnd hwnd, const Rect* r, bool erase);
void ValidateRect(Hwnd hwnd, const Rect* r);
bool GetUpdateRect(Hwnd hwnd, Rect* r);  // false when nothing is to be painted
void UpdateWindow(Hwnd hwnd);            // sends kWmPaint now if something is to be painted

struct PaintStruct {
  gfx::DeviceContext* dc = nullptr;
  bool erase = false;  // the background still needs erasing (no class brush erased it)
  Rect paint;          // bounds of the update region
};
// Clips to the update region and validates it; kWmEraseBkgnd first when erasing was asked for.
gfx::DeviceContext* BeginPaint(Hwnd hwnd, PaintStruct& ps);
void EndPaint(Hwnd hwnd, const PaintStruct& ps);
// A context on the window's client area, valid until ReleaseDC or the window's end.
gfx::DeviceContext* GetDC(Hwnd hwnd);
void ReleaseDC(Hwnd hwnd, gfx::DeviceContext* dc);
// A context on the whole screen (drawing on it shows nowhere; for measuring).
std::unique_ptr<gfx::DeviceContext> CreateScreenDC();

// Timers: kWmTimer with the timer id as word parameter, every period, when the queue is empty.
// Setting an id that runs replaces it.
uint32_t SetTimer(Hwnd hwnd, uint32_t id, uint32_t period_ms);
bool KillTimer(Hwnd hwnd, uint32_t id);

Hwnd SetCapture(Hwnd hwnd);  // previous capture
void ReleaseCapture();
Hwnd GetCapture();

// Focus: kWmKillFocus to the old window (word parameter: the new), kWmSetFocus to the new (word
// parameter: the old). Focusing a window of another top-level window activates that one first.
Hwnd SetFocus(Hwnd hwnd);
Hwnd GetFocus();
// kWmActivate (kWaInactive) to the old active window, then kWmActivate (kWaActive) to the new;
// the long parameter's low word is the other window.
Hwnd SetActiveWindow(Hwnd hwnd);
Hwnd GetActiveWindow();

Cursor SetCursor(Cursor c);  // previous
Cursor GetCursor();
short GetKeyState(int vk);   // high bit set while down
Point GetCursorPos();        // screen coordinates

int GetSystemMetrics(int index);

// Scroll bars of windows with kWsVScroll / kWsHScroll. Clicks on them send kWmVScroll/kWmHScroll.
void SetScrollRange(Hwnd hwnd, int bar, int min, int max, bool redraw);
void GetScrollRange(Hwnd hwnd, int bar, int* min, int* max);
int SetScrollPos(Hwnd hwnd, int bar, int pos, bool redraw);  // previous
int GetScrollPos(Hwnd hwnd, int bar);

int MessageBox(Hwnd owner, const std::string& text, const std::string& caption, uint32_t type);

// Tells every top-level window that the font table changed.
void BroadcastFontChange();

// The window system's life. Startup with the presenter the program chose (nullptr: offscreen);
// calls before Startup start the offscreen presenter. Shutdown destroys every window.
void Startup(std::unique_ptr<present::Presenter> presenter);
void Shutdown();
present::Presenter& GetPresenter();
// The offscreen presenter when it is the current one (tests), else nullptr.
present::OffscreenPresenter* GetOffscreen();
uint32_t GetMessageTime();  // the presenter's clock

}  // namespace qv::platform::gui

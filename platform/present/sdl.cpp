// Each top-level window is one SDL window whose contents are the client area; the pixels go to
// the window surface by a format conversion, input comes back as the layer's events.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/present/present.h"

namespace qv::platform::present {

namespace {

constexpr int kCaption = 20;  // the layer's caption height, for placing client areas
constexpr int kBorder = 1;

XErrorHandler g_next_x_handler = nullptr;

// SDL wakes its wait for events by sending an event, on a connection of its own, to the window
// it waits on. When the program destroys that window meanwhile (a box that was just answered),
// the server may take the destroy first and answer the send with BadWindow, which Xlib's default
// handler turns into the end of the program. That error is no fault of ours: ignore it alone.
int TolerateLateWakeups(Display* display, XErrorEvent* e) {
  if (e->error_code == BadWindow && e->request_code == X_SendEvent) return 0;
  return g_next_x_handler ? g_next_x_handler(display, e) : 0;
}

// SDL's drivers without a screen count only when SDL_VIDEODRIVER names them (tests do).
bool DisplayDriverOrAskedFor(const char* driver) {
  if (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0) return true;
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  return asked && std::strstr(asked, driver) != nullptr;
}

std::string UnopenedDisplayText() {
  std::string named;
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (const char* v = std::getenv(var); v && *v) named += (named.empty() ? "" : ", ") + std::string(var) + "=" + v;
  }
  return named.empty() ? "neither DISPLAY nor WAYLAND_DISPLAY is set" : named + " cannot be opened";
}

uint16_t VkFromSdl(SDL_Keycode k) {
  if (k >= SDLK_a && k <= SDLK_z) return static_cast<uint16_t>('A' + (k - SDLK_a));
  if (k >= SDLK_0 && k <= SDLK_9) return static_cast<uint16_t>('0' + (k - SDLK_0));
  if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<uint16_t>(112 + (k - SDLK_F1));
  switch (k) {
    case SDLK_BACKSPACE: return 8;
    case SDLK_TAB: return 9;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return 13;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return 16;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return 17;
    case SDLK_ESCAPE: return 27;
    case SDLK_SPACE: return 32;
    case SDLK_PAGEUP: return 33;
    case SDLK_PAGEDOWN: return 34;
    case SDLK_END: return 35;
    case SDLK_HOME: return 36;
    case SDLK_LEFT: return 37;
    case SDLK_UP: return 38;
    case SDLK_RIGHT: return 39;
    case SDLK_DOWN: return 40;
    case SDLK_INSERT: return 45;
    case SDLK_DELETE: return 46;
    default: return 0;
  }
}

// Keys whose character the platform made from the key itself; printable text comes as text input.
uint8_t CharOfKey(uint16_t vk) {
  switch (vk) {
    case 8:
    case 9:
    case 13:
    case 27: return static_cast<uint8_t>(vk);
    default: return 0;
  }
}

class SdlPresenter : public Presenter {
 public:
  bool Init(std::string* error) {
    // SDL would turn SIGINT and SIGTERM into a quit event nobody asked for; they end the program
    // as they end any other.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The click that brings a window forward also presses what it lands on, as operators expect.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // The window surface goes to the display as it is: SDL would otherwise load a 3D driver (a
    // software one on most displays, with its threads and tens of megabytes) to present it
    // through a texture. SDL's own variable of that name still overrides this.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // The display named is the one tried: a missing X display is not followed by Wayland's
    // complaints about a session that is not there either.
    const bool x = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
    const bool wayland = std::getenv("WAYLAND_DISPLAY") && *std::getenv("WAYLAND_DISPLAY");
    if (x != wayland) SDL_SetHint(SDL_HINT_VIDEODRIVER, x ? "x11" : "wayland");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      // SDL names its driver ("x11 not available"); the operator knows the display by its name.
      const char* asked = std::getenv("SDL_VIDEODRIVER");
      if (error) *error = (x || wayland) && !(asked && *asked) ? UnopenedDisplayText() : SDL_GetError();
      return false;
    }
    inited_ = true;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && !DisplayDriverOrAskedFor(driver)) {
      // SDL falls back to drivers that show nothing: the program would run on, unseen.
      if (error) *error = UnopenedDisplayText();
      return false;
    }
    if (driver && std::strcmp(driver, "x11") == 0) {
      static bool installed = false;
      if (!installed) g_next_x_handler = XSetErrorHandler(TolerateLateWakeups);
      installed = true;
    }
    SDL_DisplayMode mode;
    if (!ScreenSizeFromEnv(&screen_)) {
      if (SDL_GetDesktopDisplayMode(0, &mode) == 0) screen_ = {mode.w, mode.h};
      else screen_ = {800, 600};
    }
    bpp_ = ScreenBppFromEnv();
    SDL_StartTextInput();
    return true;
  }

  ~SdlPresenter() override {
    for (auto& [id, w] : windows_) SDL_DestroyWindow(w.window);
    for (auto& [c, cur] : cursors_) SDL_FreeCursor(cur);
    if (inited_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  const char* Name() const override { return "sdl"; }
  gfx::Size ScreenSize() const override { return screen_; }
  int ScreenBitsPerPixel() const override { return bpp_; }
  uint32_t NowMs() override { return SDL_GetTicks(); }

  void CreateWindow(uint32_t id, const std::string& title, const gfx::Rect& outer,
                    std::shared_ptr<gfx::Bitmap> surface) override {
    const int w = std::max(1, surface ? surface->width() : 1), h = std::max(1, surface ? surface->height() : 1);
    // A window without caption (a popup of its own drawing) gets no frame from the system either.
    const bool caption = outer.Height() - h >= kCaption;
    const Uint32 flags = SDL_WINDOW_HIDDEN | (caption ? 0 : SDL_WINDOW_BORDERLESS);
    SDL_Window* win = SDL_CreateWindow(title.c_str(), outer.left + (caption ? kBorder : 0),
                                       outer.top + (caption ? kCaption : 0), w, h, flags);
    if (!win) {
      std::fprintf(stderr, "display: cannot open a window: %s\n", SDL_GetError());
      return;
    }
    windows_[id] = {win, std::move(surface), caption};
    by_sdl_[SDL_GetWindowID(win)] = id;
  }

  void DestroyWindow(uint32_t id) override {
    auto it = windows_.find(id);
    if (it == windows_.end()) return;
    const bool had_focus = SDL_GetKeyboardFocus() == it->second.window;
    by_sdl_.erase(SDL_GetWindowID(it->second.window));
    SDL_DestroyWindow(it->second.window);
    windows_.erase(it);
    // Without a window manager nobody else hands the keyboard back (a closed box's owner).
    if (had_focus) {
      if (auto* w = Find(last_raised_)) SDL_SetWindowInputFocus(w->window);
      else refocus_ = true;
    }
  }

  void SetTitle(uint32_t id, const std::string& title) override {
    if (auto* w = Find(id)) SDL_SetWindowTitle(w->window, title.c_str());
  }

  void ShowWindow(uint32_t id, bool visible) override {
    auto* w = Find(id);
    if (!w) return;
    if (visible) {
      SDL_ShowWindow(w->window);
      Blit(*w);
    } else {
      SDL_HideWindow(w->window);
    }
  }

  void MoveWindow(uint32_t id, const gfx::Rect& outer, std::shared_ptr<gfx::Bitmap> surface) override {
    auto* w = Find(id);
    if (!w) return;
    w->surface = std::move(surface);
    SDL_SetWindowPosition(w->window, outer.left + (w->caption ? kBorder : 0), outer.top + (w->caption ? kCaption : 0));
    if (w->surface) SDL_SetWindowSize(w->window, std::max(1, w->surface->width()), std::max(1, w->surface->height()));
    Blit(*w);
  }

  void Present(uint32_t id, const gfx::Rect&) override {
    if (auto* w = Find(id)) Blit(*w);
  }

  void Raise(uint32_t id) override {
    auto* w = Find(id);
    if (!w) return;
    SDL_RaiseWindow(w->window);
    last_raised_ = id;
    if (refocus_) SDL_SetWindowInputFocus(w->window);
    refocus_ = false;
  }

  void Restack(uint32_t id) override {
    auto* w = Find(id);
    if (!w) return;
    // SDL_RaiseWindow would also ask a window manager to activate it.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(w->window, &info) && info.subsystem == SDL_SYSWM_X11) {
      XRaiseWindow(info.info.x11.display, info.info.x11.window);
      XFlush(info.info.x11.display);
    } else {
      SDL_RaiseWindow(w->window);
    }
  }

  std::string GetClipboardText() override {
    char* utf8 = SDL_GetClipboardText();
    std::string text;
    // UTF-8 to 8-bit Latin-1, as typed text; anything beyond is dropped.
    for (const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8 ? utf8 : ""); *s;) {
      unsigned cp = *s;
      size_t n = 1;
      if (cp >= 0xC0 && cp < 0xE0 && s[1]) {
        cp = ((cp & 0x1F) << 6) | (s[1] & 0x3F);
        n = 2;
      } else if (cp >= 0x80) {
        while (s[n] && (s[n] & 0xC0) == 0x80) ++n;
        cp = 0;
      }
      s += n;
      if (cp != 0 && cp < 0x100) text += static_cast<char>(cp);
    }
    SDL_free(utf8);
    return text;
  }

  void SetClipboardText(const std::string& text) override {
    std::string utf8;
    for (unsigned char c : text) {
      if (c < 0x80) {
        utf8 += static_cast<char>(c);
      } else {
        utf8 += static_cast<char>(0xC0 | (c >> 6));
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    SDL_SetClipboardText(utf8.c_str());
  }

  void SetCursor(Cursor c) override {
    if (c == Cursor::kNone) return;
    SDL_Cursor*& cur = cursors_[c];
    if (!cur) {
      SDL_SystemCursor s = SDL_SYSTEM_CURSOR_ARROW;
      if (c == Cursor::kWait) s = SDL_SYSTEM_CURSOR_WAIT;
      else if (c == Cursor::kIBeam) s = SDL_SYSTEM_CURSOR_IBEAM;
      else if (c == Cursor::kCross) s = SDL_SYSTEM_CURSOR_CROSSHAIR;
      cur = SDL_CreateSystemCursor(s);
    }
    if (cur) SDL_SetCursor(cur);
  }

  // The layer routes a captured mouse among its own windows; while a button is held SDL keeps
  // the mouse on the pressed window by itself. A grab of the display's pointer besides would
  // send a click on another of our windows (the editor over a busy main window) to the holder.
  void SetCapture(bool) override {}

  bool PollEvent(InputEvent& ev) override {
    if (PopText(ev)) return true;
    SDL_Event e;
    while (SDL_PollEvent(&e))
      if (Translate(e, ev)) return true;
    return false;
  }

  bool WaitEvent(InputEvent& ev, int timeout_ms) override {
    if (!pending_text_.empty()) return PollEvent(ev);
    const uint32_t start = SDL_GetTicks();
    for (;;) {
      SDL_Event e;
      int got;
      if (timeout_ms < 0) {
        got = SDL_WaitEvent(&e);
      } else {
        const uint32_t spent = SDL_GetTicks() - start;
        if (spent >= static_cast<uint32_t>(timeout_ms)) return false;
        got = SDL_WaitEventTimeout(&e, static_cast<int>(timeout_ms - spent));
      }
      if (!got) {
        if (timeout_ms < 0) SDL_Delay(10);  // the event system failed; do not spin
        else return false;
        continue;
      }
      if (Translate(e, ev)) return true;
    }
  }

  // Boxes are the window layer's own windows; the system's box below is only the fallback of a
  // presenter asked directly.
  bool MessageBoxWindows() const override { return true; }

  void SetIcon(uint32_t id, std::shared_ptr<const gfx::Bitmap> icon) override {
    auto* w = Find(id);
    if (!w || !icon || icon->width() <= 0 || icon->height() <= 0) return;
    // SDL copies the pixels; ours are 0x00RRGGBB, which it reads as opaque once alpha is set.
    std::vector<uint32_t> argb(icon->pixels().begin(), icon->pixels().end());
    for (uint32_t& p : argb) p |= 0xFF000000u;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(argb.data(), icon->width(), icon->height(), 32,
                                                        icon->width() * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!s) return;
    SDL_SetWindowIcon(w->window, s);
    SDL_FreeSurface(s);
  }

  void SetModalFor(uint32_t id, uint32_t owner) override {
    auto* w = Find(id);
    auto* o = Find(owner);
    // Showing a window sets its transient-for hint again, so this comes after ShowWindow.
    if (w && o) SDL_SetWindowModalFor(w->window, o->window);
  }

  int MessageBox(const MessageBoxRequest& req) override {
    SDL_MessageBoxButtonData yesno[] = {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 6, "Yes"},
                                        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 7, "No"}};
    SDL_MessageBoxButtonData okcancel[] = {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "OK"},
                                           {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 2, "Cancel"}};
    SDL_MessageBoxButtonData ok[] = {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 1, "OK"}};
    SDL_MessageBoxData data{};
    const uint32_t buttons = req.type & 0x0F;
    const uint32_t icon = req.type & 0xF0;
    data.flags = icon == 0x10 ? SDL_MESSAGEBOX_ERROR : icon == 0x30 ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION;
    if (auto* w = Find(req.owner)) data.window = w->window;
    // The programs break their lines with a carriage return alone.
    std::string text;
    for (size_t i = 0; i < req.text.size(); ++i) {
      if (req.text[i] != '\r') text += req.text[i];
      else if (i + 1 >= req.text.size() || req.text[i + 1] != '\n') text += '\n';
    }
    data.title = req.caption.c_str();
    data.message = text.c_str();
    if (buttons == 4) {
      data.numbuttons = 2;
      data.buttons = yesno;
    } else if (buttons == 1) {
      data.numbuttons = 2;
      data.buttons = okcancel;
    } else {
      data.numbuttons = 1;
      data.buttons = ok;
    }
    int pressed = -1;
    if (SDL_ShowMessageBox(&data, &pressed) != 0 || pressed < 0) {
      std::fprintf(stderr, "%s: %s\n", req.caption.c_str(), req.text.c_str());
      return buttons == 4 ? 7 : buttons == 1 ? 2 : 1;  // closed or not shown: the safe answer
    }
    return pressed;
  }

 private:
  struct Win {
    SDL_Window* window = nullptr;
    std::shared_ptr<gfx::Bitmap> surface;
    bool caption = true;
  };

  Win* Find(uint32_t id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : &it->second;
  }

  void Blit(Win& w) {
    if (!w.surface || w.surface->width() <= 0 || w.surface->height() <= 0) return;
    SDL_Surface* s = SDL_GetWindowSurface(w.window);
    if (!s) return;
    const int cw = std::min(s->w, w.surface->width()), ch = std::min(s->h, w.surface->height());
    if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
    SDL_ConvertPixels(cw, ch, SDL_PIXELFORMAT_RGB888, w.surface->pixels().data(),
                      w.surface->width() * 4, s->format->format, s->pixels, s->pitch);
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    SDL_UpdateWindowSurface(w.window);
  }

  uint32_t IdOf(uint32_t sdl_id) const {
    auto it = by_sdl_.find(sdl_id);
    return it == by_sdl_.end() ? 0 : it->second;
  }

  bool Translate(const SDL_Event& e, InputEvent& ev) {
    ev = InputEvent{};
    ev.time = e.common.timestamp;
    const SDL_Keymod mod = SDL_GetModState();
    ev.shift = (mod & KMOD_SHIFT) != 0;
    ev.ctrl = (mod & KMOD_CTRL) != 0;
    switch (e.type) {
      case SDL_MOUSEMOTION:
        ev.kind = InputEvent::Kind::kMouseMove;
        ev.window = IdOf(e.motion.windowID);
        ev.x = e.motion.x;
        ev.y = e.motion.y;
        return ev.window != 0;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        ev.kind = e.type == SDL_MOUSEBUTTONDOWN ? InputEvent::Kind::kMouseDown : InputEvent::Kind::kMouseUp;
        ev.window = IdOf(e.button.windowID);
        ev.x = e.button.x;
        ev.y = e.button.y;
        ev.button = e.button.button == SDL_BUTTON_LEFT ? 1 : e.button.button == SDL_BUTTON_RIGHT ? 2 : 3;
        return ev.window != 0;
      case SDL_MOUSEWHEEL: {
        ev.kind = InputEvent::Kind::kMouseWheel;
        ev.window = IdOf(e.wheel.windowID);
        ev.wheel = e.wheel.y;
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        ev.x = x;
        ev.y = y;
        return ev.window != 0 && ev.wheel != 0;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        ev.kind = e.type == SDL_KEYDOWN ? InputEvent::Kind::kKeyDown : InputEvent::Kind::kKeyUp;
        ev.window = IdOf(e.key.windowID);
        ev.vk = VkFromSdl(e.key.keysym.sym);
        ev.ch = e.type == SDL_KEYDOWN ? CharOfKey(ev.vk) : 0;
        return ev.window != 0 && ev.vk != 0;
      case SDL_TEXTINPUT: {
        // UTF-8 to 8-bit Latin-1; anything beyond is dropped.
        const unsigned char* s = reinterpret_cast<const unsigned char*>(e.text.text);
        for (size_t i = 0; s[i];) {
          unsigned cp = s[i];
          size_t n = 1;
          if (cp >= 0xC0 && cp < 0xE0 && s[i + 1]) {
            cp = ((cp & 0x1F) << 6) | (s[i + 1] & 0x3F);
            n = 2;
          } else if (cp >= 0x80) {
            while (s[i + n] && (s[i + n] & 0xC0) == 0x80) ++n;
            cp = 0;
          }
          i += n;
          if (cp >= 0x20 && cp < 0x100) pending_text_.push_back({IdOf(e.text.windowID), static_cast<uint8_t>(cp)});
        }
        return PopText(ev);
      }
      case SDL_WINDOWEVENT:
        ev.window = IdOf(e.window.windowID);
        if (!ev.window) return false;
        switch (e.window.event) {
          case SDL_WINDOWEVENT_CLOSE: ev.kind = InputEvent::Kind::kClose; return true;
          case SDL_WINDOWEVENT_FOCUS_GAINED: ev.kind = InputEvent::Kind::kActivate; return true;
          case SDL_WINDOWEVENT_FOCUS_LOST: ev.kind = InputEvent::Kind::kDeactivate; return true;
          case SDL_WINDOWEVENT_EXPOSED:
            // What the window shows may be out of date (rows another program changed): painted
            // again through the window's own paint, not from the last picture.
            ev.kind = InputEvent::Kind::kExpose;
            return true;
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            if (auto* w = Find(ev.window)) Blit(*w);
            return false;
          default: return false;
        }
      default:
        return PopText(ev);
    }
  }

  bool PopText(InputEvent& ev) {
    if (pending_text_.empty()) return false;
    ev = InputEvent{};
    ev.kind = InputEvent::Kind::kChar;
    // The modifiers held, or a typed capital would count as Shift released.
    const SDL_Keymod mod = SDL_GetModState();
    ev.shift = (mod & KMOD_SHIFT) != 0;
    ev.ctrl = (mod & KMOD_CTRL) != 0;
    ev.window = pending_text_.front().first;
    ev.ch = pending_text_.front().second;
    pending_text_.erase(pending_text_.begin());
    return ev.window != 0;
  }

  bool inited_ = false;
  gfx::Size screen_{800, 600};
  int bpp_ = 24;
  std::map<uint32_t, Win> windows_;
  std::map<uint32_t, uint32_t> by_sdl_;
  uint32_t last_raised_ = 0;
  bool refocus_ = false;  // the window with the keyboard went away before another was raised
  std::map<Cursor, SDL_Cursor*> cursors_;
  std::vector<std::pair<uint32_t, uint8_t>> pending_text_;
};

}  // namespace

std::unique_ptr<Presenter> CreateSdlPresenter(std::string* error) {
  auto p = std::make_unique<SdlPresenter>();
  if (!p->Init(error)) return nullptr;
  return p;
}

}  // namespace qv::platform::present

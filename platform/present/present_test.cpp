/*
 * Checks the environment settings, the offscreen presenter's clock and input, and the SDL
 * presenter on a driver without a screen. The offscreen tests inject events directly, while the
 * SDL tests push raw SDL events and read back what the presenter makes of them. Environment
 * variables belong to the whole process, so the tests unset the ones they change before the next
 * test runs.
 */
#include "platform/present/present.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace qv::platform::present {
namespace {

TEST(Settings, ScreenSizeAndDepthFromTheEnvironment) {
  struct Case {
    const char* screen;
    bool ok;
    gfx::Size size;
  } cases[] = {{"1024x768", true, {1024, 768}}, {"640x480", true, {640, 480}}, {"1024", false, {}},
               {"x", false, {}},              {"10x10", false, {}},          {"800x600junk", false, {}}};
  for (const Case& c : cases) {
    setenv("QV_SCREEN", c.screen, 1);
    gfx::Size s;
    EXPECT_EQ(ScreenSizeFromEnv(&s), c.ok) << c.screen;
    // On failure the size is left as it was, so there is nothing to compare.
    if (c.ok) {
      EXPECT_EQ(s, c.size);
    }
  }
  unsetenv("QV_SCREEN");
  EXPECT_EQ(OffscreenPresenter().ScreenSize(), (gfx::Size{800, 600}));
  // "16" and the empty string are set but not recognized, and so give the same 24 as no setting.
  for (auto [v, bpp] : {std::pair{"4", 4}, {"8", 8}, {"24", 24}, {"16", 24}, {"", 24}}) {
    setenv("QV_SCREEN_BPP", v, 1);
    EXPECT_EQ(ScreenBppFromEnv(), bpp) << v;
  }
  unsetenv("QV_SCREEN_BPP");
  EXPECT_EQ(ScreenBppFromEnv(), 24);
  setenv("QV_PRESENTER", "offscreen", 1);
  // The forced choice wins even though a display is allowed.
  EXPECT_STREQ(CreatePresenter(true)->Name(), "offscreen");
  unsetenv("QV_PRESENTER");
  EXPECT_STREQ(CreatePresenter(false)->Name(), "offscreen");
}

TEST(Offscreen, ClockWaitsAndInjectedInput) {
  OffscreenPresenter p({640, 480}, 8);
  const uint32_t t0 = p.NowMs();
  InputEvent e;
  EXPECT_FALSE(p.WaitEvent(e, 250));
  EXPECT_EQ(p.NowMs(), t0 + 250) << "waiting moves the virtual clock";
  // No limit and no input returns at once, and the clock stays where the first wait left it.
  EXPECT_FALSE(p.WaitEvent(e, -1));
  EXPECT_EQ(p.NowMs(), t0 + 250);
  p.Click(7, 3, 4);
  ASSERT_TRUE(p.WaitEvent(e, 1000));
  EXPECT_EQ(e.kind, InputEvent::Kind::kMouseDown);
  EXPECT_EQ(p.NowMs(), t0 + 250) << "input ends the wait at once";
  ASSERT_TRUE(p.PollEvent(e));
  EXPECT_EQ(e.kind, InputEvent::Kind::kMouseUp);
  p.TypeText(7, "aB\r");
  std::string kinds;
  while (p.PollEvent(e))
    if (e.kind == InputEvent::Kind::kKeyDown) kinds += std::to_string(e.vk) + "/" + std::to_string(e.ch) + ";";
  // Key-ups are taken from the queue but not listed. 'a' reports key 65 with character 97, 'B' 66
  // for both, and the carriage return 13 for both.
  EXPECT_EQ(kinds, "65/97;66/66;13/13;");
}

// The SDL presenter on SDL's display-less driver: windows, surfaces and event translation.
class Sdl : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be set before the presenter is made: it refuses the dummy driver unless this variable
    // names it.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::string err;
    p = CreateSdlPresenter(&err);
    if (!p) GTEST_SKIP() << "SDL has no dummy video driver here: " << err;
  }
  void TearDown() override {
    // The presenter goes first, so SDL is shut down while its driver setting still stands.
    p.reset();
    unsetenv("SDL_VIDEODRIVER");
  }
  std::unique_ptr<Presenter> p;
};

TEST_F(Sdl, WindowsShowAndInputIsTranslated) {
  auto surface = std::make_shared<gfx::Bitmap>(120, 80);
  surface->Fill(0x336699);
  p->CreateWindow(5, "Quorval Compiler v1.00b", {10, 10, 132, 111}, surface);
  p->ShowWindow(5, true);
  p->Present(5, {0, 0, 120, 80});
  p->SetTitle(5, "System Compiler");
  p->SetCursor(Cursor::kWait);
  InputEvent e;
  // Drops the events that creating and showing the window caused, so that only the pushed ones are
  // counted later.
  while (p->PollEvent(e)) {
  }
  // SDL numbers its windows itself, from 1; the 5 above is the presenter's id, and translated
  // events must carry that one.
  SDL_Window* w = SDL_GetWindowFromID(1);
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(SDL_GetWindowTitle(w), "System Compiler");
  int cw = 0, ch = 0;
  SDL_GetWindowSize(w, &cw, &ch);
  // The SDL window has the size of the surface, not of the outer rectangle.
  EXPECT_EQ(cw, 120);
  EXPECT_EQ(ch, 80);

  SDL_Event se{};
  se.type = SDL_KEYDOWN;
  se.key.windowID = SDL_GetWindowID(w);
  se.key.keysym.sym = SDLK_a;
  SDL_PushEvent(&se);
  // SDL copies a pushed event, so the same structure can serve for the next key.
  se.key.keysym.sym = SDLK_TAB;
  SDL_PushEvent(&se);
  SDL_Event te{};
  te.type = SDL_TEXTINPUT;
  te.text.windowID = SDL_GetWindowID(w);
  std::strcpy(te.text.text, "a\xc3\xa9");  // "a" and e-acute
  SDL_PushEvent(&te);
  SDL_Event me{};
  me.type = SDL_MOUSEBUTTONDOWN;
  me.button.windowID = SDL_GetWindowID(w);
  me.button.button = SDL_BUTTON_RIGHT;
  me.button.x = 12;
  me.button.y = 34;
  SDL_PushEvent(&me);
  SDL_Event ce{};
  ce.type = SDL_WINDOWEVENT;
  ce.window.windowID = SDL_GetWindowID(w);
  ce.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&ce);

  std::vector<InputEvent> got;
  while (p->PollEvent(e)) got.push_back(e);
  // Five events were pushed, but the text event yields one kChar for each of its two characters,
  // which makes six.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].kind, InputEvent::Kind::kKeyDown);
  EXPECT_EQ(got[0].window, 5u);
  EXPECT_EQ(got[0].vk, 'A');
  EXPECT_EQ(got[0].ch, 0) << "printable characters come as text";
  EXPECT_EQ(got[1].vk, 9);
  EXPECT_EQ(got[1].ch, 9);
  EXPECT_EQ(got[2].kind, InputEvent::Kind::kChar);
  EXPECT_EQ(got[2].ch, 'a');
  // The bytes C3 A9 join to one Latin-1 character: (0x03 << 6) | 0x29 = 0xE9.
  EXPECT_EQ(got[3].ch, 0xE9);
  EXPECT_EQ(got[4].kind, InputEvent::Kind::kMouseDown);
  // SDL counts the right button as 3, the presenter's events as 2.
  EXPECT_EQ(got[4].button, 2);
  EXPECT_EQ(got[4].x, 12);
  EXPECT_EQ(got[4].y, 34);
  EXPECT_EQ(got[5].kind, InputEvent::Kind::kClose);

  // Resizing follows the new surface.
  auto bigger = std::make_shared<gfx::Bitmap>(200, 90);
  // The new size, 200 by 90, comes from the surface; the rectangle only places the window.
  p->MoveWindow(5, {0, 0, 202, 111}, bigger);
  SDL_GetWindowSize(w, &cw, &ch);
  EXPECT_EQ(cw, 200);
  p->DestroyWindow(5);
  // The SDL window is gone as well, so w must not be used from here on.
  EXPECT_EQ(SDL_GetWindowFromID(1), nullptr);
}

TEST_F(Sdl, MessageBoxWithoutADisplayGivesTheSafeAnswer) {
  MessageBoxRequest r;
  r.text = "Are you sure?";
  r.caption = "User Manager";
  r.type = 0x24;  // Yes/No, question
  // The button set is 0x24 & 0x0F = 4, for which a box that cannot be shown answers No. The
  // offscreen presenter would answer 6 by default.
  EXPECT_EQ(p->MessageBox(r), 7);
  r.type = 0;
  EXPECT_EQ(p->MessageBox(r), 1);
}

}  // namespace
}  // namespace qv::platform::present

// Sending, posting, the message loop's calls and the default handling of a message.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gui/message.h"

namespace qv::platform::gui {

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
// Repaints what needs it and leaves every other message and input for later, in order: for a
// wait inside a command, where the window must not look hung nor start another command.
void PumpPaints();
// The posted messages waiting (tests).
std::vector<Msg> PendingMessages();

}  // namespace qv::platform::gui

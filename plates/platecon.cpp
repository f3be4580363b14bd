/*
 * Gives plate controls their shared states and reports a released left button to the parent
 * window, naming the control by the checksum of its handle. WindowDraw separately redirects the
 * drawing engine for the length of a scope.
 */
#include "plates/platecon.h"

#include "draw/w_draw.h"
#include "foundation/checksum.h"
#include "winbase/messages.h"

namespace qv::plates {

TPlateCon::TPlateCon(owl::Window* parent, const std::string& title) : owl::Window(parent, title) {}

void TPlateCon::MakeActive() { BoxActive = true; }
void TPlateCon::MakeDosile() { BoxActive = false; }
void TPlateCon::SetFlag(bool on) { Flagged = on; }

int TPlateCon::FeedText(uint16_t key, uint16_t ext) {
  if ((key == 9 && ext == 0) || (key == 80 && ext == 1)) return 6;
  if ((key == 15 || key == 72) && ext == 1) return 7;
  return 0;
}

void TPlateCon::GetData(std::string&) {}

int32_t TPlateCon::HandleCRC() const { return foundation::StringCRC(BHandle); }

// Longer handles are cut to 16 characters, so HandleCRC covers only those.
void TPlateCon::SetHandle(const std::string& handle) { BHandle = handle.substr(0, kHandleMax); }

void TPlateCon::Notify(uint32_t message) {
  // Posted, not sent: the parent handles it later. Without a parent window the notification is
  // dropped.
  if (parent() && parent()->hwnd())
    gui::PostMessage(parent()->hwnd(), message, 0, static_cast<gui::LParam>(HandleCRC()));
}

void TPlateCon::WMLButtonUp(owl::Message&) { Notify(winbase::kWmButtonPressed); }

void TPlateCon::HandleMessage(owl::Message& msg) {
  if (msg.message == gui::kWmLButtonUp) {
    WMLButtonUp(msg);
    return;
  }
  owl::Window::HandleMessage(msg);
}

WindowDraw::WindowDraw(gui::Hwnd hwnd) : hwnd_(hwnd), dc_(gui::GetDC(hwnd)), prev_(draw::Engine().GlobDC) {
  if (dc_) draw::SetDC(dc_);
}

WindowDraw::~WindowDraw() {
  // Restored before the release, so the engine is not left on a released context.
  draw::SetDC(prev_);
  if (dc_) gui::ReleaseDC(hwnd_, dc_);
}

}  // namespace qv::plates

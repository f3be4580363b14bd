// The base of the plate controls: the handle that names a control to its plate, its style letter
// and its keyboard-highlight and flag states.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui/gui.h"
#include "platform/owl/window.h"

namespace qv::plates {

namespace owl = platform::owl;
namespace gui = platform::gui;

constexpr size_t kHandleMax = 16;

class TPlateCon : public owl::Window {
 public:
  TPlateCon(owl::Window* parent, const std::string& title);

  bool Scanned = false;
  std::string BHandle;  // at most 16 characters
  char BStyle = 'B';    // B text button, R round, C check, I text box
  bool BoxActive = false;
  bool Flagged = false;

  virtual void MakeActive();
  virtual void MakeDosile();
  virtual void SetFlag(bool on);
  // 6 for Tab (ext 0) or key 80 (ext 1), 7 for key 15 or 72 (ext 1), otherwise 0.
  virtual int FeedText(uint16_t key, uint16_t ext);
  virtual void GetData(std::string& s);

  void HandleMessage(owl::Message& msg) override;

  // StringCRC of BHandle, the long parameter of every notification.
  int32_t HandleCRC() const;

 protected:
  void SetHandle(const std::string& handle);
  // Posts to the parent with WParam 0 and LParam = HandleCRC().
  void Notify(uint32_t message);
  virtual void WMLButtonUp(owl::Message& msg);
};

// Points the drawing engine at a context of one window while it lives; the previous target is
// restored afterwards.
class WindowDraw {
 public:
  explicit WindowDraw(gui::Hwnd hwnd);
  ~WindowDraw();
  WindowDraw(const WindowDraw&) = delete;
  WindowDraw& operator=(const WindowDraw&) = delete;
  bool ok() const { return dc_ != nullptr; }

 private:
  gui::Hwnd hwnd_;
  platform::gfx::DeviceContext* dc_;
  platform::gfx::DeviceContext* prev_;
};

}  // namespace qv::plates

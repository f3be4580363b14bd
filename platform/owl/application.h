// The application object and its message loops.
#pragma once

#include <memory>
#include <string>

#include "platform/owl/window.h"

namespace qv::platform::owl {

class Application {
 public:
  // Installs the foundation's message pump (one message, without waiting) and becomes current.
  explicit Application(std::string name);
  virtual ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  static Application* Current();
  const std::string& name() const { return name_; }

  // Creates the main window object (the program's override); the default makes a plain window
  // unless one was set.
  virtual void InitMainWindow();
  // InitMainWindow, then creates and shows the main window.
  virtual bool InitInstance();
  // InitInstance and the message loop; the result is the quit message's exit code.
  int Run();
  // The message loop alone, until the quit message.
  int MessageLoop();
  // Handles what is waiting without waiting (tests); false once the quit message was met.
  bool PumpWaiting();
  bool quit() const { return quit_; }
  int exit_code() const { return exit_code_; }

  Window* main_window() const { return main_window_.get(); }
  void SetMainWindow(std::unique_ptr<Window> w);
  // Creates the window of an object (and its children's); false when that fails.
  bool MakeWindow(Window* w);
  // Runs a modal dialog to its end; the result is its end code (kIdCancel when it cannot start).
  int ExecDialog(class Dialog* d);
  // The main window's CanClose.
  virtual bool CanClose();

 private:
  std::string name_;
  std::unique_ptr<Window> main_window_;
  bool quit_ = false;
  int exit_code_ = 0;
};

}  // namespace qv::platform::owl

// Invalidation, painting and device contexts on windows.
#pragma once

#include <memory>

#include "platform/gfx/gfx.h"
#include "platform/gui/message.h"

namespace qv::platform::gui {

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

}  // namespace qv::platform::gui

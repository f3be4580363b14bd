// How a push button looks: the message boxes' and the class library's.
#pragma once

#include <string_view>

#include "platform/gfx/gfx.h"

namespace qv::platform::gui {

// A grey button with a raised edge (sunk while down), a thicker frame when it is the default one
// and a dotted frame around its label while it has the focus. Draws in the context's font.
void DrawPushButton(gfx::DeviceContext& dc, const gfx::Rect& r, std::string_view label, bool is_default, bool down,
                    bool focused);

}  // namespace qv::platform::gui

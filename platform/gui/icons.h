// The program's icon resources: pictures registered by name that window classes name as their icon.
#pragma once

#include <memory>
#include <string>

#include "platform/gfx/gfx.h"

namespace qv::platform::gui {

// Names are compared without regard to case; registering a name again replaces its picture
// (windows made before keep the one they got). They outlive the desktop's Startup and Shutdown.
void RegisterIconResource(const std::string& name, std::shared_ptr<gfx::Bitmap> icon);
// nullptr when the name is empty or not registered.
std::shared_ptr<const gfx::Bitmap> FindIconResource(const std::string& name);

}  // namespace qv::platform::gui

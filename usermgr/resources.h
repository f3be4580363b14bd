// The User Manager's own pictures: its window icons.
#pragma once

namespace qv::usermgr {

// Registers "ICON_QVLOGO" (the main window's class icon) and "ICON_LocPlate" (the plate windows')
// as icon resources of the window layer. Calling it again changes nothing.
void RegisterResources();

}  // namespace qv::usermgr

// The icon cache of drawn icons and the busy-pointer requests to the main window.
#pragma once

#include <cstdint>
#include <memory>

#include "draw/iconcache.h"
#include "platform/gfx/gfx.h"
#include "platform/gui/gui.h"

namespace qv::draw {

struct T_IconCacheRec {
  int32_t IconID = 0;  // 0: empty
  std::shared_ptr<platform::gfx::Region> IconRGN;  // the icon's opaque pixels
  std::shared_ptr<platform::gfx::Bitmap> IconBMP;  // 32 x 32
};
using T_IconCache = IconCacheT<T_IconCacheRec>;

// The cache exists between AllocIconCache and FreeIconCache; without it nothing is cached.
void AllocIconCache();
void FreeIconCache();
T_IconCache* IconCache();
void IconToCache(const T_IconCacheRec& entry);
bool IconFromCache(int32_t icon_id, T_IconCacheRec& entry);

// The window that shows the busy pointer (the main window); 0 while there is none.
extern platform::gui::Hwnd MouseTrap;
constexpr uint32_t kMsgHourMouse = 1929;    // word parameter: milliseconds
constexpr uint32_t kMsgCancelHourMouse = 1930;
void HourMouse(uint16_t ms);
void CancelHourMouse();

}  // namespace qv::draw

/*
 * Owns the single icon cache between AllocIconCache and FreeIconCache and posts busy-pointer
 * requests to MouseTrap. Without a cache, stores do nothing and lookups return false; while
 * MouseTrap is 0, requests are dropped.
 */
#include "draw/w_vars.h"

namespace qv::draw {
namespace {

std::unique_ptr<T_IconCache> g_cache;

// Handed to the cache's constructor. Resetting drops just this record's references, so a region or
// bitmap shared elsewhere lives on.
void ReleaseEntry(T_IconCacheRec& e) {
  e.IconRGN.reset();
  e.IconBMP.reset();
}

}  // namespace

void AllocIconCache() { g_cache = std::make_unique<T_IconCache>(ReleaseEntry); }
void FreeIconCache() { g_cache.reset(); }
T_IconCache* IconCache() { return g_cache.get(); }

void IconToCache(const T_IconCacheRec& entry) {
  if (g_cache) g_cache->IconToCache(entry);
}

bool IconFromCache(int32_t icon_id, T_IconCacheRec& entry) {
  return g_cache && g_cache->IconFromCache(icon_id, entry);
}

platform::gui::Hwnd MouseTrap = 0;

void HourMouse(uint16_t ms) {
  if (MouseTrap != 0) platform::gui::PostMessage(MouseTrap, kMsgHourMouse, ms, 0);
}

void CancelHourMouse() {
  if (MouseTrap != 0) platform::gui::PostMessage(MouseTrap, kMsgCancelHourMouse, 0, 0);
}

}  // namespace qv::draw

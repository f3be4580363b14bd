// The icon cache: 75 slots reused in strict rotation (the slot after the one filled last,
// whatever was used recently). Written over any entry type with an `IconID` (0 = empty) so that
// the rotation does not depend on the graphics layer; `release` frees an evicted entry's handles.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace qv::draw {

constexpr int T_IconCacheSize = 75;

template <class Entry>
class IconCacheT {
 public:
  using Release = std::function<void(Entry&)>;

  explicit IconCacheT(Release release) : release_(std::move(release)) {}
  ~IconCacheT() { Clear(); }
  IconCacheT(const IconCacheT&) = delete;
  IconCacheT& operator=(const IconCacheT&) = delete;

  // Stores a copy in the next slot, releasing what was there.
  void IconToCache(const Entry& entry) {
    T_CachePtr = static_cast<uint16_t>(T_CachePtr + 1);
    if (T_CachePtr > T_IconCacheSize) T_CachePtr = 1;
    Entry& slot = slots_[T_CachePtr - 1];
    if (slot.IconID != 0 && release_) release_(slot);
    slot = entry;
  }

  // A copy of the first entry with that checksum; the cache is not changed.
  bool IconFromCache(int32_t icon_id, Entry& out) const {
    for (const Entry& e : slots_) {
      if (e.IconID == icon_id && e.IconID != 0) {
        out = e;
        return true;
      }
    }
    return false;
  }

  // Releases every non-empty entry; all slots empty, T_CachePtr 0.
  void Clear() {
    for (Entry& e : slots_) {
      if (e.IconID != 0 && release_) release_(e);
      e = Entry{};
    }
    T_CachePtr = 0;
  }

  const Entry& Slot(int number) const { return slots_[number - 1]; }  // 1-based, as T_CachePtr

  uint16_t T_CachePtr = 0;  // slot filled last, 0 when none

 private:
  Release release_;
  std::array<Entry, T_IconCacheSize> slots_{};
};

}  // namespace qv::draw

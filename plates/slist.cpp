/*
 * Packs a display line into its fixed-size record and unpacks it again, shifting each integer byte
 * by byte so that the stored form does not depend on the machine's byte order.
 */
#include "plates/slist.h"

#include <algorithm>
#include <cstring>

namespace qv::plates {

namespace {

void PutLE32(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t GetLE32(const uint8_t* p) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

}  // namespace

void SListToBytes(const T_SListStruct& rec, uint8_t out[kSListRecSize]) {
  std::memset(out, 0, kSListRecSize);
  PutLE32(out, rec.Icon);
  PutLE32(out + 4, rec.ID);
  // Longer text is cut, so the copy ends at 9 + 128 = 137 at the latest.
  const size_t n = std::min(rec.Disp.size(), kSListDispMax);
  out[8] = static_cast<uint8_t>(n);
  if (n) std::memcpy(out + 9, rec.Disp.data(), n);
}

void SListFromBytes(const uint8_t in[kSListRecSize], T_SListStruct& rec) {
  rec.Icon = GetLE32(in);
  rec.ID = GetLE32(in + 4);
  const size_t n = std::min<size_t>(in[8], kSListDispMax);
  rec.Disp.assign(reinterpret_cast<const char*>(in + 9), n);
}

}  // namespace qv::plates

// One display line of the scrolling lists and its 137-byte stored form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::plates {

struct T_SListStruct {
  int32_t Icon = 0;
  int32_t ID = 0;
  std::string Disp;  // at most 128 characters
};

constexpr size_t kSListDispMax = 128;
constexpr size_t kSListRecSize = 137;

// Icon LE32, ID LE32, Disp as a length byte and 128 characters (unused ones zero).
void SListToBytes(const T_SListStruct& rec, uint8_t out[kSListRecSize]);
// A length byte above 128 reads as 128.
void SListFromBytes(const uint8_t in[kSListRecSize], T_SListStruct& rec);

}  // namespace qv::plates

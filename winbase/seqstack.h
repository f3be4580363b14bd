// The sequence stack: window handle names (by checksum) with a sequence number each.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qv::winbase {

struct SeqStackElement {
  int32_t Handle = 0;  // StringCRC of the name; 0 = free
  uint16_t Seq = 0;
};
constexpr int kSeqStackSize = 65;
extern std::array<SeqStackElement, kSeqStackSize> SeqStack;

// Frees the first entry of that name; an unknown name changes nothing.
void Seq_Remove(const std::string& name);

}  // namespace qv::winbase

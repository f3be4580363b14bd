#include "winbase/seqstack.h"

#include "foundation/checksum.h"

namespace qv::winbase {

std::array<SeqStackElement, kSeqStackSize> SeqStack{};

void Seq_Remove(const std::string& name) {
  const int32_t crc = foundation::StringCRC(name);
  for (SeqStackElement& e : SeqStack) {
    if (e.Handle == crc) {
      e = SeqStackElement{};
      return;
    }
  }
}

}  // namespace qv::winbase

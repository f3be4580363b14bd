// Any bytes as a compressed stream: the reader must end with a result, never read past the input,
// and whatever it expands must come back unchanged through the encoder and the reader again.
#include <cstdint>
#include <cstdlib>

#include "compiler/lz.h"
#include "compiler/lzread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qv::compiler::LzExpandResult r = qv::compiler::LzExpand({data, size});
  if (r.consumed > size) std::abort();
  if (!r.ok()) return 0;
  // A token of 16 bits gives at most 63 bytes.
  if (r.data.size() > (size * 8 / 16 + 1) * 63) std::abort();
  const std::vector<uint8_t> again = qv::compiler::LzCompress(r.data);
  const qv::compiler::LzExpandResult back = qv::compiler::LzExpand(again);
  if (!back.ok() || back.data != r.data || back.consumed != again.size()) std::abort();
  return 0;
}

// Any bytes as a compressed stream: the reader must end with a result, never read past the input,
// and whatever it expands must come back unchanged through the encoder and the reader again.
// The encoder's fast search must choose what the plain walk chooses, both on the input itself and
// on what it expands to (runs, repeats and copies of the window's first contents).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "formats/lz.h"
#include "formats/lz_reference.h"
#include "formats/lzread.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void SameAsPlain(std::span<const uint8_t> data, const std::vector<uint8_t>& stream) {
  static const auto plain = std::make_unique<qv::formats::reference::PlainLz>();  // big: once
  Check(plain->Compress(data) == stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  if (size <= 20000) SameAsPlain(input, qv::formats::LzCompress(input));

  const qv::formats::LzExpandResult r = qv::formats::LzExpand(input);
  Check(r.consumed <= size);
  if (!r.ok()) return 0;
  // No token gives more than a run: 64 bytes for 16 bits.
  Check(r.data.size() <= size * 8 / 16 * 64);
  const std::vector<uint8_t> again = qv::formats::LzCompress(r.data);
  if (r.data.size() <= 20000) SameAsPlain(r.data, again);
  const qv::formats::LzExpandResult back = qv::formats::LzExpand(again);
  Check(back.ok() && back.data == r.data && back.consumed == again.size());
  return 0;
}

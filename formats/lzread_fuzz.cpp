// Any bytes as a compressed stream: the reader must end with a result, never read past the input,
// and whatever it expands must come back unchanged through the encoder and the reader again.
// The encoder's fast search must choose what the plain walk chooses, both on the input itself and
// on what it expands to (runs, repeats and copies of the window's first contents).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "formats/lz.h"
#include "formats/lzread.h"

// The reference is the judge, not the code under test: its branches would only slow the search
// down and steer it towards the reference's own paths, and the sanitizers' checks of its plain
// array walks would only slow it down.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("coverage", "address", "undefined"))), apply_to = function)
#include "formats/lz_reference.h"
#pragma clang attribute pop
#else
#include "formats/lz_reference.h"
#endif

namespace {

// Inputs and expansions up to this size are also judged by the plain walk: several blocks, well
// past the window's first pass.
constexpr size_t kCheckedMax = 20000;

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
  const std::vector<uint8_t> packed = qv::formats::LzCompress(input);
  if (size <= kCheckedMax) SameAsPlain(input, packed);
  const qv::formats::LzExpandResult unpacked = qv::formats::LzExpand(packed);
  Check(unpacked.ok() && unpacked.data.size() == size && std::equal(unpacked.data.begin(), unpacked.data.end(), data));

  const qv::formats::LzExpandResult r = qv::formats::LzExpand(input);
  Check(r.consumed <= size);
  if (!r.ok()) return 0;
  // No token gives more than a run: 64 bytes for 16 bits.
  Check(r.data.size() <= size * 8 / 16 * 64);
  const std::vector<uint8_t> again = qv::formats::LzCompress(r.data);
  if (r.data.size() <= kCheckedMax) SameAsPlain(r.data, again);
  const qv::formats::LzExpandResult back = qv::formats::LzExpand(again);
  Check(back.ok() && back.data == r.data && back.consumed == again.size());
  return 0;
}

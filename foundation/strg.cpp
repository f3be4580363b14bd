/*
 * Copies, removes and finds byte ranges by 1-based position, doing the arithmetic in int so that
 * no int16_t index or count overflows before it is clamped to the text.
 */
#include "foundation/strg.h"

namespace qv::foundation {

ShortString Copy(const ShortString& text, int16_t index, int16_t count) {
  const int len = static_cast<int>(text.size());
  int start = index < 1 ? 1 : index;
  if (start > len || count <= 0) return ShortString();
  const int n = std::min<int>(count, len - start + 1);
  return ShortString(std::string_view(text.data() + start - 1, static_cast<size_t>(n)));
}

void Delete(ShortString& text, int16_t index, int16_t count) {
  const int len = static_cast<int>(text.size());
  int start = index;
  int n = count;
  if (start > len) return;
  if (start < 1) {
    // The distance below 1 is taken off the count, as callers with index 0 expect.
    n -= 1 - start;
    start = 1;
  }
  if (n <= 0) return;
  n = std::min(n, len - start + 1);
  char* d = text.data();
  // The ranges may overlap, hence memmove. For "abcdef", index 3, count 2, the bytes "ef" move
  // from offset 4 to offset 2 and the length becomes 4.
  std::memmove(d + start - 1, d + start - 1 + n, static_cast<size_t>(len - (start - 1) - n));
  text.Cut(static_cast<size_t>(len - n));
}

uint8_t Pos(const ShortString& pattern, const ShortString& text) {
  // Without this test find would report an empty pattern at offset 0, giving position 1.
  if (pattern.empty() || text.size() < pattern.size()) return 0;
  const size_t at = text.view().find(pattern.view());
  return at == std::string_view::npos ? 0 : static_cast<uint8_t>(at + 1);
}

}  // namespace qv::foundation

// The line reader and line positioning over arbitrary content.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/ramfile.h"
#include "foundation/strg.h"
#include "foundation/sysstr.h"

using namespace qv::foundation;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The whole line (up to its carriage return) that starts at pos, line feeds dropped, in capitals:
// a search that matched any piece of it stops at its start, however many reads it takes.
std::string LineAt(const uint8_t* data, size_t size, size_t pos) {
  std::string line;
  for (size_t i = pos; i < size && data[i] != '\r'; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c != '\n') line += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return 0;
  const int32_t n = static_cast<int32_t>(size);
  // Room for all of it: a refused growth would wait for a key on a terminal.
  RamFileObj f("FUZZ", 128, 1, n);
  f.RF_BlockWrite(data, n);
  Check(f.ActiveSize == n && !f.GrowthFailed());

  f.RF_Seek(0);
  ShortString line;
  int32_t lines = 0;
  while (!f.RF_EOF()) {
    const int32_t before = f.SeekPos;
    Check(f.RF_ReadLn(line) == before);
    Check(f.SeekPos > before && line.size() <= 200);
    for (char c : line) Check(c != '\r' && c != '\n');
    ++lines;
  }
  Check(lines <= n);

  const uint16_t count = f.RF_LineCount();
  for (int16_t k = 1; k <= count && k <= 64; ++k) {
    f.RF_SeekLine(k);
    const int32_t pos = f.SeekPos;
    Check(pos >= 0 && pos <= n);
    Check(k == 1 || (pos > 0 && data[pos - 1] == '\r'));
    if (pos < n) {
      const uint16_t cur = f.RF_GetCurLine();
      Check(cur == k || (cur == k + 1 && data[pos] == '\r'));
    }
  }

  if (size > 0) {
    const size_t take = 1 + data[0] % 4;
    const ShortString wanted(std::string(reinterpret_cast<const char*>(data) + size - std::min(take, size),
                                         std::min(take, size)));
    f.RF_Seek(data[0] % (n + 1));
    if (f.RF_SeekText(wanted)) {
      const ShortString key = String_Clean(String_UpCase(wanted));
      Check(!key.empty() && f.SeekPos < n);
      Check(f.SeekPos == 0 || data[f.SeekPos - 1] == '\r');
      Check(LineAt(data, size, static_cast<size_t>(f.SeekPos)).find(key.view()) != std::string::npos);
    }
  }
  return 0;
}

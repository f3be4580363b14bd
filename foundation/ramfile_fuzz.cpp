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

// Lines the reader takes one by one: none of 200 bytes or more, none empty before its CR (the
// first byte of a read is never taken as a line end). Elsewhere the search counts lines as the
// reader splits them, and may stop on another line than the one it matched.
bool ReadsLineByLine(const uint8_t* data, size_t size) {
  size_t run = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\r') {
      if (run == 0) return false;
      run = 0;
    } else if (++run >= 199) {
      return false;
    }
  }
  return true;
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
      f.RF_ReadLn(line);
      if (ReadsLineByLine(data, size)) Check(Pos(key, String_UpCase(line)) > 0);
    }
  }
  return 0;
}

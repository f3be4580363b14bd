// Any bytes as a design stream: both sources read the same items, items stay inside the stream,
// and the text form gives the stream back byte for byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/ramfile.h"
#include "formats/desasm.h"
#include "formats/designstream.h"

using namespace qv::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64000) return 0;
  const std::span<const uint8_t> bytes(data, size);

  qv::foundation::RamFileObj file("FUZZ.DES", 1, 1, 64000);
  if (size) file.RF_BlockWrite(data, static_cast<int32_t>(size));
  file.RF_Seek(0);

  DesignOrigin o1, o2;
  DesignStream a(bytes, &o1);
  DesignStream b(file, &o2);
  DesignItem x, y;
  int32_t end = 0;
  for (;;) {
    const bool more = a.NextItem(x, DesignPass::kDraw);
    if (more != b.NextItem(y, DesignPass::kDraw)) std::abort();
    if (!more) break;
    if (x.kind != y.kind || x.offset != y.offset || x.size != y.size || x.X1 != y.X1 ||
        x.Y2 != y.Y2 || x.s[0] != y.s[0] || x.s[1] != y.s[1] || o1.ShiftX != o2.ShiftX) {
      std::abort();
    }
    if (x.offset < end || x.size < 1 || x.offset + x.size > static_cast<int32_t>(size)) std::abort();
    end = x.offset + x.size;
    if (x.Text(0).size() > 255) std::abort();
  }

  // The five primitives never read outside the stream.
  DesignStream p(bytes);
  char buf[257];
  while (!p.AtEnd()) {
    p.DecodeStr(buf);
    if (std::strlen(buf) > 223) std::abort();
    p.SetDefaultsXY();
  }

  std::string again;
  AsmError error;
  if (!Assemble(Disassemble(bytes), again, error)) std::abort();
  if (again.size() != size || (size && std::memcmp(again.data(), data, size) != 0)) std::abort();
  return 0;
}

// Any text as the text form: what assembles, disassembles to a text that assembles the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/desasm.h"

using namespace qv::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64000) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string stream;
  AsmError error;
  if (!Assemble(text, stream, error)) {
    if (error.line < 1 || error.message.empty()) std::abort();
    return 0;
  }
  const std::string back =
      Disassemble({reinterpret_cast<const uint8_t*>(stream.data()), stream.size()});
  std::string again;
  if (!Assemble(back, again, error) || again != stream) std::abort();
  return 0;
}

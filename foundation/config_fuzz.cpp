// Value lookup and section extraction over arbitrary configuration text, at the RAM-file level
// (directory lookup would create directories).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/config.h"
#include "foundation/ramfile.h"
#include "foundation/sysstr.h"

using namespace qv::foundation;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Every line of an extract was written anew with CR LF, none starts a section, no stray line ends.
void CheckExtract(FileObj out) {
  Check(out != nullptr);
  Check(out->Name.view().substr(0, 8) == "EXTRACT.");
  Check(GetFileHandle(out->Name) == out);
  Check(out->SeekPos == out->ActiveSize);
  const uint8_t* c = out->content();
  const int32_t n = out->ActiveSize;
  bool line_start = true;
  for (int32_t i = 0; i < n; ++i) {
    if (line_start) Check(c[i] != '[');
    line_start = false;
    if (c[i] == '\r') {
      Check(i + 1 < n && c[i + 1] == '\n');
      ++i;
      line_start = true;
    } else {
      Check(c[i] != '\n');
    }
  }
  Check(line_start);
}

void CheckValue(FileObj file, const ShortString& key) {
  const ShortString v = INI_GetString(file, key);
  Check(String_Clean(v) == v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Small enough that no extract outgrows its room: a refused growth would wait for a key on a terminal.
  if (size > 6000) return 0;
  FileObj file = RamOpenFile("FUZZ.INI", 16000, 1, 64000);
  file->RF_BlockWrite(data, static_cast<int32_t>(size));
  Check(file->ActiveSize == static_cast<int32_t>(size));

  // A key and a section name taken from the input itself, so that they are found.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t eq = text.find('=');
  const ShortString own_key(eq == std::string::npos ? std::string() : text.substr(eq > 16 ? eq - 16 : 0, 17));
  const size_t open = text.find('[');
  const size_t close = open == std::string::npos ? std::string::npos : text.find(']', open);
  const ShortString own_section(close == std::string::npos ? std::string() : text.substr(open + 1, std::min<size_t>(close - open - 1, 64)));

  for (const ShortString& key : {ShortString("INDEXDIR="), ShortString("COMPILEDDIR="), ShortString("DIR="),
                                 ShortString(""), own_key}) {
    CheckValue(file, key);
  }
  for (const ShortString& section : {ShortString("INTRO_SEQUENCE"), ShortString("COMPILE_ALSO"), ShortString(""),
                                     own_section}) {
    FileObj out = INI_ExtractSection(file, section);
    CheckExtract(out);
    RamCloseFile(out->Name);
  }
  RamCloseFile("FUZZ.INI");
  return 0;
}

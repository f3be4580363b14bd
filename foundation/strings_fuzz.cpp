// Token, field, number and date parsing over arbitrary short texts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/checksum.h"
#include "foundation/dates.h"
#include "foundation/sysstr.h"

using namespace qv::foundation;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ShortString text(std::string(reinterpret_cast<const char*>(data), std::min<size_t>(size, 255)));

  for (const char* key : {"FUNC=(", "ICON=(", "CMD=", "DATA=", "TITLE=("}) {
    for (uint8_t mode : {0, 1}) {
      const ShortString v = ExtractToken(text, key, mode);
      // A found value leaves out at least the key and its terminator, so it is shorter than the
      // text even though blanks or parentheses are appended while searching.
      Check(v.size() < text.size() || v.empty());
      if (mode == 1) {
        for (char c : v) Check(c != ')');
      }
    }
  }

  ShortString rest = text;
  // A call on a non-empty text removes the delimiter or the whole text, so at most 255 rounds
  // empty it and 300 is ample.
  for (int i = 0; i < 300 && !rest.empty(); ++i) {
    const size_t before = rest.size();
    RipString(rest);
    Check(rest.size() < before);
  }
  Check(rest.empty());

  const int32_t v = AToL(text);
  Check(AToL(LToA(v)) == v);
  Check(AToI(text) == static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))));

  const ShortString fancy = String_UpCaseFancy(text);
  Check(String_UpCaseFancy(fancy) == fancy);
  // The fancy rule changes nothing but the case of ASCII letters, so upper-casing its result must
  // hide the difference.
  Check(String_UpCase(fancy) == String_UpCase(text));

  const ShortString clean = String_Clean(text);
  Check(String_Clean(clean) == clean);

  Check(Hex2Long(Long2Hex(StringCRC(text))) == StringCRC(text));

  // A typed date is a day at 00:01; shown and typed again it is the same time.
  const int32_t t = uString2Date(text);
  // The second modulo brings negative times into 0..86399: -86340 stays -86340 after the first,
  // then becomes 60.
  const int64_t time_of_day = ((static_cast<int64_t>(t) % 86400) + 86400) % 86400;
  if (t != 0 && time_of_day == 60) Check(uString2Date(uDate2String(t)) == t);
  return 0;
}

// Any bytes as MSGLIST.DAT and FILELIST.DAT, and as a folder item's values.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "formats/areaindex.h"

using namespace qv::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  MessageObj m;
  m.LoadText(text);
  for (int32_t i = 0; i < m.Count(); ++i) {
    const MsgAreaEntry e = m.Entry(i);
    if (e.BasePath.size() > 64 || e.BaseName.size() > 64) std::abort();
  }
  GoFObj f;
  f.LoadText(text);
  if (f.Count() != m.Count()) std::abort();  // the same lines are blank for both
  for (int32_t i = 0; i < f.Count(); ++i) {
    const FileAreaEntry e = f.Entry(i);
    if (e.FilePath.size() > 64 || e.BasePath.size() > 64 || e.BaseName.size() > 64) std::abort();
  }

  const size_t cut = size / 2;
  const auto dat1 = qv::foundation::ShortString(text.substr(0, cut));
  const auto disp = qv::foundation::ShortString(text.substr(cut));
  const MsgAreaItem a = MsgAreaFromItem(dat1, disp);
  const FileAreaItem b = FileAreaFromItem(dat1, disp);
  if (b.FilePath.empty()) std::abort();  // always ends in one separator
  // A written line loads back as one entry with the same identifier, unless it holds line ends.
  if (text.find_first_of("\r\n") == std::string_view::npos && !a.line.empty()) {
    MessageObj back;
    back.LoadText(a.line);
    if (back.Count() != 1 || back.Entry(0).Handle != a.Handle) std::abort();
  }
  return 0;
}

#include "compiler/iconsource.h"

namespace qv::compiler {

std::optional<draw::T_IconDat> IconSource::Raw(int32_t id) {
  if (!selected_) {
    // Opened afresh once per run, as the engine's start of a run does.
    if (draw::LibName != "ICONBASE") {
      draw::T_ChangeLib("ICONBASE");
    } else {
      draw::CurrentIconLibrary().Open(draw::LibDir, "ICONBASE");
    }
    draw::CurrentIconLibrary().SetLookup(draw::IconLibrary::Lookup::kIndexed);
    selected_ = true;
  }
  return draw::T_GetIconRaw(id);
}

}  // namespace qv::compiler

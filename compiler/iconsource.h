// Raw icon images of the library "ICONBASE" for one run. A run asks for thousands of icons, so
// the library is searched through its index loaded once (the same answers as reading the whole
// index for every icon: the first record of a key wins).
#pragma once

#include <cstdint>
#include <optional>

#include "draw/iconlib.h"

namespace qv::compiler {

class IconSource {
 public:
  std::optional<draw::T_IconDat> Raw(int32_t id);

 private:
  bool selected_ = false;
};

}  // namespace qv::compiler

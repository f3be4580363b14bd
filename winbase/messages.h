// Numbers of the messages the program's windows post one another.
#pragma once

#include <cstdint>

namespace qv::winbase {

constexpr uint32_t kWmButtonPressed = 1025;  // long parameter: StringCRC of the button's handle
constexpr uint32_t kWmRadioPressed = 1030;
constexpr uint32_t kWmCheckPressed = 1031;
constexpr uint32_t kWmTabbed = 1974;
constexpr uint32_t kWmGotCr = 1975;
constexpr uint32_t kWmGotEsc = 1976;
constexpr uint32_t kWmPlateOk = 1524;
constexpr uint32_t kWmPlateCancel = 1525;
constexpr uint32_t kWmMenuClass = 1925;  // word parameter: the menu class

}  // namespace qv::winbase

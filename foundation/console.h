// The program's diagnostic console: one line each on stderr.
#pragma once

#include <string_view>

namespace qv::foundation {

void ConsoleLine(std::string_view text);
// Waits for one key press when stdin is a terminal; otherwise returns at once.
void ConsoleWaitKey();

}  // namespace qv::foundation

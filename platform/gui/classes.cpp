/*
 * Keeps the table of window classes under lower-case names, so registering, looking up and
 * removing a class ignore case.
 */
#include "platform/gui/desk_internal.h"

#include <cctype>

namespace qv::platform::gui {

using namespace detail;

namespace detail {

std::string Lower(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

}  // namespace detail

bool RegisterClass(const WndClass& wc) {
  const std::string key = Lower(wc.name);
  // A second registration is refused and leaves the first as it was.
  if (key.empty() || D().classes.count(key)) return false;
  D().classes[key] = wc;
  return true;
}

bool IsClassRegistered(const std::string& name) { return D().classes.count(Lower(name)) != 0; }

bool UnregisterClass(const std::string& name) {
  const std::string key = Lower(name);
  // Windows still being destroyed count as well, as long as they are in the table.
  for (const auto& w : D().windows)
    if (w && w->class_key == key) return false;
  return D().classes.erase(key) != 0;
}

}  // namespace qv::platform::gui

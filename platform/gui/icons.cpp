/*
 * Keeps one process-wide table of shared pictures under lower-cased names, so that registering and
 * finding agree whatever case the caller uses; registering a null picture removes the name.
 */
#include "platform/gui/icons.h"

#include <map>

#include "platform/gui/desk_internal.h"

namespace qv::platform::gui {

namespace {

std::map<std::string, std::shared_ptr<const gfx::Bitmap>>& Icons() {
  static std::map<std::string, std::shared_ptr<const gfx::Bitmap>> icons;
  return icons;
}

}  // namespace

void RegisterIconResource(const std::string& name, std::shared_ptr<gfx::Bitmap> icon) {
  if (name.empty()) return;
  if (icon) Icons()[detail::Lower(name)] = std::move(icon);
  else Icons().erase(detail::Lower(name));
}

std::shared_ptr<const gfx::Bitmap> FindIconResource(const std::string& name) {
  if (name.empty()) return nullptr;
  auto it = Icons().find(detail::Lower(name));
  return it == Icons().end() ? nullptr : it->second;
}

}  // namespace qv::platform::gui

#include "platform/gui/desk_internal.h"

namespace qv::platform::gui {

using namespace detail;

int MessageBox(Hwnd owner, const std::string& text, const std::string& caption, uint32_t type) {
  present::MessageBoxRequest req;
  req.owner = GetTopLevel(owner);
  req.text = text;
  req.caption = caption;
  req.type = type;
  PresentDirty();
  return D().presenter().MessageBox(req);
}

}  // namespace qv::platform::gui

// The record editor's side of the user list. No editor window exists yet: a double-click and Enter
// open nothing, and the plate's OK and Cancel find no editor to act on.
#include "usermgr/userlist.h"

namespace qv::usermgr {

void ManScrollAreaObj::WMLButtonDblClk(owl::Message&) {}

void ManScrollAreaObj::PlateOK(owl::Message&) {}

void ManScrollAreaObj::PlateCancel(owl::Message&) {}

bool ManScrollAreaObj::EditorOpen() const { return MulHand != 65535 && gui::IsWindow(MulHand); }

}  // namespace qv::usermgr

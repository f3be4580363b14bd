// The application object that is current, for the window objects' close and destroy handling.
#pragma once

#include "platform/owl/application.h"

namespace qv::platform::owl::detail {

extern Application* g_app;

}  // namespace qv::platform::owl::detail

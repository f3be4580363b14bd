// Windows, window classes, the posted-message queue, timers, capture, focus and activation,
// cursors, system metrics and message boxes. Messages keep the numbers the programs were written
// against; everything runs on the one thread that calls the message loop.
#pragma once

#include "platform/gui/desk.h"
#include "platform/gui/focus.h"
#include "platform/gui/icons.h"
#include "platform/gui/input.h"
#include "platform/gui/message.h"
#include "platform/gui/msgbox.h"
#include "platform/gui/paint.h"
#include "platform/gui/queue.h"
#include "platform/gui/scrollbar.h"
#include "platform/gui/timers.h"
#include "platform/gui/window.h"

// The small class library the programs' windows derive from: the application and its message
// loop, the window object with its set-up, paint and close hooks, the scroller, the single-line
// edit control, a push button, modal dialogs and the standard input dialog.
#pragma once

#include "platform/owl/application.h"
#include "platform/owl/button.h"
#include "platform/owl/dialog.h"
#include "platform/owl/edit.h"
#include "platform/owl/inputdialog.h"
#include "platform/owl/scroller.h"
#include "platform/owl/window.h"

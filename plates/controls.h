// The plate controls.
#pragma once

#include "plates/iconbutton.h"
#include "plates/platecon.h"
#include "plates/roundbutton.h"
#include "plates/textbox.h"

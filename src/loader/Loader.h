// The job without a window: load a file (SysEx or BCL text), send it message by message with
// 15 ms after each, and make a BCR-2000/BCF-2000 store what it got. Used by the window and by
// patchloft-cli.
#pragma once

#include "Bcl.h"
#include "PortCarries.h"
#include "SendFile.h"
#include "Sending.h"
#include "SysExFile.h"

// End-to-end test harness: a private X server with a window manager, child processes owned by
// pid, window lookup through the window manager's frames, pixels read back as a user sees them,
// and real input through XTest. This header gathers the harness's parts:
//
//   Process.h     child processes, commands, WaitUntil and WaitFor, a process held at a write
//   Files.h       reading and writing files, private temporary folders
//   Image.h       pictures, the scene dump's expected picture, comparisons
//   Properties.h  window properties on any connection
//   XSession.h    the X session: Xvfb (of any screen) with or without openbox, windows, pings,
//                 capture, input
//
// Include GoogleTest BEFORE this header: Xlib's None/Bool/Status macros break the GoogleTest
// headers.
#pragma once

#include "XlibFixups.h"

#include "Files.h"
#include "Image.h"
#include "Process.h"
#include "Properties.h"
#include "XSession.h"

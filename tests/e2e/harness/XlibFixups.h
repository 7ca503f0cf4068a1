// Xlib, with the macros that break C++ names turned into ordinary declarations. Every harness
// header that declares such a name includes this first, so that the headers may come in any
// order (after GoogleTest, whose headers Xlib's None/Bool/Status macros would break).
#pragma once

#include <X11/Xlib.h>

// Xlib's `#define Status int` would turn TRunResult::Status into `int int`, and `#define Bool int`
// breaks ::testing::Bool(). The same types as typedefs keep every later Xlib header (Xutil.h,
// XTest.h, ...) and user code compiling.
#ifdef Status
#undef Status
typedef int Status;
#endif
#ifdef Bool
#undef Bool
typedef int Bool;
#endif
// Likewise `#define KeyPress 2` would break TXSession::KeyPress: the event type becomes a constant
// of the same value (the member function and it live in different scopes).
#ifdef KeyPress
enum : int { E2eXKeyPressEventType = KeyPress };
#undef KeyPress
inline constexpr int KeyPress = E2eXKeyPressEventType;
#endif

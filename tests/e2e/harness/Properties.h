// Window properties, read on any connection. A window of another process may vanish at any
// moment: the readers then report "not set" (under the non-fatal X error handler that a
// TXSession installs for the whole process).
#pragma once

#include "XlibFixups.h"

#include <optional>
#include <string>
#include <vector>

namespace e2e {

// An 8-bit property of any type (STRING, UTF8_STRING, ...) as its bytes, embedded NULs kept
// (WM_CLASS is "instance\0class\0"); nullopt when it is not set or not 8-bit.
std::optional<std::string> StringProperty(Display* display, Window w, Atom property);
std::optional<std::string> StringProperty(Display* display, Window w, const std::string& name);
// A 32-bit property of any type (CARDINAL, ATOM, WINDOW, ...) as its items, each the 32 bits the
// server holds (Xlib hands them over as longs, sign-extended); empty when not set or not 32-bit.
std::vector<unsigned long> CardinalProperty(Display* display, Window w, Atom property);
std::vector<unsigned long> CardinalProperty(Display* display, Window w, const std::string& name);
// Whether the property is set at all, whatever its type and format.
bool HasProperty(Display* display, Window w, Atom property);

}  // namespace e2e

// One object of a program as a screen reader is told of it, whichever accessibility interface
// told it (AT-SPI, MSAA, a browser's tree).
#pragma once

#include <string>
#include <vector>

namespace e2e {

struct TAccessible {
    // As the interface names it ("frame", "alert", "push button" on AT-SPI; "img",
    // "alertdialog", "button" in Chromium); "" where it names none.
    std::string Role;
    std::string Name;
    // What it says besides its name: its text (AT-SPI's Text, MSAA's value), or its description.
    std::string Text;
    bool Focused = false;
    std::vector<TAccessible> Children;
};

}  // namespace e2e

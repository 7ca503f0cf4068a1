// The window systems the behaviour suite runs on: one row each.
#include "Driver.h"

namespace e2e::suite {

const std::vector<TRow>& Rows() {
    static const std::vector<TRow> rows = {
        {"X11",
         {.Erase = true,
          .MinimiseRestore = true,
          .Accessible = true,
          .AccessibleRoles = true,
          .AccessibleEvents = true,
          .AccessibleActions = true,
          .LoseWindowSystem = true,
          .DpiStep = 1,
          .MaxDpi = 144},  // the 1024 × 768 screen holds 840 × 577, not 1080 × 741
         MakeX11Driver},
#ifdef BOXES_SUITE_SWAY
        // sway keeps every window's pixels and has no minimised state; its title bar takes the
        // client area's top row in (sway 1.7). The draws are counted in libwayland's trace of the
        // program, as on weston.
        {"Sway",
         {.CountDraws = true,
          .TopRowTakesClicks = false,
          .PointerHalfARowHigh = true,
          .ResizeSlack = 40,
          .Accessible = true,
          .AccessibleRoles = true,
          .AccessibleEvents = true,
          .AccessibleActions = true,
          .LoseWindowSystem = true},
         MakeSwayDriver},
#endif
#ifdef BOXES_SUITE_WESTON
        // weston decorates nothing: libdecor's frame is the program's own, resized by a drag on
        // its corner, where the pointer lands within a few pixels. weston keeps every window's
        // pixels, and a minimised window has nothing to restore it from without a panel.
        {"Weston",
         {.CountDraws = true,
          .ResizeSlack = 4,
          .Accessible = true,
          .AccessibleRoles = true,
          .AccessibleEvents = true,
          .AccessibleActions = true,
          .LoseWindowSystem = true},
         MakeWestonDriver},
#endif
#ifdef BOXES_SUITE_WINE
        // MSAA through a probe in the prefix. Wine 8's proxies call every object "client", send
        // no events to another process and answer accDoDefaultAction with E_NOTIMPL. Its prefix
        // has a double-click time of 5 s, long enough for an erase between the two presses.
        {"Wine",
         {.Erase = true, .MinimiseRestore = true, .Accessible = true, .DpiStep = 1, .MaxDpi = 144},
         MakeWineDriver},
#endif
#ifdef BOXES_SUITE_WEB
        // The browser build in headless Chromium: a canvas that nothing erases, of a fixed size,
        // in a page that is not closed. Its accessibility tree over the DevTools protocol, which
        // tells no accessibility events and offers no action on the tree's objects.
        {"Chromium",
         {.CountDraws = true,
          .Resize = false,
          .Close = false,
          .Accessible = true,
          .AccessibleRoles = true,
          .DpiStep = 96},
         MakeWebDriver},
#endif
    };
    return rows;
}

}  // namespace e2e::suite

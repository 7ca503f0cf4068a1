// Real input through XTest: the events a user's mouse and keyboard make, with real timestamps.
#include "XSession.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <stdexcept>

namespace e2e {

void TXSession::MoveTo(int rootX, int rootY) {
    Display* d = LiveDisplay();
    // The last argument is a delay, and CurrentTime is 0, so the event is sent without waiting.
    XTestFakeMotionEvent(d, DefaultScreen(d), rootX, rootY, CurrentTime);
    // Returns once the server has processed the motion, so a following Press happens at the new
    // position. The client may still not have handled it.
    XSync(d, False);
}

void TXSession::Press(int button) {
    Display* d = LiveDisplay();
    XTestFakeButtonEvent(d, static_cast<unsigned>(button), True, CurrentTime);
    XSync(d, False);
}

void TXSession::Release(int button) {
    Display* d = LiveDisplay();
    XTestFakeButtonEvent(d, static_cast<unsigned>(button), False, CurrentTime);
    XSync(d, False);
}

void TXSession::Click(int rootX, int rootY, int button) {
    MoveTo(rootX, rootY);
    Press(button);
    Release(button);
}

void TXSession::ClickInWindow(Window w, int x, int y, int button) {
    // Adding the window's position turns x and y into root coordinates: (12, 5) in a window at
    // (100, 50) becomes (112, 55).
    auto g = Geometry(w);
    if (!g) throw std::runtime_error("ClickInWindow: the window is gone");
    Click(g->X + x, g->Y + y, button);
}

void TXSession::FakeKey(const std::string& keysymName, bool down) {
    Display* d = LiveDisplay();
    const KeySym keysym = XStringToKeysym(keysymName.c_str());
    if (keysym == NoSymbol) throw std::runtime_error("unknown key name \"" + keysymName + "\"");
    const KeyCode code = XKeysymToKeycode(d, keysym);
    if (code == 0) throw std::runtime_error("no key for \"" + keysymName + "\" on this keyboard");
    int perCode = 0;
    KeySym* syms = XGetKeyboardMapping(d, code, 1, &perCode);
    // Entry 0 is the key's plain symbol and entry 1 the one with Shift. "A" shares a key with "a"
    // and is found at entry 1, so it needs Shift.
    const bool shifted = syms && perCode > 1 && syms[0] != keysym && syms[1] == keysym;
    if (syms) XFree(syms);
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    // Shift goes down before the key and comes up after it, so a shifted KeyDown leaves Shift held
    // until the matching KeyUp.
    if (shifted && down) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
    if (shifted && !down) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XSync(d, False);
}

void TXSession::KeyDown(const std::string& keysymName) {
    FakeKey(keysymName, true);
}
void TXSession::KeyUp(const std::string& keysymName) {
    FakeKey(keysymName, false);
}

void TXSession::KeyPress(const std::string& keysymName) {
    FakeKey(keysymName, true);
    FakeKey(keysymName, false);
}

}  // namespace e2e

// The session's windows: lookup through the window manager's frames, their state, and the
// requests a user makes of the window manager.
#include "XSession.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <deque>
#include <stdexcept>

#include "Files.h"
#include "Properties.h"

namespace e2e {

// The client a window manager's frame holds: the nearest descendant with WM_STATE.
std::optional<Window> TXSession::ClientBelow(Window frame, int depth) {
    // Breadth first from the frame, so a match nearer the frame wins over a deeper one. The frame
    // itself is not tested; ClientWindows does that before it calls.
    Display* d = LiveDisplay();
    std::deque<std::pair<Window, int>> queue{{frame, 0}};
    while (!queue.empty()) {
        auto [w, level] = queue.front();
        queue.pop_front();
        Window rootReturn, parentReturn, *children = nullptr;
        unsigned count = 0;
        // A window that vanished since it was queued fails here; the search goes on with the rest
        // of the queue.
        if (!XQueryTree(d, w, &rootReturn, &parentReturn, &children, &count)) continue;
        // Copied so that Xlib's array can be freed at once. With no children the pointer is null
        // and the count 0, which gives an empty list.
        std::vector<Window> list(children, children + count);
        if (children) XFree(children);
        // Top first: openbox stacks the client above the decorations of its frame.
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if (HasProperty(d, *it, atoms_.WmState)) return *it;
        // The level counts windows being expanded, while their children are what gets tested. With
        // depth 3, levels 0, 1 and 2 are expanded, so a client may sit up to three levels below
        // the frame.
        if (level + 1 < depth)
            for (Window child : list) queue.emplace_back(child, level + 1);
    }
    return std::nullopt;
}

// Gives one entry for each child of the root, topmost first: the child itself when it has
// WM_STATE, else the client found inside it, else the child again. The searches below inherit this
// stacking order.
std::vector<Window> TXSession::ClientWindows() {
    Display* d = LiveDisplay();
    Window rootReturn, parentReturn, *children = nullptr;
    unsigned count = 0;
    std::vector<Window> clients;
    if (!XQueryTree(d, DefaultRootWindow(d), &rootReturn, &parentReturn, &children, &count)) return clients;
    std::vector<Window> tops(children, children + count);
    if (children) XFree(children);
    // XQueryTree lists bottom first.
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        if (HasProperty(d, *it, atoms_.WmState)) {
            clients.push_back(*it);
        } else if (auto client = ClientBelow(*it, 3)) {
            clients.push_back(*client);
        } else {
            clients.push_back(*it);  // unmanaged: no window manager, withdrawn or override-redirect
        }
    }
    return clients;
}

// The fallback is for a missing _NET_WM_NAME only: one that is set but empty is returned as the
// empty name.
std::string TXSession::WindowName(Window w) {
    if (auto name = StringProperty(LiveDisplay(), w, atoms_.NetWmName)) return *name;
    return StringProperty(LiveDisplay(), w, atoms_.WmName).value_or("");
}

std::optional<pid_t> TXSession::WindowPid(Window w) {
    auto values = CardinalProperty(LiveDisplay(), w, atoms_.NetWmPid);
    if (values.empty()) return std::nullopt;
    return static_cast<pid_t>(values[0]);
}

// A window matches when either of its two name properties equals the name exactly. A property that
// is not set equals no name, not even an empty one, so searching for "" finds only windows whose
// name is set and empty.
std::vector<Window> TXSession::FindWindows(const std::string& name, pid_t pid) {
    Display* d = LiveDisplay();
    std::vector<Window> found;
    for (Window w : ClientWindows()) {
        if (StringProperty(d, w, atoms_.NetWmName) != name && StringProperty(d, w, atoms_.WmName) != name) continue;
        // A pid of 0 accepts any process. Otherwise a window without _NET_WM_PID is dropped, since
        // an empty optional differs from every pid.
        if (pid != 0 && WindowPid(w) != pid) continue;
        found.push_back(w);
    }
    return found;
}

// Repeats FindWindows until a match passes, and returns the topmost one of that round. On timeout
// the result was never assigned, so the caller gets nullopt.
std::optional<Window> TXSession::FindWindow(const std::string& name, std::chrono::milliseconds timeout, pid_t pid,
                                            bool viewable) {
    std::optional<Window> result;
    WaitUntil(
        [&] {
            for (Window w : FindWindows(name, pid)) {
                if (!viewable) {
                    result = w;
                    return true;
                }
                // The window may have gone since it was listed; it then has no geometry and the
                // next match is tried.
                auto g = Geometry(w);
                if (g && g->Viewable) {
                    result = w;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return result;
}

TStartedProgram TXSession::StartProgram(const std::vector<std::string>& argv, const TProgramStart& how) {
    TEnv env = IsolatedEnv();
    env.insert(env.end(), how.Env.begin(), how.Env.end());
    TStartedProgram started{TProcess::Spawn(argv, env, how.StdoutPath, how.StderrPath), 0};
    const pid_t pid = started.Process.Pid();
    std::optional<Window> main;
    if (how.WindowName.empty()) {
        WaitUntil(
            [&] {
                for (Window w : ClientWindows())
                    if (WindowPid(w) == pid && Geometry(w).value_or(TGeometry{}).Viewable) {
                        main = w;
                        return true;
                    }
                return false;
            },
            how.Timeout);
    } else {
        main = FindWindow(how.WindowName, how.Timeout, how.ByPid ? pid : 0);
    }
    if (!main) {
        std::string why = "no window" + (how.WindowName.empty() ? std::string() : " \"" + how.WindowName + "\"") +
                          " from " + argv.front();
        if (!how.StderrPath.empty()) why += "; stderr: " + ReadFileTail(how.StderrPath);
        throw std::runtime_error(why);
    }
    started.Main = *main;
    return started;
}

std::optional<TGeometry> TXSession::Geometry(Window w) {
    Display* d = LiveDisplay();
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, w, &attributes)) return std::nullopt;
    int x = 0, y = 0;
    Window child;
    if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child)) return std::nullopt;
    return TGeometry{{x, y, attributes.width, attributes.height}, attributes.map_state == IsViewable};
}

std::vector<Window> TXSession::TransientsFor(Window owner) {
    Display* d = LiveDisplay();
    std::vector<Window> found;
    for (Window w : ClientWindows()) {
        Window target = 0;
        if (!XGetTransientForHint(d, w, &target) || target != owner) continue;
        auto g = Geometry(w);
        if (g && g->Viewable) found.push_back(w);
    }
    return found;
}

// Both directions are needed: a window maximized only vertically or only horizontally gives false.
bool TXSession::IsMaximized(Window w) {
    auto state = CardinalProperty(LiveDisplay(), w, atoms_.NetWmState);
    auto has = [&](Atom a) { return std::find(state.begin(), state.end(), a) != state.end(); };
    return has(atoms_.NetWmStateMaxVert) && has(atoms_.NetWmStateMaxHorz);
}

// The first item of WM_STATE is the state proper. The hidden state is asked as well, so either
// sign is enough.
bool TXSession::IsMinimized(Window w) {
    auto wmState = CardinalProperty(LiveDisplay(), w, atoms_.WmState);
    if (!wmState.empty() && wmState[0] == IconicState) return true;
    auto state = CardinalProperty(LiveDisplay(), w, atoms_.NetWmState);
    return std::find(state.begin(), state.end(), atoms_.NetWmStateHidden) != state.end();
}

// The fifth data item stays 0 from the initialisation. The event goes to the root under the
// substructure masks because that is where a window manager listens; the sync makes sure the
// server has processed the request, not that the window manager has acted on it.
void TXSession::SendRootMessage(Window w, Atom type, long d0, long d1, long d2, long d3) {
    Display* d = LiveDisplay();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = d0;
    event.xclient.data.l[1] = d1;
    event.xclient.data.l[2] = d2;
    event.xclient.data.l[3] = d3;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(d, False);
}

// Source indication 2 ("pager") in the messages below: a request on the user's behalf, which
// the window manager's focus-stealing prevention does not second-guess.
void TXSession::RequestMinimize(Window w) {
    SendRootMessage(w, atoms_.WmChangeState, IconicState);
}

void TXSession::RequestRestore(Window w) {
    if (HasWindowManager()) {
        SendRootMessage(w, atoms_.NetActiveWindow, 2, CurrentTime);
    } else {
        // Nobody would answer _NET_ACTIVE_WINDOW here, so the window is mapped and raised
        // directly.
        XMapRaised(LiveDisplay(), w);
        XSync(LiveDisplay(), False);
    }
}

void TXSession::RequestMaximize(Window w) {
    // Action 1 adds the states. Both atoms travel in one message, so the window manager sees one
    // change and not two.
    SendRootMessage(w, atoms_.NetWmState, 1, static_cast<long>(atoms_.NetWmStateMaxVert),
                    static_cast<long>(atoms_.NetWmStateMaxHorz), 2);
}

void TXSession::RequestUnmaximize(Window w) {
    // Action 0 removes both states, in the same layout as RequestMaximize.
    SendRootMessage(w, atoms_.NetWmState, 0, static_cast<long>(atoms_.NetWmStateMaxVert),
                    static_cast<long>(atoms_.NetWmStateMaxHorz), 2);
}

void TXSession::RequestResize(Window w, int width, int height) {
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("RequestResize: " + std::to_string(width) + "x" + std::to_string(height));
    // The check above keeps the casts below meaningful: -1 would become a huge unsigned width, and
    // X rejects a size of 0 with an error that the non-fatal handler would merely count.
    Display* d = LiveDisplay();
    XResizeWindow(d, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(d, False);
}

// Asks the client itself, not the window manager: with an empty event mask the message goes to the
// client that created the window. The client may take its time or decline, so a caller has to wait
// for the window to disappear.
void TXSession::RequestClose(Window w) {
    Display* d = LiveDisplay();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = atoms_.WmProtocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(atoms_.WmDeleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &event);
    XSync(d, False);
}

void TXSession::Activate(Window w) {
    if (HasWindowManager()) {
        SendRootMessage(w, atoms_.NetActiveWindow, 2, CurrentTime);
    } else {
        Display* d = LiveDisplay();
        // Raising does not give the focus, so without a window manager both are requested. The
        // server refuses to focus a window that is not viewable.
        XRaiseWindow(d, w);
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
        XSync(d, False);
    }
}

}  // namespace e2e

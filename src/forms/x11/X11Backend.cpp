#include "X11Backend.h"

#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../Exceptions.h"
#include "../Icon.h"
#include "../Posix.h"
#include "../Resources.h"
#include "../Text.h"
#include "Connection.h"
#include "X11.h"

namespace forms::x11 {
namespace {

// The display the connection was opened on, for the message when it is lost. A fixed buffer:
// the handler runs when the program is already going down.
char gDisplayName[256] = "";
// The backend whose connection the handlers serve (there is one per process).
TX11Backend* gBackend = nullptr;

[[noreturn]] int OnIoError(Display*) {
    // Xlib calls this when the connection broke (the server went away); it must not return.
    posix::ExitOnLostConnection("the X server", gDisplayName);
}

int OnXError(Display* display, XErrorEvent* error) {
    if (gBackend != nullptr && gBackend->AbsorbError(*error)) return 0;
    // A failed request is reported and survived, as a failed GDI call is on Windows: windows of
    // other clients (an owner, a window manager's frame) can vanish at any moment.
    char text[256] = "";
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "%s: X error: %s (request %d.%d, resource 0x%lx)\n", program_invocation_short_name, text,
                 error->request_code, error->minor_code, error->resourceid);
    return 0;
}

// Xft.dpi, the resource desktops set for the screen's dots per inch; 96 when it is absent or
// not a sensible number.
std::int32_t ReadDpi(Display* display) {
    const char* resources = XResourceManagerString(display);
    if (resources == nullptr) return 96;
    XrmInitialize();
    XrmDatabase database = XrmGetStringDatabase(resources);
    if (database == nullptr) return 96;
    std::int32_t dpi = 96;
    char* type = nullptr;
    XrmValue value{};
    if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
        char* end = nullptr;
        errno = 0;
        const double parsed = std::strtod(value.addr, &end);
        if (end != value.addr && errno == 0 && std::isfinite(parsed) && parsed >= 1.0 && parsed <= 10000.0)
            dpi = static_cast<std::int32_t>(std::lround(parsed));
    }
    XrmDestroyDatabase(database);
    return dpi;
}

unsigned long Channel(std::uint8_t value, unsigned long mask) {
    if (mask == 0) return 0;
    const int shift = __builtin_ctzl(mask);
    const unsigned long maximum = mask >> shift;
    return ((value * maximum + 127) / 255) << shift;
}

std::int32_t Clamp16(std::int32_t value) {
    return std::clamp<std::int32_t>(value, 1, SHRT_MAX);
}

}  // namespace

std::optional<TMouseButton> MouseButtonOf(unsigned int button) {
    switch (button) {
        case Button1:
            return TMouseButton::mbLeft;
        case Button2:
            return TMouseButton::mbMiddle;
        case Button3:
            return TMouseButton::mbRight;
        default:
            return std::nullopt;  // wheel and extra buttons are not mouse clicks here
    }
}

std::unique_ptr<TBackend> Create(int argc, char** argv) {
    return std::make_unique<TX11Backend>(argc, argv);
}

TX11Backend::TX11Backend(int argc, char** argv)
    : argv_(argv, argv + std::max(argc, 0)), programPath_(posix::ExecutablePath(argc, argv)) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') throw EPlatformError("cannot open display: DISPLAY is not set");
    // Everything that can fail without the server comes before the connection, which nothing
    // would close if the constructor threw after it.
    if (const std::optional<std::string_view> ico = FindEmbeddedResource("MAINICON")) {
        const TIconImage icon = DecodeIcon(*ico);
        iconProperty_.reserve(2 + icon.Argb.size());
        iconProperty_.push_back(icon.Width);
        iconProperty_.push_back(icon.Height);
        for (const std::uint32_t argb : icon.Argb) iconProperty_.push_back(static_cast<long>(argb));
    }
    // A write to a server that has died would otherwise kill the process with SIGPIPE, silently:
    // ignored, the write fails and Xlib reports the lost connection like any other.
    std::signal(SIGPIPE, SIG_IGN);
    std::string refusal;
    display_ = OpenDisplay(refusal);
    if (display_ == nullptr)
        throw EPlatformError(std::string("cannot open display \"") + name + "\"" +
                             (!refusal.empty() ? ": the server refused the connection: " + refusal
                              : errno != 0     ? std::string(": ") + std::strerror(errno)
                                               : std::string()));
    std::snprintf(gDisplayName, sizeof gDisplayName, "%s", DisplayString(display_));
    gBackend = this;
    XSetIOErrorHandler(OnIoError);
    XSetErrorHandler(OnXError);

    screen_ = DefaultScreen(display_);
    visual_ = DefaultVisual(display_, screen_);
    depth_ = DefaultDepth(display_, screen_);
    colormap_ = DefaultColormap(display_, screen_);
    dpi_ = ReadDpi(display_);

    run_.reserve(kPointsPerRequest);
    // Every atom in one round trip instead of one each.
    std::array<char*, std::size(kAtomNames)> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = const_cast<char*>(kAtomNames[i]);
    if (XInternAtoms(display_, names.data(), static_cast<int>(names.size()), False, atoms_.data()) == 0)
        throw EPlatformError("the X server did not name the atoms the program needs");
    wmProtocols_ = InternAtom("WM_PROTOCOLS");
    wmDeleteWindow_ = InternAtom("WM_DELETE_WINDOW");
    netWmPing_ = InternAtom("_NET_WM_PING");
    netWmName_ = InternAtom("_NET_WM_NAME");
    netWmIcon_ = InternAtom("_NET_WM_ICON");
    netWmPid_ = InternAtom("_NET_WM_PID");
    netWmState_ = InternAtom("_NET_WM_STATE");
    netWmStateMaxVert_ = InternAtom("_NET_WM_STATE_MAXIMIZED_VERT");
    netWmStateMaxHorz_ = InternAtom("_NET_WM_STATE_MAXIMIZED_HORZ");
    utf8String_ = InternAtom("UTF8_STRING");
    // Last: the bridge answers screen readers from the first wait on, and a backend that failed
    // to start must not have shown itself to them.
    accessibility_ = atk::TAccessibility::Connect();
}

void TX11Backend::SetApplicationTitle(const std::string& title) {
    title_ = title;
    if (accessibility_) accessibility_->SetApplicationName(title);
}

Atom TX11Backend::InternAtom(const char* name) const {
    for (std::size_t i = 0; i < std::size(kAtomNames); ++i)
        if (std::strcmp(kAtomNames[i], name) == 0) return atoms_[i];
    return XInternAtom(display_, name, False);
}

TX11Backend::~TX11Backend() {
    for (const TPen& pen : pens_) XFreeGC(display_, pen.Gc);
    for (const auto& [window, form] : windows_) XDestroyWindow(display_, window);
    XCloseDisplay(display_);
    if (gBackend == this) gBackend = nullptr;
}

bool TX11Backend::AbsorbError(const XErrorEvent& error) {
    // Called from inside Xlib: it notes what it needs and makes no request.
    if (trapping_ && error.serial >= trapSerial_) {
        if (trappedError_ == 0) trappedError_ = error.error_code;
        return true;
    }
    if (error.error_code != BadWindow && error.error_code != BadDrawable) return false;
    const auto window = static_cast<Window>(error.resourceid);
    if (!windows_.contains(window) && !lostWindows_.contains(window)) return false;
    // A form window another client destroyed: its DestroyNotify is on the way and ends the
    // form. Until then a drawing in progress stops short instead of failing point by point.
    lostWindows_.insert(window);
    if (surfaceOpen_ && surfaceWindow_ == window) surfaceClip_ = TRect{};
    return true;
}

void TX11Backend::BeginErrorTrap() {
    trapSerial_ = NextRequest(display_);
    trappedError_ = 0;
    trapping_ = true;
}

void TX11Backend::EndErrorTrap(const std::string& what) {
    XSync(display_, False);
    trapping_ = false;
    if (trappedError_ == 0) return;
    char text[256] = "";
    XGetErrorText(display_, trappedError_, text, sizeof text);
    throw EPlatformError(what + ": " + text);
}

namespace {

// The pixel for `wanted` in a colour map that has no cell left for it: the nearest colour the map
// holds (by squared distance of red, green and blue), as read-only cells share it. A cell another
// client allocated writable may change under us and cannot be shared: such nearest ones are
// passed over for the next. The map is read once per colour, which its pixel then keeps.
std::optional<unsigned long> NearestSharedPixel(Display* display, Colormap colormap, const Visual& visual,
                                                const XColor& wanted) {
    // A DirectColor pixel is three indices, not one cell.
    if (visual.c_class == DirectColor || visual.map_entries <= 0) return std::nullopt;
    std::vector<XColor> cells(static_cast<std::size_t>(visual.map_entries));
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i].pixel = i;
    XQueryColors(display, colormap, cells.data(), visual.map_entries);
    const auto distance = [&](const XColor& cell) {
        const long long red = cell.red - wanted.red, green = cell.green - wanted.green, blue = cell.blue - wanted.blue;
        return red * red + green * green + blue * blue;
    };
    std::stable_sort(cells.begin(), cells.end(),
                     [&](const XColor& a, const XColor& b) { return distance(a) < distance(b); });
    for (XColor cell : cells) {
        cell.flags = DoRed | DoGreen | DoBlue;
        if (XAllocColor(display, colormap, &cell)) return cell.pixel;
    }
    return std::nullopt;
}

}  // namespace

unsigned long TX11Backend::PixelOf(TColor color) {
    const TColor plain = PlainColor(color);
    // Only TrueColor decomposes fixed: a DirectColor map is a colormap like any other, and the
    // colours are allocated in it (its cells are not ramps until someone makes them so).
    if (visual_->c_class == TrueColor)
        return Channel(RedOf(plain), visual_->red_mask) | Channel(GreenOf(plain), visual_->green_mask) |
               Channel(BlueOf(plain), visual_->blue_mask);
    if (const auto it = allocatedColors_.find(plain); it != allocatedColors_.end()) return it->second;
    XColor xcolor{};
    xcolor.red = static_cast<unsigned short>(RedOf(plain) * 257);
    xcolor.green = static_cast<unsigned short>(GreenOf(plain) * 257);
    xcolor.blue = static_cast<unsigned short>(BlueOf(plain) * 257);
    xcolor.flags = DoRed | DoGreen | DoBlue;
    const unsigned long pixel =
        XAllocColor(display_, colormap_, &xcolor)
            ? xcolor.pixel
            : NearestSharedPixel(display_, colormap_, *visual_, xcolor).value_or(BlackPixel(display_, screen_));
    allocatedColors_.emplace(plain, pixel);
    return pixel;
}

void TX11Backend::SetTopLevelProperties(Window window, const std::string& text, XSizeHints* sizeHints,
                                        XWMHints* wmHints) {
    // A title from a file name may be any bytes; the properties are read as UTF-8.
    const std::string caption = ValidUtf8(text);
    char* names[] = {const_cast<char*>(caption.c_str())};
    // The caption is UTF-8; WM_NAME carries its own encoding (Latin-1 STRING where that holds
    // it, COMPOUND_TEXT beyond), so that window managers reading only WM_NAME show it right.
    XTextProperty windowName{};
    if (Xutf8TextListToTextProperty(display_, names, 1, XStdICCTextStyle, &windowName) < 0 &&
        XStringListToTextProperty(names, 1, &windowName) == 0)
        throw std::bad_alloc();
    std::vector<char*> argv;
    for (std::string& arg : argv_) argv.push_back(arg.data());
    // WM_CLASS from the application title, the class capitalised as ICCCM asks, in the Latin-1
    // of its type STRING.
    std::string resName = Latin1(posix::DesktopId(title_));
    std::string resClass = resName;
    if (resClass[0] >= 'a' && resClass[0] <= 'z') resClass[0] = static_cast<char>(resClass[0] - 'a' + 'A');
    XClassHint classHint{resName.data(), resClass.data()};
    // Also sets WM_CLIENT_MACHINE, which gives _NET_WM_PID its meaning.
    XSetWMProperties(display_, window, &windowName, &windowName, argv.data(), static_cast<int>(argv.size()), sizeHints,
                     wmHints, &classHint);
    XFree(windowName.value);
    XChangeProperty(display_, window, netWmName_, utf8String_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(caption.data()), static_cast<int>(caption.size()));
    Atom protocols[] = {wmDeleteWindow_, netWmPing_};
    XSetWMProtocols(display_, window, protocols, 2);
    const long pid = getpid();
    XChangeProperty(display_, window, netWmPid_, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    if (!iconProperty_.empty())
        XChangeProperty(display_, window, netWmIcon_, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(iconProperty_.data()),
                        static_cast<int>(iconProperty_.size()));
}

TWindowHandle TX11Backend::CreateFormWindow(const TWindowParams& params, IWindowEvents& events) {
    const std::int32_t width = Clamp16(params.ClientWidth);
    const std::int32_t height = Clamp16(params.ClientHeight);
    XSetWindowAttributes attributes{};
    // The server erases whatever it exposes to the button face and keeps nothing: no backing
    // store, and a size change forgets the whole content.
    attributes.background_pixel = PixelOf(params.Color);
    attributes.border_pixel = BlackPixel(display_, screen_);
    attributes.backing_store = NotUseful;
    attributes.save_under = False;
    attributes.bit_gravity = ForgetGravity;
    attributes.colormap = colormap_;
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | StructureNotifyMask | LeaveWindowMask;
    // Screen readers are told which window is the active one: the one with the keyboard focus.
    if (accessibility_) attributes.event_mask |= FocusChangeMask;
    // The server answers a failed creation with an error, never with a null id: the trap turns
    // that error into the caller's.
    BeginErrorTrap();
    const Window window = XCreateWindow(
        display_, RootWindow(display_, screen_), 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
        depth_, InputOutput, visual_,
        CWBackPixel | CWBorderPixel | CWBackingStore | CWSaveUnder | CWBitGravity | CWColormap | CWEventMask,
        &attributes);
    EndErrorTrap("Cannot create the window " + params.Caption);

    XSizeHints sizeHints{};
    sizeHints.flags = PSize;  // the window manager chooses the place
    sizeHints.width = width;
    sizeHints.height = height;
    XWMHints wmHints{};
    wmHints.flags = InputHint | StateHint;
    wmHints.input = True;
    wmHints.initial_state = NormalState;
    SetTopLevelProperties(window, params.Caption, &sizeHints, &wmHints);
    const Atom normalType = InternAtom("_NET_WM_WINDOW_TYPE_NORMAL");
    XChangeProperty(display_, window, InternAtom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&normalType), 1);

    TFormWindow& form = windows_[window];
    form.Events = &events;
    form.Width = width;
    form.Height = height;
    if (accessibility_)
        form.Accessible = accessibility_->AddFrame(params.Caption, params.Controls,
                                                   [this, window] { return WindowGeometry(window); });
    return window;
}

atk::TAccessibleFrame* TX11Backend::AccessibleFrame(Window window) const {
    const auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : it->second.Accessible.get();
}

std::optional<atk::TWindowGeometry> TX11Backend::WindowGeometry(Window window) {
    // Asked by a screen reader at any time: a window that another client destroyed meanwhile is
    // an answer of nothing, not an error to report.
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    Window child = 0;
    BeginErrorTrap();
    const bool known = XGetWindowAttributes(display_, window, &attributes) != 0 &&
                       XTranslateCoordinates(display_, window, RootWindow(display_, screen_), 0, 0, &x, &y, &child);
    try {
        EndErrorTrap("");
    } catch (const EPlatformError&) {
        return std::nullopt;
    }
    if (!known) return std::nullopt;
    return atk::TWindowGeometry{attributes.width, attributes.height, x, y};
}

TX11Backend::TFormWindow& TX11Backend::Form(TWindowHandle window) {
    const auto it = windows_.find(static_cast<Window>(window));
    if (it == windows_.end()) throw EPlatformError("No such window: " + std::to_string(window));
    return it->second;
}

void TX11Backend::DestroyFormWindow(TWindowHandle handle) {
    const auto window = static_cast<Window>(handle);
    if (windows_.erase(window) == 0) return;
    if (surfaceOpen_ && surfaceWindow_ == window) EndPixelSurface();
    if (captured_ == window) captured_ = 0;
    XDestroyWindow(display_, window);
    XFlush(display_);
}

void TX11Backend::SetNetWmState(Window window, bool add, Atom first, Atom second) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = netWmState_;
    event.xclient.format = 32;
    event.xclient.data.l[0] = add ? 1 : 0;
    event.xclient.data.l[1] = static_cast<long>(first);
    event.xclient.data.l[2] = static_cast<long>(second);
    event.xclient.data.l[3] = 1;  // a normal application asks
    XSendEvent(display_, RootWindow(display_, screen_), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
}

void TX11Backend::ShowFormWindow(TWindowHandle handle, TShowMode mode) {
    TFormWindow& form = Form(handle);
    const auto window = static_cast<Window>(handle);
    if (!form.Mapped) {
        // Before the first map the window manager reads the wishes from the properties.
        XWMHints wmHints{};
        wmHints.flags = InputHint | StateHint;
        wmHints.input = True;
        wmHints.initial_state = mode == TShowMode::Minimized ? IconicState : NormalState;
        XSetWMHints(display_, window, &wmHints);
        if (mode == TShowMode::Maximized) {
            const Atom states[] = {netWmStateMaxVert_, netWmStateMaxHorz_};
            XChangeProperty(display_, window, netWmState_, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(states), 2);
        } else {
            XDeleteProperty(display_, window, netWmState_);
        }
        XMapWindow(display_, window);
    } else {
        switch (mode) {
            case TShowMode::Minimized:
                XIconifyWindow(display_, window, screen_);
                break;
            case TShowMode::Maximized:
                XMapWindow(display_, window);
                SetNetWmState(window, true, netWmStateMaxVert_, netWmStateMaxHorz_);
                break;
            case TShowMode::Normal:
                XMapWindow(display_, window);
                SetNetWmState(window, false, netWmStateMaxVert_, netWmStateMaxHorz_);
                break;
        }
    }
    XFlush(display_);
}

void TX11Backend::SetMouseCapture(TWindowHandle window) {
    // The press that asks for it started the server's implicit grab, which holds the pointer
    // until the release: what is left to do is to notice when someone breaks it.
    Form(window);
    captured_ = static_cast<Window>(window);
}

void TX11Backend::BeginPixelSurface(TWindowHandle handle, const TRect& clip) {
    const TFormWindow& form = Form(handle);
    if (surfaceOpen_) EndPixelSurface();
    surfaceWindow_ = static_cast<Window>(handle);
    originX_ = clip.Left;
    originY_ = clip.Top;
    // The paint box, limited to the client area: every point that passes lies in the window,
    // so its coordinates fit the 16 bits of the protocol.
    surfaceClip_ = SurfaceClip(clip, form.Width, form.Height);
    ++surfaceSerial_;
    lastGc_ = nullptr;
    surfaceOpen_ = true;
}

GC TX11Backend::PenFor(TColor color) {
    if (lastGc_ != nullptr && color == lastColor_) return lastGc_;
    auto pen = std::find_if(pens_.begin(), pens_.end(), [color](const TPen& p) { return p.Color == color; });
    if (pen == pens_.end()) {
        if (pens_.size() < kMaxPens) {
            XGCValues values{};
            values.foreground = PixelOf(color);
            values.graphics_exposures = False;
            // Made on the root, whose depth the form windows share: a pen outlives any one window,
            // even one another client destroys.
            pens_.push_back(
                {color, XCreateGC(display_, RootWindow(display_, screen_), GCForeground | GCGraphicsExposures, &values),
                 0, 0});
            pen = pens_.end() - 1;
        } else {
            pen = std::min_element(pens_.begin(), pens_.end(),
                                   [](const TPen& a, const TPen& b) { return a.LastUse < b.LastUse; });
            XSetForeground(display_, pen->Gc, PixelOf(color));
            pen->Color = color;
        }
    }
    if (pen->ClipSerial != surfaceSerial_) {
        XRectangle rectangle{static_cast<short>(originX_ + surfaceClip_.Left),
                             static_cast<short>(originY_ + surfaceClip_.Top),
                             static_cast<unsigned short>(std::max(0, surfaceClip_.Width())),
                             static_cast<unsigned short>(std::max(0, surfaceClip_.Height()))};
        XSetClipRectangles(display_, pen->Gc, 0, 0, &rectangle, 1, YXBanded);
        pen->ClipSerial = surfaceSerial_;
    }
    pen->LastUse = ++penClock_;
    lastColor_ = color;
    lastGc_ = pen->Gc;
    return lastGc_;
}

inline void TX11Backend::DrawPoint(std::int32_t x, std::int32_t y, TColor color) {
    // A closed surface has an empty clip, so the common case costs one test.
    if (!surfaceClip_.Contains(x, y)) {
        if (!surfaceOpen_) throw EPlatformError("A pixel was written outside a pixel surface");
        return;
    }
    // The points of a run reach the server in the order written, each run before the next, so
    // the picture builds up exactly as it would one XDrawPoint at a time.
    if (lastGc_ == nullptr || color != lastColor_) {
        SendRun();
        PenFor(color);
    }
    run_.push_back(XPoint{static_cast<short>(originX_ + x), static_cast<short>(originY_ + y)});
    if (run_.size() == kPointsPerRequest) SendRun();
}

void TX11Backend::SetPixel(std::int32_t x, std::int32_t y, TColor color) {
    DrawPoint(x, y, color);
}

void TX11Backend::SetPixels(std::span<const TPixelWrite> writes) {
    for (const TPixelWrite& w : writes) DrawPoint(w.X, w.Y, w.Color);
}

void TX11Backend::SendRun() {
    if (run_.empty()) return;
    XDrawPoints(display_, surfaceWindow_, lastGc_, run_.data(), static_cast<int>(run_.size()), CoordModeOrigin);
    run_.clear();
}

void TX11Backend::EndPixelSurface() {
    if (!surfaceOpen_) return;
    SendRun();
    surfaceOpen_ = false;
    surfaceClip_ = TRect{};
    lastGc_ = nullptr;
    XFlush(display_);
}

void TX11Backend::ShowMessageBox(TWindowHandle owner, const std::string& title, const std::string& text, TMessageIcon) {
    // What was drawn before the error is on screen before the box.
    XFlush(display_);
    captured_ = 0;
    RunX11MessageBox(*this, static_cast<Window>(owner), title, text);
}

void TX11Backend::DispatchFormEvent(XEvent& event) {
    const auto it = windows_.find(event.xany.window);
    if (it == windows_.end()) return;
    const Window window = it->first;
    TFormWindow& form = it->second;
    IWindowEvents& events = *form.Events;
    switch (event.type) {
        case ButtonPress: {
            const std::optional<TMouseButton> button = MouseButtonOf(event.xbutton.button);
            if (!button) return;
            events.MouseDownAt(*button, event.xbutton.x, event.xbutton.y,
                               static_cast<std::uint32_t>(event.xbutton.time));
            return;
        }
        case ButtonRelease: {
            const std::optional<TMouseButton> button = MouseButtonOf(event.xbutton.button);
            if (!button) return;
            events.MouseUp(*button, event.xbutton.x, event.xbutton.y);
            return;
        }
        case ConfigureNotify:
            if (event.xconfigure.width == form.Width && event.xconfigure.height == form.Height) return;
            form.Width = event.xconfigure.width;
            form.Height = event.xconfigure.height;
            // A new client size clears the whole picture, whatever the server kept.
            XClearWindow(display_, window);
            events.Resized(form.Width, form.Height);
            return;
        case MapNotify:
            form.Mapped = true;
            if (form.Accessible) form.Accessible->SetShown(true);
            return;
        case DestroyNotify:
            // Another client destroyed the window (ours are forgotten before they go). It is
            // gone whether a box is up or not.
            lostWindows_.insert(window);
            if (surfaceOpen_ && surfaceWindow_ == window) EndPixelSurface();
            if (captured_ == window) captured_ = 0;
            windows_.erase(it);
            events.Destroyed();
            return;
        case UnmapNotify:
            form.Mapped = false;
            if (form.Accessible) form.Accessible->SetShown(false);
            if (captured_ == window) {
                captured_ = 0;
                events.CaptureLost();
            }
            return;
        case FocusIn:
        case FocusOut:
            // The window itself or one inside it took or gave up the keyboard; the pointer's
            // passing through and a grab's coming and going are no change of the active window.
            if (form.Accessible && event.xfocus.detail != NotifyPointer && event.xfocus.detail != NotifyPointerRoot &&
                event.xfocus.detail != NotifyDetailNone && event.xfocus.mode != NotifyGrab &&
                event.xfocus.mode != NotifyUngrab)
                form.Accessible->SetActive(event.type == FocusIn);
            return;
        case LeaveNotify:
            // Another client's grab took the pointer away from ours.
            if (event.xcrossing.mode == NotifyGrab && captured_ == window) {
                captured_ = 0;
                events.CaptureLost();
            }
            return;
        case ClientMessage:
            if (AnswerPing(event)) return;
            if (event.xclient.message_type == wmProtocols_ &&
                static_cast<Atom>(event.xclient.data.l[0]) == wmDeleteWindow_)
                events.CloseRequested();
            return;
        default:
            return;
    }
}

bool TX11Backend::AnswerPing(const XEvent& event) {
    if (event.type != ClientMessage || event.xclient.message_type != wmProtocols_ ||
        static_cast<Atom>(event.xclient.data.l[0]) != netWmPing_)
        return false;
    XEvent reply = event;
    reply.xclient.window = RootWindow(display_, screen_);
    XSendEvent(display_, reply.xclient.window, False, SubstructureNotifyMask | SubstructureRedirectMask, &reply);
    XFlush(display_);
    return true;
}

bool TX11Backend::AwaitEvent() {
    if (!accessibility_ || XPending(display_) > 0) return true;
    accessibility_->Wait(ConnectionNumber(display_), POLLIN);
    return XPending(display_) > 0;
}

void TX11Backend::RunMessageLoop() {
    quit_ = false;
    while (!quit_) {
        if (!AwaitEvent()) continue;
        XEvent event;
        XNextEvent(display_, &event);
        DispatchFormEvent(event);
    }
}

}  // namespace forms::x11

// A tiny X client for the harness's own test: one window of a known background pixel that draws
// a red pixel wherever it is clicked (and again on every expose), quits with status 0 on
// WM_DELETE_WINDOW or Escape, and optionally owns a transient dialog.
//
//   e2e-harness-probe [--name NAME] [--background RRGGBB] [--size WxH] [--with-transient]
//
// Prints one line per handled event on stdout ("press X Y BUTTON", "key NAME", "close").
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Ends with status 2 for bad arguments, a display that cannot be opened and an unsuitable visual
// alike, which tells a failed start apart from the status 0 of an orderly close.
[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr, "e2e-harness-probe: %s\n", why);
    std::exit(2);
}

// Builds a pixel from the visual's own channel masks, so it holds for other depths than 24. With a
// red mask of 0xf800, red 0xff gives shift 11 and mask 31, then 255 * 31 / 255 = 31, and 31 << 11
// = 0xf800.
unsigned long PixelFor(Visual* visual, unsigned long rgb) {
    if (visual->c_class != TrueColor) Usage("needs a TrueColor visual");
    auto channel = [](unsigned long value8, unsigned long mask) {
        int shift = 0;
        // The test for zero ends the loop on an empty mask, which has no low bit to find; the
        // channel then adds 0.
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return ((value8 * mask / 255) & mask) << shift;
    };
    return channel((rgb >> 16) & 0xff, visual->red_mask) | channel((rgb >> 8) & 0xff, visual->green_mask) |
           channel(rgb & 0xff, visual->blue_mask);
}

void SetNames(Display* d, Window w, const std::string& name) {
    XStoreName(d, w, name.c_str());
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(name.data()),
                    static_cast<int>(name.size()));
    // Xlib reads format 32 data as an array of C long, also where long has 64 bits; the address of
    // a plain pid_t would make it read too far.
    const long pid = static_cast<long>(getpid());
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    // Zero-filled and passed one byte short, so the name stays terminated even when gethostname
    // cuts it.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    XTextProperty machine;
    char* hostPtr = host;
    if (XStringListToTextProperty(&hostPtr, 1, &machine)) {
        XSetWMClientMachine(d, w, &machine);
        XFree(machine.value);
    }
    XClassHint classHint;
    char resName[] = "e2e-harness-probe", resClass[] = "HarnessProbe";
    classHint.res_name = resName;
    classHint.res_class = resClass;
    XSetClassHint(d, w, &classHint);
    XWMHints hints{};
    // The input hint asks a window manager to give the window the keyboard focus, which the key
    // events depend on.
    hints.flags = InputHint | StateHint;
    hints.input = True;
    hints.initial_state = NormalState;
    XSetWMHints(d, w, &hints);
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = "HarnessProbe";
    unsigned long background = 0x336699;
    unsigned width = 200, height = 150;
    bool withTransient = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves i onto it, so the loop's own ++i steps past it: for
        // "--name X" at i = 1 it returns argv[2], and the loop goes on at 3.
        auto value = [&] {
            if (i + 1 >= argc) Usage(("missing value after " + arg).c_str());
            return std::string(argv[++i]);
        };
        if (arg == "--name") {
            name = value();
        } else if (arg == "--background") {
            const std::string hex = value();
            char* end = nullptr;
            background = std::strtoul(hex.c_str(), &end, 16);
            // Both checks are needed: the length refuses "fff", and the end pointer refuses
            // "12345g", where strtoul stops at the g.
            if (hex.size() != 6 || *end != '\0') Usage("--background wants RRGGBB");
        } else if (arg == "--size") {
            // X refuses a window without width or height. The upper bound also catches "-1", which
            // %u turns into a huge number.
            if (std::sscanf(value().c_str(), "%ux%u", &width, &height) != 2 || width == 0 || height == 0 ||
                width > 4096 || height > 4096)
                Usage("--size wants WxH");
        } else if (arg == "--with-transient") {
            withTransient = true;
        } else {
            Usage(("unknown argument " + arg).c_str());
        }
    }

    Display* d = XOpenDisplay(nullptr);
    if (!d) Usage("cannot open the display");
    const int screen = DefaultScreen(d);
    Visual* visual = DefaultVisual(d, screen);
    const Atom wmProtocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom wmDelete = XInternAtom(d, "WM_DELETE_WINDOW", False);

    auto create = [&](const std::string& title, unsigned w, unsigned h) {
        XSetWindowAttributes attributes{};
        attributes.background_pixel = PixelFor(visual, background);
        attributes.event_mask = ExposureMask | ButtonPressMask | KeyPressMask | StructureNotifyMask;
        // The event mask is part of the creation, so the first Expose after the map cannot be
        // missed.
        Window window = XCreateWindow(d, RootWindow(d, screen), 0, 0, w, h, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWBackPixel | CWEventMask, &attributes);
        // Names, pid and protocols are set before the caller maps the window, so whoever looks at
        // it once it is mapped finds them there.
        SetNames(d, window, title);
        Atom protocols[] = {wmDelete};
        XSetWMProtocols(d, window, protocols, 1);
        return window;
    };
    const Window main = create(name, width, height);
    XMapWindow(d, main);
    if (withTransient) {
        const Window dialog = create(name + " Dialog", 120, 60);
        // Set before the map, so that a window manager knows the owner when it first handles the
        // dialog.
        XSetTransientForHint(d, dialog, main);
        XMapWindow(d, dialog);
    }

    XGCValues values{};
    values.foreground = PixelFor(visual, 0xff0000);
    GC red = XCreateGC(d, main, GCForeground, &values);
    // Every click on the main window so far: the server need not keep what was drawn, so each
    // repaint starts from this list.
    std::vector<std::pair<int, int>> points;

    for (;;) {
        XEvent event;
        XNextEvent(d, &event);
        switch (event.type) {
            case Expose:
                // The count tells how many Expose events of the same batch still follow; drawing
                // at 0 repaints all the points once instead of once per exposed rectangle.
                if (event.xexpose.window == main && event.xexpose.count == 0)
                    for (auto [x, y] : points) XDrawPoint(d, main, red, x, y);
                break;
            case ButtonPress:
                // Clicks on the dialog are printed below like the others, but leave no point.
                if (event.xbutton.window == main) {
                    points.emplace_back(event.xbutton.x, event.xbutton.y);
                    XDrawPoint(d, main, red, event.xbutton.x, event.xbutton.y);
                    // Sends the pixel to the server before the line about the click is printed.
                    XFlush(d);
                }
                std::printf("press %d %d %u\n", event.xbutton.x, event.xbutton.y, event.xbutton.button);
                // Output to a file is buffered in blocks; without the flush, a test that polls the
                // file would see nothing until the probe ends.
                std::fflush(stdout);
                break;
            case KeyPress: {
                KeySym keysym = NoSymbol;
                char text[16];
                XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);  // with Shift applied
                // XKeysymToString gives null for a keysym without a name, which printf must not
                // get.
                const char* keyName = XKeysymToString(keysym);
                std::printf("key %s\n", keyName ? keyName : "?");
                std::fflush(stdout);
                if (keysym == XK_Escape) {
                    XCloseDisplay(d);
                    return 0;
                }
                break;
            }
            case ClientMessage:
                // The window is not looked at, so closing the dialog ends the probe too.
                if (event.xclient.message_type == wmProtocols &&
                    static_cast<Atom>(event.xclient.data.l[0]) == wmDelete) {
                    std::printf("close\n");
                    std::fflush(stdout);
                    XCloseDisplay(d);
                    return 0;
                }
                break;
            default:
                break;
        }
    }
}

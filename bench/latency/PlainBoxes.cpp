// The comparison program of the click latency measurement: the same scene in the plainest way
// Xlib allows. One window, no toolkit; a left click projects every lattice point of every face
// with one division per coordinate (no tables), tests it against the depth buffer and draws each
// point that wins with its own XDrawPoint, then flushes once.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "ProgramWindow.h"
#include "Scene.h"
#include "Walk.h"

namespace {

constexpr int kWidth = boxes::kClientWidth;
constexpr int kHeight = boxes::kClientHeight;
constexpr std::int32_t kFar = 1234567890;

std::int32_t Depth[801][601];
constexpr std::int32_t kLastColumn = std::extent_v<decltype(Depth), 0> - 1;
constexpr std::int32_t kLastRow = std::extent_v<decltype(Depth), 1> - 1;

struct TPlainScene {
    Display* display;
    Window window;
    GC gc;
    double d = boxes::kSceneViewDistance;
    unsigned long face = 0;

    static unsigned long Pixel(int r, int g, int b) {
        return static_cast<unsigned long>(r) << 16 | static_cast<unsigned long>(g) << 8 | static_cast<unsigned long>(b);
    }

    // round(c * D / (z + D)), ties to even; -1 off the depth buffer.
    std::int32_t Project(std::int32_t c, std::int32_t z, std::int32_t last) const {
        const double pixel = std::nearbyint(static_cast<double>(c) * d / (static_cast<double>(z) + d));
        return pixel >= 0.0 && pixel <= last ? static_cast<std::int32_t>(pixel) : -1;
    }

    void Face(const boxes::TBlock& block) {
        boxes::PlainWalk(block, [&](std::int32_t x, std::int32_t y, std::int32_t z) {
            const std::int32_t column = Project(x, z, kLastColumn);
            const std::int32_t row = Project(y, z, kLastRow);
            if (column < 0 || row < 0 || z >= Depth[column][row]) return;
            Depth[column][row] = z;
            XSetForeground(display, gc, block.OnBounds(x, y, z) >= 2 ? 0 : face);
            XDrawPoint(display, window, gc, column, row);
        });
    }

    void Click() {
        for (auto& column : Depth)
            for (std::int32_t& depth : column) depth = kFar;
        for (const boxes::TSceneBox& box : boxes::kSceneBoxes) {
            face = Pixel(box.R, box.G, box.B);
            for (const boxes::TBlock& f : boxes::CubeFaces(box.Bounds)) Face(f);
        }
        XFlush(display);
    }
};

}  // namespace

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "boxes-plain: cannot open display \"%s\"\n", XDisplayName(nullptr));
        return 1;
    }
    const int screen = DefaultScreen(display);
    if (DefaultDepth(display, screen) != 24) {
        std::fprintf(stderr, "boxes-plain: needs a 24-bit TrueColor screen\n");
        return 1;
    }
    int x = 0, y = 0;
    if (argc == 3) {  // where to put the window: x y
        x = std::atoi(argv[1]);
        y = std::atoi(argv[2]);
    }
    XSetWindowAttributes attributes{};
    attributes.background_pixel = boxes::kButtonFace;  // 0xRRGGBB is the pixel of a 24-bit TrueColor screen
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask;
    const Window window = XCreateWindow(display, RootWindow(display, screen), x, y, kWidth, kHeight, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    XStoreName(display, window, "Plain boxes");
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindow, 1);
    XSizeHints hints{};
    hints.flags = USPosition | PSize;
    hints.x = x;
    hints.y = y;
    hints.width = kWidth;
    hints.height = kHeight;
    XSetWMNormalHints(display, window, &hints);
    TPlainScene scene{display, window, XCreateGC(display, window, 0, nullptr)};
    XMapWindow(display, window);

    bool armed = false;
    while (true) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ButtonPress && event.xbutton.button == Button1) {
            armed = true;
        } else if (event.type == ButtonRelease && event.xbutton.button == Button1) {
            if (armed && event.xbutton.x >= 0 && event.xbutton.y >= 0 && event.xbutton.x < kWidth &&
                event.xbutton.y < kHeight)
                scene.Click();
            armed = false;
        } else if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) {
            break;
        }
    }
    XFreeGC(display, scene.gc);
    XCloseDisplay(display);
    return 0;
}

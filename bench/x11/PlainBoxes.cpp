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

namespace {

constexpr int kWidth = 520;
constexpr int kHeight = 357;
// Farther than any z the scene uses (at most 600), so the first point to reach a cleared pixel
// wins it.
constexpr std::int32_t kFar = 1234567890;

// Indexed [column][row]; the sizes match the last indices 800 and 600 that Face passes to Project.
// It is larger than the window, so points beyond the window's edge are still tested and sent, and
// the X server clips them.
std::int32_t Depth[801][601];

struct TPlainScene {
    Display* display;
    Window window;
    GC gc;
    double d = 300.0;
    unsigned long face = 0;

    // Packs red into bits 16 to 23, green into 8 to 15 and blue into 0 to 7: (16, 171, 32) gives
    // 0x10AB20.
    static unsigned long Pixel(int r, int g, int b) {
        return static_cast<unsigned long>(r) << 16 | static_cast<unsigned long>(g) << 8 | static_cast<unsigned long>(b);
    }

    // round(c * D / (z + D)), ties to even; -1 off the depth buffer.
    std::int32_t Project(std::int32_t c, std::int32_t z, std::int32_t last) const {
        // In the default rounding mode c = 101 at z = 300 gives 30300 / 600 = 50.5, hence 50.
        // Click's depths of 100 to 600 keep the divisor between 400 and 900.
        const double pixel = std::nearbyint(static_cast<double>(c) * d / (static_cast<double>(z) + d));
        // The range test comes before the cast, so only values that fit are converted; a NaN fails
        // it and gives -1.
        return pixel >= 0.0 && pixel <= last ? static_cast<std::int32_t>(pixel) : -1;
    }

    void Face(std::int32_t x1, std::int32_t x2, std::int32_t y1, std::int32_t y2, std::int32_t z1, std::int32_t z2) {
        for (std::int32_t x = x1; x <= x2; ++x)
            for (std::int32_t y = y1; y <= y2; ++y)
                for (std::int32_t z = z1; z <= z2; ++z) {
                    const std::int32_t column = Project(x, z, 800);
                    const std::int32_t row = Project(y, z, 600);
                    // An equal depth loses, so where faces meet, the one drawn first keeps the
                    // pixel.
                    if (column < 0 || row < 0 || z >= Depth[column][row]) continue;
                    Depth[column][row] = z;
                    // The face's fixed axis always counts one, so a second bound means an edge,
                    // drawn black. On the face z = 300 of the first box, x = 100, y = 250 counts
                    // 2, while x = 250, y = 250 counts 1.
                    const int onBounds = (x == x1 || x == x2) + (y == y1 || y == y2) + (z == z1 || z == z2);
                    XSetForeground(display, gc, onBounds >= 2 ? 0 : face);
                    XDrawPoint(display, window, gc, column, row);
                }
    }

    void Box(std::int32_t x1, std::int32_t x2, std::int32_t y1, std::int32_t y2, std::int32_t z1, std::int32_t z2) {
        Face(x1, x2, y1, y2, z1, z1);
        Face(x1, x1, y1, y2, z1, z2);
        Face(x1, x2, y1, y2, z2, z2);
        Face(x2, x2, y1, y2, z1, z2);
        Face(x1, x2, y1, y1, z1, z2);
        Face(x1, x2, y2, y2, z1, z2);
    }

    void Click() {
        // Without this reset every point of a second click would at best tie with the stored
        // depth, and nothing would be drawn.
        for (auto& column : Depth)
            for (std::int32_t& depth : column) depth = kFar;
        face = Pixel(16, 171, 32);
        Box(100, 400, 100, 400, 300, 600);
        face = Pixel(255, 255, 0);
        Box(150, 350, 200, 400, 100, 300);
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
    attributes.background_pixel = TPlainScene::Pixel(240, 240, 240);
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask;
    const Window window = XCreateWindow(display, RootWindow(display, screen), x, y, kWidth, kHeight, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    XStoreName(display, window, "Plain boxes");
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    // With this protocol set, closing the window arrives as a ClientMessage, which needs no bit in
    // the event mask.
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
            // The pointer grab begun by the press delivers the release even outside the window, so
            // the position must be checked.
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

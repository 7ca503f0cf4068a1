#include "WestonSession.h"

#include "forms/cairo/BoxPainter.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The background colour must stay equal to kBackground (0x002244 without the alpha byte): the
// constructor takes weston for ready only when it sees that colour on the screen.
constexpr const char* kWestonIni =
    "[core]\n"
    "idle-time=0\n"
    "[shell]\n"
    "panel-position=none\n"
    "locking=false\n"
    "animation=none\n"
    "close-animation=none\n"
    "startup-animation=none\n"
    "focus-animation=none\n"
    "background-color=0xff002244\n";

// Appends the lowest byte first, whatever the host's byte order: 0x10000 becomes the bytes 00 00
// 01 00.
void PutCard32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// An Xcursor file: its header, a table of contents, then one image chunk per picture.
std::string XcursorFile(const std::vector<TCursorImage>& images) {
    constexpr std::uint32_t kImageType = 0xfffd0002;
    std::string out = "Xcur";
    PutCard32(out, 16);
    PutCard32(out, 0x10000);
    PutCard32(out, static_cast<std::uint32_t>(images.size()));
    // Chunk offsets count from the start of the file: 16 header bytes plus 12 for each table
    // entry, so with two images the first chunk starts at 40.
    std::uint32_t position = 16 + 12 * static_cast<std::uint32_t>(images.size());
    for (const TCursorImage& image : images) {
        PutCard32(out, kImageType);
        PutCard32(out, static_cast<std::uint32_t>(image.NominalSize));
        PutCard32(out, position);
        // A chunk is nine 4-byte fields and 4 bytes per pixel. An 8 x 8 image takes 36 + 256 = 292
        // bytes, so a chunk after one at 40 starts at 332.
        position += 36 + 4 * static_cast<std::uint32_t>(image.Width * image.Height);
    }
    for (const TCursorImage& image : images) {
        // The type and nominal size repeat those of the table entry. The last three fields are the
        // hot spot's x and y and the delay; with the hot spot at 0, 0 the picture's top-left
        // corner lies exactly at the pointer, where the pointer tests look for it.
        for (std::uint32_t field :
             {36u, kImageType, static_cast<std::uint32_t>(image.NominalSize), 1u,
              static_cast<std::uint32_t>(image.Width), static_cast<std::uint32_t>(image.Height), 0u, 0u, 0u})
            PutCard32(out, field);
        for (int i = 0; i < image.Width * image.Height; ++i) PutCard32(out, image.Argb);
    }
    return out;
}

}  // namespace

// Each name gets the same file contents, so the picture does not depend on which cursor shape is
// asked for. Several themes can share one `dir`, each in its own subfolder.
void WriteCursorTheme(const std::string& dir, const std::string& theme, const std::vector<TCursorImage>& images) {
    const std::string cursors = dir + "/" + theme + "/cursors";
    fs::create_directories(cursors);
    WriteFile(dir + "/" + theme + "/index.theme", "[Icon Theme]\nName=" + theme + "\n");
    const std::string file = XcursorFile(images);
    for (const char* name : {"default",
                             "left_ptr",
                             "arrow",
                             "top_side",
                             "bottom_side",
                             "left_side",
                             "right_side",
                             "top_left_corner",
                             "top_right_corner",
                             "bottom_left_corner",
                             "bottom_right_corner",
                             "text",
                             "xterm",
                             "pointer",
                             "hand1",
                             "hand2",
                             "watch",
                             "grabbing",
                             "move",
                             "dnd-move"})
        WriteFile(cursors + "/" + name, file);
}

// Counts from the first to the last column with a bright pixel, gaps between letters included: lit
// columns from 100 to 160 give 61. Brightness is the green channel alone, above 0x80; both bar
// colours (0x07 and 0x30 in green) stay below it. A bar without bright text, or no wider than its
// three buttons, gives 0.
int TitleSpan(const TImage& bar) {
    int first = -1, last = -1;
    for (int x = 0; x < bar.Width - 3 * kFrameButtonWidth; ++x)
        for (int y = 0; y < bar.Height; ++y)
            if (((bar.At(x, y) >> 8) & 0xff) > 0x80) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return first < 0 ? 0 : last - first + 1;
}

std::string CheckTitleWhole(const TImage& bar, const std::string& title) {
    const int expected = forms::boxpaint::TextWidth(title, kTitleFont, 1);
    const int span = TitleSpan(bar);
    // Antialiased, the text's ends are dimmer on an unfocused window's bar: a few columns either
    // way. A title cut short loses whole letters.
    if (std::abs(span - expected) <= 6) return "";
    return "the title \"" + title + "\" spans " + std::to_string(span) + " columns, not " + std::to_string(expected);
}

std::vector<TFramedWindow> FindFramedWindows(const TImage& screen, int scale) {
    std::vector<TFramedWindow> found;
    // Outside the screen is neither face nor bar: a maximised window's frame touches its edges.
    const auto at = [&](int x, int y) -> std::uint32_t {
        if (x < 0 || y < 0 || x >= screen.Width || y >= screen.Height) return 0xff000000;
        return screen.Rgb[static_cast<std::size_t>(y) * screen.Width + x];
    };
    const auto title = [](std::uint32_t rgb) { return rgb == kTitleBarActive || rgb == kTitleBarInactive; };
    const int barHeight = kTitleBarHeight * scale;
    // Above scale 1 the frame's shadow, which libdecor stacks over the content, falls on the
    // content's outermost buffer pixels too: the face there is darkened, still a light grey.
    const auto face = [scale](std::uint32_t rgb) {
        const std::uint32_t red = rgb >> 16 & 0xff, green = rgb >> 8 & 0xff, blue = rgb & 0xff;
        return rgb == kButtonFace || (scale > 1 && red == green && green == blue && red >= 0xc0);
    };
    for (int y = barHeight; y < screen.Height; ++y)
        for (int x = 0; x < screen.Width; ++x) {
            // The content's top-left corner: the bar's left end right above it, in one colour
            // over its whole height, and neither to the left.
            const std::uint32_t bar = at(x, y - 1);
            if (at(x, y) != kButtonFace || at(x - 1, y) == kButtonFace || !title(bar) || at(x - 1, y - 1) == bar ||
                at(x, y - barHeight - 1) == bar)
                continue;
            bool whole = true;
            for (int row = y - barHeight; row < y && whole; ++row) whole = at(x, row) == bar;
            if (!whole) continue;
            TFramedWindow w;
            w.Active = bar == kTitleBarActive;
            w.Scale = scale;
            w.Content.X = x;
            w.Content.Y = y;
            while (face(at(x + w.Content.Width, y))) ++w.Content.Width;
            while (face(at(x, y + w.Content.Height))) ++w.Content.Height;
            found.push_back(w);
        }
    return found;
}

namespace {
TXSessionOptions ScreenFor(const TWestonOptions& options) {
    TXSessionOptions x = WithoutWindowManager();
    x.Screen = std::to_string(TXSession::ScreenWidth * options.Scale) + "x" +
               std::to_string(TXSession::ScreenHeight * options.Scale) + "x24";
    return x;
}
}  // namespace

TWestonSession::TWestonSession(const TWestonOptions& options)
    : TNestedSession(ScreenFor(options), "weston"), scale_(options.Scale) {
    const std::string dir = TempDir();
    WriteFile(dir + "/weston.ini", kWestonIni);
    // libdecor takes the desktop's theme from its settings portal, and without one the default
    // theme: the transparent one is both.
    for (const char* theme : {"transparent", "default"}) WriteCursorTheme(dir + "/icons", theme, {{24, 1, 1, 0}});

    waylandDisplay_ = "wayland-1";
    TEnv env = CompositorEnv();
    // Its shell's background sets a pointer of its own: that one is transparent too.
    clientExtras_ = {{"XCURSOR_PATH", dir + "/icons"}, {"XCURSOR_THEME", "transparent"}};
    env.insert(env.end(), clientExtras_.begin(), clientExtras_.end());
    try {
        compositor_ = TProcess::Spawn(
            {"weston", "--config=" + dir + "/weston.ini", "--socket=" + waylandDisplay_, "--backend=x11-backend.so",
             "--use-pixman", "--width=" + std::to_string(TXSession::ScreenWidth),
             "--height=" + std::to_string(TXSession::ScreenHeight), "--scale=" + std::to_string(scale_)},
            env, Log(), Log());
    } catch (const std::exception& e) {
        throw EWestonUnavailable(std::string("cannot start weston: ") + e.what());
    }
    // Ready when its socket is there and its shell has painted the background.
    const std::string socket = RuntimeDir() + "/" + waylandDisplay_;
    const auto ready = [&] {
        if (!compositor_->Running()) return true;
        std::error_code error;
        if (!fs::is_socket(socket, error)) return false;
        const TImage corner = x_->CaptureRect(ScreenWidth() - 8, ScreenHeight() - 8, 8, 8);
        return corner.AllEqual(kBackground);
    };
    if (!WaitUntil(ready, 20s)) {
        compositor_->Terminate();
        throw std::runtime_error("weston did not get ready in time; log:\n" + ReadFileTail(Log(), 3000));
    }
    if (!compositor_->Running()) throw EWestonUnavailable("weston ended at start; log:\n" + ReadFileTail(Log(), 3000));

    // Its X11 backend follows the pointer only once the pointer has entered its window, which a
    // window mapped under the pointer may never see: a window of ours over it, mapped and gone
    // again, makes the pointer leave and enter.
    Display* display = x_->X();
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window cover = XCreateWindow(display, DefaultRootWindow(display), 0, 0, ScreenWidth(), ScreenHeight(), 0, 0,
                                       InputOnly, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(display, cover);
    XSync(display, False);
    XDestroyWindow(display, cover);
    XSync(display, False);
    x_->MoveTo(1, 1);
    x_->MoveTo(0, 0);
    // Keys reach it only while its window has the X server's focus, which nothing else here takes.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count; ++i)
            if (x_->WindowName(children[i]).rfind("Weston Compositor", 0) == 0)
                XSetInputFocus(display, children[i], RevertToPointerRoot, CurrentTime);
        if (children != nullptr) XFree(children);
    }
    XSync(display, False);
}

TWestonSession::TStarted TWestonSession::StartProgram(const std::vector<std::string>& argv, const TEnv& extra,
                                                      const std::string& stderrPath,
                                                      std::chrono::milliseconds timeout) {
    TProcess process = SpawnClient(argv, extra, stderrPath);
    const auto windows =
        WaitForWindows([](const std::vector<TFramedWindow>& found) { return found.size() == 1; }, timeout);
    if (!windows)
        throw std::runtime_error("no framed window from " + argv.front() + "; stderr: " + ReadFileTail(stderrPath));
    return {std::move(process), windows->front()};
}

TImage TWestonSession::Screen() {
    return x_->CaptureRect(0, 0, ScreenWidth(), ScreenHeight());
}

TImage TWestonSession::Capture(const TRect& box) {
    return x_->CaptureRect(box.X, box.Y, box.Width, box.Height);
}

bool TWestonSession::WaitForImage(const TRect& box, const std::function<bool(const TImage&)>& pred,
                                  std::chrono::milliseconds timeout, TImage* last) {
    auto waited = WaitFor([&] { return Capture(box); },
                          [&](const TImage& image) { return !image.Empty() && pred(image); }, timeout);
    if (last != nullptr) *last = std::move(waited.Last);
    return waited.Held;
}

std::optional<std::vector<TFramedWindow>> TWestonSession::WaitForWindows(
    const std::function<bool(const std::vector<TFramedWindow>&)>& pred, std::chrono::milliseconds timeout) {
    std::vector<TFramedWindow> windows;
    if (!WaitUntil([&] { return pred(windows = FindFramedWindows(Screen(), scale_)); }, timeout)) return std::nullopt;
    return windows;
}

// Weston is waited for twice because the client's answer gives it new work. The timeout applies to
// each wait separately, so the default of 10 s can add up to about 30 s; the first wait that fails
// ends the sequence.
bool TWestonSession::Settle(pid_t pid, std::chrono::milliseconds timeout) {
    return WaitIdle(CompositorPid(), timeout) && WaitIdle(pid, timeout) && WaitIdle(CompositorPid(), timeout);
}

}  // namespace e2e

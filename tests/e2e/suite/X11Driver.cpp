// The X11 row: the native program on its own Xvfb with openbox, input through XTest, pictures
// read back from the root window, a ping to know when the program has handled its input, and the
// session's own accessibility bus, which a screen reader reads.
#include "Driver.h"
#include "Harness.h"
#include "ScreenReader.h"

namespace e2e::suite {
namespace {

// How many pixels of the box's top-left 32 x 32 corner are clearly red: a stop sign has most.
int RedPixels(const TImage& box) {
    int red = 0;
    // Columns and rows 12 to 43, 1024 pixels at most. The second bound stops at the image's edge,
    // so a box smaller than 44 pixels is counted in part and never read outside its picture.
    for (int y = 12; y < 44 && y < box.Height; ++y)
        for (int x = 12; x < 44 && x < box.Width; ++x) {
            const std::uint32_t rgb = box.At(x, y);
            // The comparison adds 1 or 0: 0xc00000 counts, while white fails because its green and
            // blue are 0xff.
            red += (rgb >> 16) > 0xb0 && ((rgb >> 8) & 0xff) < 0x60 && (rgb & 0xff) < 0x60;
        }
    return red;
}

// Start() has to come first: it fills `program_` and `window_`, on which nearly all the other
// methods rest. Callers give positions relative to the client area, and the window's place on the
// screen is added here.
class TX11Driver : public TDriver {
public:
    void Start(const TStart& start) override {
        // No compositor in the session's runtime folder: the program picks X11 itself.
        if (start.Dpi != 96) session_.MergeResources("Xft.dpi: " + std::to_string(start.Dpi) + "\n");
        // The resource is merged before this, so that the program finds its dots per inch when it
        // starts.
        TStartedProgram started = session_.StartProgram(
            NativeCommand(start), {.Env = bus_.Env(), .StderrPath = stderr_, .Timeout = Patience()});
        program_.emplace(std::move(started.Process));
        window_ = started.Main;
        // Settle() pings `window_`, so this can only follow the assignment above.
        if (!Settle()) throw std::runtime_error("the program does not answer pings");
    }
    std::string Log() override { return ReadFile(stderr_); }

    std::uint32_t ButtonFace() override { return kButtonFace; }
    TSize ClientSize() override {
        const TGeometry g = Geometry(window_);
        return {g.Width, g.Height};
    }

    void MoveTo(int x, int y) override {
        // Asked anew at each move, since the window may have moved or changed size. With the
        // window at 100,50 a move to 10,20 puts the pointer at 110,70.
        const TGeometry g = Geometry(window_);
        session_.MoveTo(g.X + x, g.Y + y);
    }
    void Press(int button) override { session_.Press(button); }
    void Release(int button) override { session_.Release(button); }
    bool Settle() override { return session_.Ping(window_, Patience()); }
    TImage Capture() override { return session_.Capture(window_); }

    TSize Resize(int width, int height) override {
        session_.RequestResize(window_, width, height);
        return WaitForSize([&](const TGeometry& g) { return g.Width == width && g.Height == height; });
    }
    TSize Maximise() override {
        session_.RequestMaximize(window_);
        if (!WaitUntil([&] { return session_.IsMaximized(window_); }, Patience()))
            throw std::runtime_error("the window was not maximised");
        // The maximised state may be set while the window still has its old size, so the size is
        // waited for separately. It must exceed the starting size both ways.
        return WaitForSize([](const TGeometry& g) { return g.Width > kClientWidth && g.Height > kClientHeight; });
    }
    // A window over the area and gone again: the server erases what it uncovers.
    void Erase(const TRect& area) override {
        const TGeometry g = Geometry(window_);
        Display* x = session_.X();
        XSetWindowAttributes attributes{};
        // Keeps the window manager out: the cover gets no frame and stays exactly where it is put.
        attributes.override_redirect = True;
        // The server paints this colour by itself when the window is mapped, and the wait below
        // looks for it on the screen.
        attributes.background_pixel = 0x123456;
        const Window cover =
            XCreateWindow(x, DefaultRootWindow(x), g.X + area.X, g.Y + area.Y, static_cast<unsigned>(area.Width),
                          static_cast<unsigned>(area.Height), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(x, cover);
        XSync(x, False);
        const bool covered = WaitUntil(
            [&] {
                return session_.CaptureRect(g.X + area.X, g.Y + area.Y, area.Width, area.Height).AllEqual(0x123456);
            },
            Patience());
        // The cover goes before the result is looked at, so that a failed wait does not leave it
        // lying over the program.
        XDestroyWindow(x, cover);
        XSync(x, False);
        if (!covered) throw std::runtime_error("the covering window did not show");
    }
    void Minimise() override {
        session_.RequestMinimize(window_);
        if (!WaitUntil([&] { return session_.IsMinimized(window_); }, Patience()))
            throw std::runtime_error("the window was not minimised");
    }
    void Restore() override {
        session_.RequestRestore(window_);
        // Just the presence of the window counts here; `window_` stays the one that Start() found.
        if (!session_.FindWindow("Form1", Patience(), program_->Pid()))
            throw std::runtime_error("the window was not restored");
    }
    void Close() override { session_.RequestClose(window_); }
    std::optional<int> WaitExit(std::chrono::milliseconds timeout) override { return program_->WaitExit(timeout); }
    void Kill() override { program_->Kill(); }

    int ErrorBoxes() override { return static_cast<int>(session_.TransientsFor(window_).size()); }
    std::string CheckErrorBox(const std::string& title, const std::string& text) override {
        // Nothing here waits for the box: it must show already, or Box() throws. An empty result
        // means that title, text and icon all match.
        const Window box = Box();
        std::string differences;
        if (session_.WindowName(box) != title) differences += "title \"" + session_.WindowName(box) + "\"; ";
        const std::optional<std::string> shown = StringProperty(session_.X(), box, "_BOXES_MESSAGE_TEXT");
        // A missing property differs from every text, even an empty one, and is reported as
        // "(none)".
        if (shown != text) differences += "text \"" + shown.value_or("(none)") + "\"; ";
        const TImage image = session_.Capture(box);
        // Of at most 1024 pixels, 500 red ones still fail and 501 pass.
        if (RedPixels(image) <= 500)
            differences += "no stop sign (" + SaveForReport(image, ReportPath("error-box") + ".png") + ")";
        return differences;
    }
    TRect ErrorBoxCover() override {
        // Relative to the main client area. With the main window at 100,100 and a box of 300 x 120
        // at 200,180 the result is 88,40 with 324 x 172: 12 pixels more at the left, right and
        // bottom, 40 at the top.
        const TGeometry main = Geometry(window_);
        const TGeometry box = Geometry(Box());
        // openbox's frame: a title bar above, a border around.
        return {box.X - main.X - 12, box.Y - main.Y - 40, box.Width + 24, box.Height + 52};
    }
    // Afterwards no method that asks the X server can work; WaitExit() and Log() still can, as
    // they need only the process and its file.
    std::string LoseWindowSystem() override {
        const std::string said = "lost the connection to the X server on display \"" + session_.DisplayName() + "\"";
        session_.KillServer();
        return said;
    }
    std::vector<TAccessible> AccessibleWindows() override { return bus_.Windows(program_->Pid()); }
    std::vector<std::string> AccessibleEvents() override { return bus_.Events(program_->Pid()); }
    void PressAccessibly(const std::string& name) override { bus_.Press(program_->Pid(), name); }
    void Tab(bool shift) override {
        if (shift) session_.KeyDown("Shift_L");
        session_.KeyPress("Tab");
        // Without this release Shift would stay down for all later input.
        if (shift) session_.KeyUp("Shift_L");
    }

    void Dismiss(TDismissal how) override {
        const Window box = Box();
        const TGeometry g = Geometry(box);
        switch (how) {
            // For a box 120 high at y 180 the click lands at 180 + 120 - 12 - 11 = 277, inside the
            // button's rows 265 to 287.
            case TDismissal::ClickOk:
                // The button sits centred at the bottom, 12 pixels from the edge, 23 high.
                session_.Click(g.X + g.Width / 2, g.Y + g.Height - 12 - 11);
                break;
            case TDismissal::Close:
                session_.RequestClose(box);
                break;
            // The remaining ways are keys, which go to whatever window has the focus, so the box
            // must hold it.
            default:
                session_.KeyPress(DismissalKeysym(how));
                break;
        }
    }

private:
    TGeometry Geometry(Window w) {
        const std::optional<TGeometry> g = session_.Geometry(w);
        if (!g) throw std::runtime_error("the window is gone");
        return *g;
    }
    // Throws on none as well as on several, so that no caller acts on the wrong box.
    Window Box() {
        const std::vector<Window> boxes = session_.TransientsFor(window_);
        if (boxes.size() != 1) throw std::runtime_error(std::to_string(boxes.size()) + " error boxes show");
        return boxes.front();
    }
    template <class Pred>
    TSize WaitForSize(Pred holds) {
        // A window without a geometry counts as a default one, so the wait goes on instead of
        // throwing as Geometry() would.
        const TWaited<TGeometry> sized =
            WaitFor([&] { return session_.Geometry(window_).value_or(TGeometry{}); }, holds, Patience());
        const TGeometry& g = sized.Last;
        if (!sized)
            throw std::runtime_error("the client size stays " + std::to_string(g.Width) + "x" +
                                     std::to_string(g.Height));
        // The size comes from the server, which may know it before the program has handled the
        // change; the ping waits for the program too.
        if (!Settle()) throw std::runtime_error("the program does not answer pings after the resize");
        return {g.Width, g.Height};
    }

    // Declared first because the bus and the log's path are initialised from it. Destruction runs
    // the other way, so the session outlives both the program's handle and the bus.
    TXSession session_;
    TAccessibilityBus bus_{session_.TempDir() + "/runtime", session_.Env()};
    std::string stderr_ = session_.TempDir() + "/program.err";
    std::optional<TProcess> program_;
    Window window_ = 0;
};

}  // namespace

std::unique_ptr<TDriver> MakeX11Driver() {
    return std::make_unique<TX11Driver>();
}

}  // namespace e2e::suite

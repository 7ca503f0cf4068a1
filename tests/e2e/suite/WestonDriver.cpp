// The Wayland row where the program draws its own frames: the native program on weston, which
// runs as a window on the test's own Xvfb and decorates nothing, so that libdecor frames every
// window. Input through XTest on that Xvfb, windows found on the screen by their title bars,
// pictures from the Xvfb's root window, and a settle that waits until client and compositor are
// idle. Window system requests go through the frame, as a user's do.
#include "Driver.h"
#include "PaintedBox.h"
#include "ScreenReader.h"
#include "WaylandTrace.h"
#include "WestonSession.h"

#include <algorithm>

namespace e2e::suite {
namespace {

// libdecor's frame casts a shadow this far around it, over whatever is behind.
constexpr int kShadow = 24;

class TWestonDriver : public TDriver {
public:
    TWestonDriver() {
        try {
            weston_ = std::make_unique<TWestonSession>();
        } catch (const EWestonUnavailable& e) {
            throw EUnavailable(e.what());
        }
        stderr_ = weston_->TempDir() + "/program.err";
        // A session bus with the accessibility bus, of this test alone.
        bus_ = std::make_unique<TAccessibilityBus>(weston_->TempDir() + "/a11y");
    }

    void Start(const TStart& start) override {
        TEnv env = bus_->Env();
        env.push_back(kWaylandTrace);
        TWestonSession::TStarted started = weston_->StartProgram(NativeCommand(start), env, stderr_, Patience());
        program_.emplace(std::move(started.Process));
        Track(started.Window);
        if (!Settle()) throw std::runtime_error("the program does not settle after its start");
        if (const std::string title = CheckTitleWhole(weston_->Capture(main_.TitleBar()), "Form1"); !title.empty())
            throw std::runtime_error("the main window's title bar: " + title);
    }
    std::string Log() override { return WithoutTrace(ReadFile(stderr_)); }

    std::uint32_t ButtonFace() override { return kButtonFace; }
    // Measured whenever the window is blank and alone: a box's shadow falls over it later.
    TSize ClientSize() override { return {main_.Content.Width, main_.Content.Height}; }

    void MoveTo(int x, int y) override { weston_->X().MoveTo(main_.Content.X + x, main_.Content.Y + y); }
    void Press(int button) override { weston_->X().Press(button); }
    void Release(int button) override { weston_->X().Release(button); }
    bool Settle() override { return weston_->Settle(program_->Pid(), Patience()); }
    int Draws() override { return MainSurfaceAttaches(ReadFile(stderr_)); }
    TImage Capture() override { return weston_->Capture(main_.Content); }

    // A drag on the frame's bottom-right corner, where its shadow is grabbed to resize.
    TSize Resize(int width, int height) override {
        TXSession& x = weston_->X();
        const int fromX = main_.Content.X + main_.Content.Width + 4, fromY = main_.Content.Y + main_.Content.Height + 4;
        const int byX = width - main_.Content.Width, byY = height - main_.Content.Height;
        x.MoveTo(fromX, fromY);
        x.Press(1);
        if (!Settle()) throw std::runtime_error("the program does not settle after the press on the frame");
        constexpr int kSteps = 4;
        for (int step = 1; step <= kSteps; ++step) {
            x.MoveTo(fromX + byX * step / kSteps, fromY + byY * step / kSteps);
            if (!Settle()) throw std::runtime_error("the program does not settle while resized");
        }
        x.Release(1);
        return WaitForNewSize([&](const TFramedWindow& w) { return SameCorner(w, main_); });
    }
    TSize Maximise() override {
        const auto [x, y] = main_.Button(1);
        weston_->X().Click(x, y);
        return WaitForNewSize([](const TFramedWindow& w) { return w.Content.X == 0; });
    }
    void Close() override {
        const auto [x, y] = main_.Button(0);
        weston_->X().Click(x, y);
    }
    std::optional<int> WaitExit(std::chrono::milliseconds timeout) override { return program_->WaitExit(timeout); }
    void Kill() override { program_->Kill(); }

    int ErrorBoxes() override {
        const std::vector<TFramedWindow> windows = FindFramedWindows(weston_->Screen());
        return static_cast<int>(std::count_if(windows.begin(), windows.end(),
                                              [&](const TFramedWindow& w) { return !SameCorner(w, main_); }));
    }
    // The whole box, stop sign, text and OK button, as the shared painter draws it in a box wide
    // enough for its title, which the frame shows whole.
    std::string CheckErrorBox(const std::string& title, const std::string& text) override {
        const TFramedWindow box = Box();
        shownText_ = text;
        std::string differences = CheckTitleWhole(weston_->Capture(box.TitleBar()), title);
        if (!differences.empty()) differences += "; ";
        const int fit = forms::boxpaint::TextWidth(title, kTitleFont, 1) + 6 * kFrameButtonWidth;
        if (box.Content.Width < fit)
            differences += "the box is " + std::to_string(box.Content.Width) + " wide, too narrow for its title; ";
        const TImage painted = PaintedBox(text, 1, forms::boxpaint::TButtonState::Focused, box.Content.Width);
        TImage last;
        if (!weston_->WaitForImage(
                box.Content, [&](const TImage& image) { return CompareImages(image, painted).empty(); }, Patience(),
                &last))
            differences +=
                CompareImages(last, painted) + " (" + SaveForReport(last, ReportPath("error-box") + ".png") + ")";
        return differences;
    }
    TRect ErrorBoxCover() override {
        const TFramedWindow box = Box();
        return {box.Content.X - main_.Content.X - kShadow, box.Content.Y - kTitleBarHeight - main_.Content.Y - kShadow,
                box.Content.Width + 2 * kShadow, box.Content.Height + kTitleBarHeight + 2 * kShadow};
    }
    // The box stays above its main window here, whatever was clicked: no need to bring it up.
    std::string LoseWindowSystem() override {
        weston_->KillCompositor();
        return "lost the connection to the Wayland compositor on display \"" + weston_->WaylandDisplay() + "\"";
    }
    std::vector<TAccessible> AccessibleWindows() override { return bus_->Windows(program_->Pid()); }
    std::vector<std::string> AccessibleEvents() override { return bus_->Events(program_->Pid()); }
    void PressAccessibly(const std::string& name) override { bus_->Press(program_->Pid(), name); }
    void Tab(bool shift) override {
        TXSession& x = weston_->X();
        if (shift) x.KeyDown("Shift_L");
        x.KeyPress("Tab");
        if (shift) x.KeyUp("Shift_L");
    }
    void Dismiss(TDismissal how) override {
        const TFramedWindow box = Box();
        switch (how) {
            case TDismissal::ClickOk: {
                if (shownText_.empty()) throw std::logic_error("where OK is follows from the text CheckErrorBox saw");
                const forms::boxpaint::TBoxLayout layout =
                    forms::boxpaint::Widened(forms::boxpaint::LayoutBox(shownText_, 1), box.Content.Width);
                weston_->X().Click(box.Content.X + (layout.Button.Left + layout.Button.Right) / 2,
                                   box.Content.Y + (layout.Button.Top + layout.Button.Bottom) / 2);
                break;
            }
            case TDismissal::Close: {
                const auto [x, y] = box.Button(0);
                weston_->X().Click(x, y);
                break;
            }
            default:
                weston_->X().KeyPress(DismissalKeysym(how));
                break;
        }
    }

private:
    void Track(const TFramedWindow& w) { main_ = w; }
    TFramedWindow Box() {
        std::vector<TFramedWindow> boxes = FindFramedWindows(weston_->Screen());
        std::erase_if(boxes, [&](const TFramedWindow& w) { return SameCorner(w, main_); });
        if (boxes.size() != 1) throw std::runtime_error(std::to_string(boxes.size()) + " error boxes show");
        return boxes.front();
    }
    // The main window, once it is where `placed` says and of another size than before.
    TSize WaitForNewSize(const std::function<bool(const TFramedWindow&)>& placed) {
        const TFramedWindow before = main_;
        // A drag resizes step by step: the size is the one that stays once all is settled.
        std::optional<TFramedWindow> last;
        const bool resized = WaitUntil(
            [&] {
                if (!Settle()) return false;
                const std::vector<TFramedWindow> found = FindFramedWindows(weston_->Screen());
                if (found.size() != 1 || !placed(found[0]) || found[0].Content.Width == before.Content.Width ||
                    found[0].Content.Height == before.Content.Height)
                    return false;
                const bool steady = last && last->Content == found[0].Content;
                last = found[0];
                return steady;
            },
            Patience());
        if (!resized) throw std::runtime_error("the client size stays as it was");
        Track(*last);
        return ClientSize();
    }

    std::unique_ptr<TWestonSession> weston_;
    std::unique_ptr<TAccessibilityBus> bus_;
    std::string stderr_;
    std::optional<TProcess> program_;
    TFramedWindow main_;
    std::string shownText_;  // the text of the box, once checked: where its OK button is follows from it
};

}  // namespace

std::unique_ptr<TDriver> MakeWestonDriver() {
    return std::make_unique<TWestonDriver>();
}

}  // namespace e2e::suite

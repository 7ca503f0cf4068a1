// The Wayland row: the native program on sway, which runs as a window on the test's own Xvfb.
// Input through XTest on that Xvfb (sway's IPC cursor sends no motion while a button is held),
// windows from sway's tree, pictures through grim, and a settle that waits until client and
// compositor are idle.
#include "Driver.h"
#include "PaintedBox.h"
#include "ScreenReader.h"
#include "SwaySession.h"
#include "WaylandTrace.h"

#include <algorithm>

namespace e2e::suite {
namespace {

class TSwayDriver : public TDriver {
public:
    TSwayDriver() {
        try {
            sway_ = std::make_unique<TSwaySession>();
        } catch (const ESwayUnavailable& e) {
            throw EUnavailable(e.what());
        }
        stderr_ = sway_->TempDir() + "/program.err";
        // A session bus with the accessibility bus, of this test alone.
        bus_ = std::make_unique<TAccessibilityBus>(sway_->TempDir() + "/a11y");
    }

    void Start(const TStart& start) override {
        TEnv env = bus_->Env();
        env.push_back(kWaylandTrace);
        TSwaySession::TStarted started = sway_->StartProgram(NativeCommand(start), env, stderr_, "Form1", Patience());
        program_.emplace(std::move(started.Process));
        id_ = started.Window.Id;
        if (!Settle()) throw std::runtime_error("the program does not settle after its start");
    }
    std::string Log() override { return WithoutTrace(ReadFile(stderr_)); }

    std::uint32_t ButtonFace() override { return kButtonFace; }
    TSize ClientSize() override {
        const TSwayWindow w = Main();
        return {w.WindowRect.Width, w.WindowRect.Height};
    }

    void MoveTo(int x, int y) override {
        const TRect c = Main().Content();
        sway_->X().MoveTo(c.X + x, c.Y + y);
    }
    void Press(int button) override { sway_->X().Press(button); }
    void Release(int button) override { sway_->X().Release(button); }
    bool Settle() override { return sway_->Settle(program_->Pid(), Patience()); }
    int Draws() override { return MainSurfaceAttaches(ReadFile(stderr_)); }
    TImage Capture() override {
        const std::optional<TSwayWindow> w = sway_->WindowById(id_);
        return w ? sway_->Capture(w->Content()) : TImage{};
    }

    TSize Resize(int width, int height) override {
        const TSize before = ClientSize();
        sway_->Command(Criteria(id_) + "resize set width " + std::to_string(width) + " px height " +
                       std::to_string(height) + " px");
        return WaitForNewSize(before);
    }
    // Tiled, the window fills the output as a maximised one does.
    TSize Maximise() override {
        const TSize before = ClientSize();
        sway_->Command(Criteria(id_) + "floating disable");
        return WaitForNewSize(before);
    }
    void Close() override { sway_->Command(Criteria(id_) + "kill"); }
    std::optional<int> WaitExit(std::chrono::milliseconds timeout) override { return program_->WaitExit(timeout); }
    void Kill() override { program_->Kill(); }

    int ErrorBoxes() override {
        const std::vector<TSwayWindow> windows = sway_->Windows();
        return static_cast<int>(std::count_if(windows.begin(), windows.end(), [&](const auto& w) { return IsBox(w); }));
    }
    // The whole box, stop sign, text and OK button, as the shared painter draws it.
    std::string CheckErrorBox(const std::string& title, const std::string& text) override {
        const TSwayWindow box = Box();
        shownText_ = text;
        std::string differences;
        if (box.Name != title) differences += "title \"" + box.Name + "\"; ";
        if (!box.Floating) differences += "the box does not float over its parent; ";
        const TImage painted = PaintedBox(text, 1, forms::boxpaint::TButtonState::Focused);
        TImage last;
        if (!sway_->WaitForWindowImage(
                box.Id, [&](const TImage& image) { return CompareImages(image, painted).empty(); }, Patience(), &last))
            differences +=
                CompareImages(last, painted) + " (" + SaveForReport(last, ReportPath("error-box") + ".png") + ")";
        return differences;
    }
    TRect ErrorBoxCover() override {
        const TRect main = Main().Content();
        const TRect frame = Box().Frame();
        return {frame.X - main.X, frame.Y - main.Y, frame.Width, frame.Height};
    }
    std::string LoseWindowSystem() override {
        sway_->KillCompositor();
        return "lost the connection to the Wayland compositor on display \"" + sway_->WaylandDisplay() + "\"";
    }
    std::vector<TAccessible> AccessibleWindows() override { return bus_->Windows(program_->Pid()); }
    std::vector<std::string> AccessibleEvents() override { return bus_->Events(program_->Pid()); }
    void PressAccessibly(const std::string& name) override { bus_->Press(program_->Pid(), name); }
    void Tab(bool shift) override {
        // To the box, which sway may have left unfocused behind its parent (as Dismiss does).
        sway_->Command(Criteria(Box().Id) + "focus");
        if (!Settle()) throw std::runtime_error("the box does not settle once focused");
        if (shift) sway_->X().KeyDown("Shift_L");
        sway_->X().KeyPress("Tab");
        if (shift) sway_->X().KeyUp("Shift_L");
    }
    void Dismiss(TDismissal how) override {
        // A click on the main window raises it over the box (sway keeps no child above its
        // parent): the box is brought back up and focused first, as a user would.
        const TSwayWindow box = Box();
        sway_->Command(Criteria(box.Id) + "focus");
        if (!Settle()) throw std::runtime_error("the box does not settle once focused");
        const TRect content = box.Content();
        switch (how) {
            case TDismissal::ClickOk: {
                if (shownText_.empty()) throw std::logic_error("where OK is follows from the text CheckErrorBox saw");
                const forms::boxpaint::TBoxLayout layout = forms::boxpaint::LayoutBox(shownText_, 1);
                sway_->X().Click(content.X + (layout.Button.Left + layout.Button.Right) / 2,
                                 content.Y + (layout.Button.Top + layout.Button.Bottom) / 2);
                break;
            }
            case TDismissal::Close:
                sway_->Command(Criteria(box.Id) + "kill");
                break;
            default:
                sway_->X().KeyPress(DismissalKeysym(how));
                break;
        }
    }

private:
    static std::string Criteria(long long id) { return "[con_id=" + std::to_string(id) + "] "; }
    bool IsBox(const TSwayWindow& w) const { return w.Pid == program_->Pid() && w.Id != id_ && w.WindowRect.Width > 0; }
    TSwayWindow Main() {
        const std::optional<TSwayWindow> w = sway_->WindowById(id_);
        if (!w) throw std::runtime_error("the main window is gone");
        return *w;
    }
    TSwayWindow Box() {
        std::vector<TSwayWindow> boxes = sway_->Windows();
        std::erase_if(boxes, [&](const TSwayWindow& w) { return !IsBox(w); });
        if (boxes.size() != 1) throw std::runtime_error(std::to_string(boxes.size()) + " error boxes show");
        return boxes.front();
    }
    TSize WaitForNewSize(const TSize& before) {
        const std::optional<TSwayWindow> resized = sway_->WaitForWindow(
            [&](const TSwayWindow& w) {
                return w.Id == id_ && w.WindowRect.Width != before.Width && w.WindowRect.Height != before.Height;
            },
            Patience());
        if (!resized) throw std::runtime_error("the client size stays as it was");
        if (!Settle()) throw std::runtime_error("the program does not settle after the resize");
        return ClientSize();
    }

    std::unique_ptr<TSwaySession> sway_;
    std::unique_ptr<TAccessibilityBus> bus_;
    std::string stderr_;
    std::optional<TProcess> program_;
    long long id_ = 0;
    std::string shownText_;  // the text of the box, once checked: where its OK button is follows from it
};

}  // namespace

std::unique_ptr<TDriver> MakeSwayDriver() {
    return std::make_unique<TSwayDriver>();
}

}  // namespace e2e::suite

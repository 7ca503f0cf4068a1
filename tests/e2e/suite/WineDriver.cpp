// The Wine row: the Windows build in a prefix of its own on its own Xvfb with openbox, input
// through XTest, pictures read back from the root window, and the WineProbe helper for what only
// a Windows program sees (the mouse capture, the message box's text, an invalidation, what a
// screen reader reads through MSAA).
//
// Every case pays for a prefix copy, a wine server and the first process of the prefix, a few
// seconds where the native rows take a fraction of one. The suite still gives each behaviour a
// case of its own here, so that one failing behaviour does not hide the next: CTest runs them
// side by side, and only the error box's dismissals share one program (one box each).
#include "Driver.h"
#include "Wine.h"

#include <sstream>

namespace e2e::suite {
namespace {

// How far in from two opposite corners of the client area the settling press goes: far from
// each other and from the suite's clicks, since a press near the last one within the
// double-click time would pair with it.
constexpr int kSettleInset = 7;
// Long enough for the two presses of a double click to have an erase between them, made through
// the probe (a process of the prefix each time).
constexpr int kDoubleClickMs = 5000;

// The probe's `node=` lines as trees: each line a depth, a name, a value and the focus, the
// objects of depth 0 the windows. Roles stay "": Wine's MSAA calls every object "client".
std::string Unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    }
    return out;
}

std::vector<TAccessible> AccessibleTrees(const wine::TProbeResult& result) {
    std::vector<TAccessible> windows;
    const auto nodes = result.Values.find("node");
    if (nodes == result.Values.end()) return windows;
    for (const std::string& line : nodes->second) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
        if (fields.size() != 4) throw std::runtime_error("the probe wrote a node as \"" + line + "\"");
        const int depth = std::stoi(fields[0]);
        TAccessible node;
        node.Name = Unescaped(fields[1]);
        node.Text = Unescaped(fields[2]);
        node.Focused = fields[3] == "1";
        // Down the last branch to the parent's depth.
        std::vector<TAccessible>* level = &windows;
        for (int d = 0; d < depth; ++d) {
            if (level->empty()) throw std::runtime_error("the probe wrote a node below nothing: \"" + line + "\"");
            level = &level->back().Children;
        }
        level->push_back(std::move(node));
    }
    return windows;
}

std::optional<TRect> RectOf(const wine::TProbeResult& result, const std::string& key) {
    std::istringstream in(result.Get(key));
    TRect r;
    if (!(in >> r.X >> r.Y >> r.Width >> r.Height)) return std::nullopt;
    return r;
}

class TWineDriver : public TDriver {
public:
    void Start(const TStart& start) override {
        std::vector<std::string> args;
        if (start.Program == TProgram::ErrorFixture) args = {"--errors", std::to_string(start.Errors)};
        run_.emplace(x_, wine::TPrefixSettings{start.Dpi, kDoubleClickMs});
        program_ = &run_->Start(start.Program == TProgram::Boxes ? WIN32_BOXES_EXE : WIN32_FIXTURE_EXE, args);
        FindForm();
        face_ = wine::ButtonFace(*run_, "Form1");
    }
    // Wine's own output goes nowhere: WINEDEBUG=-all.
    std::string Log() override { return "(the Windows build writes no log)"; }

    std::chrono::milliseconds Patience() const override { return 30s; }
    std::chrono::milliseconds DoubleClickTime() const override { return std::chrono::milliseconds(kDoubleClickMs); }
    std::uint32_t ButtonFace() override { return face_; }
    TSize ClientSize() override {
        const TGeometry g = Geometry(form_);
        return {g.Width, g.Height};
    }

    void MoveTo(int x, int y) override {
        const TGeometry g = Geometry(form_);
        x_.MoveTo(g.X + x, g.Y + y);
        pointer_ = {x, y, 0, 0};
    }
    void Press(int button) override {
        x_.Press(button);
        if (button == 1) {
            leftHeld_ = true;
            lastPress_ = pointer_;
        }
    }
    void Release(int button) override {
        x_.Release(button);
        if (button == 1) leftHeld_ = false;
    }
    // Wine answers no window manager's ping for the program's thread, but the capture tells: a
    // left press takes it once every input before it has been handled. With the button up, a
    // press of our own (released above the client area, on the title bar, so it is no click)
    // does the same.
    bool Settle() override {
        if (leftHeld_) return CaptureIs("1");
        // While the box shows Form1 takes no press, and a press on the box could move its focus:
        // the box's thread answering the probe's messages (its `ping`) tells instead.
        if (const std::vector<Window> boxes = x_.TransientsFor(form_); !boxes.empty())
            return run_->Probe({"ping", x_.WindowName(boxes.front())}).Get("answered") == "1";
        const TGeometry g = Geometry(form_);
        const TRect corners[2] = {{kSettleInset, g.Height - 1 - kSettleInset, 0, 0},
                                  {g.Width - 1 - kSettleInset, kSettleInset, 0, 0}};
        const TRect& far =
            Distance(corners[0], lastPress_) > Distance(corners[1], lastPress_) ? corners[0] : corners[1];
        MoveTo(far.X, far.Y);
        Press(1);
        const bool pressed = CaptureIs("1");
        x_.MoveTo(g.X + 10, g.Y - 5);
        Release(1);
        return pressed && CaptureIs("0");
    }
    TImage Capture() override { return x_.Capture(form_); }

    TSize Resize(int width, int height) override {
        x_.RequestResize(form_, width, height);
        return WaitForSize([&](const TSize& s) { return s.Width == width && s.Height == height; });
    }
    TSize Maximise() override {
        x_.RequestMaximize(form_);
        if (!WaitUntil([&] { return x_.IsMaximized(form_); }, Patience()))
            throw std::runtime_error("the window was not maximised");
        // A transient WM_SIZE with the old size comes first.
        return WaitForSize([](const TSize& s) { return s.Width > kClientWidth && s.Height > kClientHeight; });
    }
    void Erase(const TRect& area) override {
        const wine::TProbeResult r =
            run_->Probe({"invalidate", "Form1", std::to_string(area.X), std::to_string(area.Y),
                         std::to_string(area.X + area.Width), std::to_string(area.Y + area.Height)});
        if (r.Status != 0) throw std::runtime_error("the probe cannot invalidate Form1");
    }
    // Minimising the form minimises the application: the form is hidden, the application
    // window iconic.
    void Minimise() override {
        x_.RequestMinimize(form_);
        wine::TProbeResult state;
        if (!run_->WaitProbe(
                {"state", "Form1"},
                [](const wine::TProbeResult& r) {
                    return r.Get("window.visible") == "0" && r.Get("owner.iconic") == "1";
                },
                Patience(), &state))
            throw std::runtime_error("not minimised: window.visible=" + state.Get("window.visible") +
                                     " owner.iconic=" + state.Get("owner.iconic"));
    }
    // As the application's taskbar button does.
    void Restore() override {
        if (run_->Probe({"restore", "Form1"}).Status != 0) throw std::runtime_error("the probe cannot restore Form1");
        FindForm();
        if (run_->Probe({"state", "Form1"}).Get("owner.iconic") != "0")
            throw std::runtime_error("the application stays iconic");
    }
    void Close() override { x_.RequestClose(form_); }
    std::optional<int> WaitExit(std::chrono::milliseconds timeout) override { return program_->WaitExit(timeout); }
    void Kill() override { program_->Kill(); }

    int ErrorBoxes() override { return static_cast<int>(x_.TransientsFor(form_).size()); }
    std::string CheckErrorBox(const std::string& title, const std::string& text) override {
        wine::TProbeResult box;
        if (!run_->WaitProbe(
                {"msgbox", title}, [](const wine::TProbeResult& r) { return r.Status == 0; }, Patience(), &box))
            return "no message box titled \"" + title + "\"";
        std::string differences;
        if (box.Get("text") != text) differences += "text \"" + box.Get("text") + "\"; ";
        if (box.Get("buttons") != "1" || box.Get("button") != "OK")
            differences += box.Get("buttons") + " buttons, the first \"" + box.Get("button") + "\"; ";
        const std::optional<TRect> icon = RectOf(box, "icon");
        if (!icon) return differences + "no icon";
        const TImage image = x_.CaptureRect(icon->X, icon->Y, icon->Width, icon->Height);
        const auto red = std::count_if(image.Rgb.begin(), image.Rgb.end(), [](std::uint32_t p) {
            return (p >> 16 & 0xFF) >= 150 && (p >> 8 & 0xFF) < 100 && (p & 0xFF) < 100;
        });
        if (red * 3 <= static_cast<long>(image.Rgb.size()))
            differences +=
                "the icon is no stop sign (" + SaveForReport(image, ReportPath("error-box-icon") + ".png") + ")";
        return differences;
    }
    TRect ErrorBoxCover() override {
        const TGeometry main = Geometry(form_);
        const TGeometry box = Geometry(Box());
        // openbox's frame: a title bar above, a border around.
        return {box.X - main.X - 12, box.Y - main.Y - 40, box.Width + 24, box.Height + 52};
    }
    void Dismiss(TDismissal how) override {
        const Window box = Box();
        switch (how) {
            case TDismissal::ClickOk: {
                const std::optional<TRect> ok = RectOf(run_->Probe({"msgbox", x_.WindowName(box)}), "ok");
                if (!ok) throw std::runtime_error("the message box has no OK button");
                x_.Click(ok->X + ok->Width / 2, ok->Y + ok->Height / 2);
                break;
            }
            case TDismissal::Close:
                x_.RequestClose(box);
                break;
            default:
                x_.KeyPress(DismissalKeysym(how));
                break;
        }
    }

    // Through the probe, as a screen reader in the prefix would read them.
    std::vector<TAccessible> AccessibleWindows() override {
        const wine::TProbeResult r = run_->Probe({"accessible", "Form1"});
        if (r.Status != 0)
            throw std::runtime_error("the probe reads no accessible windows (status " + std::to_string(r.Status) + ")");
        return AccessibleTrees(r);
    }
    void PressAccessibly(const std::string& name) override {
        const wine::TProbeResult r = run_->Probe({"press", "Form1", name});
        if (r.Status != 0)
            throw std::runtime_error("the probe cannot press " + name + " (status " + std::to_string(r.Status) +
                                     ", error " + r.Get("error") + ")");
    }
    void Tab(bool shift) override {
        if (shift) x_.KeyDown("Shift_L");
        x_.KeyPress("Tab");
        if (shift) x_.KeyUp("Shift_L");
    }

private:
    static int Distance(const TRect& a, const TRect& b) { return std::abs(a.X - b.X) + std::abs(a.Y - b.Y); }
    void FindForm() {
        const std::optional<Window> found = x_.FindWindow("Form1", 60s);
        if (!found) throw std::runtime_error("no window Form1 appeared");
        form_ = *found;
    }
    TGeometry Geometry(Window w) {
        const std::optional<TGeometry> g = x_.Geometry(w);
        if (!g) throw std::runtime_error("the window is gone");
        return *g;
    }
    Window Box() {
        const std::vector<Window> boxes = x_.TransientsFor(form_);
        if (boxes.size() != 1) throw std::runtime_error(std::to_string(boxes.size()) + " error boxes show");
        return boxes.front();
    }
    bool CaptureIs(const std::string& held) {
        return run_->WaitProbe(
            {"capture", "Form1"}, [&](const wine::TProbeResult& r) { return r.Get("capture") == held; }, Patience());
    }
    // The X window's size and the program's own idea of its client size, both settled.
    template <class Pred>
    TSize WaitForSize(Pred holds) {
        TSize s;
        const bool settled = run_->WaitProbe(
            {"state", "Form1"},
            [&](const wine::TProbeResult& r) {
                const std::optional<TGeometry> g = x_.Geometry(form_);
                if (!g) return false;
                s = {g->Width, g->Height};
                return holds(s) && r.Get("window.client") == std::to_string(s.Width) + " " + std::to_string(s.Height);
            },
            Patience());
        if (!settled)
            throw std::runtime_error("the client size stays " + std::to_string(s.Width) + "x" +
                                     std::to_string(s.Height));
        return s;
    }

    TXSession x_;
    std::optional<wine::TWineRun> run_;  // in a prefix of the start's dots per inch
    TProcess* program_ = nullptr;
    Window form_ = 0;
    std::uint32_t face_ = 0;
    TRect pointer_, lastPress_;
    bool leftHeld_ = false;
};

}  // namespace

std::unique_ptr<TDriver> MakeWineDriver() {
    return std::make_unique<TWineDriver>();
}

}  // namespace e2e::suite

// What is sway's own in the native program on a real Wayland compositor: the toplevel's app id
// and decorations, each error box's parent, the output scale and the compositor going away. The
// behaviours every window system shares are in the behaviour suite (tests/e2e/suite), whose
// sway row drives the same session.
#include <gtest/gtest.h>

#include "SwaySession.h"
#include "WestonSession.h"

#include <algorithm>
#include <memory>

#include "PaintedBox.h"
#include "Program.h"

namespace {

using namespace e2e;

TImage Blank(int width, int height) {
    return TImage::Filled(width, height, kButtonFace);
}
TImage Picture(int width, int height) {
    return ExpectedPicture(SceneDump(SCENE_DUMP_EXE), width, height, kButtonFace);
}

// The xdg_toplevel objects given `title`, in order, from a WAYLAND_DEBUG=client log
// ("[time]  -> xdg_toplevel@12.set_title("Form1")").
std::vector<std::string> ToplevelsTitled(const std::string& log, const std::string& title) {
    std::vector<std::string> toplevels;
    const std::string call = ".set_title(\"" + title + "\")";
    for (std::size_t at = log.find(call); at != std::string::npos; at = log.find(call, at + 1)) {
        const std::size_t start = log.rfind("xdg_toplevel@", at);
        if (start != std::string::npos && log.find_first_not_of("0123456789", start + 13) == at)
            toplevels.push_back(log.substr(start, at - start));
    }
    return toplevels;
}

class WaylandBoxes : public ::testing::Test {
protected:
    void SetUp() override { StartCompositor({}); }

    void StartCompositor(const TSwayOptions& options) {
        program_.reset();
        sway_.reset();
        try {
            sway_ = std::make_unique<TSwaySession>(options);
        } catch (const ESwayUnavailable& e) {
            GTEST_SKIP() << "sway cannot run here: " << e.what();
        }
    }

    // Starts the program and waits until its first window with content is up and the program
    // idle. The window is found by its process alone: what it says of itself is still to check.
    void Start(const std::string& exe = BOXES_EXE, std::vector<std::string> args = {}, const TEnv& env = {}) {
        ASSERT_TRUE(sway_);
        args.insert(args.begin(), exe);
        stderrPath_ = sway_->TempDir() + "/program.err";
        program_ = std::make_unique<TProcess>(sway_->SpawnClient(args, env, stderrPath_));
        const pid_t pid = program_->Pid();
        const std::optional<TSwayWindow> w =
            sway_->WaitForWindow([&](const TSwayWindow& w) { return w.Pid == pid && w.WindowRect.Width > 0; }, 10s);
        ASSERT_TRUE(w.has_value()) << "no window; stderr: " << ReadFile(stderrPath_);
        window_ = *w;
        ASSERT_TRUE(sway_->Settle(pid));
        window_ = sway_->WindowById(window_.Id).value_or(window_);
    }

    TBox Content() { return window_.Content(); }

    // Waits until the main window shows `expected`; on failure, says where it differs and keeps the picture.
    void ExpectPicture(const TImage& expected, const std::string& what) {
        TImage last;
        const bool shown = sway_->WaitForWindowImage(
            window_.Id, [&](const TImage& image) { return CompareImages(image, expected).empty(); }, 10s, &last);
        if (!shown) {
            ADD_FAILURE() << what << ": " << CompareImages(last, expected) << " ("
                          << SaveForReport(last, ::testing::TempDir() + "wayland-" + what + ".png") << ")";
        }
    }

    // A click at (x, y) of the main window's client area.
    void ClickAt(int x, int y, int button = 1) {
        const TBox c = Content();
        sway_->Click(c.X + x, c.Y + y, button);
    }

    std::unique_ptr<TSwaySession> sway_;
    std::unique_ptr<TProcess> program_;
    std::string stderrPath_;
    TSwayWindow window_;
};

TEST_F(WaylandBoxes, OpensAsAFloatingDecoratedForm1WithAppIdBoxesAndDrawsQuietly) {
    Start();
    EXPECT_EQ(window_.Name, "Form1");
    EXPECT_EQ(window_.AppId, "Boxes");
    EXPECT_TRUE(window_.Floating);
    // Decorated: sway draws a title bar above the content.
    EXPECT_GT(window_.DecoRect.Height, 0);
    // Clicks through sway's own seat reach it, and it has nothing to say about them.
    ClickAt(200, 250);
    ExpectPicture(Picture(kClientWidth, kClientHeight), "clicked");
    ASSERT_TRUE(sway_->Settle(program_->Pid()));
    EXPECT_TRUE(program_->Running());
    EXPECT_EQ(ReadFile(stderrPath_), "");
}

// Every box is a toplevel of its own, titled with the application title, floating over the main
// window as its parent, at the size the shared painter lays it out.
TEST_F(WaylandBoxes, EachErrorBoxIsAFloatingToplevelWhoseParentIsTheMainWindow) {
    constexpr int kBoxes = 2;
    // The protocol log on stderr shows what sway's tree does not: each box's parent.
    Start(BOXES_FIXTURE_EXE, {"--errors", std::to_string(kBoxes)}, {{"WAYLAND_DEBUG", "client"}});
    EXPECT_EQ(window_.AppId, "Boxesfixture");
    const pid_t pid = program_->Pid();
    const forms::boxpaint::TBoxLayout layout = forms::boxpaint::LayoutBox(kFixtureMessage, 1);
    const auto isBox = [&](const TSwayWindow& w) {
        return w.Pid == pid && w.Id != window_.Id && w.WindowRect.Width > 0;
    };
    for (int i = 0; i < kBoxes; ++i) {
        ClickAt(240 + 40 * i, 300);
        std::optional<TSwayWindow> box = sway_->WaitForWindow(isBox, 10s);
        ASSERT_TRUE(box.has_value()) << "no error box; stderr: " << ReadFile(stderrPath_);
        ASSERT_TRUE(sway_->Settle(pid));
        box = sway_->WindowById(box->Id);
        ASSERT_TRUE(box.has_value());
        EXPECT_EQ(box->AppId, "Boxesfixture");
        EXPECT_TRUE(box->Floating) << "a box with a parent floats over it";
        EXPECT_EQ(box->WindowRect.Width, layout.Width);
        EXPECT_EQ(box->WindowRect.Height, layout.Height);
        sway_->Host().KeyPress("Return");
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::vector<TSwayWindow> windows = sway_->Windows();
                return std::none_of(windows.begin(), windows.end(), isBox);
            },
            10s))
            << "the box stays";
    }
    const std::string log = ReadFile(stderrPath_);
    const std::vector<std::string> mains = ToplevelsTitled(log, "Form1");
    const std::vector<std::string> boxes = ToplevelsTitled(log, "Boxesfixture");
    ASSERT_EQ(mains.size(), 1u);
    EXPECT_EQ(boxes.size(), static_cast<std::size_t>(kBoxes));
    for (const std::string& box : boxes)
        EXPECT_NE(log.find(box + ".set_parent(" + mains[0] + ")"), std::string::npos) << box;
}

TEST_F(WaylandBoxes, TheCompositorGoingAwayEndsTheProgramWithAnError) {
    Start();
    ClickAt(10, 10);
    ExpectPicture(Picture(kClientWidth, kClientHeight), "before-kill");
    const std::string display = sway_->WaylandDisplay();
    sway_->KillCompositor();
    const std::optional<int> status = program_->WaitExit(10s);
    ASSERT_TRUE(status.has_value()) << "the program hangs without its compositor";
    EXPECT_EQ(*status, 1);
    const std::string err = ReadFile(stderrPath_);
    EXPECT_NE(err.find("lost the connection to the Wayland compositor on display \"" + display + "\""),
              std::string::npos)
        << err;
}

// Scale 2: the toolkit sees 192 dpi, the buffer has two pixels per output pixel, and the scene
// is drawn in buffer pixels, never scaled.
TEST_F(WaylandBoxes, AtScaleTwoTheSceneIsInBufferPixels) {
    // Twice the pixels, so that the output still has room for the window in its own units.
    StartCompositor({2048, 1536, 2});
    if (IsSkipped()) return;
    Start();
    // The text-height rule at 192 dpi gives 1080 x 741; a scale-2 buffer holds whole output
    // pixels, so it is one row taller.
    EXPECT_EQ(window_.WindowRect.Width, 540);
    EXPECT_EQ(window_.WindowRect.Height, 371);
    const int width = window_.WindowRect.Width * 2, height = window_.WindowRect.Height * 2;
    ExpectPicture(Blank(width, height), "scale2-blank");
    ClickAt(100, 100);
    ExpectPicture(Picture(width, height), "scale2-clicked");
}

TEST_F(WaylandBoxes, AtScaleTwoTheErrorBoxIsDrawnInBufferPixels) {
    StartCompositor({2048, 1536, 2});
    if (IsSkipped()) return;
    Start(BOXES_FIXTURE_EXE);
    const pid_t pid = program_->Pid();
    ClickAt(300, 300);
    const std::optional<TSwayWindow> box = sway_->WaitForWindow(
        [&](const TSwayWindow& w) { return w.Pid == pid && w.Id != window_.Id && w.WindowRect.Width > 0; }, 10s);
    ASSERT_TRUE(box.has_value()) << ReadFile(stderrPath_);
    // A scale-2 buffer holds whole output pixels: the painted box, widened to an even size with
    // the button face.
    const TImage exact = PaintedBox(kFixtureMessage, 2, forms::boxpaint::TButtonState::Focused);
    TImage painted = Blank((exact.Width + 1) / 2 * 2, (exact.Height + 1) / 2 * 2);
    for (int y = 0; y < exact.Height; ++y)
        for (int x = 0; x < exact.Width; ++x)
            painted.Rgb[static_cast<std::size_t>(y) * painted.Width + x] = exact.At(x, y);
    TImage last;
    const bool shown = sway_->WaitForWindowImage(
        box->Id, [&](const TImage& image) { return CompareImages(image, painted).empty(); }, 10s, &last);
    EXPECT_TRUE(shown) << CompareImages(last, painted) << " ("
                       << SaveForReport(last, ::testing::TempDir() + "wayland-error-box-scale2.png") << ")";
}

// A click on the main window while the box shows raises the main window (sway keeps no child
// above its parent); the program answers it by asking for the box through xdg-activation, and
// sway gives the box the keyboard back. Sway 1.7 raises a floating window for its own focus
// command only, not for an activation: the box stays behind until the user brings it up.
TEST_F(WaylandBoxes, AClickOnTheMainWindowGivesTheErrorBoxTheKeyboardBack) {
    Start(BOXES_FIXTURE_EXE);
    const pid_t pid = program_->Pid();
    ClickAt(300, 300);
    const auto isBox = [&](const TSwayWindow& w) {
        return w.Pid == pid && w.Id != window_.Id && w.WindowRect.Width > 0;
    };
    const std::optional<TSwayWindow> box = sway_->WaitForWindow(isBox, 10s);
    ASSERT_TRUE(box.has_value()) << "no error box; stderr: " << ReadFile(stderrPath_);
    ASSERT_TRUE(sway_->Settle(pid));
    const TBox frame = box->Frame(), main = Content();
    ClickAt(frame.X - main.X > 20 ? 5 : main.Width - 5, 5);
    ASSERT_TRUE(sway_->Settle(pid));
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::optional<TSwayWindow> now = sway_->WindowById(box->Id);
            return now && now->Focused;
        },
        10s))
        << "the box does not get the keyboard back";
    // And the keys are the box's: Return dismisses it.
    sway_->Host().KeyPress("Return");
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::vector<TSwayWindow> windows = sway_->Windows();
            return std::none_of(windows.begin(), windows.end(), isBox);
        },
        10s))
        << "the box stays";
}

// The pointer over the window is the theme's arrow for the size at the output's scale: at scale 2
// the theme's 48-pixel picture (16 x 16 here), shown as 16 x 16 buffer pixels.
TEST_F(WaylandBoxes, AtScaleTwoThePointerIsTheThemesArrowForThatScale) {
    StartCompositor({2048, 1536, 2});
    if (IsSkipped()) return;
    const std::string icons = sway_->TempDir() + "/icons";
    for (const char* theme : {"visible", "default"})
        WriteCursorTheme(icons, theme, {{24, 8, 8, 0xffff00ff}, {48, 16, 16, 0xff00ffff}});
    Start(BOXES_EXE, {}, {{"XCURSOR_PATH", icons}, {"XCURSOR_THEME", "visible"}});
    const TBox c = Content();
    sway_->MoveTo(c.X + 100, c.Y + 100);
    ASSERT_TRUE(sway_->Settle(program_->Pid()));
    const TBox under = {c.X + 100, c.Y + 100, 8, 8};
    TImage last;
    EXPECT_TRUE(WaitUntil([&] { return (last = sway_->Capture(under, true)).AllEqual(0x00ffff); }, 10s))
        << CompareImages(last, TImage::Filled(16, 16, 0x00ffff));
}

}  // namespace

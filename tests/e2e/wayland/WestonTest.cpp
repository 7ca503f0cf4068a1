// What is weston's own in the native program on weston, which decorates no windows, so that
// Boxes draws its frames through libdecor: the frame's title, the box in front of its main window
// and offering no minimise or maximise, the pointer. Real pointer and keys through XTest on
// weston's Xvfb, pictures from its root window. The behaviours every window system shares are in
// the behaviour suite (tests/e2e/suite), whose weston row drives the same session.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include "WestonSession.h"

#include <algorithm>
#include <csignal>
#include <memory>

#include "PaintedBox.h"
#include "Program.h"

namespace {

using namespace e2e;

// The frame sets the title in kTitleFont; a title shown whole spans about as wide as that text.
void ExpectTitleWhole(const TImage& bar, const std::string& title) {
    EXPECT_EQ(CheckTitleWhole(bar, title), "")
        << "(bar: " << SaveForReport(bar, ::testing::TempDir() + "weston-title.png") << ")";
}

bool Contains(const std::string& log, const std::string& text) {
    return log.find(text) != std::string::npos;
}

class WestonBoxes : public ::testing::Test {
protected:
    void SetUp() override { StartCompositor({}); }

    void StartCompositor(const TWestonOptions& options) {
        program_.reset();
        weston_.reset();
        try {
            weston_ = std::make_unique<TWestonSession>(options);
        } catch (const EWestonUnavailable& e) {
            GTEST_SKIP() << "weston cannot run here: " << e.what();
        }
    }

    // Starts the program and waits until its main window shows, blank, and the program is idle.
    void Start(const std::string& exe = BOXES_EXE, std::vector<std::string> args = {}, const TEnv& env = {}) {
        ASSERT_TRUE(weston_);
        args.insert(args.begin(), exe);
        stderrPath_ = weston_->TempDir() + "/program.err";
        TWestonSession::TStarted started = weston_->StartProgram(args, env, stderrPath_);
        program_ = std::make_unique<TProcess>(std::move(started.Process));
        main_ = started.Window;
        ASSERT_TRUE(weston_->Settle(program_->Pid()));
    }

    void ExpectPicture(const TRect& where, const TImage& expected, const std::string& what) {
        TImage last;
        if (!weston_->WaitForImage(
                where, [&](const TImage& image) { return CompareImages(image, expected).empty(); }, 10s, &last))
            ADD_FAILURE() << what << ": " << CompareImages(last, expected) << " ("
                          << SaveForReport(last, ::testing::TempDir() + "weston-" + what + ".png") << ")";
    }

    void ClickAt(int x, int y) { weston_->X().Click(main_.Content.X + x, main_.Content.Y + y); }

    // The box, once it shows on top of the main window.
    std::optional<TFramedWindow> WaitForBox() {
        const auto isBox = [&](const TFramedWindow& w) { return !SameCorner(w, main_); };
        const std::optional<std::vector<TFramedWindow>> windows = weston_->WaitForWindows(
            [&](const auto& found) { return std::count_if(found.begin(), found.end(), isBox) == 1; }, 10s);
        if (!windows) return std::nullopt;
        return *std::find_if(windows->begin(), windows->end(), isBox);
    }

    bool BoxGone(const TFramedWindow& box) {
        return weston_
            ->WaitForWindows(
                [&](const auto& found) {
                    return std::none_of(found.begin(), found.end(),
                                        [&](const TFramedWindow& w) { return SameCorner(w, box); });
                },
                10s)
            .has_value();
    }

    std::unique_ptr<TWestonSession> weston_;
    std::unique_ptr<TProcess> program_;
    std::string stderrPath_;
    TFramedWindow main_;
};

TEST_F(WestonBoxes, DecoratesItselfWithItsTitleWholeAndItsAppId) {
    Start(BOXES_EXE, {}, {{"WAYLAND_DEBUG", "client"}});
    ExpectTitleWhole(weston_->Capture(main_.TitleBar()), "Form1");
    const std::string log = ReadFile(stderrPath_);
    EXPECT_TRUE(Contains(log, ".set_title(\"Form1\")"));
    EXPECT_TRUE(Contains(log, ".set_app_id(\"Boxes\")"));
    EXPECT_FALSE(Contains(log, "zxdg_decoration_manager")) << "weston decorates nothing";
}

// Scale 2, as a desktop on a dense screen without server-side frames: the toolkit sees 192 dpi, the
// window takes its layout's size at that density in buffer pixels, and the scene is drawn in them,
// never scaled by the compositor. libdecor binds the outputs through a registry of its own, and
// the surface is told it entered that binding first: only the program's own bindings say the scale.
TEST_F(WestonBoxes, AtScaleTwoTheSceneIsInBufferPixels) {
    StartCompositor({2});
    if (IsSkipped()) return;
    Start();
    // The text-height rule at 192 dpi gives 1080 x 741; a scale-2 buffer holds whole output
    // pixels, so it is one row taller.
    EXPECT_EQ(main_.Content.Width, 1080);
    EXPECT_EQ(main_.Content.Height, 742);
    // libdecor stacks its frame's shadow over the content, and at scale 2 the shadow reaches one
    // buffer pixel into it on every side: that border is the frame's, the rest the program's.
    // The scene keeps far from the edges, so every pixel of it is inside.
    const TRect inside = {main_.Content.X + 1, main_.Content.Y + 1, 1078, 740};
    const auto insideOf = [](const TImage& image) {
        TImage cut = TImage::Filled(image.Width - 2, image.Height - 2, 0);
        for (int y = 0; y < cut.Height; ++y)
            for (int x = 0; x < cut.Width; ++x)
                cut.Rgb[static_cast<std::size_t>(y) * cut.Width + x] = image.At(x + 1, y + 1);
        return cut;
    };
    ExpectPicture(inside, insideOf(TImage::Filled(1080, 742, kButtonFace)), "scale2-blank");
    ClickAt(200, 200);
    ExpectPicture(inside, insideOf(ExpectedPicture(SceneDump(SCENE_DUMP_EXE), 1080, 742, kButtonFace)),
                  "scale2-clicked");
}

// The box as the program shows it here: the painter's box, widened for its title in the frame.
TImage PaintedBoxFor(const std::string& title, const std::string& message, const TRect& content) {
    const TImage narrow = PaintedBox(message, 1, forms::boxpaint::TButtonState::Focused);
    EXPECT_GE(content.Width, forms::boxpaint::TextWidth(title, kTitleFont, 1) + 6 * kFrameButtonWidth);
    return PaintedBox(message, 1, forms::boxpaint::TButtonState::Focused, std::max(content.Width, narrow.Width));
}

// A click on the main window leaves the box in front, whole; neither its frame's minimise nor its
// maximise button nor a double click on its title changes it; and its keys still reach it, though
// weston gives the keyboard to the title bar clicked.
TEST_F(WestonBoxes, TheErrorBoxStaysInFrontAndCanBeNeitherMinimisedNorMaximised) {
    Start(BOXES_FIXTURE_EXE, {}, {{"WAYLAND_DEBUG", "client"}});
    const pid_t pid = program_->Pid();
    ClickAt(240, 300);
    const std::optional<TFramedWindow> box = WaitForBox();
    ASSERT_TRUE(box.has_value()) << "no error box (screen: "
                                 << SaveForReport(weston_->Screen(), ::testing::TempDir() + "weston-no-box.png") << ")";
    ASSERT_TRUE(weston_->Settle(pid));
    const TImage painted = PaintedBoxFor(kFixtureTitle, kFixtureMessage, box->Content);
    ExpectPicture(box->Content, painted, "error-box");
    ExpectTitleWhole(weston_->Capture(box->TitleBar()), kFixtureTitle);

    const bool boxOnTheLeft = box->Content.X - main_.Content.X > main_.Content.Width / 2;
    ClickAt(boxOnTheLeft ? 5 : main_.Content.Width - 5, 5);
    ASSERT_TRUE(weston_->Settle(pid));
    ExpectPicture(box->Content, painted, "error-box-after-a-click-behind");

    for (int button : {2, 1}) {
        const auto [x, y] = box->Button(button);
        weston_->X().Click(x, y);
        ASSERT_TRUE(weston_->Settle(pid));
    }
    // Each press on the title starts a move, which must have begun before its release ends it.
    weston_->X().MoveTo(box->Content.X + 8, box->Content.Y - 12);
    for (int press = 0; press < 2; ++press) {
        weston_->X().Press(1);
        ASSERT_TRUE(weston_->Settle(pid));
        weston_->X().Release(1);
        ASSERT_TRUE(weston_->Settle(pid));
    }
    ExpectPicture(box->Content, painted, "error-box-after-its-frame-buttons");

    weston_->X().KeyPress("Return");
    ASSERT_TRUE(BoxGone(*box)) << "the box stays";
    const std::string log = ReadFile(stderrPath_);
    for (const char* request : {".set_minimized(", ".set_maximized(", ".set_fullscreen("})
        EXPECT_FALSE(Contains(log, request)) << request;
}

// With no session bus set and an X display at hand, libdecor's settings query (made when the
// pointer first reaches the frame) would have libdbus autolaunch a bus through dbus-launch, which
// outlives the program. The program starts none: when it ends, nothing it started is left.
struct TNoBusCase {
    const char* Name;
    std::string Address;  // DBUS_SESSION_BUS_ADDRESS
};

class WestonWithoutABus : public WestonBoxes, public ::testing::WithParamInterface<TNoBusCase> {};

TEST_P(WestonWithoutABus, NothingOutlivesTheProgram) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::set<pid_t> before = OwnChildren();
    Start(BOXES_EXE, {}, {{"DISPLAY", weston_->X().DisplayName()}, {"DBUS_SESSION_BUS_ADDRESS", GetParam().Address}});
    const pid_t pid = program_->Pid();
    // Along the title bar from the desktop to its close button, in steps: weston loses a pointer
    // that jumps far.
    const auto [closeX, closeY] = main_.Button(0);
    for (int x = main_.Content.X - 60; x < closeX; x += 40) {
        weston_->X().MoveTo(x, closeY);
        ASSERT_TRUE(weston_->Settle(pid));
    }
    weston_->X().Click(closeX, closeY);
    const std::optional<int> status = program_->WaitExit(10s);
    ASSERT_TRUE(status) << "the program does not end when closed";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(ReadFile(stderrPath_), "");

    std::set<pid_t> left = OwnChildren();
    for (const pid_t before : before) left.erase(before);
    EXPECT_TRUE(left.empty()) << "still running after the program ended:" << DescribeProcesses(left);
    for (const pid_t leftover : left) kill(leftover, SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Weston, WestonWithoutABus,
                         ::testing::Values(TNoBusCase{"Unset", kUnset},
                                           // Set, but only to what libdbus would start.
                                           TNoBusCase{"OnlyAutolaunch", "autolaunch:"}),
                         [](const auto& info) { return std::string(info.param.Name); });

struct TPointerCase {
    const char* Name;
    const char* Size;  // XCURSOR_SIZE; null: unset
    int Width;         // of the theme's picture for that size
    std::uint32_t Rgb;
};

class WestonPointer : public WestonBoxes, public ::testing::WithParamInterface<TPointerCase> {};

// Boxes sets the theme's arrow over its own surfaces: without it weston draws no pointer there.
TEST_P(WestonPointer, TheThemesArrowShowsOverTheClientAreaAndTheBox) {
    const TPointerCase& c = GetParam();
    const std::string icons = weston_->TempDir() + "/visible-icons";
    for (const char* theme : {"visible", "default"})
        WriteCursorTheme(icons, theme, {{24, 8, 8, 0xffff00ff}, {48, 16, 16, 0xff00ffff}});
    TEnv env = {{"XCURSOR_PATH", icons}, {"XCURSOR_THEME", "visible"}, {"XCURSOR_SIZE", c.Size ? c.Size : kUnset}};
    Start(BOXES_FIXTURE_EXE, {}, env);
    const auto expectArrowAt = [&](int x, int y, const std::string& where) {
        weston_->X().MoveTo(x, y);
        ASSERT_TRUE(weston_->Settle(program_->Pid()));
        TImage last;
        EXPECT_TRUE(weston_->WaitForImage(
            {x, y, c.Width, c.Width}, [&](const TImage& image) { return image.AllEqual(c.Rgb); }, 10s, &last))
            << where << ": " << CompareImages(last, TImage::Filled(c.Width, c.Width, c.Rgb));
    };
    // From the desktop onto the form, so that the pointer enters it.
    weston_->X().MoveTo(main_.Content.X - 40, main_.Content.Y + main_.Content.Height + 40);
    expectArrowAt(main_.Content.X + 300, main_.Content.Y + 200, "over the client area");
    ClickAt(300, 200);
    const std::optional<TFramedWindow> box = WaitForBox();
    ASSERT_TRUE(box.has_value());
    expectArrowAt(box->Content.X + 4, box->Content.Y + box->Content.Height - 20, "over the box");
}

INSTANTIATE_TEST_SUITE_P(Weston, WestonPointer,
                         ::testing::Values(TPointerCase{"DefaultSize", nullptr, 8, 0xff00ff},
                                           TPointerCase{"XcursorSize48", "48", 16, 0x00ffff},
                                           // What is no size is taken for none, as other clients do.
                                           TPointerCase{"XcursorSizeNotANumber", "48px", 8, 0xff00ff}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

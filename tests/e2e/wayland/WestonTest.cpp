// The native program on weston, which decorates no windows: Boxes draws its frames through
// libdecor. Real pointer and keys through XTest on weston's Xvfb, pictures from its root window.
#include <gtest/gtest.h>

#include "WestonSession.h"

#include <algorithm>
#include <memory>

#include "PaintedBox.h"
#include "Program.h"

namespace {

using namespace e2e;

TImage Blank(int width, int height) {
    return ExpectedPicture({}, width, height, kButtonFace);
}
TImage Picture(int width, int height) {
    return ExpectedPicture(SceneDump(SCENE_DUMP_EXE), width, height, kButtonFace);
}

// How many columns the title's text spans on a title bar picture, left of the three buttons.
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

// The frame sets the title in Sans Bold 14; a title shown whole spans about as wide as that text.
void ExpectTitleWhole(const TImage& bar, const std::string& title) {
    const int expected = forms::boxpaint::TextWidth(title, "Sans Bold 14", 1);
    EXPECT_NEAR(TitleSpan(bar), expected, 3)
        << "title \"" << title << "\" (bar: " << SavePng(bar, ::testing::TempDir() + "weston-title.png") << ")";
}

bool SameCorner(const TFramedWindow& a, const TFramedWindow& b) {
    return a.Content.X == b.Content.X && a.Content.Y == b.Content.Y;
}

bool Contains(const std::string& log, const std::string& text) {
    return log.find(text) != std::string::npos;
}

class WestonBoxes : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            weston_ = std::make_unique<TWestonSession>();
        } catch (const EWestonUnavailable& e) {
            GTEST_SKIP() << "weston cannot run here: " << e.what();
        }
    }

    // Starts the program and waits until its main window shows, blank, and the program is idle.
    void Start(const std::string& exe = BOXES_EXE, std::vector<std::string> args = {}, const TEnv& env = {}) {
        ASSERT_TRUE(weston_);
        args.insert(args.begin(), exe);
        stderrPath_ = weston_->TempDir() + "/program.err";
        program_ = std::make_unique<TProcess>(weston_->SpawnClient(args, env, stderrPath_));
        const std::optional<std::vector<TFramedWindow>> windows =
            weston_->WaitForWindows([](const auto& found) { return found.size() == 1; }, 10s);
        ASSERT_TRUE(windows.has_value()) << "no window; stderr: " << ReadFile(stderrPath_);
        main_ = windows->front();
        ASSERT_TRUE(weston_->Settle(program_->Pid()));
    }

    void ExpectPicture(const TBox& where, const TImage& expected, const std::string& what) {
        TImage last;
        if (!weston_->WaitForImage(
                where, [&](const TImage& image) { return CompareImages(image, expected).empty(); }, 10s, &last))
            ADD_FAILURE() << what << ": " << CompareImages(last, expected)
                          << " (picture: " << SavePng(last, ::testing::TempDir() + "weston-" + what + ".png") << ")";
    }

    void ClickAt(int x, int y) { weston_->X().Click(main_.Content.X + x, main_.Content.Y + y); }

    // The box, once it shows on top of the main window.
    std::optional<TFramedWindow> WaitForBox() {
        // Where a box's shadow falls on the main window, that one's height reads shorter: windows
        // are told apart by their corners.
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

TEST_F(WestonBoxes, OpensAsForm1AtItsSizeBlankWithItsTitleInItsOwnFrame) {
    Start(BOXES_EXE, {}, {{"WAYLAND_DEBUG", "client"}});
    EXPECT_EQ(main_.Content.Width, kClientWidth);
    EXPECT_EQ(main_.Content.Height, kClientHeight);
    ExpectPicture(main_.Content, Blank(kClientWidth, kClientHeight), "blank-at-start");
    ExpectTitleWhole(weston_->Capture(main_.TitleBar()), "Form1");
    const std::string log = ReadFile(stderrPath_);
    EXPECT_TRUE(Contains(log, ".set_title(\"Form1\")"));
    EXPECT_TRUE(Contains(log, ".set_app_id(\"Boxes\")"));
    EXPECT_FALSE(Contains(log, "zxdg_decoration_manager")) << "weston decorates nothing";
}

struct TClickCase {
    const char* Name;
    int X, Y;
    bool Double;
};

class WestonClicks : public WestonBoxes, public ::testing::WithParamInterface<TClickCase> {};

TEST_P(WestonClicks, DrawTheWholeSceneInPlace) {
    const TClickCase& c = GetParam();
    Start();
    ClickAt(c.X, c.Y);
    if (c.Double) ClickAt(c.X, c.Y);
    ExpectPicture(main_.Content, Picture(kClientWidth, kClientHeight), c.Name);
    ASSERT_TRUE(weston_->Settle(program_->Pid()));
    EXPECT_TRUE(program_->Running());
}

INSTANTIATE_TEST_SUITE_P(Weston, WestonClicks,
                         ::testing::Values(TClickCase{"TopLeftCorner", 0, 0, false},
                                           TClickCase{"BottomRightCorner", 519, 356, false},
                                           TClickCase{"OnTheYellowBox", 200, 250, false},
                                           TClickCase{"DoubleClick", 300, 40, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(WestonBoxes, TheFramesCloseButtonEndsTheProgramWithZero) {
    Start();
    ClickAt(10, 10);
    ExpectPicture(main_.Content, Picture(kClientWidth, kClientHeight), "before-close");
    const auto [x, y] = main_.Button(0);
    weston_->X().Click(x, y);
    EXPECT_EQ(program_->WaitExit(10s), 0) << ReadFile(stderrPath_);
}

// Through the frame: its maximise button, and a drag on its bottom-right corner.
struct TFrameResizeCase {
    const char* Name;
    bool Maximise;
};

class WestonResize : public WestonBoxes, public ::testing::WithParamInterface<TFrameResizeCase> {};

TEST_P(WestonResize, ClearsEverythingAndTheNextClickIsNeitherMovedNorScaled) {
    const TFrameResizeCase& c = GetParam();
    Start();
    ClickAt(10, 10);
    ExpectPicture(main_.Content, Picture(kClientWidth, kClientHeight), std::string(c.Name) + "-before");

    if (c.Maximise) {
        const auto [x, y] = main_.Button(1);
        weston_->X().Click(x, y);
    } else {
        // The frame's shadow around the content is where it is grabbed to resize.
        TXSession& x = weston_->X();
        const int cornerX = main_.Content.X + main_.Content.Width + 4,
                  cornerY = main_.Content.Y + main_.Content.Height + 4;
        x.MoveTo(cornerX, cornerY);
        x.Press(1);
        ASSERT_TRUE(weston_->Settle(program_->Pid()));
        for (int step = 1; step <= 4; ++step) {
            x.MoveTo(cornerX + 25 * step, cornerY + 20 * step);
            ASSERT_TRUE(weston_->Settle(program_->Pid()));
        }
        x.Release(1);
    }
    const std::optional<std::vector<TFramedWindow>> windows = weston_->WaitForWindows(
        [](const auto& found) {
            return found.size() == 1 && found[0].Content.Width > kClientWidth &&
                   found[0].Content.Height > kClientHeight;
        },
        10s);
    ASSERT_TRUE(windows.has_value()) << "the window keeps its size";
    const TFramedWindow resized = windows->front();
    if (c.Maximise) {
        EXPECT_EQ(resized.Content.X, 0);
        EXPECT_EQ(resized.Content.Width, TXSession::ScreenWidth);
        EXPECT_EQ(resized.Content.Y + resized.Content.Height, TXSession::ScreenHeight);
    } else {
        EXPECT_NEAR(resized.Content.Width, kClientWidth + 100, 4);
        EXPECT_NEAR(resized.Content.Height, kClientHeight + 80, 4);
    }
    const int width = resized.Content.Width, height = resized.Content.Height;
    ExpectPicture(resized.Content, Blank(width, height), std::string(c.Name) + "-cleared");
    weston_->X().Click(resized.Content.X + width - 1, resized.Content.Y + height - 1);
    ExpectPicture(resized.Content, Picture(width, height), std::string(c.Name) + "-clicked");
}

INSTANTIATE_TEST_SUITE_P(Weston, WestonResize,
                         ::testing::Values(TFrameResizeCase{"Maximised", true},
                                           TFrameResizeCase{"DraggedLarger", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The box as the program shows it here: the painter's box, widened for its title in the frame.
TImage PaintedBoxFor(const std::string& title, const std::string& message, const TBox& content) {
    const TImage narrow = PaintedBox(message, 1, forms::boxpaint::TButtonState::Focused);
    EXPECT_GE(content.Width, forms::boxpaint::TextWidth(title, "Sans Bold 14", 1) + 6 * kFrameButtonWidth);
    return PaintedBox(message, 1, forms::boxpaint::TButtonState::Focused, std::max(content.Width, narrow.Width));
}

TEST_F(WestonBoxes, ErrorBoxShowsItsWholeTitleAndMessageStaysInFrontAndGoesAwayEveryWay) {
    const char* const dismissals[] = {"click OK", "Return", "KP_Enter", "Escape", "space", "close"};
    Start(BOXES_FIXTURE_EXE, {"--errors", std::to_string(std::size(dismissals))}, {{"WAYLAND_DEBUG", "client"}});
    const pid_t pid = program_->Pid();
    const std::string message = "Floating point division by zero.";
    int clickX = 200;
    for (const std::string dismissal : dismissals) {
        SCOPED_TRACE(dismissal);
        clickX += 40;  // away from the last click, so that none is the second press of a double click
        ClickAt(clickX, 300);
        const std::optional<TFramedWindow> box = WaitForBox();
        ASSERT_TRUE(box.has_value()) << "no error box (screen: "
                                     << SavePng(weston_->Screen(), ::testing::TempDir() + "weston-no-box.png") << ")";
        ASSERT_TRUE(weston_->Settle(pid));
        const TImage painted = PaintedBoxFor("Boxesfixture", message, box->Content);
        ExpectPicture(box->Content, painted, "error-box");
        // The application title, whole in the frame's title bar.
        ExpectTitleWhole(weston_->Capture(box->TitleBar()), "Boxesfixture");

        // A click on the main window, outside the box, leaves the box in front, whole: the
        // main window takes no input while it shows, and its OK stays in reach.
        const bool boxOnTheLeft = box->Content.X - main_.Content.X > main_.Content.Width / 2;
        const int freeX = boxOnTheLeft ? 5 : main_.Content.Width - 5;
        ClickAt(freeX, 5);
        ASSERT_TRUE(weston_->Settle(pid));
        ExpectPicture(box->Content, painted, "error-box-after-a-click-behind");

        // Neither the frame's minimise nor its maximise button nor a double click on its title
        // changes the box.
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

        const forms::boxpaint::TBoxLayout layout =
            forms::boxpaint::Widened(forms::boxpaint::LayoutBox(message, 1), box->Content.Width);
        if (dismissal == "click OK") {
            weston_->X().Click(box->Content.X + (layout.Button.Left + layout.Button.Right) / 2,
                               box->Content.Y + (layout.Button.Top + layout.Button.Bottom) / 2);
        } else if (dismissal == "close") {
            const auto [x, y] = box->Button(0);
            weston_->X().Click(x, y);
        } else {
            weston_->X().KeyPress(dismissal);
        }
        ASSERT_TRUE(BoxGone(*box)) << "the box stays";
        ASSERT_TRUE(weston_->Settle(pid));
        EXPECT_TRUE(program_->Running());
    }
    // The errors are used up: the next click draws the scene over the face the first one left.
    ASSERT_TRUE(weston_->Settle(pid));
    const TImage before = weston_->Capture(main_.Content);
    ClickAt(20, 300);
    ExpectPicture(main_.Content, ExpectedPicture(before, SceneDump(SCENE_DUMP_EXE)), "after-errors");

    // No box ever asked to be minimised, maximised or made full-screen, and each kept one size.
    const std::string log = ReadFile(stderrPath_);
    for (const char* request : {".set_minimized(", ".set_maximized(", ".set_fullscreen("})
        EXPECT_FALSE(Contains(log, request)) << request;
}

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

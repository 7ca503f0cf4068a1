// The native program on a real Wayland compositor: sway on the test's own Xvfb, clicks through
// sway's seat, pictures through grim, compared with the scene dump's picture over the button face.
#include <gtest/gtest.h>

#include "SwaySession.h"

#include <algorithm>
#include <memory>

#include "PaintedBox.h"

namespace {

using namespace e2e;

TImage Blank(int width, int height) {
    return ExpectedPicture({}, width, height, kButtonFace);
}
TImage Picture(int width, int height) {
    return ExpectedPicture(SceneDump(SCENE_DUMP_EXE), width, height, kButtonFace);
}

// `image` with the writes applied in order: what a click leaves on what was there.
TImage ApplyWrites(TImage image, const std::vector<TSceneWrite>& writes) {
    for (const TSceneWrite& w : writes)
        if (w.X >= 0 && w.Y >= 0 && w.X < image.Width && w.Y < image.Height)
            image.Rgb[static_cast<std::size_t>(w.Y) * image.Width + w.X] = w.Rgb;
    return image;
}

void Fill(TImage& image, int x, int y, int width, int height, std::uint32_t rgb) {
    for (int row = std::max(0, y); row < std::min(image.Height, y + height); ++row)
        for (int column = std::max(0, x); column < std::min(image.Width, x + width); ++column)
            image.Rgb[static_cast<std::size_t>(row) * image.Width + column] = rgb;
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

    // Starts the program and waits until its main window is up and the program idle.
    void Start(const std::string& exe = BOXES_EXE, std::vector<std::string> args = {}, const TEnv& env = {}) {
        ASSERT_TRUE(sway_);
        args.insert(args.begin(), exe);
        stderrPath_ = sway_->TempDir() + "/program.err";
        program_ = std::make_unique<TProcess>(sway_->SpawnClient(args, env, stderrPath_));
        const pid_t pid = program_->Pid();
        const std::optional<TSwayWindow> w = sway_->WaitForWindow(
            [&](const TSwayWindow& w) { return w.Pid == pid && w.Name == "Form1" && w.WindowRect.Width > 0; }, 10s);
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
            const std::string path = SavePng(last, ::testing::TempDir() + "wayland-" + what + ".png");
            ADD_FAILURE() << what << ": " << CompareImages(last, expected) << " (picture: " << path << ")";
        }
    }

    // After input that must not draw: once the program has handled it, the picture is still `expected`.
    void ExpectStill(const TImage& expected, const std::string& what) {
        ASSERT_TRUE(sway_->Settle(program_->Pid())) << what;
        const TImage image = sway_->Capture(Content());
        EXPECT_EQ(CompareImages(image, expected), "") << what;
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

TEST_F(WaylandBoxes, OpensAsForm1WithAppIdBoxesAtItsSizeAndBlank) {
    Start();
    EXPECT_EQ(window_.Name, "Form1");
    EXPECT_EQ(window_.AppId, "Boxes");
    EXPECT_TRUE(window_.Floating);
    EXPECT_EQ(window_.WindowRect.Width, kClientWidth);
    EXPECT_EQ(window_.WindowRect.Height, kClientHeight);
    ExpectPicture(Blank(kClientWidth, kClientHeight), "blank-at-start");
    // Decorated: sway draws a title bar above the content.
    EXPECT_GT(window_.DecoRect.Height, 0);
}

struct TClickCase {
    const char* Name;
    int X, Y;
    bool Double;
};

class WaylandClicks : public WaylandBoxes, public ::testing::WithParamInterface<TClickCase> {};

TEST_P(WaylandClicks, DrawTheWholeScene) {
    const TClickCase& c = GetParam();
    Start();
    ClickAt(c.X, c.Y);
    if (c.Double) ClickAt(c.X, c.Y);
    ExpectPicture(Picture(kClientWidth, kClientHeight), c.Name);
    ASSERT_TRUE(sway_->Settle(program_->Pid()));
    EXPECT_TRUE(program_->Running());
    EXPECT_EQ(ReadFile(stderrPath_), "");
}

INSTANTIATE_TEST_SUITE_P(Wayland, WaylandClicks,
                         ::testing::Values(TClickCase{"FarFromTheBoxes", 510, 350, false},
                                           // sway 1.7 gives the top row to the title bar (its hit
                                           // test takes the bar's lower edge in): the corner
                                           // below it.
                                           TClickCase{"TopLeftCorner", 0, 1, false},
                                           TClickCase{"OnTheYellowBox", 200, 250, false},
                                           TClickCase{"DoubleClick", 300, 40, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(WaylandBoxes, OtherButtonsAndReleasesOutsideDrawNothing) {
    Start();
    const TImage blank = Blank(kClientWidth, kClientHeight);
    ClickAt(100, 100, 3);
    ExpectStill(blank, "right click");
    ClickAt(150, 100, 2);
    ExpectStill(blank, "middle click");

    // Left press inside, release outside the client area (right and bottom edges are outside).
    // Through the X server's pointer: sway's IPC moves its cursor without telling a client that
    // holds the pointer, so the release would come at the press's place.
    const TBox c = Content();
    const std::pair<int, int> outside[] = {{c.X + c.Width, c.Y + 100}, {c.X + 100, c.Y + c.Height}, {5, 5}};
    for (const auto& [x, y] : outside) {
        sway_->X().MoveTo(c.X + 50, c.Y + 50);
        sway_->X().Press(1);
        ASSERT_TRUE(sway_->Settle(program_->Pid()));
        sway_->X().MoveTo(x, y);
        sway_->X().Release(1);
        ExpectStill(blank, "left press inside, release at " + std::to_string(x - c.X) + "," + std::to_string(y - c.Y));
    }
    // It still clicks, and the X server's pointer reaches it.
    sway_->X().Click(c.X + 519, c.Y + 356);
    ExpectPicture(Picture(kClientWidth, kClientHeight), "after-non-clicks");
}

struct TResizeCase {
    const char* Name;
    int Width, Height;  // 0: tiled, filling the output as a maximised window does
};

class WaylandResize : public WaylandBoxes, public ::testing::WithParamInterface<TResizeCase> {};

TEST_P(WaylandResize, ClearsEverythingAndTheNextClickIsNeitherMovedNorScaled) {
    const TResizeCase& c = GetParam();
    Start();
    ClickAt(10, 10);
    ExpectPicture(Picture(kClientWidth, kClientHeight), std::string(c.Name) + "-before");

    const std::string criteria = "[con_id=" + std::to_string(window_.Id) + "] ";
    if (c.Width == 0)
        sway_->Command(criteria + "floating disable");
    else
        sway_->Command(criteria + "resize set width " + std::to_string(c.Width) + " px height " +
                       std::to_string(c.Height) + " px");
    std::optional<TSwayWindow> resized = sway_->WaitForWindow(
        [&](const TSwayWindow& w) {
            return w.Id == window_.Id && w.WindowRect.Width != kClientWidth && w.WindowRect.Height != kClientHeight;
        },
        10s);
    ASSERT_TRUE(resized.has_value());
    window_ = *resized;
    if (c.Width == 0) {
        EXPECT_GT(window_.WindowRect.Width, 1000);
        EXPECT_GT(window_.WindowRect.Height, 700);
    } else {
        // sway sizes the container; the content is what is left inside its border and title bar.
        EXPECT_NEAR(window_.WindowRect.Width, c.Width, 8);
        EXPECT_NEAR(window_.WindowRect.Height, c.Height, 40);
    }
    const int width = window_.WindowRect.Width, height = window_.WindowRect.Height;
    ExpectPicture(Blank(width, height), std::string(c.Name) + "-cleared");

    ClickAt(width - 1, height - 1);
    ExpectPicture(Picture(width, height), std::string(c.Name) + "-clicked");
}

INSTANTIATE_TEST_SUITE_P(Wayland, WaylandResize,
                         ::testing::Values(TResizeCase{"Larger", 700, 500}, TResizeCase{"Smaller", 300, 200},
                                           TResizeCase{"Tiled", 0, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The fixture's failing click draws a face (x 100..200, y 100..150, black border, green inside)
// and then raises "Floating point division by zero".
TImage FacePicture() {
    TImage image = Blank(kClientWidth, kClientHeight);
    for (int y = 100; y <= 150; ++y)
        for (int x = 100; x <= 200; ++x)
            image.Rgb[static_cast<std::size_t>(y) * image.Width + x] =
                x == 100 || x == 200 || y == 100 || y == 150 ? 0x000000 : 0x10ab20;
    return image;
}

TEST_F(WaylandBoxes, ErrorBoxShowsTheMessageKeepsThePixelsAndGoesAwayEveryWay) {
    // Keys through the X server's keyboard, which sway hands to its focused client.
    const char* const dismissals[] = {"click OK", "Return", "KP_Enter", "Escape", "space", "close"};
    // The protocol log on stderr shows what sway's tree does not: each box's parent.
    Start(BOXES_FIXTURE_EXE, {"--errors", std::to_string(std::size(dismissals))}, {{"WAYLAND_DEBUG", "client"}});
    EXPECT_EQ(window_.AppId, "Boxesfixture");
    const pid_t pid = program_->Pid();
    const std::string message = "Floating point division by zero.";
    const TImage painted = PaintedBox(message, 1, forms::boxpaint::TButtonState::Focused);
    const forms::boxpaint::TBoxLayout layout = forms::boxpaint::LayoutBox(message, 1);

    int clickX = 200;
    for (const std::string dismissal : dismissals) {
        SCOPED_TRACE(dismissal);
        clickX += 40;  // away from the last click, so that none is the second press of a double click
        ClickAt(clickX, 300);
        const auto isBox = [&](const TSwayWindow& w) {
            return w.Pid == pid && w.Id != window_.Id && w.WindowRect.Width > 0;
        };
        std::optional<TSwayWindow> box = sway_->WaitForWindow(isBox, 10s);
        ASSERT_TRUE(box.has_value()) << "no error box; stderr: " << ReadFile(stderrPath_);
        ASSERT_TRUE(sway_->Settle(pid));
        box = sway_->WindowById(box->Id);
        ASSERT_TRUE(box.has_value());
        EXPECT_EQ(box->Name, "Boxesfixture");  // the application title
        EXPECT_EQ(box->AppId, "Boxesfixture");
        EXPECT_TRUE(box->Floating) << "a box with a parent floats over it";
        EXPECT_EQ(box->WindowRect.Width, layout.Width);
        EXPECT_EQ(box->WindowRect.Height, layout.Height);

        // The stop sign, the text with its full stop and the OK button, as the painter draws them.
        TImage lastBox;
        const bool boxShown = sway_->WaitForWindowImage(
            box->Id, [&](const TImage& image) { return CompareImages(image, painted).empty(); }, 10s, &lastBox);
        EXPECT_TRUE(boxShown) << CompareImages(lastBox, painted)
                              << " (picture: " << SavePng(lastBox, ::testing::TempDir() + "wayland-error-box.png")
                              << ")";

        // What was drawn before the error is on screen wherever the box and its frame leave it visible.
        const TBox main = Content();
        TImage expected = FacePicture();
        TImage actual = sway_->Capture(main);
        for (TImage* image : {&expected, &actual})
            Fill(*image, box->Frame().X - main.X, box->Frame().Y - main.Y, box->Frame().Width, box->Frame().Height, 0);
        EXPECT_EQ(CompareImages(actual, expected), "");

        // The main window takes no clicks while the box shows: one would raise a second box.
        const TBox frame = box->Frame();
        const int freeX = frame.X - main.X > 20 ? 5 : main.Width - 5;
        ClickAt(freeX, 5);
        ASSERT_TRUE(sway_->Settle(pid));
        const std::vector<TSwayWindow> windows = sway_->Windows();
        EXPECT_EQ(std::count_if(windows.begin(), windows.end(), isBox), 1);

        // The click on the main window raised it over the box (sway keeps no child above its
        // parent), so the box is brought back up and focused first, as a user would.
        sway_->Command("[con_id=" + std::to_string(box->Id) + "] focus");
        ASSERT_TRUE(sway_->WaitForWindowImage(
            box->Id, [&](const TImage& image) { return CompareImages(image, painted).empty(); }, 10s));
        const TBox content = box->Content();
        if (dismissal == "click OK")
            sway_->Click(content.X + (layout.Button.Left + layout.Button.Right) / 2,
                         content.Y + (layout.Button.Top + layout.Button.Bottom) / 2);
        else if (dismissal == "close")
            sway_->Command("[con_id=" + std::to_string(box->Id) + "] kill");
        else
            sway_->X().KeyPress(dismissal);
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::vector<TSwayWindow> windows = sway_->Windows();
                return std::none_of(windows.begin(), windows.end(), isBox);
            },
            10s))
            << "the box stays";
        ASSERT_TRUE(sway_->Settle(pid));
        EXPECT_TRUE(program_->Running());
    }
    // The errors are used up: the next click draws the scene over whatever is left.
    ASSERT_TRUE(sway_->Settle(pid));
    const TImage before = sway_->Capture(Content());
    ClickAt(20, 300);
    ExpectPicture(ApplyWrites(before, SceneDump(SCENE_DUMP_EXE)), "after-errors");

    // Every box was a toplevel titled with the application title whose parent is the main window.
    const std::vector<std::string> mains = ToplevelsTitled(ReadFile(stderrPath_), "Form1");
    const std::vector<std::string> boxes = ToplevelsTitled(ReadFile(stderrPath_), "Boxesfixture");
    ASSERT_EQ(mains.size(), 1u);
    EXPECT_EQ(boxes.size(), std::size(dismissals));
    for (const std::string& box : boxes)
        EXPECT_NE(ReadFile(stderrPath_).find(box + ".set_parent(" + mains[0] + ")"), std::string::npos) << box;
}

TEST_F(WaylandBoxes, ClosingTheWindowExitsWithZero) {
    Start();
    ClickAt(10, 10);
    sway_->Command("[pid=" + std::to_string(program_->Pid()) + "] kill");
    EXPECT_EQ(program_->WaitExit(10s), 0) << ReadFile(stderrPath_);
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
    const std::string message = "Floating point division by zero.";
    // A scale-2 buffer holds whole output pixels: the painted box, widened to an even size with
    // the button face.
    const TImage exact = PaintedBox(message, 2, forms::boxpaint::TButtonState::Focused);
    TImage painted = Blank((exact.Width + 1) / 2 * 2, (exact.Height + 1) / 2 * 2);
    for (int y = 0; y < exact.Height; ++y)
        for (int x = 0; x < exact.Width; ++x)
            painted.Rgb[static_cast<std::size_t>(y) * painted.Width + x] = exact.At(x, y);
    TImage last;
    const bool shown = sway_->WaitForWindowImage(
        box->Id, [&](const TImage& image) { return CompareImages(image, painted).empty(); }, 10s, &last);
    EXPECT_TRUE(shown) << CompareImages(last, painted)
                       << " (picture: " << SavePng(last, ::testing::TempDir() + "wayland-error-box-scale2.png") << ")";
}

}  // namespace

// The native program on its own Xvfb with openbox: real clicks through XTest, pixels read back
// from the screen, compared with the scene dump's picture over the button face.
#include <gtest/gtest.h>

#include "Harness.h"
#include "HarnessExtras.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <memory>

namespace {

using namespace e2e;

class NativeBoxes : public ::testing::Test {
protected:
    void Start(const std::string& exe = BOXES_EXE, std::vector<std::string> args = {}) {
        args.insert(args.begin(), exe);
        stderrPath_ = session_->TempDir() + "/program.err";
        program_ = std::make_unique<TProcess>(TProcess::Spawn(args, session_->IsolatedEnv(), "", stderrPath_));
        const std::optional<Window> w = session_->FindWindow("Form1", 10s, program_->Pid());
        ASSERT_TRUE(w.has_value()) << "no window; stderr: " << ReadFile(stderrPath_);
        window_ = *w;
        ASSERT_TRUE(pinger_->Ping(window_));
    }

    TImage Capture() { return session_->Capture(window_); }

    // Waits until the window shows `expected`; on failure, says where it differs and keeps the picture.
    void ExpectPicture(const TImage& expected, const std::string& what) {
        EXPECT_EQ(session_->WaitForPicture(window_, expected, 10s, ::testing::TempDir() + "native-" + what), "")
            << what;
    }

    // After events that must not draw: once the program has answered a ping it has handled
    // them, and the picture must still be `expected`.
    void ExpectStill(const TImage& expected, const std::string& what) {
        ASSERT_TRUE(pinger_->Ping(window_)) << what;
        const std::string difference = CompareImages(Capture(), expected);
        EXPECT_EQ(difference, "") << what;
    }

    TImage Blank(int width = kClientWidth, int height = kClientHeight) const {
        return TImage::Filled(width, height, kButtonFace);
    }
    TImage Picture(int width = kClientWidth, int height = kClientHeight) const {
        return ExpectedPicture(SceneDump(SCENE_DUMP_EXE), width, height, kButtonFace);
    }

    void Click(int x, int y, int button = 1) {
        session_->ClickInWindow(window_, x, y, button);
        ASSERT_TRUE(pinger_->Ping(window_));
    }

    std::unique_ptr<TXSession> session_ = std::make_unique<TXSession>();
    std::unique_ptr<TPinger> pinger_ = std::make_unique<TPinger>(session_->DisplayName());
    std::unique_ptr<TProcess> program_;
    std::string stderrPath_;
    Window window_ = 0;
};

TEST_F(NativeBoxes, OpensBlankWithItsNameClassIconAndSize) {
    Start();
    ExpectPicture(Blank(), "blank-at-start");
    const std::optional<TGeometry> geometry = session_->Geometry(window_);
    ASSERT_TRUE(geometry.has_value());
    EXPECT_EQ(geometry->Width, kClientWidth);
    EXPECT_EQ(geometry->Height, kClientHeight);

    Display* x = session_->X();
    EXPECT_EQ(StringProperty(x, window_, "WM_NAME"), "Form1");
    EXPECT_EQ(StringProperty(x, window_, "_NET_WM_NAME"), "Form1");
    EXPECT_EQ(StringProperty(x, window_, "WM_CLASS"), std::string("Boxes\0Boxes\0", 12));
    const std::vector<unsigned long> icon = CardinalProperty(x, window_, "_NET_WM_ICON");
    ASSERT_EQ(icon.size(), 2u + 32 * 32);
    EXPECT_EQ(icon[0], 32u);
    EXPECT_EQ(icon[1], 32u);
    const auto opaque =
        std::count_if(icon.begin() + 2, icon.end(), [](unsigned long argb) { return (argb >> 24) == 0xff; });
    EXPECT_GT(opaque, 100) << "the icon shows hardly anything";

    // Resizable, with minimise and maximise: no size limits, and the window manager offers both.
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(x, window_, &hints, &supplied));
    EXPECT_EQ(hints.flags & (PMinSize | PMaxSize), 0);
    session_->RequestMaximize(window_);
    EXPECT_TRUE(WaitUntil([&] { return session_->IsMaximized(window_); }, 10s));
    session_->RequestMinimize(window_);
    EXPECT_TRUE(WaitUntil([&] { return session_->IsMinimized(window_); }, 10s));
}

struct TClickCase {
    const char* Name;
    int X, Y;
    bool Double;
};

class NativeClicks : public NativeBoxes, public ::testing::WithParamInterface<TClickCase> {};

TEST_P(NativeClicks, DrawTheWholeScene) {
    const TClickCase& c = GetParam();
    Start();
    session_->ClickInWindow(window_, c.X, c.Y);
    if (c.Double) session_->ClickInWindow(window_, c.X, c.Y);
    ExpectPicture(Picture(), c.Name);
}

INSTANTIATE_TEST_SUITE_P(Native, NativeClicks,
                         ::testing::Values(TClickCase{"FarFromTheBoxes", 510, 350, false},
                                           TClickCase{"TopLeftPixel", 0, 0, false},
                                           TClickCase{"OnTheYellowBox", 200, 250, false},
                                           TClickCase{"DoubleClick", 300, 40, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(NativeBoxes, OtherButtonsAndReleasesOutsideDrawNothing) {
    Start();
    const TImage blank = Blank();
    Click(100, 100, 3);
    ExpectStill(blank, "right click");
    Click(100, 100, 2);
    ExpectStill(blank, "middle click");

    // Left press inside, release outside the window (and outside the paint box's right and
    // bottom edges, which are outside).
    const TGeometry g = *session_->Geometry(window_);
    const std::pair<int, int> outside[] = {
        {g.X + kClientWidth, g.Y + 100}, {g.X + 100, g.Y + kClientHeight}, {g.X - 20, g.Y - 40}};
    for (const auto& [rootX, rootY] : outside) {
        session_->MoveTo(g.X + 50, g.Y + 50);
        session_->Press(1);
        ASSERT_TRUE(pinger_->Ping(window_));
        session_->MoveTo(rootX, rootY);
        session_->Release(1);
        ExpectStill(blank,
                    "left press inside, release at " + std::to_string(rootX - g.X) + "," + std::to_string(rootY - g.Y));
    }
    // The program still clicks.
    session_->ClickInWindow(window_, 519, 356);
    ExpectPicture(Picture(), "after-non-clicks");
}

TEST_F(NativeBoxes, ExposedPartsShowTheButtonFaceUntilTheNextClick) {
    Start();
    session_->ClickInWindow(window_, 10, 10);
    ExpectPicture(Picture(), "before-cover");

    // Another window over part of the picture, then gone again.
    const TGeometry g = *session_->Geometry(window_);
    Display* x = session_->X();
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0x123456;
    const Window cover = XCreateWindow(x, DefaultRootWindow(x), g.X + 150, g.Y + 120, 100, 80, 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(x, cover);
    XSync(x, False);
    ASSERT_TRUE(
        WaitUntil([&] { return session_->CaptureRect(g.X + 150, g.Y + 120, 100, 80).AllEqual(0x123456); }, 10s));
    XDestroyWindow(x, cover);
    XSync(x, False);
    TImage erased = Picture();
    erased.FillRect(150, 120, 100, 80, kButtonFace);
    ExpectPicture(erased, "uncovered");
    ExpectStill(erased, "uncovered, after a ping");

    // Minimised and restored: everything is shown anew, so everything is erased.
    session_->RequestMinimize(window_);
    ASSERT_TRUE(WaitUntil([&] { return session_->IsMinimized(window_); }, 10s));
    session_->RequestRestore(window_);
    ASSERT_TRUE(session_->FindWindow("Form1", 10s, program_->Pid()).has_value());
    ExpectPicture(Blank(), "restored");

    // Away from the first click: a press near it within the double-click time makes no click.
    session_->ClickInWindow(window_, 400, 300);
    ExpectPicture(Picture(), "clicked-again");
}

struct TResizeCase {
    const char* Name;
    int Width, Height;  // 0: maximise
};

class NativeResize : public NativeBoxes, public ::testing::WithParamInterface<TResizeCase> {};

TEST_P(NativeResize, ClearsEverythingAndTheNextClickIsNeitherMovedNorScaled) {
    const TResizeCase& c = GetParam();
    Start();
    session_->ClickInWindow(window_, 10, 10);
    ExpectPicture(Picture(), std::string(c.Name) + "-before");

    if (c.Width == 0) {
        session_->RequestMaximize(window_);
        ASSERT_TRUE(WaitUntil([&] { return session_->IsMaximized(window_); }, 10s));
    } else {
        session_->RequestResize(window_, c.Width, c.Height);
    }
    TGeometry g;
    ASSERT_TRUE(WaitUntil(
        [&] {
            g = session_->Geometry(window_).value_or(TGeometry{});
            return c.Width == 0 ? g.Width > kClientWidth && g.Height > kClientHeight
                                : g.Width == c.Width && g.Height == c.Height;
        },
        10s));
    ASSERT_TRUE(pinger_->Ping(window_));
    ExpectPicture(Blank(g.Width, g.Height), std::string(c.Name) + "-cleared");

    session_->ClickInWindow(window_, g.Width - 1, g.Height - 1);
    ExpectPicture(Picture(g.Width, g.Height), std::string(c.Name) + "-clicked");
}

INSTANTIATE_TEST_SUITE_P(Native, NativeResize,
                         ::testing::Values(TResizeCase{"Larger", 700, 500}, TResizeCase{"Smaller", 300, 200},
                                           TResizeCase{"Maximised", 0, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

struct TDpiCase {
    const char* Resource;  // merged before the start; "" for none
    int Width, Height;
};

class NativeDpi : public NativeBoxes, public ::testing::WithParamInterface<TDpiCase> {};

// -11 × dpi / 96, rounded half away from zero; Tahoma's ascent and descent at that height give
// the text height; when it is not 13 the client size is scaled by it / 13, rounded.
TEST_P(NativeDpi, ClientSizeFollowsTheTextHeightRule) {
    const TDpiCase& c = GetParam();
    if (*c.Resource != '\0') session_->MergeResources(c.Resource);
    Start();
    const std::optional<TGeometry> g = session_->Geometry(window_);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->Width, c.Width);
    EXPECT_EQ(g->Height, c.Height);
    // The scene is never scaled.
    session_->ClickInWindow(window_, 5, 5);
    ExpectPicture(Picture(c.Width, c.Height), "dpi");
}

INSTANTIATE_TEST_SUITE_P(Native, NativeDpi,
                         ::testing::Values(TDpiCase{"", 520, 357},                 // 96: as stored
                                           TDpiCase{"Xft.dpi: 144\n", 840, 577},   // -17 → 17 + 4 = 21
                                           TDpiCase{"Xft.dpi: 120\n", 680, 467},   // -14 → 14 + 3 = 17
                                           TDpiCase{"Xft.dpi: 96.4\n", 520, 357},  // rounded to 96
                                           TDpiCase{"Xft.dpi: 100\n", 520, 357}),  // -11 → 13: unscaled
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// The fixture's failing click draws a face (x 100..200, y 100..150, black border, green inside)
// and then raises "Floating point division by zero".
TImage FacePicture() {
    TImage image = TImage::Filled(kClientWidth, kClientHeight, kButtonFace);
    image.FillRect(100, 100, 101, 51, 0x000000);
    image.FillRect(101, 101, 99, 49, 0x10ab20);
    return image;
}

TEST_F(NativeBoxes, ErrorBoxShowsTheMessageKeepsThePixelsAndGoesAwayEveryWay) {
    const char* const dismissals[] = {"Return", "Escape", "click OK", "close button"};
    Start(BOXES_FIXTURE_EXE, {"--errors", std::to_string(std::size(dismissals))});
    Display* x = session_->X();
    int clickX = 300;
    for (const std::string dismissal : dismissals) {
        SCOPED_TRACE(dismissal);
        // Each click well away from the last, so that none is the second press of a double click.
        clickX += 40;
        session_->ClickInWindow(window_, clickX, 300);
        std::vector<Window> boxes;
        ASSERT_TRUE(WaitUntil([&] { return (boxes = session_->TransientsFor(window_)).size() == 1; }, 10s));
        const Window box = boxes[0];
        ASSERT_TRUE(pinger_->Ping(box));
        EXPECT_EQ(session_->WindowName(box), "Boxesfixture");
        EXPECT_EQ(StringProperty(x, box, "_BOXES_MESSAGE_TEXT"), "Floating point division by zero.");
        EXPECT_EQ(StringProperty(x, box, "WM_CLASS"), std::string("Boxesfixture\0Boxesfixture\0", 26));

        // A stop icon: a mostly red disc in the top-left corner of the box.
        const TImage boxImage = session_->Capture(box);
        ASSERT_FALSE(boxImage.Empty());
        int red = 0;
        for (int py = 12; py < 44; ++py)
            for (int px = 12; px < 44; ++px) {
                const std::uint32_t rgb = boxImage.At(px, py);
                red += (rgb >> 16) > 0xb0 && ((rgb >> 8) & 0xff) < 0x60 && (rgb & 0xff) < 0x60;
            }
        EXPECT_GT(red, 500);

        // What was drawn before the error is on screen, wherever the box and its frame leave it visible.
        const TGeometry mainGeometry = *session_->Geometry(window_);
        const TGeometry boxGeometry = *session_->Geometry(box);
        TImage expected = FacePicture();
        TImage actual = Capture();
        for (TImage* image : {&expected, &actual})
            image->FillRect(boxGeometry.X - mainGeometry.X - 12, boxGeometry.Y - mainGeometry.Y - 40,
                            boxGeometry.Width + 24, boxGeometry.Height + 52, 0);
        EXPECT_EQ(CompareImages(actual, expected), "");

        // The main window takes no clicks while the box shows: one would raise a second box.
        session_->ClickInWindow(window_, 5, 5);
        ASSERT_TRUE(pinger_->Ping(window_));
        EXPECT_EQ(session_->TransientsFor(window_).size(), 1u);

        if (dismissal == "click OK")
            session_->ClickInWindow(box, boxGeometry.Width / 2, boxGeometry.Height - 12 - 11);
        else if (dismissal == "close button")
            session_->RequestClose(box);
        else
            session_->KeyPress(dismissal);
        ASSERT_TRUE(WaitUntil([&] { return session_->TransientsFor(window_).empty(); }, 10s));
        ASSERT_TRUE(pinger_->Ping(window_));
        EXPECT_TRUE(program_->Running());
    }
    // The errors are used up: the next click draws the scene over whatever is left.
    const TImage before = Capture();
    session_->ClickInWindow(window_, 20, 300);
    ExpectPicture(ExpectedPicture(before, SceneDump(SCENE_DUMP_EXE)), "after-errors");
    EXPECT_TRUE(session_->TransientsFor(window_).empty());
}

TEST_F(NativeBoxes, ClosingTheWindowExitsWithZero) {
    Start();
    session_->ClickInWindow(window_, 10, 10);
    session_->RequestClose(window_);
    EXPECT_EQ(program_->WaitExit(10s), 0) << ReadFile(stderrPath_);
}

TEST_F(NativeBoxes, TheServerGoingAwayEndsTheProgramWithAnError) {
    Start();
    session_->ClickInWindow(window_, 10, 10);
    ExpectPicture(Picture(), "before-kill");
    const std::string display = session_->DisplayName();
    pinger_.reset();  // Xlib would end this process too when its connection breaks
    session_->KillServer();
    const std::optional<int> status = program_->WaitExit(10s);
    ASSERT_TRUE(status.has_value()) << "the program hangs without its X server";
    EXPECT_EQ(*status, 1);
    EXPECT_NE(ReadFile(stderrPath_).find("lost the connection to the X server on display \"" + display + "\""),
              std::string::npos)
        << ReadFile(stderrPath_);
}

struct TNoDisplayCase {
    const char* Display;
    const char* Message;
};

TEST(NativeNoDisplay, SaysWhichDisplayItTriedAndExitsWithOne) {
    // Neither window system is there: a runtime folder with no compositor's socket in it, and
    // no X server. The message names what each backend tried, in the order they were tried.
    const TTempDir runtime;
    const TNoDisplayCase cases[] = {
        {"",
         "cannot start on any window system: wayland: cannot connect to Wayland display \"wayland-0\"; "
         "x11: cannot open display: DISPLAY is not set\n"},
        {":4093",
         "cannot start on any window system: wayland: cannot connect to Wayland display \"wayland-0\"; "
         "x11: cannot open display \":4093\"\n"}};
    for (const TNoDisplayCase& c : cases) {
        const TRunResult result = RunCommand(
            {BOXES_EXE}, {{"DISPLAY", c.Display}, {"WAYLAND_DISPLAY", ""}, {"XDG_RUNTIME_DIR", runtime.Path()}}, 20s);
        EXPECT_EQ(result.Status, 1) << c.Display;
        EXPECT_EQ(result.Stderr, c.Message) << c.Display;
    }
}

TEST_F(NativeBoxes, BoxesBackendNamingX11RunsOnX11) {
    TEnv env = session_->IsolatedEnv();
    env.emplace_back("BOXES_BACKEND", "x11");
    stderrPath_ = session_->TempDir() + "/program.err";
    program_ = std::make_unique<TProcess>(TProcess::Spawn({BOXES_EXE}, env, "", stderrPath_));
    const std::optional<Window> w = session_->FindWindow("Form1", 10s, program_->Pid());
    ASSERT_TRUE(w.has_value()) << "no window; stderr: " << ReadFile(stderrPath_);
    window_ = *w;
    Click(10, 10);
    ExpectPicture(Picture(), "forced-x11");
}

TEST(NativeBackendChoice, AForcedBackendThatCannotStartAndAnUnknownNameAreClearErrors) {
    const struct {
        const char* Display;
        const char* Message;
    } cases[] = {{"", "x11: cannot open display: DISPLAY is not set\n"},
                 {":4093", "x11: cannot open display \":4093\"\n"}};
    for (const auto& c : cases) {
        const TRunResult result = RunCommand({BOXES_EXE}, {{"DISPLAY", c.Display}, {"BOXES_BACKEND", "x11"}}, 20s);
        EXPECT_EQ(result.Status, 1) << c.Display;
        EXPECT_EQ(result.Stderr, c.Message) << c.Display;
    }

    const TRunResult unknown = RunCommand({BOXES_EXE}, {{"DISPLAY", ":4093"}, {"BOXES_BACKEND", "nosuch"}}, 20s);
    EXPECT_EQ(unknown.Status, 1);
    const std::string said = "BOXES_BACKEND=\"nosuch\" names no backend of this program; it has: ";
    ASSERT_EQ(unknown.Stderr.substr(0, said.size()), said) << unknown.Stderr;
    EXPECT_NE(unknown.Stderr.find("x11", said.size()), std::string::npos) << unknown.Stderr;
}

}  // namespace

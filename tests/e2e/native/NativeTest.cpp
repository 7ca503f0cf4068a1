// What is X11's own in the native program on its own Xvfb with openbox: the window's properties,
// Xft.dpi and how the backend is chosen. The behaviours every window system shares are in the
// behaviour suite (tests/e2e/suite).
#include <gtest/gtest.h>

#include "Harness.h"
#include "Program.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <memory>

namespace {

using namespace e2e;

class NativeBoxes : public ::testing::Test {
protected:
    // Starts the program and finds its window by its process alone, so that what the window
    // says of itself is still to be checked.
    void Start(const TEnv& extra = {}) {
        stderrPath_ = session_->TempDir() + "/program.err";
        TStartedProgram started =
            session_->StartProgram({BOXES_EXE}, {.Env = extra, .StderrPath = stderrPath_, .WindowName = ""});
        program_ = std::make_unique<TProcess>(std::move(started.Process));
        window_ = started.Main;
        ASSERT_TRUE(session_->Ping(window_));
    }

    // Waits until the window shows `expected`; on failure, says where it differs and keeps the picture.
    void ExpectPicture(const TImage& expected, const std::string& what) {
        EXPECT_EQ(session_->WaitForPicture(window_, expected, 10s, ::testing::TempDir() + "native-" + what), "")
            << what;
    }
    TImage Picture(int width = kClientWidth, int height = kClientHeight) const {
        return ExpectedPicture(SceneDump(SCENE_DUMP_EXE), width, height, kButtonFace);
    }

    std::unique_ptr<TXSession> session_ = std::make_unique<TXSession>();
    std::unique_ptr<TProcess> program_;
    std::string stderrPath_;
    Window window_ = 0;
};

TEST_F(NativeBoxes, TheWindowHasItsNameClassIconAndSizeHints) {
    Start();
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

struct TDpiCase {
    const char* Name;
    const char* Resource;  // merged before the start; "" for none
    int Width, Height;
};

void PrintTo(const TDpiCase& c, std::ostream* out) {
    *out << c.Name;
}

class NativeDpi : public NativeBoxes, public ::testing::WithParamInterface<TDpiCase> {};

// The rule itself, at whole dots per inch, is the behaviour suite's (AtDpi); here, how X11's
// Xft.dpi resource is read: a fraction is rounded, and the rule then applies.
TEST_P(NativeDpi, XftDpiIsReadAsTheRuleNeedsIt) {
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
                         ::testing::Values(TDpiCase{"Unset", "", 520, 357},                      // 96: as stored
                                           TDpiCase{"Dpi96_4", "Xft.dpi: 96.4\n", 520, 357},     // rounded to 96
                                           TDpiCase{"Dpi119_6", "Xft.dpi: 119.6\n", 680, 467}),  // rounded to 120
                         [](const auto& info) { return std::string(info.param.Name); });

struct TNoDisplayCase {
    const char* Display;
    const char* Message;
};

TEST(NativeNoDisplay, SaysWhichDisplayItTriedAndExitsWithOne) {
    // Neither window system is there: a runtime folder with no compositor's socket in it, and
    // no X server. The message names what each backend tried, in the order they were tried.
    const TTempDir runtime;
    const TNoDisplayCase cases[] = {{"",
                                     "Boxes: cannot start on any window system: wayland: cannot connect to Wayland "
                                     "display \"wayland-0\": No such file "
                                     "or directory; x11: cannot open display: DISPLAY is not set\n"},
                                    {":4093",
                                     "Boxes: cannot start on any window system: wayland: cannot connect to Wayland "
                                     "display \"wayland-0\": No such file "
                                     "or directory; x11: cannot open display \":4093\": Connection refused\n"}};
    for (const TNoDisplayCase& c : cases) {
        const TRunResult result = RunCommand(
            {BOXES_EXE}, {{"DISPLAY", c.Display}, {"WAYLAND_DISPLAY", ""}, {"XDG_RUNTIME_DIR", runtime.Path()}}, 20s);
        EXPECT_EQ(result.Status, 1) << c.Display;
        EXPECT_EQ(result.Stderr, c.Message) << c.Display;
    }
}

TEST_F(NativeBoxes, BoxesBackendNamingX11RunsOnX11) {
    Start({{"BOXES_BACKEND", "x11"}});
    session_->ClickInWindow(window_, 10, 10);
    ExpectPicture(Picture(), "forced-x11");
}

TEST(NativeBackendChoice, AForcedBackendThatCannotStartAndAnUnknownNameAreClearErrors) {
    const struct {
        const char* Display;
        const char* Message;
    } cases[] = {{"", "Boxes: x11: cannot open display: DISPLAY is not set\n"},
                 {":4093", "Boxes: x11: cannot open display \":4093\": Connection refused\n"}};
    for (const auto& c : cases) {
        const TRunResult result = RunCommand({BOXES_EXE}, {{"DISPLAY", c.Display}, {"BOXES_BACKEND", "x11"}}, 20s);
        EXPECT_EQ(result.Status, 1) << c.Display;
        EXPECT_EQ(result.Stderr, c.Message) << c.Display;
    }

    const TRunResult unknown = RunCommand({BOXES_EXE}, {{"DISPLAY", ":4093"}, {"BOXES_BACKEND", "nosuch"}}, 20s);
    EXPECT_EQ(unknown.Status, 1);
    const std::string said = "Boxes: BOXES_BACKEND=\"nosuch\" names no backend of this program; it has: ";
    ASSERT_EQ(unknown.Stderr.substr(0, said.size()), said) << unknown.Stderr;
    EXPECT_NE(unknown.Stderr.find("x11", said.size()), std::string::npos) << unknown.Stderr;
}

}  // namespace

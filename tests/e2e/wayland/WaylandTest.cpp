// What is sway's own in the native program on a real Wayland compositor: the toplevel's app id
// and decorations, each error box's parent, the output scale, and a lost compositor when standard
// error is a closed pipe. The behaviours every window system shares are in the behaviour suite
// (tests/e2e/suite), whose sway row drives the same session.
#include <gtest/gtest.h>

#include "SwaySession.h"
#include "WestonSession.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

#include "BufferKeepingProxy.h"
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
        TSwaySession::TStarted started = sway_->StartProgram(args, env, stderrPath_, "");
        program_ = std::make_unique<TProcess>(std::move(started.Process));
        window_ = started.Window;
        ASSERT_TRUE(sway_->Settle(program_->Pid()));
        window_ = sway_->WindowById(window_.Id).value_or(window_);
    }

    TRect Content() { return window_.Content(); }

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
        const TRect c = Content();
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
        sway_->X().KeyPress("Return");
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

// Scale 2: the toolkit sees 192 dpi, the buffer has two pixels per output pixel, and the scene
// is drawn in buffer pixels, never scaled.
TEST_F(WaylandBoxes, AtScaleTwoTheSceneIsInBufferPixels) {
    // Twice the pixels, so that the output still has room for the window in its own units.
    StartCompositor({2048, 1536, 2, ""});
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
    StartCompositor({2048, 1536, 2, ""});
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
    const TRect frame = box->Frame(), main = Content();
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
    sway_->X().KeyPress("Return");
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
    StartCompositor({2048, 1536, 2, ""});
    if (IsSkipped()) return;
    const std::string icons = sway_->TempDir() + "/icons";
    for (const char* theme : {"visible", "default"})
        WriteCursorTheme(icons, theme, {{24, 8, 8, 0xffff00ff}, {48, 16, 16, 0xff00ffff}});
    Start(BOXES_EXE, {}, {{"XCURSOR_PATH", icons}, {"XCURSOR_THEME", "visible"}});
    const TRect c = Content();
    sway_->MoveTo(c.X + 100, c.Y + 100);
    ASSERT_TRUE(sway_->Settle(program_->Pid()));
    const TRect under = {c.X + 100, c.Y + 100, 8, 8};
    TImage last;
    EXPECT_TRUE(WaitUntil([&] { return (last = sway_->Capture(under, true)).AllEqual(0x00ffff); }, 10s))
        << CompareImages(last, TImage::Filled(16, 16, 0x00ffff));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Where the compositor misbehaves or the environment is unusual.

// Two outputs of different scales: the window opens on the scale-1 one, whose scale is then the
// program's, so the scene there is exact at 520 × 357 (not halved from the other output's 2).
TEST_F(WaylandBoxes, OnTheScaleOneOutputOfTwoTheSceneIsExact) {
    sway_->Command("create_output");
    ASSERT_TRUE(WaitUntil([&] { return sway_->Query("get_outputs").find("\"X11-2\"") != std::string::npos; }, 10s));
    sway_->Command("output X11-2 scale 2");
    sway_->Command("focus output X11-1");
    sway_->SetCaptureScale(1);
    Start();
    EXPECT_EQ(window_.WindowRect.Width, kClientWidth);
    EXPECT_EQ(window_.WindowRect.Height, kClientHeight);
    ExpectPicture(Blank(kClientWidth, kClientHeight), "two-outputs-blank");
    ClickAt(100, 100);
    ExpectPicture(Picture(kClientWidth, kClientHeight), "two-outputs-clicked");
}

// A file-size limit: the window buffers are files in memory, and the limit fails their growth.
// At start that is the end, with the reason; on a later resize the user is told, the old
// picture stays, and the program goes on. (Not killed by SIGXFSZ, silently.)
struct TFileSizeCase {
    const char* Name;
    int LimitBytes;
    bool FailsAtStart;
};

class WaylandFileSizeLimit : public WaylandBoxes, public ::testing::WithParamInterface<TFileSizeCase> {};

TEST_P(WaylandFileSizeLimit, FailsTheBufferWithTheReason) {
    const TFileSizeCase& c = GetParam();
    const std::string limit = "--fsize=" + std::to_string(c.LimitBytes);
    const std::string reason = "Cannot make a window buffer: File too large";
    if (c.FailsAtStart) {
        // Standard error is a pipe: a file would meet the same limit.
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        program_ = std::make_unique<TProcess>(TProcess::SpawnWithFds(
            {"env", "-u", "DISPLAY", "prlimit", limit, BOXES_EXE}, sway_->ClientEnv(), -1, fds[1]));
        ::close(fds[1]);
        std::string errors;
        char chunk[4096];
        for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;)
            errors.append(chunk, static_cast<std::size_t>(n));
        ::close(fds[0]);
        EXPECT_EQ(program_->WaitExit(10s), 1);
        EXPECT_NE(errors.find(reason), std::string::npos) << errors;
        return;
    }
    Start("prlimit", {limit, BOXES_EXE});
    const pid_t pid = program_->Pid();
    // 700 x 500 needs 1.4 MB, beyond the limit; the window's first 520 x 357 (0.74 MB) is not.
    sway_->Command("[pid=" + std::to_string(pid) + "] resize set 700 500");
    const std::optional<TSwayWindow> box = sway_->WaitForWindow(
        [&](const TSwayWindow& w) { return w.Pid == pid && w.Id != window_.Id && w.WindowRect.Width > 0; }, 10s);
    ASSERT_TRUE(box.has_value()) << "no error box; stderr: " << ReadFile(stderrPath_);
    EXPECT_EQ(box->Name, "Boxes");
    sway_->Command("[con_id=" + std::to_string(box->Id) + "] kill");
    ASSERT_TRUE(WaitUntil([&] { return !sway_->WindowById(box->Id).has_value(); }, 10s));
    EXPECT_TRUE(program_->Running()) << ReadFile(stderrPath_);
    sway_->Command("[con_id=" + std::to_string(window_.Id) + "] kill");
    EXPECT_EQ(program_->WaitExit(10s), 0) << ReadFile(stderrPath_);
}

INSTANTIATE_TEST_SUITE_P(Wayland, WaylandFileSizeLimit,
                         ::testing::Values(TFileSizeCase{"AtStart", 0, true},
                                           TFileSizeCase{"OnAResize", 1'000'000, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Standard error a pipe nobody reads: the message about the lost compositor fails to go out,
// and the program still ends with status 1 rather than dying of SIGPIPE.
TEST_F(WaylandBoxes, ACompositorLostWithStandardErrorAClosedPipeEndsWithStatusOne) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    TEnv env = sway_->ClientEnv();
    program_ = std::make_unique<TProcess>(TProcess::SpawnWithFds({"env", "-u", "DISPLAY", BOXES_EXE}, env, -1, fds[1]));
    ::close(fds[1]);
    const pid_t pid = program_->Pid();
    ASSERT_TRUE(
        sway_->WaitForWindow([&](const TSwayWindow& w) { return w.Pid == pid && w.WindowRect.Width > 0; }, 10s));
    ASSERT_TRUE(sway_->Settle(pid));
    sway_->KillCompositor();
    EXPECT_EQ(program_->WaitExit(10s), 1);
}

// A huge resize at scale 3: the buffer is clamped in its own pixels, so the compositor takes it
// and the scene still draws (the old clamp in logical pixels asked for 24000 x 24000).
TEST_F(WaylandBoxes, AHugeResizeAtScaleThreeStillDraws) {
    StartCompositor({3072, 2304, 3, "floating_maximum_size -1 x -1\n"});
    if (IsSkipped()) return;
    Start();
    const pid_t pid = program_->Pid();
    sway_->Command("[pid=" + std::to_string(pid) + "] resize set 8000 8000");
    sway_->Command("[pid=" + std::to_string(pid) + "] move position 0 0");
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::optional<TSwayWindow> w = sway_->WindowById(window_.Id);
            return w && w->WindowRect.Width > 1024 && w->Content().X >= 0 && w->Content().Y >= 0;
        },
        10s))
        << ReadFile(stderrPath_);
    ASSERT_TRUE(sway_->Settle(pid));
    window_ = *sway_->WindowById(window_.Id);
    for (const TSwayWindow& w : sway_->Windows()) EXPECT_FALSE(w.Pid == pid && w.Id != window_.Id) << "an error box";
    ClickAt(10, 10);
    const TRect c = Content();
    TImage last;
    const TImage expected = Picture(900, 900);
    EXPECT_TRUE(WaitUntil(
        [&] {
            last = sway_->Capture({c.X, c.Y, 300, 300});
            return CompareImages(last, expected).empty();
        },
        10s))
        << CompareImages(last, expected) << "; stderr: " << ReadFile(stderrPath_);
}

// WAYLAND_DISPLAY set but empty is the default display, wayland-0 of the runtime folder, for
// the connection as for the messages.
TEST_F(WaylandBoxes, AnEmptyWaylandDisplayIsTheDefaultSocket) {
    const std::string& runtime = sway_->RuntimeDir();
    if (sway_->WaylandDisplay() != "wayland-0")
        std::filesystem::create_symlink(runtime + "/" + sway_->WaylandDisplay(), runtime + "/wayland-0");
    Start(BOXES_EXE, {}, {{"WAYLAND_DISPLAY", ""}});
    ClickAt(10, 10);
    ExpectPicture(Picture(kClientWidth, kClientHeight), "empty-wayland-display");
}

// A program file whose name is not UTF-8: its app id goes out with U+FFFD for the stray byte, so
// that the compositor (and what reads its JSON) sees valid text.
TEST_F(WaylandBoxes, AFileNameThatIsNotUtf8GivesAValidAppId) {
    const std::string exe = sway_->TempDir() +
                            "/BOX\xff"
                            "ES";
    std::filesystem::copy_file(BOXES_EXE, exe);
    Start(exe);
    EXPECT_EQ(window_.AppId,
              "Box\xef\xbf\xbd"
              "es");
}

// A compositor that never releases a buffer (through a proxy that keeps every wl_buffer.release
// from the program): clicks go on drawing, and a close request is still answered.
TEST_F(WaylandBoxes, ACompositorThatKeepsEveryBufferDoesNotHangTheProgram) {
    const std::string runtime = sway_->RuntimeDir();
    TBufferKeepingProxy proxy(runtime + "/wayland-keeping", runtime + "/" + sway_->WaylandDisplay());
    stderrPath_ = sway_->TempDir() + "/program.err";
    program_ = std::make_unique<TProcess>(
        sway_->SpawnClient({BOXES_EXE}, {{"WAYLAND_DISPLAY", "wayland-keeping"}}, stderrPath_));
    // To sway the client is the proxy, whose pid is this test's.
    const std::optional<TSwayWindow> w =
        sway_->WaitForWindow([&](const TSwayWindow& w) { return w.Name == "Form1" && w.WindowRect.Width > 0; }, 10s);
    ASSERT_TRUE(w.has_value()) << "no window; stderr: " << ReadFile(stderrPath_);
    ASSERT_TRUE(sway_->Settle(program_->Pid()));
    window_ = sway_->WindowById(w->Id).value_or(*w);
    for (int click = 0; click < 6; ++click) {
        ClickAt(10 + 50 * click, 10);
        ASSERT_TRUE(sway_->Settle(program_->Pid())) << "click " << click << " hangs the program";
    }
    ExpectPicture(Picture(kClientWidth, kClientHeight), "keeping-compositor");
    EXPECT_GT(proxy.Dropped(), 0) << "the proxy kept no release: the case did not happen";
    sway_->Command("[con_id=" + std::to_string(window_.Id) + "] kill");
    EXPECT_EQ(program_->WaitExit(10s), 0) << ReadFile(stderrPath_);
}

// The size of the last XRGB buffer (the windows'; the cursors' are ARGB) in a WAYLAND_DEBUG=client
// log: "-> wl_shm_pool@N.create_buffer(new id wl_buffer@M, 0, W, H, STRIDE, 1)".
std::pair<int, int> LastWindowBuffer(const std::string& log) {
    std::pair<int, int> size{-1, -1};
    const std::string call = ".create_buffer(new id wl_buffer@";
    for (std::size_t at = log.find(call); at != std::string::npos; at = log.find(call, at + 1)) {
        const std::size_t line = log.find('\n', at);
        int offset = 0, width = 0, height = 0, stride = 0, format = 0;
        const std::string args = log.substr(log.find(',', at) + 1, line - log.find(',', at) - 1);
        if (std::sscanf(args.c_str(), " %d, %d, %d, %d, %d)", &offset, &width, &height, &stride, &format) == 5 &&
            format == 1)
            size = {width, height};
    }
    return size;
}

// A compositor may ask for any size. 0 x 0 leaves the size to the window, which keeps its own;
// 1 x 1 is a window of one pixel; 100,000 x 100,000 is taken at the largest buffer the program
// makes (8192 pixels a side, 256 MB). Through each the program lives and shows no error, and once
// the compositor asks for the usual size again the next click draws the exact scene.
struct TConfigureCase {
    const char* Name;
    std::int32_t Width, Height;  // what the proxy makes every configure say
    std::pair<int, int> Buffer;  // the window's buffer then
};

class WaylandOddConfigure : public WaylandBoxes, public ::testing::WithParamInterface<TConfigureCase> {};

TEST_P(WaylandOddConfigure, TheWindowLivesAndDrawsAgainAtTheUsualSize) {
    const TConfigureCase& c = GetParam();
    const std::string runtime = sway_->RuntimeDir();
    TBufferKeepingProxy proxy(runtime + "/wayland-sizing", runtime + "/" + sway_->WaylandDisplay(), false);
    stderrPath_ = sway_->TempDir() + "/program.err";
    program_ = std::make_unique<TProcess>(sway_->SpawnClient(
        {BOXES_EXE}, {{"WAYLAND_DISPLAY", "wayland-sizing"}, {"WAYLAND_DEBUG", "client"}}, stderrPath_));
    const pid_t pid = program_->Pid();
    const std::optional<TSwayWindow> w =
        sway_->WaitForWindow([&](const TSwayWindow& w) { return w.Name == "Form1" && w.WindowRect.Width > 0; }, 10s);
    ASSERT_TRUE(w.has_value()) << "no window; stderr: " << ReadFileTail(stderrPath_);
    ASSERT_TRUE(sway_->Settle(pid));
    const std::string window = "[con_id=" + std::to_string(w->Id) + "] ";
    // Each resize brings a configure, which the proxy gives `size`.
    const auto configure = [&](std::pair<std::int32_t, std::int32_t> size, const std::string& resize) {
        const int before = proxy.Rewritten();
        proxy.SetConfigureSize(size);
        sway_->Command(window + "resize set " + resize);
        ASSERT_TRUE(WaitUntil([&] { return proxy.Rewritten() > before; }, 10s)) << "no configure came";
        ASSERT_TRUE(sway_->Settle(pid));
        ASSERT_TRUE(program_->Running()) << "status " << program_->WaitExit(1s).value_or(-1) << "; stderr "
                                         << ReadFileTail(stderrPath_);
    };

    configure({c.Width, c.Height}, "600 400");
    if (HasFatalFailure()) return;
    EXPECT_EQ(LastWindowBuffer(ReadFile(stderrPath_)), c.Buffer);
    ClickAt(0, 0);  // onto whatever is there of the window
    ASSERT_TRUE(sway_->Settle(pid));

    configure({kClientWidth, kClientHeight}, "700 500");
    if (HasFatalFailure()) return;
    EXPECT_EQ(LastWindowBuffer(ReadFile(stderrPath_)), (std::pair{kClientWidth, kClientHeight}));
    // Wherever the huge window put it, back where the picture can be read.
    sway_->Command(window + "move position 0 0");
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::optional<TSwayWindow> now = sway_->WindowById(w->Id);
            return now && now->Content().X >= 0 && now->Content().Y >= 0 &&
                   now->Content().X + kClientWidth <= TXSession::ScreenWidth &&
                   now->Content().Y + kClientHeight <= TXSession::ScreenHeight;
        },
        10s));
    ASSERT_TRUE(sway_->Settle(pid));
    window_ = *sway_->WindowById(w->Id);
    ClickAt(100, 100);
    // sway centres a surface smaller than the room it gave the window (0 x 0 left it so).
    TRect at = Content();
    at.X += (at.Width - kClientWidth) / 2;
    at.Y += (at.Height - kClientHeight) / 2;
    const TImage expected = Picture(kClientWidth, kClientHeight);
    TImage last;
    EXPECT_TRUE(WaitUntil(
        [&] {
            return CompareImages(last = sway_->Capture({at.X, at.Y, kClientWidth, kClientHeight}), expected).empty();
        },
        10s))
        << CompareImages(last, expected) << " ("
        << SaveForReport(last, ::testing::TempDir() + "wayland-configure-" + c.Name + ".png") << ")";
    for (const TSwayWindow& other : sway_->Windows())
        EXPECT_FALSE(other.Id != w->Id && other.Name != "") << "an error box";
    sway_->Command(window + "kill");
    EXPECT_EQ(program_->WaitExit(10s), 0);
}

INSTANTIATE_TEST_SUITE_P(Sway, WaylandOddConfigure,
                         ::testing::Values(TConfigureCase{"ZeroByZero", 0, 0, {kClientWidth, kClientHeight}},
                                           TConfigureCase{"OneByOne", 1, 1, {1, 1}},
                                           TConfigureCase{"HundredThousand", 100000, 100000, {8192, 8192}}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A mouse unplugged while its button is held and plugged in again, then every output unplugged
// and plugged in again, as the compositor tells them (through the proxy): the program lives, the
// press it lost draws nothing, and the next click draws the exact scene.
TEST_F(WaylandBoxes, AMouseAndTheOutputsUnpluggedAndBackLeaveTheProgramDrawing) {
    constexpr std::uint32_t kPointer = 1, kKeyboard = 2;  // wl_seat's capabilities
    const std::string runtime = sway_->RuntimeDir();
    TBufferKeepingProxy proxy(runtime + "/wayland-unplug", runtime + "/" + sway_->WaylandDisplay(), false);
    stderrPath_ = sway_->TempDir() + "/program.err";
    program_ = std::make_unique<TProcess>(
        sway_->SpawnClient({BOXES_EXE}, {{"WAYLAND_DISPLAY", "wayland-unplug"}}, stderrPath_));
    const pid_t pid = program_->Pid();
    // sway knows the proxy, not the program, as its client.
    const std::optional<TSwayWindow> w =
        sway_->WaitForWindow([&](const TSwayWindow& w) { return w.Name == "Form1" && w.WindowRect.Width > 0; }, 10s);
    ASSERT_TRUE(w.has_value()) << "no window; stderr: " << ReadFileTail(stderrPath_);
    ASSERT_TRUE(sway_->Settle(pid));
    window_ = sway_->WindowById(w->Id).value_or(*w);
    const auto send = [&](const std::function<void()>& what, const std::string& name) {
        const int before = proxy.Sent();
        what();
        ASSERT_TRUE(WaitUntil([&] { return proxy.Sent() > before; }, 10s)) << name << " not sent";
        ASSERT_TRUE(sway_->Settle(pid)) << name;
        ASSERT_TRUE(program_->Running()) << name << ": status " << program_->WaitExit(1s).value_or(-1) << "; stderr "
                                         << ReadFileTail(stderrPath_);
    };

    const TRect c = Content();
    sway_->MoveTo(c.X + 100, c.Y + 100);
    sway_->Press(1);
    ASSERT_TRUE(sway_->Settle(pid));
    send([&] { proxy.SendSeatCapabilities(kKeyboard); }, "the mouse unplugged");
    if (HasFatalFailure()) return;
    sway_->Release(1);
    ASSERT_TRUE(sway_->Settle(pid));
    EXPECT_EQ(CompareImages(sway_->Capture(Content()), TImage::Filled(kClientWidth, kClientHeight, kButtonFace)), "")
        << "the press of the unplugged mouse drew";
    send([&] { proxy.SendSeatCapabilities(kPointer | kKeyboard); }, "the mouse plugged in");
    send([&] { proxy.SendOutputsRemoved(); }, "the outputs unplugged");
    send([&] { proxy.SendOutputsAdded(); }, "the outputs plugged in");
    if (HasFatalFailure()) return;

    // The new pointer hears of the window once the pointer comes onto it again.
    sway_->MoveTo(c.X > 20 ? c.X - 20 : c.X + c.Width + 20, c.Y + 10);
    ASSERT_TRUE(sway_->Settle(pid));
    ClickAt(200, 250);
    ExpectPicture(Picture(kClientWidth, kClientHeight), "after-unplugging");
    EXPECT_EQ(ReadFile(stderrPath_), "");
    sway_->Command("[con_id=" + std::to_string(window_.Id) + "] kill");
    EXPECT_EQ(program_->WaitExit(10s), 0);
}

// An output scale beyond what the error box's painter draws (17) is taken at the largest it
// does, so the box still shows.
TEST_F(WaylandBoxes, AtScaleSeventeenTheErrorBoxStillShows) {
    StartCompositor({2048, 1536, 17, "floating_maximum_size -1 x -1\n"});
    if (IsSkipped()) return;
    Start(BOXES_FIXTURE_EXE);
    const pid_t pid = program_->Pid();
    sway_->Command("[pid=" + std::to_string(pid) + "] move position 0 0");
    ASSERT_TRUE(sway_->Settle(pid));
    window_ = sway_->WindowById(window_.Id).value_or(window_);
    ClickAt(2, 2);
    const std::optional<TSwayWindow> box = sway_->WaitForWindow(
        [&](const TSwayWindow& w) { return w.Pid == pid && w.Id != window_.Id && w.WindowRect.Width > 0; }, 10s);
    ASSERT_TRUE(box.has_value()) << "no error box; stderr: " << ReadFile(stderrPath_);
    EXPECT_EQ(ReadFile(stderrPath_), "");
}

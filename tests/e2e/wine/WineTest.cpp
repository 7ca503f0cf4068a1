// What is Wine's own in the Windows build on a private X server with a window manager: the
// application window and its title, the icon, start-up show requests, DPI scaling and the
// message box as Windows sees it. The behaviours every window system shares
// are in the behaviour suite (tests/e2e/suite), whose Wine row drives the same build.
#include <gtest/gtest.h>

#include "Wine.h"

#include <algorithm>
#include <sstream>

#include "forms/Icon.h"

namespace e2e::wine {
namespace {

constexpr auto kStartTimeout = std::chrono::milliseconds(60'000);
constexpr auto kDrawTimeout = std::chrono::milliseconds(30'000);
constexpr auto kStateTimeout = std::chrono::milliseconds(20'000);

// A point of the client area far from the boxes: where a click lands changes nothing.
constexpr int kFarX = 490;
constexpr int kFarY = 335;

std::string WindowsPath(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
}

// Waits until the window shows `expected`; on failure, says where it differs and saves both.
::testing::AssertionResult ShowsPicture(TXSession& x, Window w, const TImage& expected, const std::string& what,
                                        std::chrono::milliseconds timeout = kDrawTimeout) {
    const std::string failure = x.WaitForPicture(w, expected, timeout, ReportPath(what));
    if (failure.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << ": " << failure;
}

std::optional<TGeometry> StableGeometry(TXSession& x, Window w, int width, int height) {
    return WaitFor([&] { return x.Geometry(w); },
                   [&](const std::optional<TGeometry>& g) { return g && g->Width == width && g->Height == height; },
                   kStateTimeout)
        .Last;
}

// A Wine run of one program with its window found.
struct TStarted {
    TXSession X;
    std::unique_ptr<TWineRun> Run;
    Window Form = 0;
    std::uint32_t Face = 0;
    TProcess* Process = nullptr;

    explicit TStarted(const std::string& exe, const std::vector<std::string>& args = {},
                      const TPrefixSettings& settings = {}) {
        Run = std::make_unique<TWineRun>(X, settings);
        Process = &Run->Start(exe, args);
        Find();
    }
    // Started by `wine ARGS...` (start /max, the probe's launcher), not as the process itself.
    // With no arguments, `wine BOXES_EXE`.
    TStarted(const std::vector<std::string>& wineArgs, bool expectViewable) {
        Run = std::make_unique<TWineRun>(X);
        if (wineArgs.empty())
            Process = &Run->Start(BOXES_EXE);
        else
            Run->StartWith(wineArgs);
        if (expectViewable)
            Find();
        else
            Face = ButtonFace(*Run, "Form1");
    }

    void Find() {
        const std::optional<Window> found = X.FindWindow("Form1", kStartTimeout);
        if (!found) throw std::runtime_error("no window Form1 appeared");
        Form = *found;
        Face = ButtonFace(*Run, "Form1");
    }

    void Click(int x, int y, int button = 1) { X.ClickInWindow(Form, x, y, button); }
};

TEST(WineBoxes, TheApplicationWindowCarriesTheTitleAndOwnsTheForm) {
    TStarted boxes(BOXES_EXE);
    TXSession& x = boxes.X;
    // The form so has no taskbar button of its own.
    const TProbeResult state = boxes.Run->Probe({"state", "Form1"});
    EXPECT_EQ(state.Get("owner.caption"), "Boxes");
    EXPECT_EQ(state.Get("owner.visible"), "1");
    EXPECT_EQ(state.Get("owner.toolwindow"), "0");
    EXPECT_EQ(state.Get("window.client"), "520 357");
    EXPECT_FALSE(x.IsMaximized(boxes.Form));
    EXPECT_EQ(x.FindWindows("Boxes").size(), 1u) << "the application window, named with the title";
}

TEST(WineBoxes, TitleBarShowsTheProgramIcon) {
    TStarted boxes(BOXES_EXE);
    const std::string ico = ReadFile(BOXES_WIN32_DIR "/src/Boxes.ico");
    ASSERT_FALSE(ico.empty()) << "no " BOXES_WIN32_DIR "/src/Boxes.ico";
    const forms::TIconImage icon = forms::DecodeIcon(ico);

    // The window manager draws the title bar's icon from _NET_WM_ICON: width, height, ARGB rows.
    std::vector<unsigned long> data;
    WaitUntil([&] { return !(data = CardinalProperty(boxes.X.X(), boxes.Form, "_NET_WM_ICON")).empty(); },
              kStateTimeout);
    // Find the image of the icon's own size among those given.
    std::size_t at = 0;
    while (at + 2 <= data.size() && !(data[at] == 32 && data[at + 1] == 32)) at += 2 + data[at] * data[at + 1];
    ASSERT_LE(at + 2 + 32 * 32, data.size()) << "no 32 x 32 image in _NET_WM_ICON";
    ASSERT_EQ(icon.Width, 32);
    ASSERT_EQ(icon.Height, 32);
    int opaque = 0;
    for (int i = 0; i < 32 * 32; ++i) {
        const std::uint32_t shown = static_cast<std::uint32_t>(data[at + 2 + i]);
        const std::uint32_t own = icon.Argb[i];
        EXPECT_EQ(shown >> 24 == 0, own >> 24 == 0) << "transparency differs at pixel " << i;
        if (own >> 24 != 0) {
            ++opaque;
            EXPECT_EQ(shown & 0xFFFFFF, own & 0xFFFFFF) << "colour differs at pixel " << i;
        }
    }
    EXPECT_GT(opaque, 0);
}

enum class TShown { Normal, Maximized, Minimized };

struct TStartCase {
    const char* Name;
    std::vector<std::string> (*WineArgs)();
    TShown Expected;
};
void PrintTo(const TStartCase& c, std::ostream* out) {
    *out << c.Name;
}

const TStartCase kStartCases[] = {
    {"Plain", [] { return std::vector<std::string>{}; }, TShown::Normal},
    {"StartMax",
     [] {
         return std::vector<std::string>{"start", "/max", "/unix", BOXES_EXE};
     },
     TShown::Maximized},
    // `start /min` asks for SW_SHOWMINIMIZED, which is not the request to start minimised.
    {"StartMin",
     [] {
         return std::vector<std::string>{"start", "/min", "/unix", BOXES_EXE};
     },
     TShown::Normal},
    {"ShowMinNoActive",
     [] {
         return std::vector<std::string>{WINE_PROBE_EXE, "launch", "7", WindowsPath(BOXES_EXE)};
     },
     TShown::Minimized},
};

class WineStartMode : public ::testing::TestWithParam<TStartCase> {};

TEST_P(WineStartMode, ShowsTheWindowAsRequested) {
    const TStartCase& c = GetParam();
    TStarted boxes(c.WineArgs(), c.Expected != TShown::Minimized);
    TXSession& x = boxes.X;
    TProbeResult state;
    switch (c.Expected) {
        case TShown::Normal: {
            ASSERT_TRUE(StableGeometry(x, boxes.Form, kClientWidth, kClientHeight));
            EXPECT_FALSE(x.IsMaximized(boxes.Form));
            EXPECT_FALSE(x.IsMinimized(boxes.Form));
            state = boxes.Run->Probe({"state", "Form1"});
            EXPECT_EQ(state.Get("window.zoomed"), "0");
            EXPECT_EQ(state.Get("owner.iconic"), "0");
            break;
        }
        case TShown::Maximized: {
            ASSERT_TRUE(WaitUntil([&] { return x.IsMaximized(boxes.Form); }, kStateTimeout));
            // The size settles after a first report of the normal one.
            const TWaited<std::optional<TGeometry>> maximised =
                WaitFor([&] { return x.Geometry(boxes.Form); },
                        [](const std::optional<TGeometry>& g) {
                            return g && g->Width > kClientWidth && g->Height > kClientHeight;
                        },
                        kStateTimeout);
            ASSERT_TRUE(maximised);
            const std::optional<TGeometry>& g = maximised.Last;
            EXPECT_TRUE(boxes.Run->WaitProbe(
                {"state", "Form1"},
                [&](const TProbeResult& r) {
                    return r.Get("window.zoomed") == "1" &&
                           r.Get("window.client") == std::to_string(g->Width) + " " + std::to_string(g->Height);
                },
                kStateTimeout, &state))
                << state.Get("window.zoomed") << " " << state.Get("window.client");
            // The picture is drawn unscaled at the top-left corner of the larger area.
            ASSERT_TRUE(
                ShowsPicture(x, boxes.Form, TImage::Filled(g->Width, g->Height, boxes.Face), "maximized-blank"));
            boxes.Click(g->Width - 20, g->Height - 20);
            EXPECT_TRUE(ShowsPicture(x, boxes.Form, ScenePicture(g->Width, g->Height, boxes.Face), "maximized-click"));
            break;
        }
        case TShown::Minimized: {
            EXPECT_TRUE(boxes.Run->WaitProbe(
                {"state", "Form1"},
                [](const TProbeResult& r) { return r.Get("owner.iconic") == "1" && r.Get("owner.visible") == "1"; },
                kStateTimeout, &state));
            EXPECT_EQ(state.Get("window.visible"), "0");
            EXPECT_TRUE(x.FindWindows("Form1").empty() || !x.FindWindow("Form1", 0ms)) << "the form is on screen";
            // Restored from the taskbar button: shown normal, blank, and a click draws.
            ASSERT_EQ(boxes.Run->Probe({"restore", "Form1"}).Status, 0);
            boxes.Find();
            ASSERT_TRUE(StableGeometry(x, boxes.Form, kClientWidth, kClientHeight));
            ASSERT_TRUE(
                ShowsPicture(x, boxes.Form, TImage::Filled(kClientWidth, kClientHeight, boxes.Face), "restored"));
            boxes.Click(kFarX, kFarY);
            EXPECT_TRUE(ShowsPicture(x, boxes.Form, ScenePicture(kClientWidth, kClientHeight, boxes.Face),
                                     "click-after-restore"));
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, WineStartMode, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<TStartCase>& info) { return info.param.Name; });

// The box as Windows sees it: owned by the main form, which it disables with the application
// window while it shows, and on the X side a window named with the title, transient for the form.
TEST(WineErrorBox, IsOwnedByTheFormAndDisablesItAndTheApplicationWindow) {
    TStarted fixture(BOXES_FIXTURE_EXE);
    TXSession& x = fixture.X;
    const std::string title = "Boxesfixture";
    EXPECT_EQ(fixture.Run->Probe({"state", "Form1"}).Get("owner.caption"), title);
    fixture.Click(kFarX, kFarY);

    TProbeResult box;
    ASSERT_TRUE(fixture.Run->WaitProbe(
        {"msgbox", title}, [](const TProbeResult& r) { return r.Status == 0; }, kDrawTimeout, &box))
        << "no message box " << title;
    EXPECT_EQ(box.Get("title"), title);
    EXPECT_EQ(box.Get("owner"), "Form1");
    EXPECT_EQ(box.Get("owner.enabled"), "0") << "the main window takes input while the box shows";
    EXPECT_EQ(box.Get("application.enabled"), "0");
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (Window t : x.TransientsFor(fixture.Form))
                if (x.WindowName(t) == title) return true;
            return false;
        },
        kStateTimeout));

    ASSERT_EQ(fixture.Run->Probe({"dismiss", title}).Status, 0);
    ASSERT_TRUE(fixture.Run->WaitProbe(
        {"msgbox", title}, [](const TProbeResult& r) { return r.Status == 1; }, kStateTimeout));
    TProbeResult state;
    EXPECT_TRUE(fixture.Run->WaitProbe(
        {"state", "Form1"}, [](const TProbeResult& r) { return r.Get("window.enabled") == "1"; }, kStateTimeout,
        &state))
        << "the form stays disabled: window.enabled=" << state.Get("window.enabled");
}

}  // namespace
}  // namespace e2e::wine

int main(int argc, char** argv) {
    // The CTest fixture that makes the template prefix every test copies, and the one that
    // removes it.
    if (argc == 3 && std::string(argv[1]) == "--make-template") {
        try {
            e2e::wine::CreateTemplatePrefix(argv[2]);
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Cursor themes whose inheritance never ends, on sway and on weston: the pointer moved onto the
// window is where the program loads its theme, and where a loader that followed such a theme
// would recurse until the program died. On weston the pointer crosses libdecor's frame first,
// which loads a theme of its own for its edges. The program lives on, and the next click draws
// the exact scene.
#include <gtest/gtest.h>

#include "SwaySession.h"
#include "WestonSession.h"

#include <memory>
#include <string>
#include <vector>

#include "Program.h"

namespace {

using namespace e2e;

constexpr std::uint32_t kDefaultArrow = 0x00ffff;  // the "default" theme's picture, where it is shown

struct TLoopingTheme {
    const char* Name;
    std::string XcursorTheme;  // kUnset: none named
    // Themes as name and Inherits list: each gets cursors of its own and this index.theme line.
    std::vector<std::pair<std::string, std::string>> Themes;
    bool DefaultArrowShows;  // the named theme loops, "default" does not: its arrow is the pointer
};

void PrintTo(const TLoopingTheme& c, std::ostream* os) {
    *os << c.Name;
}

// Writes the case's themes under `icons`, beside a "default" that ends.
void WriteThemes(const TLoopingTheme& c, const std::string& icons) {
    WriteCursorTheme(icons, "default", {{24, 8, 8, 0xff000000 | kDefaultArrow}});
    for (const auto& [theme, inherits] : c.Themes) {
        if (theme != "default") WriteCursorTheme(icons, theme, {{24, 8, 8, 0xffff00ff}});
        WriteFile(icons + "/" + theme + "/index.theme",
                  "[Icon Theme]\nName=" + theme + "\nInherits=" + inherits + "\n");
    }
}

class WaylandLoopingCursorTheme : public ::testing::TestWithParam<TLoopingTheme> {};

TEST_P(WaylandLoopingCursorTheme, ThePointerOnTheWindowLeavesTheProgramAliveAndDrawing) {
    const TLoopingTheme& c = GetParam();
    std::unique_ptr<TSwaySession> sway;
    try {
        sway = std::make_unique<TSwaySession>();
    } catch (const ESwayUnavailable& e) {
        GTEST_SKIP() << "sway cannot run here: " << e.what();
    }
    const std::string icons = sway->TempDir() + "/icons";
    WriteThemes(c, icons);
    const std::string err = sway->TempDir() + "/program.err";
    TSwaySession::TStarted started =
        sway->StartProgram({BOXES_EXE}, {{"XCURSOR_PATH", icons}, {"XCURSOR_THEME", c.XcursorTheme}}, err, "");
    TProcess& program = started.Process;
    const std::optional<TSwayWindow> window = started.Window;
    ASSERT_TRUE(sway->Settle(program.Pid()));
    const TRect content = sway->WindowById(window->Id).value_or(*window).Content();

    // In from outside the window, so that the pointer enters it.
    sway->MoveTo(content.X + content.Width + 50, content.Y + content.Height + 50);
    sway->MoveTo(content.X + 100, content.Y + 100);
    const bool settled = sway->Settle(program.Pid());
    ASSERT_TRUE(program.Running()) << "the program ended with status " << program.WaitExit(1s).value_or(-1)
                                   << "; stderr: " << ReadFile(err);
    ASSERT_TRUE(settled);
    if (c.DefaultArrowShows) {  // inside the 8 x 8 arrow: sway may place it half a row off
        TImage last;
        EXPECT_TRUE(WaitUntil(
            [&] {
                return (last = sway->Capture({content.X + 101, content.Y + 101, 6, 6}, true)).AllEqual(kDefaultArrow);
            },
            10s))
            << CompareImages(last, TImage::Filled(6, 6, kDefaultArrow));
    }

    sway->Click(content.X + 200, content.Y + 250);
    sway->MoveTo(content.X + content.Width + 50, content.Y + content.Height + 50);  // its arrow off the picture
    const TImage expected = ExpectedPicture(SceneDump(SCENE_DUMP_EXE), kClientWidth, kClientHeight, kButtonFace);
    TImage last;
    EXPECT_TRUE(sway->WaitForWindowImage(
        window->Id, [&](const TImage& image) { return CompareImages(image, expected).empty(); }, 10s, &last))
        << CompareImages(last, expected) << " ("
        << SaveForReport(last, ::testing::TempDir() + "wayland-looping-theme-" + c.Name + ".png") << ")";
    ASSERT_TRUE(sway->Settle(program.Pid()));
    EXPECT_TRUE(program.Running());
    EXPECT_EQ(ReadFile(err), "");
}

// On weston libdecor draws the frame and sets a pointer of its own over its edges and title bar,
// from a theme it loads itself: "default", as the desktop's settings portal names none here.
TEST_P(WaylandLoopingCursorTheme, ThePointerOnLibdecorsFrameLeavesTheProgramAliveAndDrawing) {
    const TLoopingTheme& c = GetParam();
    std::unique_ptr<TWestonSession> weston;
    try {
        weston = std::make_unique<TWestonSession>();
    } catch (const EWestonUnavailable& e) {
        GTEST_SKIP() << "weston cannot run here: " << e.what();
    }
    const std::string icons = weston->TempDir() + "/looping-icons";
    WriteThemes(c, icons);
    const std::string err = weston->TempDir() + "/program.err";
    TWestonSession::TStarted started =
        weston->StartProgram({BOXES_EXE}, {{"XCURSOR_PATH", icons}, {"XCURSOR_THEME", c.XcursorTheme}}, err);
    TProcess& program = started.Process;
    const TFramedWindow window = started.Window;
    ASSERT_TRUE(weston->Settle(program.Pid()));

    // From the desktop left of the window over its edge and title bar into the client area, in
    // steps: weston loses a pointer that jumps far.
    const TRect& content = window.Content;
    const int barY = content.Y - kTitleBarHeight / 2;
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{content.X - 60, barY},
                                                               {content.X - 30, barY},
                                                               {content.X - 10, barY},
                                                               {content.X + 20, barY},
                                                               {content.X + 40, barY + 1},
                                                               {content.X + 60, content.Y + 20},
                                                               {content.X + 100, content.Y + 100}}) {
        weston->X().MoveTo(x, y);
        const bool settled = weston->Settle(program.Pid());
        ASSERT_TRUE(program.Running()) << "the program ended with status " << program.WaitExit(1s).value_or(-1)
                                       << " with the pointer at " << x << "," << y << "; stderr: " << ReadFile(err);
        ASSERT_TRUE(settled);
    }
    if (c.DefaultArrowShows) {
        TImage last;
        EXPECT_TRUE(WaitUntil(
            [&] {
                return (last = weston->Capture({content.X + 100, content.Y + 100, 8, 8})).AllEqual(kDefaultArrow);
            },
            10s))
            << CompareImages(last, TImage::Filled(8, 8, kDefaultArrow));
    }

    weston->X().Click(content.X + 200, content.Y + 250);
    weston->X().MoveTo(content.X + 200, content.Y + content.Height + 30);  // its arrow off the picture
    const TImage expected = ExpectedPicture(SceneDump(SCENE_DUMP_EXE), kClientWidth, kClientHeight, kButtonFace);
    TImage last;
    EXPECT_TRUE(weston->WaitForImage(
        content, [&](const TImage& image) { return CompareImages(image, expected).empty(); }, 10s, &last))
        << CompareImages(last, expected) << " ("
        << SaveForReport(last, ::testing::TempDir() + "weston-looping-theme-" + c.Name + ".png") << ")";
    ASSERT_TRUE(weston->Settle(program.Pid()));
    EXPECT_TRUE(program.Running());
    EXPECT_EQ(ReadFile(err), "");
}

INSTANTIATE_TEST_SUITE_P(
    Wayland, WaylandLoopingCursorTheme,
    ::testing::Values(
        // Two themes that inherit each other, one of them named: "default" is loaded instead.
        TLoopingTheme{"TwoThemesInheritingEachOther", "one", {{"one", "hicolor;two"}, {"two", "one"}}, true},
        // No theme named: the loader's "default" says it inherits the default theme, meaning
        // another folder's, but the loader takes it as itself. No theme then: sway's pointer stays.
        TLoopingTheme{"DefaultInheritingDefaultWithNoThemeNamed", kUnset, {{"default", "default"}}, false}),
    [](const ::testing::TestParamInfo<TLoopingTheme>& info) { return std::string(info.param.Name); });

}  // namespace

// Cursor themes whose inheritance never ends, on sway: the pointer moved onto the window is where
// the program loads its theme, and where a loader that followed such a theme would recurse until
// the program died. It lives on, and the next click draws the exact scene.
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
    WriteCursorTheme(icons, "default", {{24, 8, 8, 0xff000000 | kDefaultArrow}});
    for (const auto& [theme, inherits] : c.Themes) {
        if (theme != "default") WriteCursorTheme(icons, theme, {{24, 8, 8, 0xffff00ff}});
        WriteFile(icons + "/" + theme + "/index.theme",
                  "[Icon Theme]\nName=" + theme + "\nInherits=" + inherits + "\n");
    }
    const std::string err = sway->TempDir() + "/program.err";
    TProcess program =
        sway->SpawnClient({BOXES_EXE}, {{"XCURSOR_PATH", icons}, {"XCURSOR_THEME", c.XcursorTheme}}, err);
    const std::optional<TSwayWindow> window = sway->WaitForWindow(
        [&](const TSwayWindow& w) { return w.Pid == program.Pid() && w.WindowRect.Width > 0; }, 10s);
    ASSERT_TRUE(window.has_value()) << "no window; stderr: " << ReadFile(err);
    ASSERT_TRUE(sway->Settle(program.Pid()));
    const TBox content = sway->WindowById(window->Id).value_or(*window).Content();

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

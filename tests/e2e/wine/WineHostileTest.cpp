// The Windows build under Wine where its environment is unusual: a program file whose name has
// letters beyond ASCII, and a screen of one dot per inch.
#include <gtest/gtest.h>

#include "Wine.h"

#include <filesystem>

namespace e2e::wine {
namespace {

constexpr auto kStartTimeout = std::chrono::milliseconds(60'000);
constexpr auto kStateTimeout = std::chrono::milliseconds(20'000);

// The title is lowered by the system's own case mapping, for the name as the system gives it:
// BOXÉS.exe is "Boxés", on the application window and on the error box alike.
TEST(WineTitle, LowersLettersBeyondAsciiByTheSystemsCaseMapping) {
    TXSession x;
    TWineRun run(x);
    const std::string exe = run.Prefix().Path() + "/drive_c/BOX\xc3\x89S.exe";  // BOXÉS.exe
    std::filesystem::copy_file(BOXES_FIXTURE_EXE, exe);
    run.Start(exe);
    const std::optional<Window> form = x.FindWindow("Form1", kStartTimeout);
    ASSERT_TRUE(form.has_value()) << "no window Form1 appeared";

    const std::string title = "Box\xc3\xa9s";  // Boxés
    EXPECT_TRUE(WaitUntil([&] { return x.FindWindows(title).size() == 1; }, kStateTimeout))
        << "no application window named " << title;
    EXPECT_TRUE(x.FindWindows("Box\xc3\x89s").empty()) << "the É was left in upper case";

    // The fixture's first click fails: the error box carries the same title.
    x.ClickInWindow(*form, 490, 335);
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (Window t : x.TransientsFor(*form))
                if (x.WindowName(t) == title) return true;
            return false;
        },
        kStateTimeout))
        << "no error box titled " << title;
}

// At 1 dpi the rescaled font height rounds to 0 and the font mapper's default size (a 16-pixel
// cell) sizes the form: 520 × 16 / 13 by 357 × 16 / 13. The native build follows this.
TEST(WineDpiZero, AZeroFontHeightSizesTheFormByTheDefaultFont) {
    TXSession x;
    TPrefixSettings settings;
    settings.LogPixels = 1;
    TWineRun run(x, settings);
    run.Start(BOXES_EXE);
    const std::optional<Window> form = x.FindWindow("Form1", kStartTimeout);
    ASSERT_TRUE(form.has_value()) << "no window Form1 appeared";
    const auto sized = WaitFor(
        [&] { return x.Geometry(*form); },
        [](const std::optional<TGeometry>& g) { return g && g->Width == 640 && g->Height == 439; }, kStateTimeout);
    const std::optional<TGeometry>& g = sized.Last;
    EXPECT_TRUE(sized) << (g ? std::to_string(g->Width) + "x" + std::to_string(g->Height) : std::string("gone"));
}

}  // namespace
}  // namespace e2e::wine

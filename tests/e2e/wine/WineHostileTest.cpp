// The Windows build under Wine where its environment is unusual: a program file whose name has
// letters beyond ASCII, a screen of one dot per inch or of absurdly many, and the environment
// variable that picks a backend on Linux.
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

// The letters where the system's mapping and Unicode's differ: the Windows build keeps them, as
// the native build does (its unit tests hold the same table).
TEST(WineTitle, KeepsTheLettersWhoseLowerCaseDoesNotMapBack) {
    TXSession x;
    TWineRun run(x);
    const std::pair<const char*, const char*> cases[] = {
        {"XA\xc4\xb0"
         "B",
         "Xa\xc4\xb0"
         "b"},                                       // XAİB
        {"X\xe1\xba\x9eSS", "X\xe1\xba\x9ess"},      // XẞSS
        {"X\xc7\x84\xc7\x85", "X\xc7\x86\xc7\x85"},  // XǄǅ
    };
    for (const auto& [name, title] : cases) {
        const std::string exe = run.Prefix().Path() + "/drive_c/" + name + ".exe";
        std::filesystem::copy_file(BOXES_EXE, exe);
        run.Start(exe);
        TProbeResult state;
        EXPECT_TRUE(run.WaitProbe(
            {"state", "Form1"}, [](const TProbeResult& r) { return r.Status == 0; }, kStartTimeout, &state));
        EXPECT_EQ(state.Get("owner.caption"), title);
        const std::optional<Window> form = x.FindWindow("Form1", kStartTimeout);
        ASSERT_TRUE(form.has_value());
        x.RequestClose(*form);
        ASSERT_TRUE(WaitUntil([&] { return x.FindWindows("Form1").empty(); }, kStateTimeout)) << name;
    }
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

// No environment variable changes what a Windows program does: BOXES_BACKEND, whatever it
// names, leaves the Windows build on its one window system.
TEST(WineBackendVariable, ChangesNothing) {
    TXSession x;
    TWineRun run(x);
    for (const char* value : {"x11", "wayland", "nosuch"}) {
        run.Start(BOXES_EXE, {}, {{"BOXES_BACKEND", value}});
        std::optional<Window> form = x.FindWindow("Form1", kStartTimeout);
        ASSERT_TRUE(form.has_value()) << "no window Form1 with BOXES_BACKEND=" << value;
        x.RequestClose(*form);
        ASSERT_TRUE(WaitUntil([&] { return x.FindWindows("Form1").empty(); }, kStateTimeout)) << value;
    }
}

// A screen of 65535 dots per inch: the system cannot make the program's icon at that size, and
// the program cannot start. A GUI program's standard error is seen by no one, so the reason is
// shown in a message box, and it names what failed.
TEST(WineHugeDpi, TheStartUpFailureIsShownInAMessageBoxThatSaysWhatFailed) {
    TXSession x;
    TPrefixSettings settings;
    settings.LogPixels = 65535;
    TWineRun run(x, settings);
    TProcess& program = run.Start(BOXES_EXE);
    TProbeResult box;
    ASSERT_TRUE(run.WaitProbe(
        {"msgbox", "Boxes"}, [](const TProbeResult& r) { return r.Status == 0; }, kStartTimeout, &box))
        << "no message box";
    EXPECT_EQ(box.Get("text").rfind("Cannot load the program's icon MAINICON at ", 0), 0u) << box.Get("text");
    EXPECT_NE(box.Get("text").find("for a screen of 65535 dots per inch"), std::string::npos) << box.Get("text");
    ASSERT_EQ(run.Probe({"dismiss", "Boxes"}).Status, 0);
    EXPECT_EQ(program.WaitExit(kStateTimeout), 1);
}

}  // namespace
}  // namespace e2e::wine

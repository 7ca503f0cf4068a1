// The harness against real processes, a real Xvfb and openbox, and the real scene-dump.
#include <X11/Xatom.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "Harness.h"
#include "Program.h"

namespace {

using namespace e2e;

// Checks the harness from its plainest parts up: child processes and waits, files, pictures and
// scene dumps, then whole X sessions. The window tests share one path: a test starts its own
// TXSession, SpawnProbe runs the probe program in it, the window is looked up by title and pid,
// and pixels, properties or the probe's output are read back. The probe and the window manager act
// in their own time, so such checks poll with a deadline instead of looking once.
constexpr std::uint32_t ProbeBackground = 0x336699;
constexpr std::uint32_t Red = 0xff0000;

// Compares whole 32-bit values, so it relies on the top byte of each pixel being 0, as
// TImage::Filled leaves it.
long CountPixels(const TImage& image, std::uint32_t rgb) {
    return std::count(image.Rgb.begin(), image.Rgb.end(), rgb);
}

// The isolated environment points the probe at the session's display and away from the parent's
// Wayland compositor. Callers create the session first, so the returned process object is
// destroyed before the X server it talks to.
TProcess SpawnProbe(const TXSession& session, std::vector<std::string> extra = {}, const std::string& stdoutPath = "") {
    std::vector<std::string> argv = {HARNESS_PROBE_EXE, "--background", FormatRgb(ProbeBackground)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return TProcess::Spawn(argv, session.IsolatedEnv(), stdoutPath);
}

// ---- processes --------------------------------------------------------------------------------

struct TStatusCase {
    const char* Script;
    // What WaitExit reports: the exit code itself, or 128 plus the signal number.
    int Status;
};

TEST(HarnessProcess, ReportsExitStatusAndSignals) {
    // In the shell, $$ is its own pid, so the shell itself dies by the signal. SIGKILL is 9 and
    // gives 137, SIGTERM is 15 and gives 143.
    const TStatusCase cases[] = {
        {"exit 0", 0}, {"exit 7", 7}, {"kill -KILL $$", 128 + SIGKILL}, {"kill -TERM $$", 128 + SIGTERM}};
    for (const auto& c : cases) {
        TProcess process = TProcess::Spawn({"/bin/sh", "-c", c.Script});
        // WaitExit gives an optional, so a timeout (nullopt) fails this comparison too.
        EXPECT_EQ(process.WaitExit(10s), c.Status) << c.Script;
        EXPECT_FALSE(process.Running()) << c.Script;
    }
}

TEST(HarnessProcess, TerminateEndsAndReapsAChild) {
    TProcess process = TProcess::Spawn({"sleep", "60"});
    const pid_t pid = process.Pid();
    EXPECT_TRUE(process.Running());
    // An empty result means still running; the child sleeps far longer than the 20 ms waited here.
    EXPECT_FALSE(process.WaitExit(20ms).has_value());
    process.Terminate();
    // A wait of 0 ms is enough because Terminate has already collected the child, and its status
    // (143) stays readable afterwards.
    EXPECT_EQ(process.WaitExit(0ms), 128 + SIGTERM);
    // Signal 0 sends nothing and only asks whether the pid exists. An unreaped zombie would still
    // answer 0. The next line reads the errno of this very call, so keep nothing between them.
    EXPECT_EQ(::kill(pid, 0), -1);  // reaped: the pid is no longer ours
    EXPECT_EQ(errno, ESRCH);
}

TEST(HarnessProcess, SpawnThrowsWhenTheProgramCannotRun) {
    // Four ways to fail: an absent path, a bare name that PATH does not have, a file without
    // execute permission, and an empty argv. Each has to surface from Spawn itself, not later as
    // an exit status that a test might take for the program's own.
    EXPECT_THROW(TProcess::Spawn({"/nonexistent/e2e-no-such-program"}), std::runtime_error);
    EXPECT_THROW(TProcess::Spawn({"e2e-no-such-program-in-path"}), std::runtime_error);
    EXPECT_THROW(TProcess::Spawn({"/etc/hostname"}), std::runtime_error);  // not executable
    EXPECT_THROW(TProcess::Spawn({}), std::runtime_error);
}

TEST(HarnessProcess, RunCommandCapturesOutputWithTheExtraEnvironment) {
    // A non-zero exit is a result and not an exception: status 3 comes back with both streams,
    // kept apart. The space in the value shows that it reaches the child in one piece.
    TRunResult r =
        RunCommand({"/bin/sh", "-c", "printf '%s' \"$E2E_A\"; printf 'oops' >&2; exit 3"}, {{"E2E_A", "one two"}}, 10s);
    EXPECT_EQ(r.Status, 3);
    EXPECT_EQ(r.Stdout, "one two");
    EXPECT_EQ(r.Stderr, "oops");
    // More than a pipe holds, so that a reader that waits for the exit first would hang.
    // A PATH in the extra environment is the one the program is looked up in.
    EXPECT_THROW(RunCommand({"sh", "-c", "exit 0"}, {{"PATH", "/nonexistent"}}, 10s), std::runtime_error);
    // The output is all zero bytes, so the size also shows that the captured text is not cut at
    // its first NUL.
    TRunResult big = RunCommand({"/bin/sh", "-c", "head -c 300000 /dev/zero"}, {}, 10s);
    EXPECT_EQ(big.Status, 0);
    EXPECT_EQ(big.Stdout.size(), 300000u);
}

TEST(HarnessProcess, TheLastEntryOfANameWinsAndUnsetRemovesIt) {
    ::setenv("E2E_INHERITED", "from the parent", 1);
    // The shell's ${NAME-gone}, without a colon, gives "gone" only for a variable that is not set;
    // one set to an empty value would print as nothing. So the result tells removal from emptying,
    // both for a name inherited from the parent and for one set earlier in the same list.
    const TRunResult r = RunCommand(
        {"/bin/sh", "-c", "printf '%s|%s|%s' \"$E2E_A\" \"${E2E_INHERITED-gone}\" \"${E2E_B-gone}\""},
        {{"E2E_A", "first"}, {"E2E_A", "second"}, {"E2E_INHERITED", kUnset}, {"E2E_B", "set"}, {"E2E_B", kUnset}}, 10s);
    ::unsetenv("E2E_INHERITED");
    EXPECT_EQ(r.Stdout, "second|gone|gone");
}

// No client of a test's own session may reach the compositor of the session the tests run in.
TEST(HarnessSession, IsolatedClientsSeeNoWaylandDisplayOfTheirParent) {
    TXSession session(WithoutWindowManager());
    ::setenv("WAYLAND_DISPLAY", "wayland-of-the-developer", 1);
    ::setenv("WAYLAND_SOCKET", "9", 1);
    // The variables are put into the test's own environment, which a child would normally inherit,
    // before IsolatedEnv is asked for. The child must still see neither of them, and the session's
    // display.
    const TRunResult r = RunCommand(
        {"/bin/sh", "-c", "printf '%s|%s|%s' \"${WAYLAND_DISPLAY-unset}\" \"${WAYLAND_SOCKET-unset}\" \"$DISPLAY\""},
        session.IsolatedEnv(), 10s);
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("WAYLAND_SOCKET");
    EXPECT_EQ(r.Stdout, "unset|unset|" + session.DisplayName());
}

TEST(HarnessProcess, RunCommandThrowsAtItsDeadline) {
    // Running out of time throws, unlike a failing exit status, so a caller cannot mistake a hung
    // command for a finished one.
    EXPECT_THROW(RunCommand({"sleep", "30"}, {}, 100ms), std::runtime_error);
}

TEST(HarnessProcess, SpawnWritesOutputFiles) {
    const TTempDir dir("e2e-selftest-");
    TProcess process =
        TProcess::Spawn({"/bin/sh", "-c", "echo out; echo err >&2"}, {}, dir.PathOf("o"), dir.PathOf("e"));
    EXPECT_EQ(process.WaitExit(10s), 0);
    EXPECT_EQ(ReadFile(dir.PathOf("o")), "out\n");
    EXPECT_EQ(ReadFile(dir.PathOf("e")), "err\n");
    // The same path for both streams must mean one shared file position. Opened twice, each stream
    // would start at offset 0 and "err\n" would overwrite "out\n".
    TProcess both = TProcess::Spawn({"/bin/sh", "-c", "echo out; echo err >&2"}, {}, dir.PathOf("b"), dir.PathOf("b"));
    EXPECT_EQ(both.WaitExit(10s), 0);
    EXPECT_EQ(ReadFile(dir.PathOf("b")), "out\nerr\n");
}

TEST(HarnessWait, WaitUntilReportsWhetherTheConditionHeld) {
    int calls = 0;
    // The condition turns true on its third call and must not be asked again after that, which the
    // exact count below checks.
    EXPECT_TRUE(WaitUntil([&] { return ++calls == 3; }, 5s));
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(WaitUntil([] { return false; }, 20ms));
}

TEST(HarnessWait, WaitForKeepsTheLastValueItSaw) {
    int calls = 0;
    const TWaited<int> reached = WaitFor([&] { return ++calls; }, [](int n) { return n == 3; }, 10s);
    EXPECT_TRUE(reached.Held);
    EXPECT_EQ(reached.Last, 3);
    // The counter stands at 3 here, so the first value fetched is 4. A last value above 3 shows
    // that the getter ran and that its value survives the timeout.
    const TWaited<int> never = WaitFor([&] { return ++calls; }, [](int) { return false; }, 20ms);
    EXPECT_FALSE(never.Held);
    EXPECT_GT(never.Last, 3);
}

// ---- files ------------------------------------------------------------------------------------

TEST(HarnessFiles, WriteAndReadBackWholeFilesAndTheirTails) {
    const TTempDir dir("e2e-selftest-");
    const std::string path = dir.PathOf("f");
    const char bytes[] = "line 1\n\0binary\r\nend";
    // The explicit length keeps the NUL in the middle, and the minus 1 drops the literal's own
    // terminator. The "\r\n" would show any translation of line ends.
    const std::string content(bytes, sizeof bytes - 1);
    WriteFile(path, content);
    EXPECT_EQ(ReadFile(path), content);
    // The limit counts only bytes of the file: 3 bytes give "end", and the dots come on top. A
    // limit equal to the file's size, as below, cuts nothing and adds no dots.
    EXPECT_EQ(ReadFileTail(path, 3), "...end");
    EXPECT_EQ(ReadFileTail(path, content.size()), content);
    WriteFile(path, "short");  // replaces, does not append
    EXPECT_EQ(ReadFile(path), "short");
    EXPECT_THROW(ReadFile(dir.PathOf("missing")), std::runtime_error);
    // The tail is meant for error messages, so a missing file gives a text about it where ReadFile
    // throws.
    EXPECT_NE(ReadFileTail(dir.PathOf("missing")).find("cannot read"), std::string::npos);
    EXPECT_THROW(WriteFile(dir.PathOf("no-such-folder/f"), "x"), std::runtime_error);
}

TEST(HarnessFiles, TempDirsArePrivateAndGoWithEverythingInThem) {
    std::string path;
    {
        const TTempDir dir("e2e-selftest-");
        // Copied out because the folder object, and its path with it, ends with this block, while
        // the checks after the block still need the path.
        path = dir.Path();
        // rfind with position 0 can match only at the very start, so a result of 0 means "begins
        // with". Later tests use the same idiom.
        EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("e2e-selftest-", 0), 0u);
        // Mode 700 exactly: the owner has every right, group and others none.
        EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
        std::filesystem::create_directories(dir.PathOf("a/b"));
        WriteFile(dir.PathOf("a/b/c"), "x");
        // A link out of the folder is removed, not followed.
        std::filesystem::create_directory_symlink("/usr", dir.PathOf("usr"));
        // MakeTempDir returns a bare path that no object owns, so this folder is removed by hand;
        // remove is enough because it is empty.
        const std::string other = MakeTempDir("e2e-selftest-");  // a new one each time
        EXPECT_NE(other, path);
        std::filesystem::remove(other);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::exists("/usr/bin"));
}

// ---- images and the scene ---------------------------------------------------------------------

TEST(HarnessImage, ExpectedPictureAppliesWritesInOrderAndClips) {
    // For a 3x2 picture: (2,1) is written twice, and the last three writes lie one pixel beyond
    // the left, right and bottom edges.
    const std::vector<TSceneWrite> writes = {{0, 0, 0x010203},  {2, 1, 0xaaaaaa}, {2, 1, 0xbbbbbb},
                                             {-1, 0, 0xcccccc}, {3, 0, 0xcccccc}, {0, 2, 0xcccccc}};
    TImage image = ExpectedPicture(writes, 3, 2, 0x112233);
    ASSERT_EQ(image.Width, 3);
    ASSERT_EQ(image.Height, 2);
    EXPECT_EQ(image.At(0, 0), 0x010203u);
    EXPECT_EQ(image.At(2, 1), 0xbbbbbbu);  // the later write wins
    EXPECT_EQ(image.At(1, 0), 0x112233u);
    // Six pixels less the two that were written, (0,0) and (2,1).
    EXPECT_EQ(CountPixels(image, 0x112233), 4);
    // Each coordinate is checked on its own. In a row-by-row buffer, (3,0) would be index 3 of 6,
    // and a check of the index alone would return a pixel of the next row.
    EXPECT_THROW(image.At(3, 0), std::out_of_range);
    EXPECT_THROW(image.At(0, -1), std::out_of_range);
    EXPECT_THROW(ExpectedPicture(writes, -1, 2, 0), std::invalid_argument);
}

TEST(HarnessImage, ExpectedPictureOverAPictureKeepsWhatTheWritesMiss) {
    const TImage before = ExpectedPicture({{1, 0, 0x444444}}, 3, 2, 0x112233);
    const TImage after = ExpectedPicture(before, {{1, 0, 0x555555}, {0, 1, 0x666666}, {5, 5, 0x777777}});
    // Drawing over an earlier picture equals drawing the surviving writes on the plain background;
    // (5,5) lies outside and leaves no trace.
    EXPECT_EQ(after, ExpectedPicture({{1, 0, 0x555555}, {0, 1, 0x666666}}, 3, 2, 0x112233));
    EXPECT_EQ(ExpectedPicture(before, {}), before);
    TImage broken = before;
    // Five values are left for a 3x2 picture. Such a mismatch is refused even though the pixel to
    // be written, (0,1), still exists.
    broken.Rgb.pop_back();
    EXPECT_THROW(ExpectedPicture(broken, {{0, 1, 0}}), std::invalid_argument);
}

// Writes after the one that matters leave the picture as it is: off the picture, in the colour
// already there (the background, or a repeat), so watching any of them would stop too early or
// never.
TEST(HarnessImage, LastVisibleWriteSkipsWritesThatChangeNothing) {
    // Traced on a 3x2 picture: the first two writes change pixels, the third repeats the second,
    // the fourth paints background on background, and the last two fall outside. The second write
    // is therefore the answer.
    const TSceneWrite last = LastVisibleWrite(
        {{0, 0, 0x111111}, {2, 1, 0x222222}, {2, 1, 0x222222}, {1, 1, 0x112233}, {3, 0, 0x333333}, {-1, 0, 0x444444}},
        3, 2, 0x112233);
    EXPECT_EQ(last.X, 2);
    EXPECT_EQ(last.Y, 1);
    EXPECT_EQ(last.Rgb, 0x222222u);
    // A pixel written back to what it was changes the picture too, and is the one to watch.
    EXPECT_EQ(LastVisibleWrite({{0, 0, 0x111111}, {1, 0, 0x222222}, {0, 0, 0x112233}}, 3, 2, 0x112233).X, 0);
    // The first write has the background's colour and the second lies outside, so there is nothing
    // to watch. That throws, as an empty list does, instead of returning a write that no one could
    // see.
    EXPECT_THROW(LastVisibleWrite({{0, 0, 0x112233}, {5, 5, 0}}, 3, 2, 0x112233), std::runtime_error);
    EXPECT_THROW(LastVisibleWrite({}, 3, 2, 0x112233), std::runtime_error);
}

// One rectangle to fill and what should come of it; FirstX and FirstY are not looked at when
// Filled is 0.
struct TFillCase {
    int X, Y, Width, Height;
    long Filled;         // pixels of a 4x3 image that change
    int FirstX, FirstY;  // the top-left one of them
};

TEST(HarnessImage, FillRectClipsToTheImage) {
    // Clipping by example: at (-2,-2), 3x3 covers columns and rows -2 to 0, which leaves the
    // single pixel (0,0); at (3,2), 5x5 leaves only the last pixel. Rectangles starting at column
    // 4 or row 3 are just outside, and a zero or negative width fills nothing without an error.
    const TFillCase cases[] = {{1, 1, 2, 1, 2, 1, 1},  {-2, -2, 3, 3, 1, 0, 0},    {3, 2, 5, 5, 1, 3, 2},
                               {0, 0, 4, 3, 12, 0, 0}, {-9, -9, 99, 99, 12, 0, 0}, {4, 0, 1, 1, 0, 0, 0},
                               {0, 3, 1, 1, 0, 0, 0},  {0, 0, 0, 3, 0, 0, 0},      {0, 0, -1, 3, 0, 0, 0}};
    for (const TFillCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.X) + "," + std::to_string(c.Y) + " " + std::to_string(c.Width) + "x" +
                     std::to_string(c.Height));
        TImage image = TImage::Filled(4, 3, 0x000000);
        image.FillRect(c.X, c.Y, c.Width, c.Height, 0xabcdef);
        EXPECT_EQ(CountPixels(image, 0xabcdef), c.Filled);
        if (c.Filled > 0) {
            EXPECT_EQ(image.At(c.FirstX, c.FirstY), 0xabcdefu);
        }
    }
    // The top byte is dropped, 0xff123456 becoming 0x123456, so colours that carry an alpha byte
    // still compare equal.
    EXPECT_EQ(TImage::Filled(2, 1, 0xff123456).Rgb, (std::vector<std::uint32_t>{0x123456, 0x123456}));
    // A zero side makes a valid empty picture; only a negative one is an error.
    EXPECT_TRUE(TImage::Filled(0, 5, 0).Empty());
    EXPECT_THROW(TImage::Filled(-1, 5, 0), std::invalid_argument);
    // Claims 2x2 but holds one pixel. The fill would touch only (0,0), which exists, and must
    // still be refused.
    TImage broken{2, 2, {0}};
    EXPECT_THROW(broken.FillRect(0, 0, 1, 1, 0), std::invalid_argument);
}

TEST(HarnessImage, CompareImagesNamesSizesAndPixels) {
    TImage a = ExpectedPicture({}, 4, 3, 0x000000);
    EXPECT_EQ(CompareImages(a, a), "");
    // Both pictures have 12 pixels, so the sizes are compared side by side and not by pixel count.
    EXPECT_EQ(CompareImages(a, ExpectedPicture({}, 3, 4, 0)), "size 4x3, expected 3x4");
    // The write to (1,2) is listed first, yet the report names (3,0) first: differences are told
    // row by row from the top.
    TImage b = ExpectedPicture({{1, 2, 0x10ab20}, {3, 0, 0xffffff}}, 4, 3, 0x000000);
    EXPECT_EQ(CompareImages(b, a),
              "2 of 12 pixels differ: (3,0) is ffffff, expected 000000; (1,2) is 10ab20, expected 000000");
    // The limit shortens the list of named pixels, not the count: two still differ, one is named,
    // and "..." stands for the rest.
    EXPECT_EQ(CompareImages(b, a, 1), "2 of 12 pixels differ: (3,0) is ffffff, expected 000000; ...");
    EXPECT_TRUE(a.AllEqual(0));
    EXPECT_FALSE(b.AllEqual(0));
    // An empty picture equals no colour. Otherwise a wait for a plain background would succeed on
    // a window that shows nothing.
    EXPECT_FALSE(TImage{}.AllEqual(0));
}

TEST(HarnessImage, SavePngWritesAPictureThatReadsBackTheSame) {
    const TTempDir dir("e2e-selftest-");
    const std::string path = dir.PathOf("picture.png");
    // Unequal sides and a colour with three different channels, so swapped dimensions or a swapped
    // channel order would not read back the same.
    const TImage picture = ExpectedPicture({{0, 0, 0xff0000}, {4, 3, 0x123456}}, 5, 4, 0x00ff00);
    EXPECT_EQ(SavePng(picture, path), path);
    EXPECT_EQ(ReadPng(path), picture);
    EXPECT_THROW(SavePng(picture, dir.PathOf("no-such-folder/picture.png")), std::runtime_error);
    EXPECT_THROW(ReadPng(dir.PathOf("missing.png")), std::runtime_error);
}

TEST(HarnessScene, SceneDumpGivesTheKnownPicture) {
    const std::vector<TSceneWrite> writes = LoadSceneDump(SCENE_DUMP_EXE);
    ASSERT_FALSE(writes.empty());
    const std::uint32_t background = 0xf5f5f5;
    const TImage picture = ExpectedPicture(writes, 520, 357, background);
    EXPECT_EQ(FormatRgb(picture.At(50, 50)), "000000");  // an edge of the boxes
    EXPECT_EQ(FormatRgb(picture.At(75, 75)), "10ab20");  // the green face
    EXPECT_EQ(FormatRgb(picture.At(263, 200)), FormatRgb(background));
}

TEST(HarnessScene, MalformedDumpsAreRejected) {
    const TTempDir dir("e2e-selftest-dump-");
    // Writes a small shell script that prints `output` and returns its path. The text becomes
    // printf's format inside single quotes, so it must contain neither a quote nor a stray percent
    // sign.
    auto script = [&](const std::string& name, const std::string& output) {
        const std::string path = dir.PathOf(name);
        WriteFile(path, "#!/bin/sh\nprintf '" + output + "'\n");
        // LoadSceneDump runs the file as a program, so it needs the execute right.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    };
    // In turn: a colour with non-hex letters after a good line, a colour of five digits, no
    // colour, a surplus word, no output at all, and a lone dash. The first shows that one bad line
    // rejects the whole dump.
    const char* outputs[] = {"1 2 0a0b0c\n3 4 zz0000\n", "1 2 0a0b0\n", "1 2\n", "1 2 0a0b0c extra\n", "", "-\n"};
    int index = 0;
    for (const char* output : outputs)
        EXPECT_THROW(LoadSceneDump(script("dump" + std::to_string(index++), output)), std::runtime_error) << output;
    // Negative coordinates are legal, since drawing may run off the picture and ExpectedPicture
    // clips it. Hex digits may be of either case.
    const auto writes = LoadSceneDump(script("good", "1 2 0a0b0c\\n-3 40 FFfe01\\n"));
    // An ASSERT, because the lines below index both entries.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].X, 1);
    EXPECT_EQ(writes[0].Y, 2);
    EXPECT_EQ(writes[0].Rgb, 0x0a0b0cu);
    EXPECT_EQ(writes[1].X, -3);
    EXPECT_EQ(writes[1].Y, 40);
    EXPECT_EQ(writes[1].Rgb, 0xfffe01u);
}

// ---- windows ----------------------------------------------------------------------------------

class HarnessWindow : public ::testing::TestWithParam<bool> {};

// With openbox the client sits in a frame; without it, straight on the root.
TEST_P(HarnessWindow, FindsCapturesAndClicksTheProbe) {
    // True runs the test under openbox, false on a bare server.
    TXSession session(GetParam() ? TXSessionOptions{} : WithoutWindowManager());
    ASSERT_TRUE(session.X());
    ASSERT_EQ(session.DisplayName().rfind(':', 0), 0u);
    TProcess probe = SpawnProbe(session, {"--size", "200x150"});
    auto w = session.FindWindow("HarnessProbe", 10s, probe.Pid());
    ASSERT_TRUE(w);
    EXPECT_EQ(session.WindowName(*w), "HarnessProbe");
    EXPECT_EQ(session.WindowPid(*w), probe.Pid());
    // The title fits but the pid does not, so nothing may be found. The next line does the reverse
    // with a shortened title: names must match whole. Both waits run to their end, hence the short
    // timeouts.
    EXPECT_FALSE(session.FindWindow("HarnessProbe", 50ms, probe.Pid() + 100000));
    EXPECT_FALSE(session.FindWindow("HarnessProb", 50ms));

    // The position is relative to the root window and not to the frame, which is why CaptureRect
    // can use it below as screen coordinates.
    auto g = session.Geometry(*w);
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->Viewable);
    EXPECT_EQ(g->Width, 200);
    EXPECT_EQ(g->Height, 150);
    if (GetParam()) {  // openbox's frame puts the client below its title bar
        EXPECT_GT(g->Y, 0);
    } else {
        EXPECT_EQ(g->X, 0);
        EXPECT_EQ(g->Y, 0);
    }

    TImage image;
    // A window can be viewable before its program has drawn, so the picture is polled. The last
    // capture stays in `image` for the failure message.
    ASSERT_TRUE(session.WaitForImage(
        *w, [](const TImage& i) { return i.AllEqual(ProbeBackground); }, 10s, &image))
        << CompareImages(image, ExpectedPicture({}, 200, 150, ProbeBackground));
    // The root window over the same rectangle is the same picture.
    EXPECT_EQ(CompareImages(session.CaptureRect(g->X, g->Y, g->Width, g->Height), image), "");

    // The probe marks the clicked point with one red pixel, so finding it at exactly (30,40) shows
    // that window coordinates are translated correctly, with a frame or without.
    session.ClickInWindow(*w, 30, 40);
    // The width is checked first because a window that cannot be captured gives an empty picture,
    // on which At would throw.
    ASSERT_TRUE(session.WaitForImage(
        *w, [](const TImage& i) { return i.Width == 200 && i.At(30, 40) == Red; }, 10s, &image));
    EXPECT_EQ(CountPixels(image, Red), 1);
    // 30000 pixels less the dot: the click changed nothing else.
    EXPECT_EQ(CountPixels(image, ProbeBackground), 200 * 150 - 1);

    // This only asks; the probe ends by itself, and status 0 tells that from being killed.
    session.RequestClose(*w);
    EXPECT_EQ(probe.WaitExit(10s), 0);
    EXPECT_TRUE(WaitUntil([&] { return session.FindWindows("HarnessProbe").empty(); }, 10s));
}

// Gives the two runs the readable names Openbox and Bare in place of numbers.
INSTANTIATE_TEST_SUITE_P(WithAndWithoutWindowManager, HarnessWindow, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Openbox" : "Bare"; });

TEST(HarnessWindowManager, ResizeMaximizeMinimizeAndRestore) {
    TXSession session;
    TProcess probe = SpawnProbe(session);
    auto w = session.FindWindow("HarnessProbe", 10s, probe.Pid());
    ASSERT_TRUE(w);
    // Geometry gives no value for a window that is gone, so that is tested before any member is
    // read.
    auto sizeIs = [&](int width, int height) {
        auto g = session.Geometry(*w);
        return g && g->Viewable && g->Width == width && g->Height == height;
    };

    session.RequestResize(*w, 300, 220);
    ASSERT_TRUE(WaitUntil([&] { return sizeIs(300, 220); }, 10s));
    // The size alone does not show that the program has repainted. Demanding the new width with
    // every pixel in the background colour covers the newly gained area too.
    EXPECT_TRUE(session.WaitForImage(
        *w, [](const TImage& i) { return i.Width == 300 && i.AllEqual(ProbeBackground); }, 10s));

    EXPECT_FALSE(session.IsMaximized(*w));
    session.RequestMaximize(*w);
    // The window manager sets the maximised state before the window has its new size.
    ASSERT_TRUE(WaitUntil(
        [&] {
            auto g = session.Geometry(*w);
            return session.IsMaximized(*w) && g && g->Width > TXSession::ScreenWidth - 20;
        },
        10s));
    auto maximized = session.Geometry(*w);
    ASSERT_TRUE(maximized);
    EXPECT_GT(maximized->Width, TXSession::ScreenWidth - 20);
    // The height gets more slack than the width, 60 against 20, because the frame's title bar
    // takes its share of the screen.
    EXPECT_GT(maximized->Height, TXSession::ScreenHeight - 60);
    session.RequestUnmaximize(*w);
    // Unmaximizing has to bring back the size from before, 300x220, and not just clear the state.
    ASSERT_TRUE(WaitUntil([&] { return !session.IsMaximized(*w) && sizeIs(300, 220); }, 10s));

    EXPECT_FALSE(session.IsMinimized(*w));
    session.RequestMinimize(*w);
    ASSERT_TRUE(WaitUntil([&] { return session.IsMinimized(*w); }, 10s));
    // The minimized state and the unmapping of the window can arrive at different moments, so each
    // has its own wait. The window still exists meanwhile, and so has a geometry.
    EXPECT_TRUE(WaitUntil([&] { return !session.Geometry(*w)->Viewable; }, 10s));
    EXPECT_TRUE(session.Capture(*w).Empty());
    // The check accepts any picture, yet the wait fails: a window that is not viewable offers no
    // picture to accept.
    EXPECT_FALSE(session.WaitForImage(
        *w, [](const TImage&) { return true; }, 50ms));
    EXPECT_FALSE(session.FindWindow("HarnessProbe", 50ms, probe.Pid()));
    // The plain lookup above passes over hidden windows; with viewable set to false the same
    // window is found again.
    EXPECT_EQ(session.FindWindow("HarnessProbe", 1s, probe.Pid(), /*viewable=*/false), w);

    session.RequestRestore(*w);
    ASSERT_TRUE(WaitUntil([&] { return !session.IsMinimized(*w) && sizeIs(300, 220); }, 10s));
    EXPECT_TRUE(session.WaitForImage(
        *w, [](const TImage& i) { return i.AllEqual(ProbeBackground); }, 10s));
}

TEST(HarnessWindowManager, KeysReachTheActiveWindow) {
    TXSession session;
    // The probe prints a "key ..." line for each key it receives, and this file collects them.
    const std::string log = session.TempDir() + "/probe.out";
    TProcess probe = SpawnProbe(session, {}, log);
    auto w = session.FindWindow("HarnessProbe", 10s, probe.Pid());
    ASSERT_TRUE(w);
    // Key events from XTest go to whichever window has the focus, so the probe must be active
    // first.
    session.Activate(*w);
    session.KeyPress("A");  // needs Shift
    session.KeyPress("b");
    // Shift is held by hand here: the probe reports the Shift key itself, then "c" as "C", and
    // after the release "d" stays lower case.
    session.KeyDown("Shift_R");
    session.KeyPress("c");
    session.KeyUp("Shift_R");
    session.KeyPress("d");
    // Keys arrive in order, so once the last one is logged the earlier ones are there too.
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(log).find("key d\n") != std::string::npos; }, 10s)) << ReadFile(log);
    // Looks for a run inside the log, so lines before "key A", such as one for the Shift it needs,
    // do no harm.
    EXPECT_NE(ReadFile(log).find("key A\nkey b\nkey Shift_R\nkey C\nkey d\n"), std::string::npos) << ReadFile(log);
    EXPECT_THROW(session.KeyPress("NoSuchKeyName"), std::runtime_error);
    session.KeyPress("Escape");
    EXPECT_EQ(probe.WaitExit(10s), 0);
}

TEST(HarnessWindowManager, FindsTransientsOfAnOwner) {
    TXSession session;
    TProcess probe = SpawnProbe(session, {"--with-transient"});
    auto owner = session.FindWindow("HarnessProbe", 10s, probe.Pid());
    auto dialog = session.FindWindow("HarnessProbe Dialog", 10s, probe.Pid());
    ASSERT_TRUE(owner);
    ASSERT_TRUE(dialog);
    // The relation goes one way: the dialog belongs to the owner, and the next line checks that
    // the dialog owns nothing.
    EXPECT_EQ(session.TransientsFor(*owner), std::vector<Window>{*dialog});
    EXPECT_TRUE(session.TransientsFor(*dialog).empty());
}

TEST(HarnessSession, ResourcesMergeIntoTheServer) {
    TXSession session(WithoutWindowManager());
    session.MergeResources("Xft.dpi: 144\n");
    const auto resources = StringProperty(session.X(), DefaultRootWindow(session.X()), XA_RESOURCE_MANAGER);
    ASSERT_TRUE(resources);
    // The space given after the colon comes back as a tab: the resources are parsed and written
    // anew, not stored as the text passed in.
    EXPECT_NE(resources->find("Xft.dpi:\t144"), std::string::npos) << *resources;
}

TEST(HarnessSession, PropertiesReadBackAsSetAndNotAtAllWhenAbsentOrOfAnotherFormat) {
    TXSession session(WithoutWindowManager());
    Display* x = session.X();
    // Never mapped, as properties do not need a visible window.
    const Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0);
    // `count` is a number of elements of `format` bits, not of bytes; for format 32, Xlib expects
    // an array of long, whatever the size of long.
    auto set = [&](const char* name, Atom type, int format, const void* data, int count) {
        XChangeProperty(x, w, XInternAtom(x, name, False), type, format, PropModeReplace,
                        static_cast<const unsigned char*>(data), count);
    };
    set("E2E_TEXT", XInternAtom(x, "UTF8_STRING", False), 8, "one\0two\0", 8);
    // Set as 32 bits; Xlib takes them as longs and the server keeps the low 32 bits of each.
    const long numbers[] = {32, static_cast<long>(0xff102030UL), -1};
    set("E2E_NUMBERS", XA_CARDINAL, 32, numbers, 3);
    set("E2E_EMPTY", XA_STRING, 8, "", 0);
    XSync(x, False);

    // The length is spelled out because both NULs belong to the value; a plain literal would end
    // at the first one.
    EXPECT_EQ(StringProperty(x, w, "E2E_TEXT"), std::string("one\0two\0", 8));
    EXPECT_EQ(StringProperty(x, w, XInternAtom(x, "E2E_TEXT", False)), std::string("one\0two\0", 8));
    // Set but empty reads as "", while an unset property gives nullopt further down.
    EXPECT_EQ(StringProperty(x, w, "E2E_EMPTY"), "");
    // Values come back unsigned, without sign extension: -1 reads as 0xffffffff even where long
    // has 64 bits.
    EXPECT_EQ(CardinalProperty(x, w, "E2E_NUMBERS"), (std::vector<unsigned long>{32, 0xff102030UL, 0xffffffffUL}));
    EXPECT_EQ(StringProperty(x, w, "E2E_NUMBERS"), std::nullopt);
    // An empty list stands both for absent and for another format; HasProperty is what tells
    // whether the property exists.
    EXPECT_TRUE(CardinalProperty(x, w, "E2E_TEXT").empty());
    EXPECT_EQ(StringProperty(x, w, "E2E_UNSET"), std::nullopt);
    EXPECT_TRUE(CardinalProperty(x, w, "E2E_UNSET").empty());
    EXPECT_TRUE(HasProperty(x, w, XInternAtom(x, "E2E_EMPTY", False)));
    EXPECT_FALSE(HasProperty(x, w, XInternAtom(x, "E2E_UNSET", False)));

    // A window that is gone reads as one without properties, and the test goes on.
    XDestroyWindow(x, w);
    XSync(x, False);
    // The server answers with a BadWindow error here, for which Xlib's default handler would end
    // the whole test process.
    EXPECT_EQ(StringProperty(x, w, "E2E_TEXT"), std::nullopt);
    EXPECT_TRUE(CardinalProperty(x, w, "E2E_NUMBERS").empty());
    EXPECT_FALSE(HasProperty(x, w, XInternAtom(x, "E2E_TEXT", False)));
}

TEST(HarnessSession, WaitForPictureSaysWhatDiffersAndKeepsBothPictures) {
    TXSession session(WithoutWindowManager());
    TProcess probe = SpawnProbe(session, {"--size", "40x30"});
    const auto w = session.FindWindow("HarnessProbe", 10s, probe.Pid());
    ASSERT_TRUE(w);
    const TTempDir dir("e2e-selftest-");
    const TImage background = TImage::Filled(40, 30, ProbeBackground);
    // A match returns an empty report and saves no pictures, which the next line checks.
    EXPECT_EQ(session.WaitForPicture(*w, background, 10s, dir.PathOf("shown")), "");
    EXPECT_FALSE(std::filesystem::exists(dir.PathOf("shown-actual.png")));

    TImage dotted = background;
    dotted.FillRect(3, 4, 1, 1, Red);
    // The probe never draws this dot, so the wait runs its full 50 ms and then reports on the last
    // picture seen.
    const std::string report = session.WaitForPicture(*w, dotted, 50ms, dir.PathOf("missed"));
    // 40x30 makes 1200 pixels. Only the start is compared, because the path of the temporary
    // folder follows.
    EXPECT_EQ(report.rfind("1 of 1200 pixels differ: (3,4) is 336699, expected ff0000 (saved ", 0), 0u) << report;
    EXPECT_NE(report.find(dir.PathOf("missed-actual.png")), std::string::npos) << report;
    // The two files must not be swapped: "actual" holds what the screen showed, "expected" the
    // picture asked for.
    EXPECT_EQ(ReadPng(dir.PathOf("missed-actual.png")).At(3, 4), ProbeBackground);
    EXPECT_EQ(ReadPng(dir.PathOf("missed-expected.png")), dotted);
    // A window that is not there never shows anything.
    EXPECT_EQ(session.WaitForPicture(0x7fffffff, background, 50ms, dir.PathOf("gone")).rfind("size 0x0", 0), 0u);
}

TEST(HarnessSession, CaptureRectClipsToTheScreen) {
    TXSession session(WithoutWindowManager());
    struct TCase {
        int X, Y, Width, Height, ExpectedWidth, ExpectedHeight;
    };
    // On a 1024x768 screen, 100x100 at (1000,700) keeps 24 columns and 68 rows, and 10x10 at
    // (-4,-6) keeps 6 and 4. Rectangles wholly outside, or without width, give an empty picture
    // and no error.
    const TCase cases[] = {{0, 0, 10, 5, 10, 5},         {1000, 700, 100, 100, 24, 68}, {-4, -6, 10, 10, 6, 4},
                           {-20, 0, 10, 10, 0, 0},       {1024, 0, 10, 10, 0, 0},       {0, 0, 0, 10, 0, 0},
                           {0, 0, 5000, 5000, 1024, 768}};
    for (const auto& c : cases) {
        const TImage image = session.CaptureRect(c.X, c.Y, c.Width, c.Height);
        EXPECT_EQ(image.Width, c.ExpectedWidth) << c.X << "," << c.Y << " " << c.Width << "x" << c.Height;
        EXPECT_EQ(image.Height, c.ExpectedHeight) << c.X << "," << c.Y << " " << c.Width << "x" << c.Height;
        EXPECT_EQ(image.Rgb.size(), static_cast<std::size_t>(c.ExpectedWidth * c.ExpectedHeight));
    }
}

TEST(HarnessSession, SessionsAreSeparateAndCleanUp) {
    std::string dir;
    pid_t server = 0;
    {
        // Both sessions live at the same time, so a shared display number or folder would show up
        // here.
        TXSession a(WithoutWindowManager());
        TXSession b(WithoutWindowManager());
        EXPECT_NE(a.DisplayName(), b.DisplayName());
        EXPECT_NE(a.TempDir(), b.TempDir());
        // The folder and the server's pid are noted now, because the checks after the block need
        // them when the session is gone.
        dir = a.TempDir();
        server = a.ServerPid();
        EXPECT_TRUE(std::filesystem::is_directory(dir));
        EXPECT_EQ(::kill(server, 0), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(dir));
    // A server that was ended but not reaped would still answer signal 0, so this checks both.
    EXPECT_EQ(::kill(server, 0), -1);
}

TEST(HarnessSession, KillServerEndsItsClients) {
    TXSession session;
    TProcess probe = SpawnProbe(session);
    ASSERT_TRUE(session.FindWindow("HarnessProbe", 10s, probe.Pid()));
    session.KillServer();
    // The session's own connection goes with the server, so X() has to be tested after KillServer.
    // Capture throws instead of using the null display.
    EXPECT_EQ(session.X(), nullptr);
    EXPECT_THROW(session.Capture(1), std::runtime_error);
    auto status = probe.WaitExit(10s);
    ASSERT_TRUE(status);
    // Losing its display must end the probe with a failure; the exact status is left open.
    EXPECT_NE(*status, 0);
}

}  // namespace

// The native program where the X server or the window manager says no: a server whose client
// slots are all taken, and a window manager that takes the program's map request and never maps
// the window.
#include <gtest/gtest.h>

#include "Harness.h"
#include "Program.h"

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <thread>

namespace {

using namespace e2e;

TImage Picture() {
    return ExpectedPicture(SceneDump(SCENE_DUMP_EXE), kClientWidth, kClientHeight, kButtonFace);
}

// ---------------------------------------------------------------------------------------------
// 100 instances against a server that takes 64 clients. Those it refuses end at once with status 1
// and one line that gives the server's reason; those it takes work as any other.

TEST(HostileClientLimit, InstancesTheServerRefusesEndSayingWhyAndTheOthersWork) {
    constexpr std::size_t kInstances = 100;
    TXSessionOptions options = WithoutWindowManager();
    options.ServerArgs = {"-maxclients", "64"};
    TXSession server(options);
    std::vector<TProcess> programs;
    std::vector<std::string> errors;
    for (std::size_t i = 0; i < kInstances; ++i) {
        errors.push_back(server.TempDir() + "/program" + std::to_string(i) + ".err");
        programs.push_back(TProcess::Spawn({BOXES_EXE}, server.IsolatedEnv(), "", errors.back()));
    }
    // Each one either ends or shows its window.
    std::vector<std::optional<int>> status(kInstances);
    std::vector<Window> windows(kInstances, 0);
    const auto decided = [&](std::size_t i) { return status[i].has_value() || windows[i] != 0; };
    const bool all = WaitUntil(
        [&] {
            std::size_t count = 0;
            for (std::size_t i = 0; i < kInstances; ++i) {
                if (!decided(i) && !programs[i].Running()) {
                    status[i] = programs[i].WaitExit(1s);
                } else if (!decided(i)) {
                    if (const std::optional<Window> w = server.FindWindow("Form1", 0s, programs[i].Pid()))
                        windows[i] = *w;
                }
                count += decided(i) ? 1 : 0;
            }
            return count == kInstances;
        },
        60s);
    ASSERT_TRUE(all) << "some instance neither ended nor showed its window";

    const std::string reason = "x11: cannot open display \"" + server.DisplayName() +
                               "\": the server refused the connection: Maximum number of clients reached\n";
    std::vector<std::size_t> working;
    for (std::size_t i = 0; i < kInstances; ++i) {
        if (windows[i] != 0) {
            working.push_back(i);
            continue;
        }
        EXPECT_EQ(status[i], 1) << "instance " << i;
        const std::string err = ReadFile(errors[i]);
        EXPECT_TRUE(err.ends_with(reason) && std::count(err.begin(), err.end(), '\n') == 1)
            << "instance " << i << ": " << err;
    }
    // The harness's own connection has one of the 64.
    EXPECT_GE(kInstances - working.size(), kInstances - 63);
    ASSERT_GE(working.size(), 3u);

    // Two end, which leaves room for the harness's connection that pings; every other one answers.
    for (std::size_t i : {working[0], working[1]}) programs[i].Terminate();
    working.erase(working.begin(), working.begin() + 2);
    for (std::size_t i : working) EXPECT_TRUE(server.Ping(windows[i])) << "instance " << i;
    // The one on top draws.
    const std::optional<Window> top = server.FindWindow("Form1", 10s);
    ASSERT_TRUE(top.has_value());
    server.ClickInWindow(*top, 200, 250);
    ASSERT_TRUE(server.Ping(*top));
    EXPECT_EQ(server.WaitForPicture(*top, Picture(), 10s, ::testing::TempDir() + "hostile-client-limit"), "");
    for (std::size_t i : working) EXPECT_EQ(ReadFile(errors[i]), "") << "instance " << i;
}

// ---------------------------------------------------------------------------------------------
// A window manager that takes the map request of the window and never maps it. The program cannot
// tell it from one that maps late (or keeps the window on another desktop): it waits, asleep; a
// window mapped later draws as ever, and unmapped it still ends on a close or SIGTERM.

enum class TAfterwards { MappedLate, Closed, Terminated };
struct TNeverMapsCase {
    const char* Name;
    TAfterwards Afterwards;
};

void PrintTo(const TNeverMapsCase& c, std::ostream* os) {
    *os << c.Name;
}

class HostileNeverMaps : public ::testing::TestWithParam<TNeverMapsCase> {};

// The process's state letter in /proc (R running, S sleeping, ...), or '?' once it is gone.
char ProcessState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return '?';
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

struct TDisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

TEST_P(HostileNeverMaps, TheProgramWaitsAsleepAndStillEnds) {
    TXSession server(WithoutWindowManager());
    // The window manager: the redirection of the root's children, and nothing done with it.
    const std::unique_ptr<Display, TDisplayCloser> wm(XOpenDisplay(server.DisplayName().c_str()));
    ASSERT_TRUE(wm);
    XSelectInput(wm.get(), DefaultRootWindow(wm.get()), SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(wm.get(), False);

    const std::string stderrPath = server.TempDir() + "/program.err";
    TProcess program = TProcess::Spawn({BOXES_EXE}, server.IsolatedEnv(), "", stderrPath);
    Window window = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            while (XPending(wm.get()) > 0) {
                XEvent event;
                XNextEvent(wm.get(), &event);
                if (event.type == MapRequest) window = event.xmaprequest.window;
            }
            return window != 0 || !program.Running();
        },
        10s))
        << "no map request; stderr: " << ReadFile(stderrPath);
    ASSERT_NE(window, 0u) << "the program ended: " << program.WaitExit(1s).value_or(-1) << "; " << ReadFile(stderrPath);
    EXPECT_EQ(server.WindowName(window), "Form1");
    ASSERT_TRUE(server.Ping(window)) << "it handles events while unmapped";
    EXPECT_FALSE(server.Geometry(window).value_or(TGeometry{}).Viewable);

    // Asleep whenever looked at, over a second: waiting, not spinning.
    std::string states;
    for (int i = 0; i < 20; ++i) {
        states += ProcessState(program.Pid());
        std::this_thread::sleep_for(50ms);  // sampling, not waiting for anything
    }
    EXPECT_EQ(states, std::string(20, 'S')) << "R: running";

    switch (GetParam().Afterwards) {
        case TAfterwards::MappedLate: {
            XMapWindow(wm.get(), window);
            XSync(wm.get(), False);
            ASSERT_TRUE(server.Ping(window));
            EXPECT_TRUE(server.Geometry(window).value_or(TGeometry{}).Viewable);
            server.ClickInWindow(window, 200, 250);
            ASSERT_TRUE(server.Ping(window));
            EXPECT_EQ(server.WaitForPicture(window, Picture(), 10s, ::testing::TempDir() + "hostile-mapped-late"), "");
            EXPECT_TRUE(program.Running());
            break;
        }
        case TAfterwards::Closed:
            server.RequestClose(window);
            EXPECT_EQ(program.WaitExit(10s), 0);
            break;
        case TAfterwards::Terminated:
            ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
            EXPECT_EQ(program.WaitExit(10s), 128 + SIGTERM);
            break;
    }
    EXPECT_EQ(ReadFile(stderrPath), "");
}

INSTANTIATE_TEST_SUITE_P(Native, HostileNeverMaps,
                         ::testing::Values(TNeverMapsCase{"MappedLate", TAfterwards::MappedLate},
                                           TNeverMapsCase{"Closed", TAfterwards::Closed},
                                           TNeverMapsCase{"Terminated", TAfterwards::Terminated}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

// Where no screen reader can be reached, the program is what it was without one: it starts,
// draws and ends as before, says nothing about it, and leaves nothing running behind it: no
// session bus autolaunched for it, no accessibility bus started on a session bus that could
// start one on demand.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <set>
#include <string>

#include "Harness.h"
#include "Program.h"
#include "ScreenReader.h"

namespace {

using namespace e2e;

enum class TBus { Absent, SessionOnly, AccessibilityTurnedOff };

struct TWithoutCase {
    const char* What;
    TBus Bus;
};
void PrintTo(const TWithoutCase& c, std::ostream* out) {
    *out << c.What;
}

class WithoutAScreenReader : public ::testing::TestWithParam<TWithoutCase> {};

TEST_P(WithoutAScreenReader, TheProgramDrawsSaysNothingAndLeavesNothingBehind) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    TXSession session;
    TEnv env;  // over the session's own, with DISPLAY set: what libdbus's autolaunch would use
    std::unique_ptr<TSessionBus> bus;
    std::unique_ptr<TAccessibilityBus> a11y;
    switch (GetParam().Bus) {
        case TBus::Absent:
            break;
        case TBus::SessionOnly:
            // A session bus that would start the accessibility bus for whoever asks for it.
            bus = std::make_unique<TSessionBus>(session.TempDir() + "/bus");
            env.push_back({"DBUS_SESSION_BUS_ADDRESS", bus->Address()});
            break;
        case TBus::AccessibilityTurnedOff:
            a11y = std::make_unique<TAccessibilityBus>(session.TempDir() + "/a11y", session.Env());
            for (const auto& entry : a11y->Env()) env.push_back(entry);
            env.push_back({"NO_AT_BRIDGE", "1"});
            break;
    }
    const std::set<pid_t> before = OwnChildren();

    const std::string err = session.TempDir() + "/program.err";
    TStartedProgram started = session.StartProgram({BOXES_EXE}, {.Env = env, .StderrPath = err});
    TProcess& program = started.Process;
    const std::optional<Window> window = started.Main;
    session.ClickInWindow(*window, 10, 10);
    const TImage expected = ExpectedPicture(SceneDump(SCENE_DUMP_EXE), kClientWidth, kClientHeight, kButtonFace);
    EXPECT_EQ(session.WaitForPicture(*window, expected, 10s, ::testing::TempDir() + "without-bus"), "");
    if (a11y) {
        EXPECT_FALSE(a11y->Application(program.Pid())) << "on the accessibility bus with NO_AT_BRIDGE=1";
    }

    session.RequestClose(*window);
    const std::optional<int> status = program.WaitExit(10s);
    ASSERT_TRUE(status) << "the program does not end when closed";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(ReadFile(err), "");
    if (bus) {
        EXPECT_FALSE(bus->HasOwner("org.a11y.Bus")) << "the program started the accessibility bus";
    }

    // What the program started and left running became this process's children when it ended.
    std::set<pid_t> left = OwnChildren();
    for (const pid_t pid : before) left.erase(pid);
    EXPECT_TRUE(left.empty()) << "still running after the program ended:" << DescribeProcesses(left);
    for (const pid_t pid : left) kill(pid, SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Native, WithoutAScreenReader,
                         ::testing::Values(TWithoutCase{"NoSessionBus", TBus::Absent},
                                           TWithoutCase{"SessionBusWithoutAccessibility", TBus::SessionOnly},
                                           TWithoutCase{"NoAtBridge", TBus::AccessibilityTurnedOff}),
                         [](const ::testing::TestParamInfo<TWithoutCase>& info) { return info.param.What; });

}  // namespace

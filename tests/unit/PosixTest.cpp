// Where the program finds the session bus without starting one, and what it leaves the libraries
// in its process to find.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Files.h"
#include "forms/Posix.h"

namespace {

using forms::posix::kNoSessionBus;

// Sets DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR for one test and puts back what was there.
class SessionBus : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
            const char* value = std::getenv(name);
            saved_.push_back({name, value != nullptr ? std::optional<std::string>(value) : std::nullopt});
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) Put(name, value);
    }
    static void Put(const char* name, const std::optional<std::string>& value) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // A socket at `path`, as a running bus has.
    static void Listen(const std::string& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.size());
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        close(fd);  // the file stays
    }

    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
    e2e::TTempDir dir_{"boxes-posix-"};
};

TEST_F(SessionBus, TheLibrariesAreLeftTheDesktopsBusAndNeverOneToStart) {
    const std::string runtime = dir_.PathOf("run time");  // a blank, escaped in the address
    std::filesystem::create_directories(runtime);
    struct TCase {
        const char* What;
        std::optional<std::string> Address;  // DBUS_SESSION_BUS_ADDRESS; nullopt: unset
        bool RuntimeBus;                     // XDG_RUNTIME_DIR/bus is a socket of this user's
        std::string Kept;
    };
    const std::string runtimeBus = "unix:path=" + dir_.Path() + "/run%20time/bus";
    const TCase cases[] = {
        {"unset, no bus anywhere", std::nullopt, false, kNoSessionBus},
        {"empty, no bus anywhere", "", false, kNoSessionBus},
        {"only autolaunch", "autolaunch:", false, kNoSessionBus},
        {"only autolaunch with a scope", "autolaunch:scope=*user", true, kNoSessionBus},
        {"autolaunch before a bus", "autolaunch:;unix:path=/run/bus", false, "unix:path=/run/bus"},
        {"a bus set", "unix:path=/run/bus,guid=0f", true, "unix:path=/run/bus,guid=0f"},
        {"entries without a method go", ":x;unix:abstract=b;garbage", false, "unix:abstract=b"},
        {"already none", kNoSessionBus, true, kNoSessionBus},
        {"unset, the user's bus in the runtime folder", std::nullopt, true, runtimeBus},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove(runtime + "/bus");
        if (c.RuntimeBus) Listen(runtime + "/bus");
        Put("XDG_RUNTIME_DIR", runtime);
        Put("DBUS_SESSION_BUS_ADDRESS", c.Address);
        forms::posix::KeepLibrariesFromStartingABus();
        const char* now = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(std::string(now), c.Kept);
        EXPECT_EQ(forms::posix::SessionBusAddress(),
                  c.Kept == kNoSessionBus ? std::nullopt : std::optional<std::string>(c.Kept));
    }
}

// A bus socket in the runtime folder counts only as a socket: a file or a folder named "bus" is
// no bus.
TEST_F(SessionBus, ARuntimeBusThatIsNoSocketIsNone) {
    Put("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    Put("XDG_RUNTIME_DIR", dir_.Path());
    e2e::WriteFile(dir_.PathOf("bus"), "");
    EXPECT_EQ(forms::posix::SessionBusAddress(), std::nullopt);
    Put("XDG_RUNTIME_DIR", std::nullopt);
    EXPECT_EQ(forms::posix::SessionBusAddress(), std::nullopt);
}

}  // namespace

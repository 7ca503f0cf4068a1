/*
 * Sets up a session bus and an accessibility bus for the tests, then reads and drives programs
 * over them as a screen reader would. The constructors start the daemons in order and return only
 * once each one answers, so a program launched afterwards finds accessibility already on.
 * Questions go to a fresh probe process each, whose exit status and JSON output become return
 * values or exceptions. Window and focus events come instead from one watching probe that appends
 * to a file for as long as the bus object lives.
 */
#include "ScreenReader.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "Files.h"

namespace e2e {
namespace {

using nlohmann::json;

constexpr auto kPatience = 10s;

// Recurses as deep as the probe's tree goes, which stops descending at depth 8. A missing key
// falls back to its default, but a key of the wrong type throws.
TAccessible FromJson(const json& node) {
    TAccessible accessible;
    accessible.Role = node.value("role", "");
    accessible.Name = node.value("name", "");
    accessible.Text = node.value("text", "");
    accessible.Focused = node.value("focused", false);
    for (const json& child : node.value("children", json::array())) accessible.Children.push_back(FromJson(child));
    return accessible;
}

}  // namespace

TSessionBus::TSessionBus(const std::string& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    // The socket lives in the directory itself, so its path must fit the system's limit for Unix
    // socket names, 108 bytes on Linux.
    address_ = "unix:path=" + dir_ + "/session-bus";
    daemon_.emplace(
        TProcess::Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--nosyslog", "--address=" + address_},
                        {{"XDG_RUNTIME_DIR", dir_}}, "", dir_ + "/session-bus.log"));
    if (!WaitUntil(
            [&] {
                return !Call({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"})
                            .empty();
            },
            kPatience))
        throw std::runtime_error("the session bus does not answer: " + ReadFileTail(dir_ + "/session-bus.log"));
}

TSessionBus::~TSessionBus() {
    if (daemon_) daemon_->Terminate();
}

// An empty result means the call failed or timed out, since a successful one prints at least the
// reply's header. The reply timeout is in milliseconds: dbus-send gives up after 5 s, well inside
// the 10 s allowed for the process.
std::string TSessionBus::Call(const std::vector<std::string>& call) const {
    std::vector<std::string> argv = {"dbus-send", "--bus=" + address_, "--print-reply", "--reply-timeout=5000"};
    argv.insert(argv.end(), call.begin(), call.end());
    const TRunResult result = RunCommand(argv, {}, 10s);
    return result.Status == 0 ? result.Stdout : std::string();
}

// A failed call reads as "no owner", which lets callers poll this while the bus is still starting.
bool TSessionBus::HasOwner(const std::string& name) const {
    return Call({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                 "string:" + name})
               .find("boolean true") != std::string::npos;
}

TAccessibilityBus::TAccessibilityBus(const std::string& dir, const TEnv& env) : dir_(dir), bus_(dir) {
    TEnv launcherEnv = env;
    launcherEnv.push_back({"DBUS_SESSION_BUS_ADDRESS", bus_.Address()});
    launcherEnv.push_back({"XDG_RUNTIME_DIR", dir_});
    launcher_.emplace(TProcess::Spawn({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, launcherEnv,
                                      dir_ + "/a11y-launcher.log", dir_ + "/a11y-launcher.log"));
    if (!WaitUntil([&] { return bus_.HasOwner("org.a11y.Bus"); }, kPatience))
        throw std::runtime_error("the accessibility bus does not start: " + ReadFileTail(dir_ + "/a11y-launcher.log"));
    // What a desktop does when the user turns on a screen reader.
    Send({"--dest=org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
          "string:IsEnabled", "variant:boolean:true"},
         "turn accessibility on");

    const std::string events = dir_ + "/a11y-events.jsonl";
    watcher_.emplace(TProcess::Spawn({A11Y_PROBE_EXE, "watch"}, ProbeEnv(), events, dir_ + "/a11y-watch.log"));
    // The ready line comes after the listeners are registered, so events of programs started once
    // this constructor returns are not missed.
    if (!WaitUntil([&] { return ReadFileTail(events).find("\"ready\"") != std::string::npos; }, kPatience))
        throw std::runtime_error("the event watcher does not start: " + ReadFileTail(dir_ + "/a11y-watch.log"));
}

// Clients stop before what they depend on: the watcher, then the launcher, and last the session
// bus, a member that outlives this body.
TAccessibilityBus::~TAccessibilityBus() {
    if (watcher_) watcher_->Terminate();
    if (launcher_) launcher_->Terminate();
}

void TAccessibilityBus::Send(const std::vector<std::string>& arguments, const std::string& what) const {
    std::vector<std::string> argv = {"dbus-send", "--bus=" + bus_.Address(), "--print-reply", "--reply-timeout=5000"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const TRunResult result = RunCommand(argv, {}, 10s);
    if (result.Status != 0) throw std::runtime_error("cannot " + what + ": " + result.Stderr);
}

TEnv TAccessibilityBus::Env() const {
    // An inherited accessibility bus address would take precedence over the one found through this
    // session bus, and NO_AT_BRIDGE can keep a toolkit off the bus.
    return {{"DBUS_SESSION_BUS_ADDRESS", bus_.Address()}, {"AT_SPI_BUS_ADDRESS", kUnset}, {"NO_AT_BRIDGE", kUnset}};
}

TEnv TAccessibilityBus::ProbeEnv() const {
    // The accessibility bus found through the session bus alone, as on Wayland.
    TEnv env = Env();
    env.push_back({"XDG_RUNTIME_DIR", dir_});
    env.push_back({"DISPLAY", kUnset});
    env.push_back({"WAYLAND_DISPLAY", kUnset});
    return env;
}

std::optional<TAccessible> TAccessibilityBus::Application(pid_t pid) const {
    const TRunResult result = RunCommand({A11Y_PROBE_EXE, "tree", std::to_string(pid)}, ProbeEnv(), 20s);
    // The probe also exits with 3 when it cannot reach the bus, so nullopt covers that case too.
    if (result.Status == 3) return std::nullopt;
    if (result.Status != 0) throw std::runtime_error("the probe cannot read the tree: " + result.Stderr);
    return FromJson(json::parse(result.Stdout));
}

std::vector<TAccessible> TAccessibilityBus::Windows(pid_t pid) const {
    const std::optional<TAccessible> application = Application(pid);
    return application ? application->Children : std::vector<TAccessible>{};
}

void TAccessibilityBus::Press(pid_t pid, const std::string& name) const {
    const TRunResult result = RunCommand({A11Y_PROBE_EXE, "press", std::to_string(pid), name}, ProbeEnv(), 20s);
    if (result.Status != 0) throw std::runtime_error("cannot press " + name + ": " + result.Stderr);
}

std::vector<std::string> TAccessibilityBus::Events(pid_t pid) const {
    std::vector<std::string> events;
    std::istringstream lines(ReadFile(dir_ + "/a11y-events.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        const json event = json::parse(line, nullptr, false);
        // Skips the ready line, which has no event, and a last line still being written, which
        // does not parse and turns up whole in a later call. For pid 42,
        // {"pid":42,"event":"focus","name":"OK"} becomes "focus OK".
        if (event.is_discarded() || !event.contains("event") || event.value("pid", 0) != pid) continue;
        events.push_back(event.value("event", "") + " " + event.value("name", ""));
    }
    return events;
}

}  // namespace e2e

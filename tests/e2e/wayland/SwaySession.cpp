/*
 * Writes sway's configuration, starts sway on the test's Xvfb and drives it from outside, running
 * swaymsg and grim as child processes. The constructor polls until sway is usable, and that poll
 * also stores the socket names that later calls depend on. Window lookups ask for the whole tree
 * again and flatten it into a list, so a TSwayWindow is a snapshot that goes stale once sway moves
 * or resizes the window. Pointer input is sent as ordinary IPC commands, and a failed command,
 * query or capture throws.
 */
#include "SwaySession.h"

#include <sys/ioctl.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The one file in `dir` whose name starts with `prefix` and (if given) ends with `suffix`.
std::optional<std::string> FindSocket(const std::string& dir, const std::string& prefix, const std::string& suffix) {
    // With an error code, a folder that cannot be opened gives an empty loop, hence nullopt
    // instead of an exception.
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        // The size check comes before compare because name.size() - suffix.size() would wrap
        // around for a short name. The socket check matters for "wayland-" with no suffix:
        // "wayland-1" and its lock file "wayland-1.lock" both match by name, and only the first is
        // a socket.
        if (name.rfind(prefix, 0) == 0 && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 && entry.is_socket(error))
            return name;
    }
    return std::nullopt;
}

// A missing member throws, so an incomplete node is an error and not an empty box.
TRect BoxOf(const json& node, const char* key) {
    const json& r = node.at(key);
    return {r.at("x").get<int>(), r.at("y").get<int>(), r.at("width").get<int>(), r.at("height").get<int>()};
}

// The string member `key`, "" when it is absent or null (a client that set no app id).
std::string StringOf(const json& node, const char* key) {
    const auto found = node.find(key);
    return found != node.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Walks the tree depth first and appends to `out`. A node counts as a window when it has an
// integer pid; other nodes are only passed through to their children.
void CollectWindows(const json& node, bool floating, std::vector<TSwayWindow>& out) {
    const auto pid = node.find("pid");
    if (pid != node.end() && pid->is_number_integer()) {
        TSwayWindow w;
        w.Id = node.at("id").get<long long>();
        w.AppId = StringOf(node, "app_id");
        w.Name = StringOf(node, "name");
        w.Pid = pid->get<pid_t>();
        w.Floating = floating;
        w.Visible = node.value("visible", false);
        w.Focused = node.value("focused", false);
        w.Rect = BoxOf(node, "rect");
        w.WindowRect = BoxOf(node, "window_rect");
        w.DecoRect = BoxOf(node, "deco_rect");
        out.push_back(std::move(w));
    }
    for (const char* key : {"nodes", "floating_nodes"}) {
        const auto children = node.find(key);
        if (children == node.end() || !children->is_array()) continue;
        // Floating is inherited: a window in the "nodes" of a floating container is floating too,
        // though its own list does not say so.
        const bool childFloating = floating || std::strcmp(key, "floating_nodes") == 0;
        for (const json& child : *children) CollectWindows(child, childFloating, out);
    }
}

}  // namespace

// The base has started Xvfb and made the folders before this body runs. If the body throws, the
// base destructor still runs and ends both processes.
TSwaySession::TSwaySession(const TSwayOptions& options) : TNestedSession(WithoutWindowManager(), "sway") {
    std::ostringstream config;
    // The resolution is in buffer pixels, while window positions are in output units: 2048x1536 at
    // scale 2 leaves 1024 x 768 units of room.
    config << "output X11-1 resolution " << options.Width << "x" << options.Height << " scale " << options.Scale << "\n"
           << "xwayland disable\n"
           // A window that asks for the focus through xdg-activation gets it, instead of being
           // marked urgent (sway's default).
           << "focus_on_window_activation focus\n"
           // A tiled window would be stretched over the whole output.
           << "for_window [app_id=\"Boxes\"] floating enable\n"
           << options.ExtraConfig;
    const std::string configPath = TempDir() + "/config";
    WriteFile(configPath, config.str());

    TEnv env = CompositorEnv();
    env.insert(env.end(), {{"WLR_BACKENDS", "x11"}, {"WLR_RENDERER", "pixman"}});
    // unshare (without --fork) and env each exec the next program in place, so the process kept in
    // compositor_ becomes sway itself.
    try {
        // Nothing of a session the tests run in may leak in: sway would take an inherited
        // SWAYSOCK as the name of its own socket.
        compositor_ = TProcess::Spawn({"unshare", "--user", "--map-user=1000", "--map-group=1000", "env", "-u",
                                       "WAYLAND_DISPLAY", "-u", "SWAYSOCK", "sway", "-c", configPath},
                                      env, Log(), Log());
    } catch (const std::exception& e) {
        // A missing sway does not end up here: unshare starts, env cannot find sway and exits, and
        // the Running() check after the wait reports it.
        throw ESwayUnavailable(std::string("cannot start sway: ") + e.what());
    }

    // Ready when both sockets are there, the output is on and the seat has its pointer.
    std::string notReady = "no sockets in " + RuntimeDir();
    const auto ready = [&] {
        // A sway that has ended stops the wait at once instead of using up the 20 seconds; the
        // check after the wait tells this from success.
        if (!compositor_->Running()) return true;
        const auto wayland = FindSocket(RuntimeDir(), "wayland-", "");
        const auto ipc = FindSocket(RuntimeDir(), "sway-ipc.", ".sock");
        if (!wayland || !ipc) return false;
        // Both names must be stored before the queries below, because Query reaches sway through
        // ipcSocket_.
        waylandDisplay_ = *wayland;
        ipcSocket_ = RuntimeDir() + "/" + *ipc;
        // The sockets can exist before sway answers properly, so a failed query or an unexpected
        // reply means another try, with its text kept for the timeout message.
        try {
            bool outputOn = false;
            for (const json& o : json::parse(Query("get_outputs")))
                outputOn |= o.at("name").get<std::string>() == "X11-1" && o.at("active").get<bool>();
            // Bit 1 of the capabilities is the pointer: 3 (pointer and keyboard) passes, 2
            // (keyboard only) does not.
            bool pointer = false;
            for (const json& seat : json::parse(Query("get_seats")))
                pointer |= (seat.at("capabilities").get<int>() & 1) != 0;
            notReady = !outputOn ? "output X11-1 not active" : "no pointer on the seat";
            return outputOn && pointer;
        } catch (const std::exception& e) {
            notReady = e.what();
            return false;
        }
    };
    // Running but never ready is a fault to report, not a machine without sway.
    if (!WaitUntil(ready, 20s)) {
        compositor_->Terminate();
        throw std::runtime_error("sway did not get ready in time (" + notReady + "); log:\n" +
                                 ReadFileTail(Log(), 3000));
    }
    if (!compositor_->Running()) throw ESwayUnavailable("sway ended at start; log:\n" + ReadFileTail(Log(), 3000));
}

TSwaySession::TStarted TSwaySession::StartProgram(const std::vector<std::string>& argv, const TEnv& extra,
                                                  const std::string& stderrPath, const std::string& name,
                                                  std::chrono::milliseconds timeout) {
    TProcess process = SpawnClient(argv, extra, stderrPath);
    const pid_t pid = process.Pid();
    const std::optional<TSwayWindow> w = WaitForWindow(
        [&](const TSwayWindow& w) {
            // Pids compare directly because sway has a user namespace of its own but no pid
            // namespace. A launcher such as prlimit works since it execs the program under the
            // same pid.
            return w.Pid == pid && (name.empty() || w.Name == name) && w.WindowRect.Width > 0;
        },
        timeout);
    if (!w) throw std::runtime_error("no window from " + argv.front() + "; stderr: " + ReadFileTail(stderrPath));
    return {std::move(process), *w};
}

const std::string& TSwaySession::IpcSocket() const {
    return ipcSocket_;
}

TEnv TSwaySession::IpcEnv() const {
    TEnv env = ClientEnv();
    env.emplace_back("SWAYSOCK", ipcSocket_);
    return env;
}

void TSwaySession::Command(const std::string& command) {
    const TRunResult run = RunCommand({"swaymsg", "-r", command}, IpcEnv(), 10s);
    if (run.Status != 0) throw std::runtime_error("swaymsg '" + command + "' failed: " + run.Stdout + run.Stderr);
    // The reply has one entry for each command in the string, so "a; b" gives two, and one failure
    // among them throws.
    for (const json& part : json::parse(run.Stdout))
        if (!part.at("success").get<bool>()) throw std::runtime_error("swaymsg '" + command + "': " + run.Stdout);
}

std::string TSwaySession::Query(const std::string& type) {
    const TRunResult run = RunCommand({"swaymsg", "-r", "-t", type}, IpcEnv(), 10s);
    if (run.Status != 0) throw std::runtime_error("swaymsg -t " + type + " failed: " + run.Stdout + run.Stderr);
    return run.Stdout;
}

std::vector<TSwayWindow> TSwaySession::Windows() {
    std::vector<TSwayWindow> windows;
    CollectWindows(json::parse(Query("get_tree")), false, windows);
    return windows;
}

std::optional<TSwayWindow> TSwaySession::WaitForWindow(const std::function<bool(const TSwayWindow&)>& pred,
                                                       std::chrono::milliseconds timeout) {
    // Each look reads a new tree, so `pred` may run many times on the same window.
    return WaitFor(
               [&]() -> std::optional<TSwayWindow> {
                   for (const TSwayWindow& w : Windows())
                       if (pred(w)) return w;
                   return std::nullopt;
               },
               [](const std::optional<TSwayWindow>& w) { return w.has_value(); }, timeout)
        .Last;
}

std::optional<TSwayWindow> TSwaySession::WindowById(long long id) {
    for (const TSwayWindow& w : Windows())
        if (w.Id == id) return w;
    return std::nullopt;
}

TImage TSwaySession::Capture(const TRect& box, bool withCursor) {
    // Two file names take turns (0, 1, 0, ...), so a long polling wait does not fill the folder
    // with pictures.
    const std::string path = TempDir() + "/capture-" + std::to_string(captures_++ % 2) + ".png";
    // grim's form is "X,Y WxH": a box at 10, 20 of 300 x 200 becomes "10,20 300x200".
    const std::string geometry = std::to_string(box.X) + "," + std::to_string(box.Y) + " " + std::to_string(box.Width) +
                                 "x" + std::to_string(box.Height);
    std::vector<std::string> command = {"grim", "-g", geometry};
    if (withCursor) command.push_back("-c");
    if (captureScale_ > 0) command.insert(command.end(), {"-s", std::to_string(captureScale_)});
    command.push_back(path);
    const TRunResult run = RunCommand(command, ClientEnv(), 10s);
    if (run.Status != 0) throw std::runtime_error("grim -g \"" + geometry + "\" failed: " + run.Stderr);
    return ReadPng(path);
}

bool TSwaySession::WaitForWindowImage(long long id, const std::function<bool(const TImage&)>& pred,
                                      std::chrono::milliseconds timeout, TImage* last) {
    auto waited = WaitFor(
        [&] {
            // Looked up again at each try, since the window may have moved, been resized or gone.
            // The empty image of a missing window never reaches `pred`.
            const std::optional<TSwayWindow> window = WindowById(id);
            return window ? Capture(window->Content()) : TImage{};
        },
        [&](const TImage& image) { return !image.Empty() && pred(image); }, timeout);
    // Handed out on failure too, so the caller can report what was last seen.
    if (last != nullptr) *last = std::move(waited.Last);
    return waited.Held;
}

void TSwaySession::MoveTo(int x, int y) {
    Command("seat seat0 cursor set " + std::to_string(x) + " " + std::to_string(y));
}
void TSwaySession::Press(int button) {
    Command("seat seat0 cursor press button" + std::to_string(button));
}
void TSwaySession::Release(int button) {
    Command("seat seat0 cursor release button" + std::to_string(button));
}
// Each step waits for swaymsg to finish, which keeps the order, but the client may not have
// handled the click on return; Settle waits for that.
void TSwaySession::Click(int x, int y, int button) {
    MoveTo(x, y);
    Press(button);
    Release(button);
}

bool TSwaySession::Settle(pid_t pid, std::chrono::milliseconds timeout) {
    // The reply is not needed, only the round trip. With sway gone this throws instead of
    // returning false.
    Query("get_version");
    // The client goes first because its answers are what sway must then handle. Each wait has the
    // full `timeout`, so the default 10s can add up to 20s.
    return WaitIdle(pid, timeout) && WaitIdle(CompositorPid(), timeout);
}

}  // namespace e2e

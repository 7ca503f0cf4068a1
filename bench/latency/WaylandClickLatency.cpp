// Measures the native program on Wayland: how long a click takes until its picture is on the
// output, on sway running on its own Xvfb. A measuring tool run by hand, not a test; the X11
// build's figure comes from boxes-click-latency, run on the same machine.
//
//   wayland-click-latency [--runs N]   N timed clicks (31), after one that warms up
//
// The click goes to sway's IPC socket as two commands written back to back (no swaymsg process
// in the way); the clock starts when the press is written. The picture counts as shown when the
// pixel of the last write that changes the screen has its colour on the X server sway presents
// its output to (a client's commit shows all of its writes at once); every picture is then
// compared with the scene dump's picture in full through grim. Between clicks the window is
// resized one pixel and back, which gives it fresh, blank buffers.
//
// The program runs with WAYLAND_DEBUG=client: its protocol log tells, on its own clock, how long
// it took from the button's release to the commit of the picture, the program's own share.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Measure.h"
#include "Program.h"
#include "SwaySession.h"

namespace {

using namespace e2e;
using namespace bench;
using TClock = std::chrono::steady_clock;

// sway's IPC spoken directly: "i3-ipc", payload length and type (0: run command), payload.
class TIpc {
public:
    explicit TIpc(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (fd_ < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) throw std::runtime_error("IPC path too long: " + path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            throw std::runtime_error("cannot connect to " + path + ": " + std::strerror(errno));
        }
    }
    ~TIpc() { ::close(fd_); }
    TIpc(const TIpc&) = delete;
    TIpc& operator=(const TIpc&) = delete;

    void Send(const std::string& command) {
        std::string message = "i3-ipc";
        const std::uint32_t header[2] = {static_cast<std::uint32_t>(command.size()), 0};
        message.append(reinterpret_cast<const char*>(header), sizeof header);
        message += command;
        for (std::size_t done = 0; done < message.size();) {
            const ssize_t n = ::write(fd_, message.data() + done, message.size() - done);
            if (n <= 0) throw std::runtime_error("IPC write: " + std::string(std::strerror(errno)));
            done += static_cast<std::size_t>(n);
        }
    }
    // One reply; throws unless it reports success.
    void Receive() {
        char header[14];
        ReadAll(header, sizeof header);
        std::uint32_t length = 0;
        std::memcpy(&length, header + 6, sizeof length);
        std::string payload(length, '\0');
        ReadAll(payload.data(), length);
        if (payload.find("\"success\": true") == std::string::npos &&
            payload.find("\"success\":true") == std::string::npos)
            throw std::runtime_error("IPC command failed: " + payload);
    }

private:
    void ReadAll(char* data, std::size_t size) {
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = ::read(fd_, data + done, size - done);
            if (n <= 0) throw std::runtime_error("IPC read: " + std::string(n == 0 ? "closed" : std::strerror(errno)));
            done += static_cast<std::size_t>(n);
        }
    }
    int fd_;
};

// From a WAYLAND_DEBUG=client log: for each release of the left button, the milliseconds until
// the next commit of a surface.
std::vector<double> ReleaseToCommit(const std::string& path) {
    std::ifstream in(path);
    std::vector<double> ms;
    double release = 0;
    bool released = false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 3 || line[0] != '[') continue;
        const double stamp = std::strtod(line.c_str() + 1, nullptr);
        if (line.find("wl_pointer@") != std::string::npos && line.find(".button(") != std::string::npos &&
            line.find(", 272, 0)") != std::string::npos) {
            release = stamp;
            released = true;
        } else if (released && line.find("-> wl_surface@") != std::string::npos &&
                   line.find(".commit()") != std::string::npos) {
            ms.push_back(stamp - release);
            released = false;
        }
    }
    return ms;
}

int MeasureLatency(int runs) {
    TSwaySession sway;
    const std::vector<TSceneWrite>& scene = SceneDump(SCENE_DUMP_EXE);
    const TImage expected = ExpectedPicture(scene, kClientWidth, kClientHeight, kButtonFace);
    const TSceneWrite probe = LastVisibleWrite(scene, kClientWidth, kClientHeight, kButtonFace);
    const std::string log = sway.TempDir() + "/boxes-protocol.log";
    TProcess program = sway.SpawnClient({BOXES_EXE}, {{"WAYLAND_DEBUG", "client"}}, log);
    const pid_t pid = program.Pid();
    const std::optional<TSwayWindow> window = sway.WaitForWindow(
        [&](const TSwayWindow& w) { return w.Pid == pid && w.Name == "Form1" && w.WindowRect.Width == kClientWidth; },
        10s);
    if (!window) throw std::runtime_error("no window from " + std::string(BOXES_EXE));
    const TRect content = window->Content();
    const std::string criteria = "[con_id=" + std::to_string(window->Id) + "] ";
    Display* x = sway.X().X();
    TIpc ipc(sway.IpcSocket());
    const auto run = [&](const std::string& command) {
        ipc.Send(command);
        ipc.Receive();
    };

    std::vector<double> ms;
    for (int click = 0; click <= runs; ++click) {
        if (click > 0) {
            // A fresh buffer in the button face: a size other than the last, then the first again.
            // sway 1.7 now and then leaves a floating window at its size after a resize by one
            // pixel (its container keeps the old width): such a step is asked for again.
            for (const char* step : {"grow", "shrink"}) {
                const int want = std::strcmp(step, "grow") == 0 ? kClientWidth + 1 : kClientWidth;
                int width = 0;
                const auto reached = [&] {
                    const std::optional<TSwayWindow> now = sway.WindowById(window->Id);
                    if (!now) throw std::runtime_error("the window is gone");
                    width = now->WindowRect.Width;
                    return width == want;
                };
                bool done = false;
                for (int attempt = 0; attempt < 3 && !done; ++attempt) {
                    run(criteria + "resize " + step + " width 1 px");
                    done = WaitUntil(reached, 2s);
                }
                if (!done)
                    throw std::runtime_error("the window is " + std::to_string(width) + " wide after the " + step +
                                             ", not " + std::to_string(want));
            }
        }
        // Blank as the compositor has it, and as the X server shows it (it is presented later).
        if (!WaitUntil([&] { return sway.Capture(content).AllEqual(kButtonFace); }, 10s) ||
            !WaitUntil([&] { return RootPixel(x, content.X + probe.X, content.Y + probe.Y) == kButtonFace; }, 10s))
            throw std::runtime_error("the window does not clear");
        const int* point = kLatencyClickPoints[click % 2];
        run("seat seat0 cursor set " + std::to_string(content.X + point[0]) + " " +
            std::to_string(content.Y + point[1]));

        const TClock::time_point start = TClock::now();
        ipc.Send("seat seat0 cursor press button1");
        ipc.Send("seat seat0 cursor release button1");
        const TClock::time_point deadline = start + 10s;
        while (RootPixel(x, content.X + probe.X, content.Y + probe.Y) != probe.Rgb) {
            if (TClock::now() > deadline) throw std::runtime_error("the picture does not show");
            std::this_thread::sleep_for(200us);
        }
        const double elapsed = std::chrono::duration<double, std::milli>(TClock::now() - start).count();
        ipc.Receive();
        ipc.Receive();
        const std::string difference = CompareImages(sway.Capture(content), expected);
        if (!difference.empty()) {
            std::fprintf(stderr, "picture %d differs: %s\n", click, difference.c_str());
            return 1;
        }
        if (click > 0) ms.push_back(elapsed);  // the first click warms up
    }
    const std::string version =
        nlohmann::json::parse(sway.Query("get_version")).at("human_readable").get<std::string>();
    const std::vector<double> own = ReleaseToCommit(log);
    const TSummary summary = Summarize(ms);
    std::printf(
        "boxes on Wayland (sway %s, pixman renderer, X11 output): median %.2f ms, min %.2f, max %.2f over %d clicks\n",
        version.c_str(), summary.Median, summary.Min, summary.Max, runs);
    if (own.size() == static_cast<std::size_t>(runs) + 1) {
        const TSummary timed = Summarize(std::vector<double>(own.begin() + 1, own.end()));
        std::printf("  of which the program, button release to commit: median %.2f ms, min %.2f, max %.2f\n",
                    timed.Median, timed.Min, timed.Max);
    } else {
        std::printf("  (the protocol log shows %zu clicks, not %d: no split)\n", own.size(), runs + 1);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 1) return MeasureLatency(31);
        if (argc == 3 && std::strcmp(argv[1], "--runs") == 0) {
            const int n = std::atoi(argv[2]);
            if (n < 1) throw std::invalid_argument("--runs needs a positive number");
            return MeasureLatency(n);
        }
        std::fprintf(stderr, "usage: %s [--runs N]\n", argv[0]);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
}

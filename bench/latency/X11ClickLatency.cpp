// Measures the native program on its own Xvfb: how long a click takes until its complete picture
// is on screen, side by side with the plain one-XDrawPoint-per-point program; and, as modes of
// the same tool, whether a long run of clicks or of errors leaves the pictures, the memory and
// the X resources as they were.
//
//   boxes-click-latency [--runs N [--baseline EXE]]
//                                    latency of both programs, N clicks each, interleaved (31);
//                                    with a baseline, that build of boxes as a third side
//   boxes-click-latency --clicks N   N clicks in a row on boxes: pictures, VmRSS, X resources
//   boxes-click-latency --errors N   N error boxes in a row through the fixture, then a click
//   boxes-click-latency --startup N  start-up to a mapped window and peak memory, N starts each of
//                                    boxes and boxes-plain (Xlib alone: the floor)
//
// The long runs fail (exit 1) when a picture is wrong, or when the memory or the X resources
// after the last click or box are not what they were after the first.
//
// A picture counts as complete when the pixel of the last write that changes the screen shows
// its colour, and so does the last pixel the picture changes in row order (the server handles a
// client's requests in order: a program that sends the writes as they come has every one on
// screen with the first, one that sends them row by row with the second); each one is then
// compared with the scene dump's picture in full.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Harness.h"
#include "Measure.h"
#include "Program.h"

// Xlib's internals, for the X-Resource requests; after the standard headers, whose min and max
// its macros would break.
#include <X11/Xlibint.h>
#include <X11/extensions/XResproto.h>
#include <X11/extensions/XTest.h>
#undef min
#undef max

namespace {

using namespace e2e;
using namespace bench;
using TClock = std::chrono::steady_clock;

// A figure of /proc/PID/status in kB ("VmRSS", "VmHWM"), -1 when there is none.
long StatusKilobytes(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

long ResidentKilobytes(pid_t pid) {
    return StatusKilobytes(pid, "VmRSS");
}

// The X resources the server holds for the client owning `xid`, by type, through the
// X-Resource extension (requests written here: libXRes is not needed for two of them).
std::map<std::string, long> ClientResources(Display* dpy, XID xid) {
    Display* const display = dpy;  // Xlib's request macros name it dpy
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(display, "X-Resource", &opcode, &event, &error))
        throw std::runtime_error("the X server has no X-Resource extension");
    std::vector<xXResType> types;
    LockDisplay(display);
    xXResQueryClientResourcesReq* request;
    GetReq(XResQueryClientResources, request);
    request->reqType = static_cast<CARD8>(opcode);
    request->XResReqType = X_XResQueryClientResources;
    request->xid = static_cast<CARD32>(xid);
    xXResQueryClientResourcesReply reply;
    const bool ok = _XReply(display, reinterpret_cast<xReply*>(&reply), 0, xFalse) != 0;
    if (ok) {
        types.resize(reply.num_types);
        for (xXResType& type : types) _XRead(display, reinterpret_cast<char*>(&type), sz_xXResType);
    }
    UnlockDisplay(display);
    SyncHandle();
    if (!ok) throw std::runtime_error("X-Resource: no answer for the client");
    std::map<std::string, long> counts;
    for (const xXResType& type : types) {
        char* name = XGetAtomName(display, type.resource_type);
        counts[name != nullptr ? name : "?"] += type.count;
        if (name != nullptr) XFree(name);
    }
    return counts;
}

std::string Describe(const std::map<std::string, long>& counts) {
    std::ostringstream out;
    long total = 0;
    for (const auto& [type, count] : counts) total += count;
    out << total << " (";
    bool first = true;
    for (const auto& [type, count] : counts) {
        out << (first ? "" : ", ") << type << " " << count;
        first = false;
    }
    out << ")";
    return out.str();
}

class TBench {
public:
    explicit TBench(TXSessionOptions options)
        : session_(std::move(options)),
          scene_(SceneDump(SCENE_DUMP_EXE)),
          expected_(ExpectedPicture(scene_, kClientWidth, kClientHeight, kButtonFace)),
          probes_{LastVisibleWrite(scene_, kClientWidth, kClientHeight, kButtonFace), LastChangedInRowOrder()} {}

    TXSession& Session() { return session_; }

    // `byPid`: the window is told from another of the same name by its _NET_WM_PID.
    TProcess Spawn(const std::vector<std::string>& argv, const std::string& name, Window& window, bool byPid = false) {
        TStartedProgram started = session_.StartProgram(argv, {.WindowName = name, .ByPid = byPid});
        window = started.Main;
        return std::move(started.Process);
    }

    // Erases the window to its background and waits until it shows nothing else.
    void Clear(Window window) {
        Display* x = session_.X();
        XClearWindow(x, window);
        XSync(x, False);
        if (!session_.WaitForImage(
                window, [](const TImage& image) { return image.AllEqual(kButtonFace); }, 10s))
            throw std::runtime_error("the window does not clear");
    }

    // One click, injected at once; returns the milliseconds until the probe pixel shows.
    double TimedClick(Window window, int point) {
        Display* x = session_.X();
        const TGeometry g = *session_.Geometry(window);
        XTestFakeMotionEvent(x, -1, g.X + kLatencyClickPoints[point][0], g.Y + kLatencyClickPoints[point][1],
                             CurrentTime);
        XSync(x, False);
        const TClock::time_point start = TClock::now();
        XTestFakeButtonEvent(x, 1, True, CurrentTime);
        XTestFakeButtonEvent(x, 1, False, CurrentTime);
        XFlush(x);
        const TClock::time_point deadline = start + 10s;
        for (const TSceneWrite& probe : probes_)
            while (RootPixel(x, g.X + probe.X, g.Y + probe.Y) != probe.Rgb) {
                if (TClock::now() > deadline) throw std::runtime_error("the picture does not complete");
                // Finer than the differences measured, and still leaving the server to the program.
                std::this_thread::sleep_for(100us);
            }
        return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
    }

    bool PictureIsComplete(Window window) {
        const std::string difference = CompareImages(session_.Capture(window), expected_);
        if (!difference.empty()) std::fprintf(stderr, "picture differs: %s\n", difference.c_str());
        return difference.empty();
    }

private:
    TSceneWrite LastChangedInRowOrder() const {
        for (int i = static_cast<int>(expected_.Rgb.size()) - 1; i >= 0; --i)
            if (expected_.Rgb[static_cast<std::size_t>(i)] != kButtonFace)
                return {i % expected_.Width, i / expected_.Width, expected_.Rgb[static_cast<std::size_t>(i)]};
        throw std::runtime_error("the scene draws nothing on the window");
    }

    TXSession session_;
    std::vector<TSceneWrite> scene_;
    TImage expected_;
    // The last pixel the picture changes in the order of the writes, and in row order.
    TSceneWrite probes_[2];
};

int MeasureLatency(int runs, const char* baseline) {
    TXSessionOptions options = WithoutWindowManager();
    if (baseline != nullptr) options.Screen = "1100x768x24";  // room for the baseline beside boxes
    TBench bench(options);
    Window boxes = 0, plain = 0, base = 0;
    TProcess boxesProcess = bench.Spawn({BOXES_EXE}, "Form1", boxes);
    // Without a window manager the windows stay where they are put: side by side, the plain one
    // below them.
    TProcess plainProcess = bench.Spawn({PLAIN_BOXES_EXE, "0", "400"}, "Plain boxes", plain);
    std::optional<TProcess> baseProcess;
    if (baseline != nullptr) {
        baseProcess.emplace(bench.Spawn({baseline}, "Form1", base, true));
        XMoveWindow(bench.Session().X(), base, kClientWidth + 10, 0);
        XSync(bench.Session().X(), False);
    }
    struct TSide {
        const char* Name;
        Window W;
        std::vector<double> Ms;
    };
    std::vector<TSide> sides{{"boxes", boxes, {}}, {"plain", plain, {}}};
    if (baseline != nullptr) sides.push_back({"baseline", base, {}});
    for (int run = 0; run <= runs; ++run) {
        for (TSide& side : sides) {
            bench.Clear(side.W);
            const double ms = bench.TimedClick(side.W, run % 2);
            if (!bench.PictureIsComplete(side.W)) return 1;
            if (run > 0) side.Ms.push_back(ms);  // the first click of each warms up
        }
    }
    for (const TSide& side : sides) {
        const TSummary ms = Summarize(side.Ms);
        std::printf("%s: median %.2f ms, min %.2f, max %.2f over %d clicks\n", side.Name, ms.Median, ms.Min, ms.Max,
                    runs);
    }
    std::printf("ratio boxes / plain: %.3f\n", Median(sides[0].Ms) / Median(sides[1].Ms));
    if (baseline != nullptr) std::printf("ratio boxes / baseline: %.3f\n", Median(sides[0].Ms) / Median(sides[2].Ms));
    return 0;
}

// Starts `argv` and returns the milliseconds until the server maps a top-level window of it, as
// seen by a connection that watches the root's children (there is no window manager), and the
// peak resident memory the process has reached by then.
struct TStart {
    double Ms;
    long PeakKb;
};
TStart TimedStart(TXSession& session, const std::vector<std::string>& argv) {
    Display* x = session.X();
    XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
    XSync(x, False);
    XEvent event;
    while (XPending(x) > 0) XNextEvent(x, &event);  // what the last program's end left
    const TClock::time_point start = TClock::now();
    TProcess process = TProcess::Spawn(argv, session.IsolatedEnv());
    const TClock::time_point deadline = start + 10s;
    for (;;) {
        while (XPending(x) > 0) {
            XNextEvent(x, &event);
            if (event.type == MapNotify && event.xmap.event == DefaultRootWindow(x)) {
                const double ms = std::chrono::duration<double, std::milli>(TClock::now() - start).count();
                const long peak = StatusKilobytes(process.Pid(), "VmHWM");
                process.Terminate();
                process.WaitExit(5s);
                return {ms, peak};
            }
        }
        if (TClock::now() > deadline) throw std::runtime_error("no window mapped by " + argv[0]);
        pollfd fd{ConnectionNumber(x), POLLIN, 0};
        poll(&fd, 1, 5);  // until the server says something, or the deadline is checked again
    }
}

int MeasureStartup(int runs) {
    TBench bench(WithoutWindowManager());
    struct TSide {
        const char* Name;
        std::vector<std::string> Argv;
        std::vector<double> Ms;
        std::vector<double> PeakKb;
    } sides[] = {{"boxes", {BOXES_EXE}, {}, {}}, {"plain (Xlib alone)", {PLAIN_BOXES_EXE}, {}, {}}};
    for (int run = 0; run <= runs; ++run) {
        for (TSide& side : sides) {
            const TStart start = TimedStart(bench.Session(), side.Argv);
            if (run == 0) continue;  // the first start of each fills the page cache
            side.Ms.push_back(start.Ms);
            side.PeakKb.push_back(static_cast<double>(start.PeakKb));
        }
    }
    for (const TSide& side : sides) {
        const TSummary ms = Summarize(side.Ms);
        std::printf(
            "%s: start-up to a mapped window median %.2f ms, min %.2f, max %.2f; peak RSS median %.0f kB "
            "over %d starts\n",
            side.Name, ms.Median, ms.Min, ms.Max, Median(side.PeakKb), runs);
    }
    return 0;
}

// What a long run may grow by: a few pages that the allocator or a cache takes once, and far
// less than a leak of anything per click or box over the run's hundreds.
constexpr long kFlatKb = 64;

// Says what grew, if anything did, from after the first click or box to the end.
bool Flat(long firstRss, long lastRss, const std::map<std::string, long>& firstResources,
          const std::map<std::string, long>& lastResources) {
    bool flat = true;
    if (lastRss - firstRss > kFlatKb) {
        std::printf("the memory grew by %ld kB (more than %ld)\n", lastRss - firstRss, kFlatKb);
        flat = false;
    }
    if (lastResources != firstResources) {
        std::printf("the X resources changed: %s, then %s\n", Describe(firstResources).c_str(),
                    Describe(lastResources).c_str());
        flat = false;
    }
    return flat;
}

int RepeatClicks(int clicks) {
    TBench bench(WithoutWindowManager());
    Window window = 0;
    TProcess process = bench.Spawn({BOXES_EXE}, "Form1", window);
    Display* x = bench.Session().X();
    std::printf("at start: VmRSS %ld kB, X resources %s\n", ResidentKilobytes(process.Pid()),
                Describe(ClientResources(x, window)).c_str());
    long firstRss = 0, maxRss = 0;
    std::map<std::string, long> firstResources;
    int wrong = 0;
    std::vector<double> ms;
    for (int click = 1; click <= clicks; ++click) {
        bench.Clear(window);
        ms.push_back(bench.TimedClick(window, click % 2));
        if (!bench.PictureIsComplete(window)) ++wrong;
        const long rss = ResidentKilobytes(process.Pid());
        maxRss = std::max(maxRss, rss);
        if (click == 1) {
            firstRss = rss;
            firstResources = ClientResources(x, window);
            std::printf("after click 1: VmRSS %ld kB, X resources %s\n", rss, Describe(firstResources).c_str());
        } else if (click % 250 == 0 || click == clicks) {
            const auto resources = ClientResources(x, window);
            std::printf("after click %d: VmRSS %ld kB, X resources %s%s\n", click, rss, Describe(resources).c_str(),
                        resources == firstResources ? "" : "  <- changed");
        }
    }
    std::printf("%d clicks: %d pictures differ; VmRSS after the first %ld kB, highest %ld kB; median %.2f ms\n", clicks,
                wrong, firstRss, maxRss, Median(ms));
    const bool flat = Flat(firstRss, maxRss, firstResources, ClientResources(x, window));
    return wrong == 0 && flat ? 0 : 1;
}

int RepeatErrors(int errors) {
    TBench bench(TXSessionOptions{});
    TXSession& session = bench.Session();
    Window window = 0;
    TProcess process = bench.Spawn({BOXES_FIXTURE_EXE, "--errors", std::to_string(errors)}, "Form1", window);
    Display* x = session.X();
    long firstRss = 0;
    std::map<std::string, long> firstResources;
    for (int error = 1; error <= errors; ++error) {
        session.ClickInWindow(window, kLatencyClickPoints[error % 2][0], kLatencyClickPoints[error % 2][1]);
        std::vector<Window> boxes;
        if (!WaitUntil([&] { return (boxes = session.TransientsFor(window)).size() == 1; }, 10s))
            throw std::runtime_error("no error box after click " + std::to_string(error));
        // Inside the face the fixture draws before it fails, clear of the box.
        const TGeometry g = *session.Geometry(window);
        if (RootPixel(x, g.X + 110, g.Y + 110) != 0x10ab20) throw std::runtime_error("the face is not on screen");
        session.KeyPress("Return");
        if (!WaitUntil([&] { return session.TransientsFor(window).empty(); }, 10s))
            throw std::runtime_error("the error box stays after Return");
        if (error == 1) {
            firstRss = ResidentKilobytes(process.Pid());
            firstResources = ClientResources(x, window);
            std::printf("after error 1: VmRSS %ld kB, X resources %s\n", firstRss, Describe(firstResources).c_str());
        }
    }
    const auto resources = ClientResources(x, window);
    const long lastRss = ResidentKilobytes(process.Pid());
    std::printf("after error %d: VmRSS %ld kB, X resources %s%s\n", errors, lastRss, Describe(resources).c_str(),
                resources == firstResources ? "" : "  <- changed");
    const bool flat = Flat(firstRss, lastRss, firstResources, resources);
    bench.Clear(window);
    bench.TimedClick(window, (errors + 1) % 2);  // away from the last error's click
    const bool complete = bench.PictureIsComplete(window);
    std::printf("after %d errors the next click draws %s\n", errors, complete ? "the whole scene" : "a wrong picture");
    return complete && flat ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const auto count = [&](int i) {
            if (i + 1 >= argc) throw std::invalid_argument(std::string(argv[i]) + " needs a number");
            const int n = std::atoi(argv[i + 1]);
            if (n < 1) throw std::invalid_argument(std::string(argv[i]) + " needs a positive number");
            return n;
        };
        if (argc == 1) return MeasureLatency(31, nullptr);
        if (argc == 3 && std::strcmp(argv[1], "--runs") == 0) return MeasureLatency(count(1), nullptr);
        if (argc == 5 && std::strcmp(argv[1], "--runs") == 0 && std::strcmp(argv[3], "--baseline") == 0)
            return MeasureLatency(count(1), argv[4]);
        if (argc == 3 && std::strcmp(argv[1], "--clicks") == 0) return RepeatClicks(count(1));
        if (argc == 3 && std::strcmp(argv[1], "--errors") == 0) return RepeatErrors(count(1));
        if (argc == 3 && std::strcmp(argv[1], "--startup") == 0) return MeasureStartup(count(1));
        std::fprintf(stderr, "usage: %s [--runs N [--baseline EXE] | --clicks N | --errors N | --startup N]\n",
                     argv[0]);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
}

// The native program where its environment misbehaves: its window destroyed by another client,
// the server dying while it writes, standard descriptors closed, a DirectColor screen, a full
// colour map, the error box under a window manager that would minimise it, absurdly few dots per
// inch and a program file named beyond ASCII.
#include <gtest/gtest.h>

#include "Harness.h"
#include "Program.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace {

using namespace e2e;

TImage Picture(int width = kClientWidth, int height = kClientHeight) {
    return ExpectedPicture(SceneDump(SCENE_DUMP_EXE), width, height, kButtonFace);
}

class Hostile : public ::testing::Test {
protected:
    void Start(const std::vector<std::string>& argv) {
        stderrPath_ = session_->TempDir() + "/program.err";
        TStartedProgram started = session_->StartProgram(argv, {.StderrPath = stderrPath_});
        program_ = std::make_unique<TProcess>(std::move(started.Process));
        window_ = started.Main;
        ASSERT_TRUE(session_->Ping(window_));
    }
    void Start() { Start({BOXES_EXE}); }

    void ExpectPicture(const TImage& expected, const std::string& what) {
        EXPECT_EQ(session_->WaitForPicture(window_, expected, 10s, ::testing::TempDir() + "hostile-" + what), "")
            << what;
    }

    // The error box the fixture's failing click raises, once it handles its events.
    std::optional<Window> RaiseErrorBox() {
        session_->ClickInWindow(window_, 300, 300);
        const auto boxes = WaitFor([&] { return session_->TransientsFor(window_); },
                                   [](const std::vector<Window>& b) { return b.size() == 1; }, 10s);
        if (!boxes || !session_->Ping(boxes.Last[0])) return std::nullopt;
        return boxes.Last[0];
    }

    std::unique_ptr<TXSession> session_ = std::make_unique<TXSession>();
    std::unique_ptr<TProcess> program_;
    std::string stderrPath_;
    Window window_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Another client destroys the main window (as `xdotool windowclose` does): the program ends at
// once with status 0, as after a close, and says nothing about requests on the window it lost.

std::size_t LineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

enum class TDestroyMoment { Idle, WhileTheErrorBoxShows, DuringADraw };
struct TDestroyCase {
    const char* Name;
    TDestroyMoment Moment;
};
void PrintTo(const TDestroyCase& c, std::ostream* os) {
    *os << c.Name;
}

class HostileDestroy : public Hostile, public ::testing::WithParamInterface<TDestroyCase> {};

TEST_P(HostileDestroy, EndsTheProgramAsACloseDoes) {
    const TDestroyCase& c = GetParam();
    Display* x = session_->X();
    switch (c.Moment) {
        case TDestroyMoment::Idle:
            Start();
            XDestroyWindow(x, window_);
            XSync(x, False);
            break;
        case TDestroyMoment::WhileTheErrorBoxShows:
            Start({BOXES_FIXTURE_EXE});
            ASSERT_TRUE(RaiseErrorBox().has_value()) << ReadFile(stderrPath_);
            XDestroyWindow(x, window_);
            XSync(x, False);
            break;
        case TDestroyMoment::DuringADraw: {
            // The program stopped between the press and the release: when it goes on, the release
            // makes it draw the whole scene on a window that is already gone, and only then does
            // it learn of the destruction.
            Start();
            const TGeometry g = *session_->Geometry(window_);
            session_->MoveTo(g.X + 100, g.Y + 100);
            session_->Press(1);
            ASSERT_TRUE(session_->Ping(window_));
            ASSERT_EQ(::kill(program_->Pid(), SIGSTOP), 0);
            ASSERT_TRUE(WaitUntil([&] { return ProcessState(program_->Pid()) == 'T'; }, 10s));
            session_->Release(1);
            XDestroyWindow(x, window_);
            XSync(x, False);
            ASSERT_EQ(::kill(program_->Pid(), SIGCONT), 0);
            break;
        }
    }
    const std::optional<int> status = program_->WaitExit(10s);
    ASSERT_TRUE(status.has_value()) << "the program goes on without its window";
    EXPECT_EQ(*status, 0);
    const std::string errors = ReadFile(stderrPath_);
    EXPECT_LE(LineCount(errors), 1u) << errors;
    EXPECT_EQ(errors.find("X error"), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(Native, HostileDestroy,
                         ::testing::Values(TDestroyCase{"Idle", TDestroyMoment::Idle},
                                           TDestroyCase{"WhileTheErrorBoxShows", TDestroyMoment::WhileTheErrorBoxShows},
                                           TDestroyCase{"DuringADraw", TDestroyMoment::DuringADraw}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Another client destroys the error box: that is its dismissal, and nothing is said about the
// resources that went with it, and the program goes on.
TEST_F(Hostile, AnotherClientDestroyingTheErrorBoxDismissesItQuietly) {
    Start({BOXES_FIXTURE_EXE});
    const std::optional<Window> box = RaiseErrorBox();
    ASSERT_TRUE(box.has_value()) << ReadFile(stderrPath_);
    XDestroyWindow(session_->X(), *box);
    XSync(session_->X(), False);
    ASSERT_TRUE(WaitUntil([&] { return session_->TransientsFor(window_).empty(); }, 10s));
    ASSERT_TRUE(session_->Ping(window_));
    EXPECT_EQ(ReadFile(stderrPath_), "");
    session_->RequestClose(window_);
    EXPECT_EQ(program_->WaitExit(10s), 0);
    EXPECT_EQ(ReadFile(stderrPath_), "");
}

// ---------------------------------------------------------------------------------------------
// The server dies while the program writes to it. The program is held at the very write (after
// the last moment it could have noticed the server going), the server is killed, and the write
// goes on: a clear message and status 1, not a silent death by SIGPIPE.

TEST_F(Hostile, TheServerDyingDuringADrawsWriteEndsWithTheLostConnectionMessage) {
    Start();
    const std::string display = session_->DisplayName();
    const TGeometry g = *session_->Geometry(window_);
    session_->MoveTo(g.X + 100, g.Y + 100);
    session_->Press(1);
    ASSERT_TRUE(session_->Ping(window_));
    {
        TWriteStop stop(program_->Pid());
        session_->Release(1);  // the click: its drawing is the next write
        ASSERT_TRUE(stop.RunToSocketWrite(10s)) << "the click wrote nothing";
        session_->KillServer();
    }
    const std::optional<int> status = program_->WaitExit(10s);
    ASSERT_TRUE(status.has_value()) << "the program hangs without its X server";
    EXPECT_EQ(*status, 1) << ReadFile(stderrPath_);
    EXPECT_NE(ReadFile(stderrPath_).find("Boxes: lost the connection to the X server on display \"" + display + "\""),
              std::string::npos)
        << ReadFile(stderrPath_);
}

TEST_F(Hostile, TheServerDyingAtTheFirstWriteOfStartUpEndsWithAMessage) {
    const std::string display = session_->DisplayName();
    stderrPath_ = session_->TempDir() + "/program.err";
    // Stopped before it is even the program, so that its very first write can be caught.
    program_ = std::make_unique<TProcess>(TProcess::Spawn({"/bin/sh", "-c", "kill -STOP $$; exec \"$0\"", BOXES_EXE},
                                                          session_->IsolatedEnv(), "", stderrPath_));
    ASSERT_TRUE(WaitUntil([&] { return ProcessState(program_->Pid()) == 'T'; }, 10s));
    {
        TWriteStop stop(program_->Pid());
        ASSERT_TRUE(stop.RunToSocketWrite(10s)) << "the program never wrote to its server";
        session_->KillServer();
    }
    const std::optional<int> status = program_->WaitExit(10s);
    ASSERT_TRUE(status.has_value()) << "the program hangs without its X server";
    EXPECT_EQ(*status, 1) << ReadFile(stderrPath_);
    // Dead while connecting, or dead once connected: either way it says which display it lost
    // (while connecting, after what the Wayland backend tried before it).
    const std::string errors = ReadFile(stderrPath_);
    EXPECT_TRUE(errors.find("x11: cannot open display \"" + display + "\"") != std::string::npos ||
                errors.find("Boxes: lost the connection to the X server on display \"" + display + "\"") !=
                    std::string::npos)
        << errors;
}

// ---------------------------------------------------------------------------------------------
// A Wayland socket that accepts and never answers (a hung or stopped compositor): the program
// gives up on it after a few seconds, and runs on X11 instead, or, forced to Wayland, says so.

struct TSilentCase {
    const char* Name;
    const char* Forced;  // BOXES_BACKEND, "" for none
};
void PrintTo(const TSilentCase& c, std::ostream* os) {
    *os << c.Name;
}

class HostileSilentCompositor : public Hostile, public ::testing::WithParamInterface<TSilentCase> {};

TEST_P(HostileSilentCompositor, IsGivenUpOn) {
    const TSilentCase& c = GetParam();
    const std::string runtime = session_->TempDir() + "/runtime";
    std::filesystem::create_directories(runtime);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = runtime + "/wayland-silent";
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);  // connections queue, and nothing ever accepts them

    TEnv env = session_->IsolatedEnv();
    env.emplace_back("WAYLAND_DISPLAY", "wayland-silent");
    if (*c.Forced != '\0') env.emplace_back("BOXES_BACKEND", c.Forced);
    stderrPath_ = session_->TempDir() + "/program.err";
    program_ = std::make_unique<TProcess>(TProcess::Spawn({BOXES_EXE}, env, "", stderrPath_));
    if (*c.Forced != '\0') {
        const std::optional<int> status = program_->WaitExit(30s);
        ::close(listener);
        ASSERT_TRUE(status.has_value()) << "the program hangs on the silent socket";
        EXPECT_EQ(*status, 1);
        EXPECT_EQ(ReadFile(stderrPath_),
                  "Boxes: wayland: the Wayland compositor on display \"wayland-silent\" did not answer within 5 "
                  "seconds\n");
        return;
    }
    const std::optional<Window> w = session_->FindWindow("Form1", 30s, program_->Pid());
    ::close(listener);
    ASSERT_TRUE(w.has_value()) << "no window on X11; stderr: " << ReadFile(stderrPath_);
    window_ = *w;
    ASSERT_TRUE(session_->Ping(window_));
    session_->ClickInWindow(window_, 10, 10);
    ExpectPicture(Picture(), "silent-x11");
}

INSTANTIATE_TEST_SUITE_P(Native, HostileSilentCompositor,
                         ::testing::Values(TSilentCase{"FallsBackToX11", ""}, TSilentCase{"ForcedSaysSo", "wayland"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------
// Started with standard descriptors closed: each is held by /dev/null before the X connection is
// made, so the connection never takes the number of standard error (where X error reports would
// go into the protocol stream).

// Runs `exe` through a shell, which applies `redirections` (e.g. "2>&-") and then becomes the
// program: the process is the program itself.
std::vector<std::string> ThroughShell(const std::string& exe, const std::string& redirections,
                                      const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirections, exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

struct TClosedCase {
    const char* Name;
    const char* Redirections;
    std::vector<int> Closed;
};
void PrintTo(const TClosedCase& c, std::ostream* os) {
    *os << c.Name;
}

class HostileClosedStreams : public Hostile, public ::testing::WithParamInterface<TClosedCase> {};

TEST_P(HostileClosedStreams, AreHeldByDevNullAndTheProgramWorks) {
    const TClosedCase& c = GetParam();
    Start(ThroughShell(BOXES_EXE, c.Redirections));
    for (int fd = 0; fd <= 2; ++fd) {
        char target[256] = "";
        const std::string link = "/proc/" + std::to_string(program_->Pid()) + "/fd/" + std::to_string(fd);
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        ASSERT_GT(length, 0) << "descriptor " << fd << " is closed";
        const std::string opened(target, static_cast<std::size_t>(length));
        if (std::find(c.Closed.begin(), c.Closed.end(), fd) != c.Closed.end())
            EXPECT_EQ(opened, "/dev/null") << "descriptor " << fd;
        else
            EXPECT_EQ(opened.find("socket:"), std::string::npos) << "descriptor " << fd << " is " << opened;
    }
    session_->ClickInWindow(window_, 10, 10);
    ExpectPicture(Picture(), std::string(c.Name) + "-click");
    session_->RequestClose(window_);
    EXPECT_EQ(program_->WaitExit(10s), 0);
}

INSTANTIATE_TEST_SUITE_P(Native, HostileClosedStreams,
                         ::testing::Values(TClosedCase{"StandardError", "2>&-", {2}},
                                           TClosedCase{"StandardOutput", "1>&-", {1}},
                                           TClosedCase{"AllThree", "0<&- 1>&- 2>&-", {0, 1, 2}}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------
// A DirectColor default visual: the picture is exact as the screen shows it, through the colormap
// the screen uses. A PseudoColor screen, whose colours are allocated the same way, alongside.

TImage Blank(int width = kClientWidth, int height = kClientHeight) {
    return ExpectedPicture({}, width, height, kButtonFace);
}

struct TVisualCase {
    const char* Name;
    const char* Screen;
    std::vector<std::string> Options;
    int DefaultClass;
};
void PrintTo(const TVisualCase& c, std::ostream* os) {
    *os << c.Name;
}

class HostileVisual : public ::testing::TestWithParam<TVisualCase> {};

TEST_P(HostileVisual, TheScreenShowsThePictureExactly) {
    const TVisualCase& c = GetParam();
    // No window manager: the window is a plain child of the root.
    TXSessionOptions options = WithoutWindowManager();
    options.Screen = c.Screen;
    options.ServerArgs = c.Options;
    TXSession server(options);
    {
        XVisualInfo wanted{};
        wanted.visualid = XVisualIDFromVisual(DefaultVisual(server.X(), DefaultScreen(server.X())));
        int count = 0;
        XVisualInfo* info = XGetVisualInfo(server.X(), VisualIDMask, &wanted, &count);
        ASSERT_NE(info, nullptr);
        const int defaultClass = info->c_class;
        XFree(info);
        ASSERT_EQ(defaultClass, c.DefaultClass) << "the server made another class the default";
    }
    const std::string stderrPath = ::testing::TempDir() + "hostile-" + c.Name + ".err";
    TStartedProgram program = server.StartProgram({BOXES_EXE}, {.StderrPath = stderrPath});
    const std::optional<Window> w = program.Main;
    ASSERT_TRUE(server.Ping(*w));

    TImage last;
    const auto shows = [&](const TImage& expected) {
        auto waited = WaitFor([&] { return server.CaptureThroughColormap(*w); },
                              [&](const TImage& image) { return CompareImages(image, expected).empty(); }, 10s);
        last = std::move(waited.Last);
        return waited.Held;
    };
    EXPECT_TRUE(shows(Blank())) << CompareImages(last, Blank());
    server.ClickInWindow(*w, 10, 10);
    ASSERT_TRUE(server.Ping(*w));
    EXPECT_TRUE(shows(Picture())) << CompareImages(last, Picture()) << " ("
                                  << SaveForReport(last, ::testing::TempDir() + "hostile-" + c.Name + ".png") << ")";
    EXPECT_EQ(ReadFile(stderrPath), "");
}

INSTANTIATE_TEST_SUITE_P(Native, HostileVisual,
                         ::testing::Values(TVisualCase{"DirectColor", "1024x768x24", {"-cc", "5"}, DirectColor},
                                           TVisualCase{"PseudoColor", "1024x768x8", {}, PseudoColor}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------------------------
// An 8-bit PseudoColor screen whose colour map another client has filled before the program starts:
// each colour the program cannot allocate is drawn in the nearest one the map holds that it can
// share, not in black. The other client's writable cells hold the program's colours exactly, but
// they are that client's to change at any time, so they are never used.

struct TDisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

std::uint32_t Rgb(const XColor& c) {
    return static_cast<std::uint32_t>((c.red >> 8) << 16 | (c.green >> 8) << 8 | (c.blue >> 8));
}
XColor ColourOf(std::uint32_t rgb) {
    XColor c{};
    c.red = static_cast<unsigned short>((rgb >> 16 & 0xff) * 257);
    c.green = static_cast<unsigned short>((rgb >> 8 & 0xff) * 257);
    c.blue = static_cast<unsigned short>((rgb & 0xff) * 257);
    c.flags = DoRed | DoGreen | DoBlue;
    return c;
}

TEST(HostileColormap, AFullColourMapDrawsEachColourInTheNearestOneItCanShare) {
    TXSessionOptions options = WithoutWindowManager();
    options.Screen = "1024x768x8";
    TXSession server(options);
    const std::unique_ptr<Display, TDisplayCloser> filler(XOpenDisplay(server.DisplayName().c_str()));
    ASSERT_TRUE(filler);
    Display* d = filler.get();
    const Colormap map = DefaultColormap(d, DefaultScreen(d));
    ASSERT_EQ(DefaultVisual(d, DefaultScreen(d))->c_class, PseudoColor);
    const int cells = DefaultVisual(d, DefaultScreen(d))->map_entries;

    // A few read-only colours near the program's own, none of them equal to one.
    for (const std::uint32_t rgb : {0xc8c8c8u, 0x909090u, 0x20a020u, 0x007000u, 0xd0d000u, 0x8080ffu}) {
        XColor c = ColourOf(rgb);
        ASSERT_TRUE(XAllocColor(d, map, &c)) << std::hex << rgb;
    }
    const TImage picture = Picture();
    std::vector<std::uint32_t> sceneColours(picture.Rgb.begin(), picture.Rgb.end());
    std::sort(sceneColours.begin(), sceneColours.end());
    sceneColours.erase(std::unique(sceneColours.begin(), sceneColours.end()), sceneColours.end());
    // Then every cell left, writable, in the scene's own colours.
    std::vector<unsigned long> writable;
    for (unsigned int count = static_cast<unsigned int>(cells); count > 0;) {
        std::vector<unsigned long> pixels(count);
        if (XAllocColorCells(d, map, False, nullptr, 0, pixels.data(), count) != 0)
            writable.insert(writable.end(), pixels.begin(), pixels.end());
        else
            count /= 2;
    }
    ASSERT_FALSE(writable.empty());
    std::vector<XColor> stored;
    for (std::size_t i = 0; i < writable.size(); ++i) {
        stored.push_back(ColourOf(sceneColours[i % sceneColours.size()]));
        stored.back().pixel = writable[i];
    }
    XStoreColors(d, map, stored.data(), static_cast<int>(stored.size()));
    XColor probe = ColourOf(0x123456);
    ASSERT_FALSE(XAllocColor(d, map, &probe)) << "the colour map still has room";

    // The nearest shareable cell of each colour, as the map now holds them.
    std::vector<XColor> mapCells(static_cast<std::size_t>(cells));
    for (int i = 0; i < cells; ++i) mapCells[static_cast<std::size_t>(i)].pixel = static_cast<unsigned long>(i);
    XQueryColors(d, map, mapCells.data(), cells);
    std::erase_if(mapCells, [&](const XColor& c) {
        return std::find(writable.begin(), writable.end(), c.pixel) != writable.end();
    });
    const auto nearest = [&](std::uint32_t rgb) {
        const XColor wanted = ColourOf(rgb);
        const auto distance = [&](const XColor& c) {
            const long long r = c.red - wanted.red, g = c.green - wanted.green, b = c.blue - wanted.blue;
            return r * r + g * g + b * b;
        };
        return Rgb(*std::min_element(mapCells.begin(), mapCells.end(),
                                     [&](const XColor& a, const XColor& b) { return distance(a) < distance(b); }));
    };
    for (const std::uint32_t rgb : sceneColours) {
        if (rgb == 0) continue;
        EXPECT_NE(nearest(rgb), 0u) << std::hex << rgb << " has a colour nearer than black";
    }
    const auto inTheMap = [&](TImage image) {
        for (std::uint32_t& rgb : image.Rgb) rgb = nearest(rgb);
        return image;
    };

    const std::string stderrPath = ::testing::TempDir() + "hostile-full-colormap.err";
    TStartedProgram program = server.StartProgram({BOXES_EXE}, {.StderrPath = stderrPath});
    const std::optional<Window> w = program.Main;
    ASSERT_TRUE(server.Ping(*w));
    TImage last;
    const auto shows = [&](const TImage& expected) {
        auto waited = WaitFor([&] { return server.CaptureThroughColormap(*w); },
                              [&](const TImage& image) { return CompareImages(image, expected).empty(); }, 10s);
        last = std::move(waited.Last);
        return waited.Held;
    };
    EXPECT_TRUE(shows(inTheMap(Blank()))) << CompareImages(last, inTheMap(Blank()));
    server.ClickInWindow(*w, 10, 10);
    ASSERT_TRUE(server.Ping(*w));
    EXPECT_TRUE(shows(inTheMap(picture)))
        << CompareImages(last, inTheMap(picture)) << " ("
        << SaveForReport(last, ::testing::TempDir() + "hostile-full-colormap.png") << ")";
    EXPECT_EQ(ReadFile(stderrPath), "");
}

// ---------------------------------------------------------------------------------------------
// The error box is a modal dialog of the main window with no minimise or maximise, as message boxes
// on Windows are: minimised on its own it would hide the program and leave it waiting.

// The 32-bit items of a property (atoms, windows, cardinals), as Xlib hands them over.
std::vector<unsigned long> LongsProperty(Display* display, Window w, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display, w, XInternAtom(display, name, False), 0, 1024, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        values.assign(longs, longs + count);
    }
    if (data != nullptr) XFree(data);
    return values;
}

bool HasAtom(Display* display, const std::vector<unsigned long>& atoms, const char* name) {
    const Atom atom = XInternAtom(display, name, False);
    return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

TEST_F(Hostile, TheErrorBoxIsAModalDialogThatAsksForNoMinimiseOrMaximise) {
    Start({BOXES_FIXTURE_EXE});
    const std::optional<Window> found = RaiseErrorBox();
    ASSERT_TRUE(found.has_value()) << ReadFile(stderrPath_);
    const Window box = *found;
    Display* x = session_->X();

    EXPECT_EQ(LongsProperty(x, box, "WM_TRANSIENT_FOR"), std::vector<unsigned long>{window_});
    const std::vector<unsigned long> type = LongsProperty(x, box, "_NET_WM_WINDOW_TYPE");
    ASSERT_FALSE(type.empty());
    EXPECT_EQ(type[0], XInternAtom(x, "_NET_WM_WINDOW_TYPE_DIALOG", False));
    EXPECT_TRUE(HasAtom(x, LongsProperty(x, box, "_NET_WM_STATE"), "_NET_WM_STATE_MODAL"));

    // Motif hints: functions given, and only move and close among them.
    const std::vector<unsigned long> motif = LongsProperty(x, box, "_MOTIF_WM_HINTS");
    ASSERT_GE(motif.size(), 3u);
    constexpr unsigned long kFunctions = 1, kFuncAll = 1, kFuncResize = 2, kFuncMove = 4, kFuncMinimize = 8,
                            kFuncMaximize = 16, kFuncClose = 32;
    EXPECT_TRUE(motif[0] & kFunctions);
    EXPECT_EQ(motif[1] & (kFuncAll | kFuncResize | kFuncMinimize | kFuncMaximize), 0u);
    EXPECT_EQ(motif[1] & (kFuncMove | kFuncClose), kFuncMove | kFuncClose);

    // What the window manager made of it. (openbox keeps minimise and maximise whatever the Motif
    // hints say, by its own choice; window managers that honour them drop both.)
    const std::vector<unsigned long> actions = LongsProperty(x, box, "_NET_WM_ALLOWED_ACTIONS");
    ASSERT_FALSE(actions.empty()) << "the window manager lists no actions";
    EXPECT_FALSE(HasAtom(x, actions, "_NET_WM_ACTION_RESIZE"));
    for (const char* allowed : {"_NET_WM_ACTION_MOVE", "_NET_WM_ACTION_CLOSE"})
        EXPECT_TRUE(HasAtom(x, actions, allowed)) << allowed;

    // The box still goes away as a box does, and the program with it.
    session_->KeyPress("Return");
    ASSERT_TRUE(WaitUntil([&] { return session_->TransientsFor(window_).empty(); }, 10s));
    session_->RequestClose(window_);
    EXPECT_EQ(program_->WaitExit(10s), 0);
}

// ---------------------------------------------------------------------------------------------
// At 1 to 4 dots per inch the rescaled font height rounds to 0, and as on Windows the font mapper's
// default 16-pixel cell sizes the form: 520 × 16 / 13 by 357 × 16 / 13.

struct TTinyDpiCase {
    const char* Resource;
    int Width, Height;
};
void PrintTo(const TTinyDpiCase& c, std::ostream* os) {
    const std::string resource = c.Resource;
    *os << resource.substr(0, resource.find('\n'));
}

class HostileTinyDpi : public Hostile, public ::testing::WithParamInterface<TTinyDpiCase> {};

TEST_P(HostileTinyDpi, SizesTheFormByTheDefaultFont) {
    session_->MergeResources(GetParam().Resource);
    Start();
    const std::optional<TGeometry> g = session_->Geometry(window_);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->Width, GetParam().Width);
    EXPECT_EQ(g->Height, GetParam().Height);
    session_->ClickInWindow(window_, 5, 5);
    // The scene is never scaled.
    ExpectPicture(Picture(GetParam().Width, GetParam().Height), "tiny-dpi");
}

INSTANTIATE_TEST_SUITE_P(Native, HostileTinyDpi,
                         ::testing::Values(TTinyDpiCase{"Xft.dpi: 1\n", 640, 439},
                                           TTinyDpiCase{"Xft.dpi: 4\n", 640, 439}),
                         [](const auto& info) {
                             // "Xft.dpi: 1\n" is Dpi1.
                             const std::string resource = info.param.Resource;
                             return "Dpi" + resource.substr(9, resource.find('\n') - 9);
                         });

// ---------------------------------------------------------------------------------------------
// A program file named beyond ASCII: the title lowers its letters by Unicode's case mapping; the
// error box carries it as UTF-8 in _NET_WM_NAME and, for window managers that read only WM_NAME,
// as Latin-1 where that holds it; WM_CLASS is Latin-1 as its type STRING says. Bytes of the name
// that are not UTF-8 go out as U+FFFD (and '?' in Latin-1), never raw.

struct TFileNameCase {
    const char* Name;
    const char* File;
    const char* NetWmName;
    const char* WmName;  // nullptr: whatever encoding Xlib chose beyond Latin-1
    const char* WmClassName;
};
void PrintTo(const TFileNameCase& c, std::ostream* os) {
    *os << c.Name;
}

class HostileFileName : public Hostile, public ::testing::WithParamInterface<TFileNameCase> {};

TEST_P(HostileFileName, GoesOutAsValidTextOfEachPropertysType) {
    const TFileNameCase& c = GetParam();
    const std::string exe = session_->TempDir() + "/" + c.File;
    std::filesystem::copy_file(BOXES_FIXTURE_EXE, exe);
    Start({exe});
    Display* x = session_->X();
    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(x, window_, &hint));
    EXPECT_EQ(std::string(hint.res_name), c.WmClassName);
    XFree(hint.res_name);
    XFree(hint.res_class);
    const std::optional<Window> box = RaiseErrorBox();
    ASSERT_TRUE(box.has_value()) << ReadFile(stderrPath_);
    EXPECT_EQ(session_->WindowName(*box), c.NetWmName);
    if (c.WmName == nullptr) return;
    XTextProperty name{};
    ASSERT_TRUE(XGetWMName(x, *box, &name));
    EXPECT_EQ(name.encoding, XA_STRING);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name.value), name.nitems), c.WmName);
    XFree(name.value);
}

INSTANTIATE_TEST_SUITE_P(Native, HostileFileName,
                         ::testing::Values(TFileNameCase{"BeyondAscii", "BOX\xc3\x89S", "Box\xc3\xa9s", "Box\xe9s",
                                                         "Box\xe9s"},  // BOXÉS: Boxés
                                           TFileNameCase{"NotUtf8",
                                                         "BOX\xff"
                                                         "ES",
                                                         "Box\xef\xbf\xbd"
                                                         "es",
                                                         nullptr, "Box?es"}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

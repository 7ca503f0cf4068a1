/*
 * Serves a folder over HTTP on the loopback address and drives a headless Chromium over its
 * DevTools pipe, so that a test can load a page, send it input and read back its pixels. The
 * server answers one connection at a time on its own thread until a byte in its stop pipe ends the
 * loop. Browser commands go through Call, which writes a JSON message with an id and reads until
 * the reply with that id comes; Send adds the page session that the constructor attached. Stop
 * ends the browser and its process group before the profile folder goes.
 */
#include "Chromium.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Process.h"

namespace e2e::web {
namespace {

using Clock = std::chrono::steady_clock;

// Reads errno at the time of the call, so the text tells of whatever last set it.
std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// A pipe or socket may take only part of the data: if 4096 of 10000 bytes go out, the loop goes on
// with the other 5904. False leaves the reason in errno; a size of 0 succeeds without writing.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The browser is found on PATH here, before fork.
std::string FindChromium() {
    // The name counts before the folder: a chromium in the last folder of PATH is taken before a
    // google-chrome in the first.
    for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
        const char* path = std::getenv("PATH");
        std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
        std::string dir;
        while (std::getline(dirs, dir, ':')) {
            // An empty entry in PATH, as between the colons of "/usr/bin::/bin", means the current
            // folder.
            const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
    }
    throw std::runtime_error("no chromium on PATH (Debian's package: chromium)");
}

}  // namespace

// --- The file server -----------------------------------------------------------------------

TStaticServer::TStaticServer(std::string root, TServeOptions options)
    : root_(std::filesystem::canonical(root).string()), options_(std::move(options)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error(Errno("socket"));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so that servers running side by side do not
    // collide; getsockname below reads back which one it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Put together before close, which may set errno itself.
        const std::string error = Errno("cannot listen on 127.0.0.1");
        ::close(listener_);
        throw std::runtime_error(error);
    }
    port_ = ntohs(address.sin_port);
    if (::pipe2(stop_, O_CLOEXEC) != 0) {
        ::close(listener_);
        throw std::runtime_error(Errno("pipe"));
    }
    // Started last, since Serve uses both the listener and the stop pipe from its first step.
    thread_ = std::thread([this] { Serve(); });
}

// The byte wakes the poll in Serve. The join comes before the closes, because the thread still
// uses these descriptors; a request being answered is finished first, so this can wait for as long
// as Answer does.
TStaticServer::~TStaticServer() {
    const char stop = 1;
    WriteAll(stop_[1], &stop, 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
    ::close(listener_);
}

// The slash is added here, so the path comes without one: "a/b.html", not "/a/b.html". It is not
// escaped.
std::string TStaticServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

// Waits without a timeout on the listener and the stop pipe together. Further connections wait in
// the listen queue while one is answered.
void TStaticServer::Serve() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the listener, so that connections still waiting do not put off the end.
        if (fds[1].revents != 0) return;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // A connection that failed to be accepted is given up and the loop goes on; only a failed
        // poll or the stop byte ends it.
        if (connection < 0) continue;
        Answer(connection);
        ::close(connection);
    }
}

void TStaticServer::Answer(int connection) {
    // The request line and headers; a page's requests are small.
    std::string request;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // Reads until the blank line that ends the headers. The poll below wakes every 100 ms so that
    // the deadline is noticed even when the client sends nothing. What has come by then is still
    // parsed: with nothing read, method and target are empty and the answer is 400.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 && Clock::now() < deadline) {
        pollfd fd{connection, POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(connection, chunk, sizeof chunk);
        if (n <= 0) return;
        request.append(chunk, static_cast<std::size_t>(n));
    }
    const auto reply = [this, connection](const std::string& status, const std::string& type, const std::string& body) {
        std::string head = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nCache-Control: no-store\r\n";
        if (!options_.ContentSecurityPolicy.empty())
            head += "Content-Security-Policy: " + options_.ContentSecurityPolicy + "\r\n";
        // With types given by the test, the browser is told to go by the declared type and not to
        // guess from the content; otherwise a wrong type might go unnoticed.
        if (!options_.TypeByExtension.empty()) head += "X-Content-Type-Options: nosniff\r\n";
        head += "Connection: close\r\n\r\n";
        // The body is sent only if the whole head went out.
        WriteAll(connection, head.data(), head.size()) && WriteAll(connection, body.data(), body.size());
    };
    std::istringstream line(request.substr(0, request.find("\r\n")));
    std::string method, target;
    line >> method >> target;
    if (method != "GET" || target.empty() || target[0] != '/') return reply("400 Bad Request", "text/plain", "bad\n");
    // The target is known to begin with a slash, so something is left after the cut and back() has
    // a character to look at: "/?x=1" becomes "/" and then "/index.html".
    target = target.substr(0, target.find_first_of("?#"));
    if (target.back() == '/') target += "index.html";
    // Only what lies inside the root, whatever the path says.
    std::error_code error;
    // Resolves ".." and symbolic links before the check, and takes a path that does not exist
    // without an error. Percent escapes are not decoded, so a file with a space in its name is not
    // found as "%20".
    const std::filesystem::path file = std::filesystem::weakly_canonical(root_ + target, error);
    const std::string resolved = file.string();
    // root_ was made canonical in the constructor, so the two can be compared as text. The slash
    // is part of the comparison: with the root /srv/a, the file /srv/ab/x does not match
    // "/srv/a/".
    if (error || resolved.compare(0, root_.size() + 1, root_ + "/") != 0 || !std::filesystem::is_regular_file(file))
        return reply("404 Not Found", "text/plain", "not found\n");
    const std::string ext = file.extension().string();
    // A type given by the test wins over the built-in ones below.
    const auto given = options_.TypeByExtension.find(ext);
    const std::string type = given != options_.TypeByExtension.end() ? given->second
                             : ext == ".html"                        ? "text/html; charset=utf-8"
                             : ext == ".js"                          ? "text/javascript"
                             : ext == ".wasm"                        ? "application/wasm"
                             : ext == ".ico"                         ? "image/x-icon"
                                                                     : "application/octet-stream";
    std::ifstream in(file, std::ios::binary);
    std::stringstream body;
    body << in.rdbuf();
    reply("200 OK", type, body.str());
}

// --- The browser ---------------------------------------------------------------------------

TChromium::TChromium() : profile_("boxes-chromium-") {
    const std::string exe = FindChromium();
    const std::vector<std::string> args = {exe,
                                           "--headless=new",
                                           "--no-first-run",
                                           "--no-default-browser-check",
                                           "--disable-background-networking",
                                           "--disable-component-update",
                                           "--disable-sync",
                                           "--disable-extensions",
                                           "--force-device-scale-factor=1",
                                           "--window-size=1280,1024",
                                           "--user-data-dir=" + profile_.PathOf("profile"),
                                           "--remote-debugging-pipe",
                                           "about:blank"};
    std::vector<std::string> all = args;
    if (::geteuid() == 0) all.insert(all.begin() + 1, "--no-sandbox");  // its sandbox refuses root
    // These pointers lead into the strings of all, which must not change from here to execv. The
    // list is built before the fork because the child of a process with several threads should not
    // allocate memory.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Named from the browser's side: it reads commands from in[0] and writes replies to out[1];
    // the test keeps in[1] and out[0].
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error(Errno("pipe"));
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error(Errno("pipe"));
    }
    const std::string log = profile_.PathOf("chromium.log");
    // A log that cannot be opened does not stop the start: the browser then keeps the test's own
    // output.
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Taken before the fork for the child to compare with. Had the test died before prctl took
    // effect, the death signal would never come, and getppid would show another parent.
    const pid_t parent = ::getpid();
    // The death signal set in the child follows the thread that forks, not the whole process, so
    // the thread that constructs this object has to outlive the browser.
    pid_ = ::fork();
    if (pid_ == 0) {
        // The browser goes with the test should the test die first; its helpers (renderer, GPU
        // process) share its process group, so that the test can wait for them all.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setpgid(0, 0);
        if (::getppid() != parent) ::_exit(127);
        // Out of the way of 3 and 4 first, then onto them: commands in on 3, replies out on 4.
        const int commands = ::fcntl(in[0], F_DUPFD, 10);
        const int replies = ::fcntl(out[1], F_DUPFD, 10);
        // Without the copies from 10 up, a pipe end that is itself 3 or 4 could be overwritten:
        // with out[1] at 3, placing the commands there would lose the replies. dup2 also leaves
        // close-on-exec off, so 3 and 4 stay open through execv.
        if (commands < 0 || replies < 0 || ::dup2(commands, 3) < 0 || ::dup2(replies, 4) < 0) ::_exit(127);
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, 0);
        if (logFd >= 0) {
            ::dup2(logFd, 1);
            ::dup2(logFd, 2);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Kept because the closes that follow may change errno before the fork's failure is reported.
    const int forkErrno = errno;
    if (logFd >= 0) ::close(logFd);
    ::close(in[0]);
    ::close(out[1]);
    // The browser's ends are closed on this side by now, so its death shows as end of file when
    // reading and as a failed write.
    toBrowser_ = in[1];
    fromBrowser_ = out[0];
    if (pid_ < 0) {
        ::close(toBrowser_);
        ::close(fromBrowser_);
        errno = forkErrno;
        throw std::runtime_error(Errno("fork"));
    }
    ::signal(SIGPIPE, SIG_IGN);  // a browser that died is a failed write, not a dead test

    try {
        // This first reply also waits out the browser's start, hence the longer time. It goes
        // through Call and not Send, as there is no session yet.
        const json target =
            Call({{"method", "Target.createTarget"}, {"params", {{"url", "about:blank"}}}}, std::chrono::seconds(60));
        targetId_ = target.at("targetId").get<std::string>();
        const json attached =
            Call({{"method", "Target.attachToTarget"}, {"params", {{"targetId", targetId_}, {"flatten", true}}}},
                 std::chrono::seconds(20));
        // With "flatten", messages for the page travel on the same pipe and are told apart by this
        // id, so Send works only from here on.
        session_ = attached.at("sessionId").get<std::string>();
        Send("Page.enable");
        Send("Runtime.enable");
    } catch (const std::exception& e) {
        const std::string why = e.what();
        const std::string tail = ReadFileTail(log);
        // A constructor that throws gets no destructor call, so the process and pipes have to be
        // released here.
        Stop();
        throw std::runtime_error("Chromium did not start: " + why + "\n" + tail);
    }
}

TChromium::~TChromium() {
    Stop();
}

// May run more than once: descriptors and pid are set to -1, and a second run finds nothing to do.
void TChromium::Stop() {
    if (toBrowser_ >= 0) ::close(toBrowser_);
    if (fromBrowser_ >= 0) ::close(fromBrowser_);
    toBrowser_ = fromBrowser_ = -1;
    if (pid_ <= 0) return;
    // By its pid: SIGTERM, a moment's grace, then SIGKILL; reaped either way. Then its helpers,
    // by the process group it made, which end with it but may still be writing into the profile
    // folder for a moment: the folder goes only when none is left.
    ::kill(pid_, SIGTERM);
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the browser still runs and its pid once it is reaped.
    bool gone = WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(5));
    if (!gone) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    // Signal 0 only asks whether a process exists, and the negative pid means the whole group;
    // ESRCH says that nobody is left in it.
    const auto groupGone = [this] { return ::kill(-pid_, 0) != 0 && errno == ESRCH; };
    if (!WaitUntil(groupGone, std::chrono::seconds(5))) {
        ::kill(-pid_, SIGKILL);
        WaitUntil(groupGone, std::chrono::seconds(5));
    }
    // Reset only now, since the group is addressed by this number up to here.
    pid_ = -1;
}

// Each message ends with a NUL, sent as the one byte of the empty literal. The JSON text cannot
// contain one itself, because dump escapes control characters.
void TChromium::Write(const std::string& text) {
    if (!WriteAll(toBrowser_, text.data(), text.size()) || !WriteAll(toBrowser_, "", 1))
        throw std::runtime_error(Errno("the browser's command pipe"));
}

// Takes one message off the front of buffer_ and keeps the rest: after a read of one whole message
// and half of the next, the half waits for the next call. False means that no message came in
// time; a browser that closed the pipe throws instead.
bool TChromium::ReadMessage(json& message, Clock::time_point deadline) {
    for (;;) {
        const std::size_t end = buffer_.find('\0');
        if (end != std::string::npos) {
            message = json::parse(buffer_.substr(0, end));
            buffer_.erase(0, end + 1);
            return true;
        }
        // Worked out anew on each turn, so that partial reads and interrupted polls do not
        // lengthen the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd fd{fromBrowser_, POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char chunk[65536];
        const ssize_t n = ::read(fromBrowser_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("the browser closed its DevTools pipe");
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

// Ids only grow, so a late reply to a call that timed out earlier is not mistaken for this one.
// The deadline is set once and shared by the messages read on the way; events among them are
// dropped, so nothing can wait for them later.
json TChromium::Call(const json& message, std::chrono::milliseconds timeout) {
    json command = message;
    const std::int64_t id = nextId_++;
    command["id"] = id;
    Write(command.dump());
    const auto deadline = Clock::now() + timeout;
    json reply;
    while (ReadMessage(reply, deadline)) {
        if (!reply.contains("id") || reply["id"] != id) continue;  // events and other replies
        if (reply.contains("error"))
            throw std::runtime_error(message.value("method", "?") + ": " + reply["error"].dump());
        // A reply without a result gives an empty object, which lets callers look up keys without
        // a check.
        return reply.value("result", json::object());
    }
    throw std::runtime_error(message.value("method", "?") + ": no reply within " + std::to_string(timeout.count()) +
                             " ms");
}

json TChromium::Send(const std::string& method, const json& params, std::chrono::milliseconds timeout) {
    return Call({{"method", method}, {"params", params}, {"sessionId", session_}}, timeout);
}

// Waits for the value if the expression gives a promise. An exception in the page becomes one
// here, and an expression with no value, such as undefined, gives JSON null.
json TChromium::Evaluate(const std::string& expression) {
    const json result =
        Send("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    if (result.contains("exceptionDetails"))
        throw std::runtime_error("in the page: " + result["exceptionDetails"].dump() + "\nfor: " + expression);
    return result.at("result").value("value", json());
}

void TChromium::Open(const std::string& url, const std::string& ready, double deviceScaleFactor) {
    // Set before navigating, so that the page's first script already sees this size and scale.
    Send("Emulation.setDeviceMetricsOverride",
         {{"width", 1280}, {"height", 1024}, {"deviceScaleFactor", deviceScaleFactor}, {"mobile", false}});
    const json navigated = Send("Page.navigate", {{"url", url}});
    if (navigated.contains("errorText")) throw std::runtime_error("cannot open " + url + ": " + navigated.dump());
    // The double negation turns any value of the condition into true or false, since a number or
    // an object would not equal true here. The parentheses keep a condition such as "a || b"
    // whole.
    const bool isReady = WaitUntil([&] { return Evaluate("!!(" + ready + ")") == true; }, std::chrono::seconds(30));
    if (!isReady) throw std::runtime_error(url + " never became ready (" + ready + ")");
}

void TChromium::MouseMove(double x, double y, const std::string& heldButton) {
    Send("Input.dispatchMouseEvent", {{"type", "mouseMoved"},
                                      {"x", x},
                                      {"y", y},
                                      {"button", heldButton},
                                      {"buttons", heldButton == "left" ? 1 : 0}});
}

namespace {
// DevTools takes the held buttons as a sum of bits besides the name of the button that changed;
// any other name counts as none held.
int ButtonsMask(const std::string& button) {
    return button == "left" ? 1 : button == "right" ? 2 : button == "middle" ? 4 : 0;
}
}  // namespace

// A double click takes two pairs of press and release, the first with clickCount 1 and the second
// with 2.
void TChromium::MousePress(double x, double y, const std::string& button, int clickCount) {
    Send("Input.dispatchMouseEvent", {{"type", "mousePressed"},
                                      {"x", x},
                                      {"y", y},
                                      {"button", button},
                                      {"buttons", ButtonsMask(button)},
                                      {"clickCount", clickCount}});
}

void TChromium::MouseRelease(double x, double y, const std::string& button, int clickCount) {
    // "buttons" tells what is still held after the event, so it is 0 although "button" names the
    // one let go.
    Send("Input.dispatchMouseEvent", {{"type", "mouseReleased"},
                                      {"x", x},
                                      {"y", y},
                                      {"button", button},
                                      {"buttons", 0},
                                      {"clickCount", clickCount}});
}

void TChromium::Click(double x, double y, const std::string& button) {
    // Moves first, so that the page sees the pointer arrive before the press, as with a real
    // mouse.
    MouseMove(x, y);
    MousePress(x, y, button);
    MouseRelease(x, y, button);
}

void TChromium::Key(const std::string& key, const std::string& code, int keyCode, const std::string& text,
                    int modifiers) {
    // The text decides whether the key types something: "a" with the text "a" enters a letter,
    // while ArrowLeft with an empty text is only a key press.
    json down = {{"type", text.empty() ? "rawKeyDown" : "keyDown"},
                 {"key", key},
                 {"code", code},
                 {"windowsVirtualKeyCode", keyCode},
                 {"nativeVirtualKeyCode", keyCode},
                 {"modifiers", modifiers}};
    if (!text.empty()) down["text"] = text;
    Send("Input.dispatchKeyEvent", down);
    Send("Input.dispatchKeyEvent", {{"type", "keyUp"},
                                    {"key", key},
                                    {"code", code},
                                    {"windowsVirtualKeyCode", keyCode},
                                    {"nativeVirtualKeyCode", keyCode},
                                    {"modifiers", modifiers}});
}

TImage TChromium::Canvas(const std::string& selector) {
    // Reads the canvas's own pixels, whatever the page's scale or styling. dump makes the selector
    // a quoted script string, so quotes inside it do no harm. The bytes become characters 0x8000
    // at a time, because a call takes only so many arguments, and travel as base64 since the reply
    // is JSON.
    const json value = Evaluate(R"((() => {
        const c = document.querySelector()" +
                                json(selector).dump() + R"();
        if (!c) return null;
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let s = '';
        for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
        return {width: c.width, height: c.height, rgba: btoa(s)};
    })())");
    if (value.is_null()) throw std::runtime_error("no " + selector + " on the page");
    TImage image;
    image.Width = value.at("width").get<int>();
    image.Height = value.at("height").get<int>();
    const std::string rgba = DecodeBase64(value.at("rgba").get<std::string>());
    // Four bytes for each pixel: a canvas of 10 by 5 has to give 200.
    if (rgba.size() != static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height) * 4)
        throw std::runtime_error("the canvas's pixels have the wrong size");
    image.Rgb.resize(rgba.size() / 4);
    for (std::size_t i = 0; i < image.Rgb.size(); ++i) {
        // The cast through unsigned char matters where char is signed: 0xFF would otherwise widen
        // to 0xFFFFFFFF and spill into the other colours.
        const auto byte = [&](std::size_t k) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(rgba[k]));
        };
        // Alpha is dropped: the bytes 12 34 56 FF give 0x123456.
        image.Rgb[i] = byte(4 * i) << 16 | byte(4 * i + 1) << 8 | byte(4 * i + 2);
    }
    return image;
}

// Unlike Canvas, this takes the page as the browser draws it, with styling and whatever lies on
// top. The picture passes through a file in the profile folder, which the next shot overwrites.
TImage TChromium::Screenshot(double x, double y, double width, double height) {
    const json shot =
        Send("Page.captureScreenshot",
             {{"format", "png"}, {"clip", {{"x", x}, {"y", y}, {"width", width}, {"height", height}, {"scale", 1}}}});
    const std::string png = profile_.PathOf("shot.png");
    WriteFile(png, DecodeBase64(shot.at("data").get<std::string>()));
    return ReadPng(png);
}

std::string DecodeBase64(const std::string& text) {
    // Maps each character to its six bits, with -1 for those outside the alphabet; line breaks are
    // among these and make the decoding throw.
    std::array<int, 256> value{};
    value.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(alphabet[i])] = i;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') break;
        const int v = value[static_cast<unsigned char>(c)];
        if (v < 0) throw std::runtime_error("not base64");
        // Collects six bits for each character and gives out a byte once eight are there. For
        // "TQ==", T is 19 and Q is 16, so bits is 19 * 64 + 16 = 1232 and count 12; shifted right
        // by 4 that is 77, the letter M. The four bits left over are dropped at the "=".
        bits = bits << 6 | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

}  // namespace e2e::web

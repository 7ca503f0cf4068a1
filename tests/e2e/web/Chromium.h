// A headless Chromium driven over the DevTools protocol on --remote-debugging-pipe (no port, no
// driver program), and a static file server on 127.0.0.1 for the pages it opens. For the browser
// build's end-to-end tests and its click benchmark.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "Files.h"
#include "Image.h"
#include "Process.h"

namespace e2e::web {

using nlohmann::json;

// What a web host adds to its answers: a Content-Security-Policy on every one, and the
// Content-Type for a file name's extension (".js") where it is not the usual one, said with
// X-Content-Type-Options: nosniff as careful hosts do.
struct TServeOptions {
    std::string ContentSecurityPolicy;
    std::map<std::string, std::string> TypeByExtension;
};

// Serves the files under `root` over HTTP on 127.0.0.1 (a port the system picks) until destroyed.
// Only GET of files inside the root; anything else gets an error status.
class TStaticServer {
public:
    explicit TStaticServer(std::string root, TServeOptions options = {});
    ~TStaticServer();
    TStaticServer(const TStaticServer&) = delete;
    TStaticServer& operator=(const TStaticServer&) = delete;

    // "http://127.0.0.1:PORT/" + path
    std::string Url(const std::string& path) const;

private:
    void Serve();
    void Answer(int connection);

    std::string root_;
    TServeOptions options_;
    int listener_ = -1;
    int port_ = 0;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

// One browser with its own profile folder, ended by its pid when destroyed; one page of it,
// attached in flat mode, that the commands go to.
class TChromium {
public:
    TChromium();
    ~TChromium();
    TChromium(const TChromium&) = delete;
    TChromium& operator=(const TChromium&) = delete;

    // A command to the page's session; its result. Throws std::runtime_error on a protocol error
    // or when no reply comes within the timeout.
    json Send(const std::string& method, const json& params = json::object(),
              std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // A script's value in the page (returned by value). Throws with the page's exception text.
    json Evaluate(const std::string& expression);

    // Opens `url` in the page at the given device pixel ratio and waits until `ready` (a script
    // expression) is true.
    void Open(const std::string& url, const std::string& ready, double deviceScaleFactor = 1.0);

    // Real input, in CSS pixels of the viewport.
    void MouseMove(double x, double y, const std::string& heldButton = "none");
    void MousePress(double x, double y, const std::string& button = "left", int clickCount = 1);
    void MouseRelease(double x, double y, const std::string& button = "left", int clickCount = 1);
    void Click(double x, double y, const std::string& button = "left");
    // A key pressed and released; `modifiers` as the protocol counts them (8: Shift held).
    void Key(const std::string& key, const std::string& code, int keyCode, const std::string& text, int modifiers = 0);

    // The canvas's pixels as the program put them (getImageData), 0xRRGGBB each.
    TImage Canvas(const std::string& selector = "canvas");
    // What the page shows in the CSS-pixel rectangle, read from a screenshot.
    TImage Screenshot(double x, double y, double width, double height);

private:
    void Stop();
    json Call(const json& message, std::chrono::milliseconds timeout);
    void Write(const std::string& text);
    bool ReadMessage(json& message, std::chrono::steady_clock::time_point deadline);

    TTempDir profile_;
    pid_t pid_ = -1;
    int toBrowser_ = -1;
    int fromBrowser_ = -1;
    std::string buffer_;
    std::int64_t nextId_ = 1;
    std::string targetId_;
    std::string session_;
};

// base64 as the protocol carries binary data.
std::string DecodeBase64(const std::string& text);

}  // namespace e2e::web

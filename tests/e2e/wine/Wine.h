// Running the Windows build under Wine for the end-to-end tests: a private prefix copied from a
// template, the programs started in it on a test's own X session, and the WineProbe helper that
// sees what only a Windows program can.
#pragma once

#include <gtest/gtest.h>

#include "Harness.h"
#include "Program.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace e2e::wine {

// Creates a fresh prefix in `dir`, silently (no Mono or Gecko installation), and waits for its
// server to finish writing it. Throws std::runtime_error on failure.
void CreateTemplatePrefix(const std::string& dir);

// Registry values set before any program of the test starts.
struct TPrefixSettings {
    int LogPixels = 96;
    int DoubleClickMs = 0;  // 0: the prefix's default
};

// A prefix of one test: a copy of the template (the one named by BOXES_WINE_TEMPLATE, else one
// made once for this process), removed with its wine server when the test ends.
class TWinePrefix {
public:
    explicit TWinePrefix(const TPrefixSettings& settings = {});
    ~TWinePrefix();
    TWinePrefix(const TWinePrefix&) = delete;
    TWinePrefix& operator=(const TWinePrefix&) = delete;

    const std::string& Path() const { return path_; }
    // The environment of a Wine process in this prefix on `session`'s display.
    TEnv Env(const TXSession& session) const;

private:
    TTempDir dir_{"boxes-wine-"};  // removed after the prefix's server has ended
    std::string path_;
};

// key=value lines of a WineProbe run, with its exit status.
struct TProbeResult {
    int Status = -1;
    std::map<std::string, std::vector<std::string>> Values;
    std::string Get(const std::string& key) const;  // first value, "" when missing
};

class TWineRun {
public:
    TWineRun(TXSession& session, const TPrefixSettings& settings = {});
    ~TWineRun();

    TXSession& Session() { return session_; }
    TWinePrefix& Prefix() { return prefix_; }
    TEnv Env() const { return prefix_.Env(session_); }

    // `wine EXE ARGS...`, with `extra` added to the environment; the process is the program itself.
    TProcess& Start(const std::string& exe, const std::vector<std::string>& args = {}, const TEnv& extra = {});
    // `wine start /max EXE`, `wine start /min EXE`, or the probe's launcher with a show request.
    void StartWith(const std::vector<std::string>& wineArgs);
    TProbeResult Probe(const std::vector<std::string>& args);
    // Polls the probe until `pred` holds on its result; returns the last result.
    bool WaitProbe(const std::vector<std::string>& args, const std::function<bool(const TProbeResult&)>& pred,
                   std::chrono::milliseconds timeout, TProbeResult* last = nullptr);

private:
    TXSession& session_;
    TWinePrefix prefix_;
    std::vector<std::unique_ptr<TProcess>> processes_;
};

// The button face of the prefix as the program sees it, from the probe.
std::uint32_t ButtonFace(TWineRun& run, const std::string& caption);

// The scene as a click draws it, over `background`, for a client area of the given size.
TImage ScenePicture(int width, int height, std::uint32_t background);
// Applies the scene's writes onto `image` (what a click adds to what is there).
void DrawScene(TImage& image);

// Where the running test keeps a failure report's file `name`: "wine-<Suite>.<Test>-<name>" in
// the working folder.
std::string ReportPath(const std::string& name);

}  // namespace e2e::wine

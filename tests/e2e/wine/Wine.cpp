/*
 * Builds Wine prefixes for the tests and runs Windows programs in them. One template per process,
 * either the caller's or one made on demand, is copied into a temporary folder for each test, so
 * registry changes stay inside that copy. A run joins such a prefix with an X session: programs
 * are started through the `wine` loader with both environments merged, and the probe's printed
 * lines are parsed into results the tests can poll. Teardown stops the prefix's wine server before
 * its folder goes.
 */
#include "Wine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace e2e::wine {

namespace {

constexpr auto kBootTimeout = std::chrono::milliseconds(180'000);
constexpr auto kCommandTimeout = std::chrono::milliseconds(60'000);
constexpr auto kProbeTimeout = std::chrono::milliseconds(30'000);

// No Mono or Gecko installer, no menu entries written to the desktop.
const TEnv kQuietWine = {{"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d"}};

TEnv PrefixEnv(const std::string& prefix) {
    TEnv env = kQuietWine;
    env.emplace_back("WINEPREFIX", prefix);
    return env;
}

// For steps that must succeed: a non-zero status becomes an exception carrying the command and its
// stderr. The destructors call RunCommand directly instead, since they ignore the status.
void Run(const std::vector<std::string>& argv, const TEnv& env, std::chrono::milliseconds timeout) {
    const TRunResult result = RunCommand(argv, env, timeout);
    if (result.Status != 0) {
        std::string command;
        for (const std::string& arg : argv) command += arg + " ";
        throw std::runtime_error(command + "failed with status " + std::to_string(result.Status) + ": " +
                                 result.Stderr);
    }
}

bool IsPrefix(const std::string& dir) {
    struct stat info {};
    return stat((dir + "/system.reg").c_str(), &info) == 0;
}

// The template of this process when the test run gives none: made on first use, removed at exit.
class TPrivateTemplate {
public:
    const std::string& Path() {
        if (path_.empty()) {
            dir_.emplace("boxes-wine-template-");
            CreateTemplatePrefix(dir_->PathOf("prefix"));
            // Set only once creation has succeeded. If it throws, path_ stays empty, so the next
            // call starts over in a new temporary folder and the destructor has no server to stop.
            path_ = dir_->PathOf("prefix");
        }
        return path_;
    }
    // The body runs before dir_ is destroyed, so the server is told to end while its folder still
    // exists. Nothing may escape a destructor, hence the catch-all.
    ~TPrivateTemplate() {
        if (path_.empty()) return;
        try {
            RunCommand({WINESERVER_EXE, "-k"}, PrefixEnv(path_), kCommandTimeout);
        } catch (...) {
        }
    }

private:
    std::optional<TTempDir> dir_;
    std::string path_;
};

const std::string& TemplatePrefix() {
    // Read once per process. A variable that is unset or names a folder without a registry gives
    // an empty string, and the private template is used instead.
    static std::string given = [] {
        const char* env = std::getenv("BOXES_WINE_TEMPLATE");
        return env != nullptr && IsPrefix(env) ? std::string(env) : std::string();
    }();
    if (!given.empty()) return given;
    static TPrivateTemplate own;
    return own.Path();
}

}  // namespace

void CreateTemplatePrefix(const std::string& dir) {
    const std::string fonts = WINE_FONTS_DIR;
    if (fonts.empty())
        throw std::runtime_error("Wine's own fonts (fonts-wine) are not installed: Tahoma would not be Tahoma");
    const TEnv env = PrefixEnv(dir);
    std::filesystem::create_directories(dir);
    Run({WINEBOOT_EXE, "-i"}, env, kBootTimeout);
    // Everything on disk before the template is copied.
    Run({WINESERVER_EXE, "-w"}, env, kBootTimeout);
    // Checked after the server has ended, because the server is what writes the registry files; a
    // zero status from wineboot alone is not taken as proof.
    if (!IsPrefix(dir)) throw std::runtime_error("wineboot made no prefix in " + dir);
    // This Wine looks for its own fonts in a folder that does not exist (a path with "..", not
    // resolved) and falls back to the system's DejaVu for Tahoma; from the prefix's font folder
    // it loads them.
    for (const auto& font : std::filesystem::directory_iterator(fonts))
        std::filesystem::copy(font.path(), dir + "/drive_c/windows/Fonts",
                              std::filesystem::copy_options::overwrite_existing);
}

// path_ is built from dir_, so dir_ must stay declared before it in the class.
TWinePrefix::TWinePrefix(const TPrefixSettings& settings) : path_(dir_.PathOf("prefix")) {
    const std::string& source = TemplatePrefix();
    // A prefix holds symbolic links (dosdevices): copied as links, as cp -a does.
    std::filesystem::copy(source, path_,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    std::ostringstream reg;
    reg << "REGEDIT4\n\n";
    if (settings.LogPixels != 96) {
        char value[16];
        // A dword in a .reg file is written as eight hex digits: 120 becomes 00000078, and 1
        // becomes 00000001.
        std::snprintf(value, sizeof value, "%08x", static_cast<unsigned>(settings.LogPixels));
        reg << "[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n\"LogPixels\"=dword:" << value << "\n\n";
    }
    if (settings.DoubleClickMs != 0)
        reg << "[HKEY_CURRENT_USER\\Control Panel\\Mouse]\n\"DoubleClickSpeed\"=\"" << settings.DoubleClickMs
            << "\"\n\n";
    // With default settings no Wine process is started here, and the prefix stays a plain copy of
    // the template.
    if (settings.LogPixels != 96 || settings.DoubleClickMs != 0) {
        const std::string file = dir_.PathOf("settings.reg");
        WriteFile(file, reg.str());
        // Wine maps drive Z: to the Unix root, so /tmp/a/settings.reg becomes
        // Z:\tmp\a\settings.reg.
        std::string windowsPath = "Z:" + file;
        std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
        const TEnv env = PrefixEnv(path_);
        // Later processes of the prefix read them from its server, or from disk once it has
        // ended and saved them.
        Run({WINE_EXE, "regedit", "/S", windowsPath}, env, kCommandTimeout);
    }
}

TWinePrefix::~TWinePrefix() {
    try {
        RunCommand({WINESERVER_EXE, "-k"}, PrefixEnv(path_), kCommandTimeout);
    } catch (...) {
    }
}

TEnv TWinePrefix::Env(const TXSession& session) const {
    TEnv env = PrefixEnv(path_);
    for (const auto& entry : session.Env()) env.push_back(entry);
    return env;
}

std::string TProbeResult::Get(const std::string& key) const {
    const auto it = Values.find(key);
    return it == Values.end() || it->second.empty() ? std::string() : it->second.front();
}

TWineRun::TWineRun(TXSession& session, const TPrefixSettings& settings) : session_(session), prefix_(settings) {}

// This body runs first, then processes_ is destroyed, then prefix_, whose destructor sends the
// same kill again; its status is ignored there too.
TWineRun::~TWineRun() {
    // Ends every process of the prefix; the processes started here are then only reaped.
    try {
        RunCommand({WINESERVER_EXE, "-k"}, Env(), kCommandTimeout);
    } catch (...) {
    }
}

TProcess& TWineRun::Start(const std::string& exe, const std::vector<std::string>& args, const TEnv& extra) {
    std::vector<std::string> argv = {WINE_EXE, exe};
    argv.insert(argv.end(), args.begin(), args.end());
    TEnv env = Env();
    env.insert(env.end(), extra.begin(), extra.end());
    // Held by pointer so that the reference returned stays valid when later starts make the vector
    // grow.
    processes_.push_back(std::make_unique<TProcess>(TProcess::Spawn(argv, env)));
    return *processes_.back();
}

// Waits for the command itself to exit and judges its status, so it suits launchers that return.
// wineArgs must not be empty: the error message reads its first element.
void TWineRun::StartWith(const std::vector<std::string>& wineArgs) {
    std::vector<std::string> argv = {WINE_EXE};
    argv.insert(argv.end(), wineArgs.begin(), wineArgs.end());
    const TRunResult result = RunCommand(argv, Env(), kProbeTimeout);
    if (result.Status != 0)
        throw std::runtime_error("wine " + wineArgs.front() + " failed: " + result.Stdout + result.Stderr);
}

// A non-zero status is returned, not thrown, because callers use it as an answer, such as a window
// not being found.
TProbeResult TWineRun::Probe(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {WINE_EXE, WINE_PROBE_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    const TRunResult run = RunCommand(argv, Env(), kProbeTimeout);
    TProbeResult result;
    result.Status = run.Status;
    std::istringstream lines(run.Stdout);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // the probe's stdout is in text mode
        // Splits at the first '=' only, so a value may contain more of them: "window.client=520
        // 357" gives key "window.client" and value "520 357". A repeated key collects its values
        // in order, and lines without '=' are dropped.
        const auto equals = line.find('=');
        if (equals != std::string::npos) result.Values[line.substr(0, equals)].push_back(line.substr(equals + 1));
    }
    return result;
}

// Every poll is a complete run of the probe under Wine. `last` is filled on a timeout as well, so
// a failing test can print what was seen.
bool TWineRun::WaitProbe(const std::vector<std::string>& args, const std::function<bool(const TProbeResult&)>& pred,
                         std::chrono::milliseconds timeout, TProbeResult* last) {
    auto waited = WaitFor([&] { return Probe(args); }, pred, timeout);
    if (last != nullptr) *last = std::move(waited.Last);
    return waited.Held;
}

std::uint32_t ButtonFace(TWineRun& run, const std::string& caption) {
    TProbeResult state;
    if (!run.WaitProbe(
            {"state", caption}, [](const TProbeResult& r) { return r.Status == 0; }, 20s, &state))
        throw std::runtime_error("the probe finds no window " + caption);
    // The probe prints the colour in hex, hence base 16. A missing "btnface" gives an empty
    // string, on which std::stoul throws.
    return static_cast<std::uint32_t>(std::stoul(state.Get("btnface"), nullptr, 16));
}

TImage ScenePicture(int width, int height, std::uint32_t background) {
    return ExpectedPicture(SceneDump(SCENE_DUMP_EXE), width, height, background);
}

void DrawScene(TImage& image) {
    image = ExpectedPicture(std::move(image), SceneDump(SCENE_DUMP_EXE));
}

std::string ReportPath(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "wine";
    // Parameterised tests have '/' in their names, which would be read as folders:
    // "Requests/WineStartMode.ShowsTheWindowAsRequested/Plain" with name "restored" gives
    // "wine-Requests_WineStartMode.ShowsTheWindowAsRequested_Plain-restored". `name` itself is not
    // altered.
    std::replace(test.begin(), test.end(), '/', '_');
    return "wine-" + test + "-" + name;
}

}  // namespace e2e::wine

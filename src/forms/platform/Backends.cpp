// The start-up table. A backend's library brings its BOXES_HAVE_ definition to this file, which
// links it; a new backend is a new row here, in its place in the order of preference: a native
// Wayland backend goes before x11, which a Wayland desktop also offers through its X server.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../Forms.h"
#include "Platform.h"

#if !defined(_WIN32)
#include <errno.h>  // program_invocation_short_name

#include "../Posix.h"
#endif

#ifdef BOXES_HAVE_WAYLAND
#include "../wayland/Wayland.h"
#endif
#ifdef BOXES_HAVE_X11
#include "../x11/X11.h"
#endif
#ifdef BOXES_HAVE_WIN32
#include "../win32/Win32.h"
#endif
#ifdef BOXES_HAVE_WEB
#include "../web/Web.h"
#endif

namespace forms {

std::span<const TBackendEntry> PlatformBackends() {
    // A vector, not an array: a build may have no row at all.
    static const std::vector<TBackendEntry> backends = {
#ifdef BOXES_HAVE_WAYLAND
        {"wayland", wayland::Create},
#endif
#ifdef BOXES_HAVE_X11
        {"x11", x11::Create},
#endif
#ifdef BOXES_HAVE_WIN32
        {"win32", win32::Create, win32::ShowStartupError},
#endif
#ifdef BOXES_HAVE_WEB
        {"web", web::Create},
#endif
    };
    return backends;
}

std::unique_ptr<TBackend> CreatePlatformBackend(int argc, char** argv) {
#if defined(_WIN32)
    // A Windows program has one window system, and nothing in its environment changes that.
    const char* forced = nullptr;
#else
    const char* forced = std::getenv(kBackendVariable);
#endif
    return SelectBackend(PlatformBackends(), forced != nullptr ? forced : "", argc, argv);
}

namespace {

// The name the program's messages on standard error begin with, as every command's do: the name
// it was started by (the command's, or the program file's), without a Windows program's ".exe";
// in a web page or under Node.js, its script's.
std::string ProgramNameForMessages(int argc, char** argv) {
#if defined(__GLIBC__)
    static_cast<void>(argc);
    static_cast<void>(argv);
    return program_invocation_short_name;
#else
#ifdef BOXES_HAVE_WEB
    static_cast<void>(argc);
    static_cast<void>(argv);
    std::string path = web::ProgramPath();
#else
    std::string path = argc > 0 && argv[0] != nullptr ? argv[0] : "";
#endif
    const auto slash = path.find_last_of("/\\");
    if (slash != std::string::npos) path.erase(0, slash + 1);
    for (const char* suffix : {".exe", ".EXE", ".js"})
        if (path.size() > std::strlen(suffix) && path.ends_with(suffix)) path.erase(path.size() - std::strlen(suffix));
    return path.empty() ? "Boxes" : path;
#endif
}

}  // namespace

int RunProgram(int argc, char** argv, void (*block)()) {
#if !defined(_WIN32)
    posix::OpenClosedStandardDescriptors();  // before any backend connects to anything
    posix::IgnoreWriteSignals();
#endif
    std::unique_ptr<TBackend> backend;
    try {
        backend = CreatePlatformBackend(argc, argv);
    } catch (...) {
        // No window system, so no error box: the message is all the user gets.
        const std::exception_ptr error = std::current_exception();
        try {
            const std::string message = ErrorMessage(error);
            std::fprintf(stderr, "%s: %s\n", ProgramNameForMessages(argc, argv).c_str(), message.c_str());
            for (const TBackendEntry& entry : PlatformBackends())
                if (entry.ShowStartupError != nullptr) {
                    entry.ShowStartupError(message);
                    break;
                }
        } catch (...) {
            std::fputs("Boxes: cannot start: no window system could be reached.\n", stderr);
        }
        return 1;
    }
    const int status = RunOnBackend(*backend, block);
    // A backend that cannot wait has only set the program going: its events are still to come.
    if (status == 0 && !backend->CanWaitForUser()) static_cast<void>(backend.release());
    return status;
}

}  // namespace forms

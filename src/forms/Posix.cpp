/*
 * Small helpers over POSIX and Linux calls that share no state.
 */
#include "Posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace forms::posix {

std::string ExecutablePath(int argc, char** argv) {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink adds no terminating zero, so the string is built from the returned length.
    if (length > 0) return std::string(buffer, static_cast<std::size_t>(length));
    return argc > 0 && argv[0] != nullptr ? argv[0] : "";
}

void OpenClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        // F_GETFD only probes: EBADF means the descriptor is closed. Going upwards keeps lower
        // numbers filled, so open normally returns fd.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0 || opened == fd) continue;  // the lowest free number: normally fd itself
        dup2(opened, fd);
        close(opened);
    }
}

std::string DesktopId(const std::string& applicationTitle) {
    return applicationTitle.empty() ? "Boxes" : applicationTitle;
}

void ExitOnLostConnection(const char* server, const char* display, const char* detail) {
    std::fprintf(stderr, "%s: lost the connection to %s on display \"%s\"%s\n", program_invocation_short_name, server,
                 display, detail);
    // Skips destructors and atexit handlers, which might still use the broken connection.
    std::_Exit(1);
}

}  // namespace forms::posix

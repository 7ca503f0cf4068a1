// The run-time start-up of a program on the platform's own window system. Kept apart from the
// rest of the toolkit so that headless tools, which bring no platform backend, need not link it.
#include <cstdio>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "Forms.h"

namespace forms {
namespace {

#if !defined(_WIN32)
// A program started with a standard descriptor closed (`boxes 2>&-`) would hand that number to
// the next thing it opens, the window system's connection: a message meant for standard error
// would then go into the protocol stream. Each closed one is held by /dev/null instead.
void OpenClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0 || opened == fd) continue;  // the lowest free number: normally fd itself
        dup2(opened, fd);
        close(opened);
    }
}
#endif

}  // namespace

int RunProgram(int argc, char** argv, void (*block)()) {
#if !defined(_WIN32)
    OpenClosedStandardDescriptors();  // before any connection is made
#endif
    std::unique_ptr<TBackend> backend;
    try {
        backend = CreatePlatformBackend(argc, argv);
    } catch (...) {
        // No window system, so no error box: the message is all the user gets.
        const std::exception_ptr error = std::current_exception();
        try {
            std::fprintf(stderr, "%s\n", ErrorMessage(error).c_str());
        } catch (...) {
            std::fputs("Cannot start: no window system could be reached.\n", stderr);
        }
        return 1;
    }
    return RunProgram(*backend, block);
}

}  // namespace forms

// The run-time start-up of a program on the platform's own window system. Kept apart from the
// rest of the toolkit so that headless tools, which bring no platform backend, need not link it.
#include <cstdio>

#include "Forms.h"

namespace forms {

int RunProgram(int argc, char** argv, void (*block)()) {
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

// The run-time start-up of a program on the platform's own window system. Kept apart from the
// rest of the toolkit so that headless tools, which bring no platform backend, need not link it.
#include <cstdio>

#include "Forms.h"

namespace forms {

int RunProgram(int argc, char** argv, void (*block)()) {
    std::unique_ptr<TBackend> backend;
    try {
        backend = CreatePlatformBackend(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return RunProgram(*backend, block);
}

}  // namespace forms

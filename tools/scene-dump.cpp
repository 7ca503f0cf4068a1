// Runs the click scene headless and prints every pixel write in order, one per line:
// "x y rrggbb" (column, row, red green blue as lower-case hex). The end-to-end tests compare the
// real windows against this.
#include <cstdio>
#include <cstring>
#include <exception>

#include "Unit1.h"
#include "forms/null/NullBackend.h"

int main(int argc, char* argv[]) {
    // The dump is fixed: the only argument is a request for help, and anything else is refused
    // before a single line is written, so that a mistyped option never passes for a dump.
    if (argc > 1) {
        const bool help = std::strcmp(argv[1], "--help") == 0;
        if (help && argc == 2) {
            std::printf(
                "Usage: scene-dump\n"
                "Prints every pixel write of one click on the scene, in order, one per line:\n"
                "\"x y rrggbb\" (column, row, colour as lower-case hex).\n");
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        std::fprintf(stderr, "scene-dump: unexpected argument \"%s\"; it takes none (see scene-dump --help)\n",
                     argv[help ? 2 : 1]);
        return 2;
    }
    try {
        forms::null::TNullBackend backend;
        forms::TApplication application(backend);
        application.Initialize();
        application.CreateForm(Form1);
        // A real click, through the paint box's click rule, far from the boxes.
        backend.InjectClick(500, 340);
        if (!backend.MessageBoxes.empty()) {
            std::fprintf(stderr, "scene-dump: %s\n", backend.MessageBoxes.front().Text.c_str());
            return 1;
        }
        for (const auto& p : backend.Pixels)
            std::printf("%d %d %02x%02x%02x\n", p.X, p.Y, forms::RedOf(p.Color), forms::GreenOf(p.Color),
                        forms::BlueOf(p.Color));
        if (std::fflush(stdout) != 0) {
            std::perror("scene-dump");
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scene-dump: %s\n", e.what());
        return 1;
    }
}

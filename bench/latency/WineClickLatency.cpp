// Measures the Windows build's click-to-picture latency under Wine on Xvfb: from the injected
// release of a left click to the moment the window shows the whole scene, read back from the
// screen. Erased between runs; prints every run and the median. A tool, not a test.
//
//   wine-click-latency [RUNS]     (BOXES_WINE_TEMPLATE names a template prefix to copy, if any)
#include <gtest/gtest.h>

#include "Wine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    using namespace e2e;
    using Clock = std::chrono::steady_clock;
    const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    if (runs <= 0) {
        std::fprintf(stderr, "usage: %s [RUNS > 0]\n", argv[0]);
        return 2;
    }
    try {
        TXSession x;
        wine::TWineRun run(x);
        run.Start(BOXES_EXE);
        const std::optional<Window> form = x.FindWindow("Form1", 60s);
        if (!form) throw std::runtime_error("no window Form1");
        const std::uint32_t face = wine::ButtonFace(run, "Form1");
        const std::optional<TGeometry> g = x.Geometry(*form);
        if (!g) throw std::runtime_error("Form1 has no geometry");
        const TImage blank = TImage::Filled(g->Width, g->Height, face);
        const TImage picture = wine::ScenePicture(g->Width, g->Height, face);

        std::vector<double> ms;
        for (int i = 0; i < runs; ++i) {
            if (run.Probe({"invalidate", "Form1"}).Status != 0) throw std::runtime_error("cannot invalidate Form1");
            if (!x.WaitForImage(
                    *form, [&](const TImage& image) { return image.Rgb == blank.Rgb; }, 20s))
                throw std::runtime_error("Form1 was not erased");
            // Two points in turn, so that no click pairs with the one before into a double click.
            const int px = g->X + g->Width - 30 - (i % 2) * 60;
            const int py = g->Y + g->Height - 20;
            x.MoveTo(px, py);
            x.Press(1);
            x.Release(1);
            const auto clicked = Clock::now();
            if (!x.WaitForImage(
                    *form, [&](const TImage& image) { return image.Rgb == picture.Rgb; }, 30s))
                throw std::runtime_error("the picture did not appear");
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - clicked).count());
            std::printf("run %2d: %8.1f ms\n", i + 1, ms.back());
        }
        std::sort(ms.begin(), ms.end());
        const double median = ms.size() % 2 == 1 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
        std::printf("median of %d: %.1f ms (min %.1f, max %.1f)\n", runs, median, ms.front(), ms.back());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

// The steady click of the browser build in headless Chromium: from the page's pointerup to the
// end of the put that shows the scene, timed inside the page, after a first click has built the
// projection tables. Compare with scene_bench's BM_Click/Scene on the same machine.
//
//   web_click_bench [clicks [folder]]   (200 clicks; the folder holding index.html and Boxes.js,
//                                        the web build's src/ by default)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "Chromium.h"

namespace {

// Times each message from its pointerup (caught before the page's own handlers) to the end of its
// put, in milliseconds.
constexpr char kTimer[] = R"(
    (() => {
        const put = CanvasRenderingContext2D.prototype.putImageData;
        window.boxesTimes = [];
        let start = 0;
        window.addEventListener('pointerup', () => { start = performance.now(); }, true);
        CanvasRenderingContext2D.prototype.putImageData = function(...args) {
            const result = put.apply(this, args);
            window.boxesTimes.push(performance.now() - start);
            return result;
        };
    })();
)";

}  // namespace

int main(int argc, char** argv) {
    const int clicks = argc > 1 ? std::atoi(argv[1]) : 200;
    if (clicks <= 0 || argc > 3) {
        std::fprintf(stderr, "usage: web_click_bench [clicks [folder]]\n");
        return 2;
    }
    const std::string folder = argc > 2 ? argv[2] : BOXES_WEB_BUILD_DIR "/src";
    try {
        e2e::web::TStaticServer server(folder);
        e2e::web::TChromium browser;
        browser.Send("Page.addScriptToEvaluateOnNewDocument", {{"source", kTimer}});
        browser.Open(server.Url("index.html"), "document.querySelector('canvas')");
        // Far apart, so that no two make a double click.
        const double points[2][2] = {{20, 20}, {500, 340}};
        for (int i = 0; i <= clicks; ++i) browser.Click(points[i % 2][0], points[i % 2][1]);
        std::vector<double> times = browser.Evaluate("window.boxesTimes").get<std::vector<double>>();
        if (times.size() != static_cast<std::size_t>(clicks) + 1) {
            std::fprintf(stderr, "web_click_bench: %zu puts for %d clicks\n", times.size(), clicks + 1);
            return 1;
        }
        const double first = times.front();
        times.erase(times.begin());
        std::sort(times.begin(), times.end());
        std::printf("web first click     %8.3f ms\n", first);
        std::printf("web steady click    %8.3f ms median, %.3f ms min, %.3f ms max over %d clicks\n",
                    times[times.size() / 2], times.front(), times.back(), clicks);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "web_click_bench: %s\n", e.what());
        return 1;
    }
}

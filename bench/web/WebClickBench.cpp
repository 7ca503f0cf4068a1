// The steady click of the browser build in headless Chromium: from the page's pointerup to the
// end of the put that shows the scene, timed inside the page, after a first click has built the
// projection tables. Compare with scene_bench's BM_Click/Scene on the same machine.
//
//   web_click_bench [--breakdown] [clicks [folder]]
//       200 clicks; the folder holding index.html and Boxes.js, the web build's src/ by default.
//       --breakdown: also the mean time of each piece of a click's way, from the pointerup to
//       the canvas's listener, through the page's own script, the program (its click and
//       writes), the ImageData and the put, back out of the listener.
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

// Stamps the pieces of each message's way, for --breakdown: the canvas's own pointerup listener,
// the page script's one layout read (getBoundingClientRect, just before it calls the program),
// the program's ImageData (when it is done and puts), and the put.
constexpr char kPieces[] = R"(
    (() => {
        const now = () => performance.now();
        window.boxesPieces = [];
        let piece = null;
        window.addEventListener('pointerup', () => { piece = {start: now()}; }, true);
        const add = EventTarget.prototype.addEventListener;
        EventTarget.prototype.addEventListener = function(type, listener, options) {
            if (type === 'pointerup' && this instanceof HTMLCanvasElement) {
                const inner = listener;
                listener = function(e) {
                    if (piece) piece.listener = now();
                    const result = inner.call(this, e);
                    if (piece) { piece.end = now(); window.boxesPieces.push(piece); piece = null; }
                    return result;
                };
            }
            return add.call(this, type, listener, options);
        };
        const rect = Element.prototype.getBoundingClientRect;
        Element.prototype.getBoundingClientRect = function() {
            const result = rect.call(this);
            if (piece) piece.rect = now();
            return result;
        };
        const Image = window.ImageData;
        window.ImageData = function(...args) {
            if (piece) piece.image = now();
            return new Image(...args);
        };
        const put = CanvasRenderingContext2D.prototype.putImageData;
        CanvasRenderingContext2D.prototype.putImageData = function(...args) {
            if (piece) piece.put = now();
            const result = put.apply(this, args);
            if (piece) piece.putEnd = now();
            return result;
        };
    })();
)";

// The means over the steady clicks (performance.now() is coarse in a page that is not
// cross-origin isolated: a mean of many is finer than any one).
constexpr char kSummary[] = R"(
    (() => {
        const pieces = window.boxesPieces.slice(1);
        const mean = (from, to) => pieces.reduce((sum, p) => sum + (p[to] - p[from]), 0) / pieces.length;
        return [
            ['pointerup to the canvas listener', mean('start', 'listener')],
            ['page script before the program', mean('listener', 'rect')],
            ['program: click and writes', mean('rect', 'image')],
            ['ImageData', mean('image', 'put')],
            ['putImageData', mean('put', 'putEnd')],
            ['back out of the listener', mean('putEnd', 'end')],
            ['whole listener way', mean('start', 'end')],
        ];
    })()
)";

}  // namespace

int main(int argc, char** argv) {
    const bool breakdown = argc > 1 && std::string(argv[1]) == "--breakdown";
    if (breakdown) {
        --argc;
        ++argv;
    }
    const int clicks = argc > 1 ? std::atoi(argv[1]) : 200;
    if (clicks <= 0 || argc > 3) {
        std::fprintf(stderr, "usage: web_click_bench [--breakdown] [clicks [folder]]\n");
        return 2;
    }
    const std::string folder = argc > 2 ? argv[2] : BOXES_WEB_BUILD_DIR "/src";
    try {
        e2e::web::TStaticServer server(folder);
        e2e::web::TChromium browser;
        browser.Send("Page.addScriptToEvaluateOnNewDocument", {{"source", kTimer}});
        if (breakdown) browser.Send("Page.addScriptToEvaluateOnNewDocument", {{"source", kPieces}});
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
        if (breakdown)
            for (const auto& piece : browser.Evaluate(kSummary))
                std::printf("  %-34s %8.3f ms mean\n", piece[0].get<std::string>().c_str(), piece[1].get<double>());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "web_click_bench: %s\n", e.what());
        return 1;
    }
}

// The click scene on the null backend against its plain one-projection-per-point baselines and
// the floor of drawing only its winners, and the depth-buffer reset. Items are lattice points of
// the scene (cells, for the reset).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "FastWalk.h"
#include "PlainScene.h"
#include "Scene.h"
#include "Unit1.h"
#include "forms/null/NullBackend.h"

namespace {

constexpr std::int64_t kScenePoints = boxes::ScenePoints();
constexpr std::int64_t kBufferCells = std::int64_t{LastColumn + 1} * (LastRow + 1);

// The machine is shared and its speed wanders: the fastest of several repetitions is the figure
// least disturbed by others.
double Fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

// Form1 on the null backend, whose pixel list the clicks fill.
struct TNullScene {
    forms::null::TNullBackend backend;
    forms::TApplication application{backend};
    TNullScene() {
        application.CreateForm(Form1);
        backend.Pixels.reserve(70000);
    }
};

TNullScene& NullScene() {
    static TNullScene scene;
    return scene;
}

void ProgramClick(TForm1& form) {
    form.pb1Click(form.pb1);
}

// One click of `click`, over and over; with `firstClick` each from a cold start, with nothing
// kept from the click before.
void BM_Click(benchmark::State& state, void (*click)(TForm1&), bool firstClick) {
    TNullScene& scene = NullScene();
    for (auto _ : state) {
        if (firstClick) {
            state.PauseTiming();
            ProjectionCache().Clear();
            state.ResumeTiming();
        }
        scene.backend.Pixels.clear();
        click(*Form1);
        Form1->EndPixelSurface();
        benchmark::DoNotOptimize(scene.backend.Pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * kScenePoints);
}
BENCHMARK_CAPTURE(BM_Click, Scene, ProgramClick, false)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Fastest);
BENCHMARK_CAPTURE(BM_Click, FirstScene, ProgramClick, true)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Fastest);
BENCHMARK_CAPTURE(BM_Click, PlainScene, PlainClick, false)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Fastest);
BENCHMARK_CAPTURE(BM_Click, TunedPointByPointScene, TunedPointByPointClick, false)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Fastest);
BENCHMARK_CAPTURE(BM_Click, WinnersOnlyScene, WinnersOnlyClick, false)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Fastest);

void BM_ResetDepthBuffer(benchmark::State& state) {
    for (auto _ : state) {
        for (CurX = 0; CurX <= LastColumn; ++CurX)
            for (CurY = 0; CurY <= LastRow; ++CurY) ZBuffer[CurX][CurY] = ZFar;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBufferCells);
}
BENCHMARK(BM_ResetDepthBuffer)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);

// The comparison only means something if both draw the same: same pixels, same order.
bool SameOutput() {
    TNullScene& scene = NullScene();
    scene.backend.Pixels.clear();
    Form1->pb1Click(Form1->pb1);
    Form1->EndPixelSurface();
    const auto first = scene.backend.Pixels;
    // WinnersOnlyClick twice: the call that finds the winners, then one that draws only them.
    for (void (*click)(TForm1&) :
         {ProgramClick, PlainClick, TunedPointByPointClick, WinnersOnlyClick, WinnersOnlyClick}) {
        scene.backend.Pixels.clear();
        click(*Form1);
        Form1->EndPixelSurface();
        if (scene.backend.Pixels != first) return false;
    }
    return !first.empty();
}

// The steady click is only steady if the tables of one click serve the next: a second click
// must compute none.
bool SecondClickRefillsNoTable() {
    Form1->pb1Click(Form1->pb1);
    Form1->EndPixelSurface();
    const std::uint64_t fills = ProjectionCache().Fills();
    Form1->pb1Click(Form1->pb1);
    Form1->EndPixelSurface();
    return ProjectionCache().Fills() == fills;
}

}  // namespace

int main(int argc, char** argv) {
    if (!SameOutput()) {
        std::fprintf(stderr, "scene_bench: the scene and its baselines write different pixels\n");
        return 1;
    }
    if (!SecondClickRefillsNoTable()) {
        std::fprintf(stderr, "scene_bench: a second click computes projection tables again\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

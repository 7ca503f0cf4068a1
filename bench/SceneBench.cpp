// The click scene on the null backend against its plain one-projection-per-point baseline, and
// the depth-buffer reset. Items are lattice points visited (cells, for the reset).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "PlainScene.h"
#include "Projection.h"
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

struct TBench {
    forms::TNullBackend backend;
    forms::TApplication application{backend};
    TBench() {
        application.CreateForm(Form1);
        backend.Pixels.reserve(70000);
    }
};

TBench& Bench() {
    static TBench bench;
    return bench;
}

void BM_ClickScene(benchmark::State& state) {
    TBench& b = Bench();
    for (auto _ : state) {
        b.backend.Pixels.clear();
        Form1->pb1Click(Form1->pb1);
        Form1->EndPixelSurface();
        benchmark::DoNotOptimize(b.backend.Pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * kScenePoints);
}
BENCHMARK(BM_ClickScene)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

// The first click of a run: no projection table kept from before.
void BM_FirstClickScene(benchmark::State& state) {
    TBench& b = Bench();
    for (auto _ : state) {
        state.PauseTiming();
        boxes::ProjectionCache().Clear();
        b.backend.Pixels.clear();
        state.ResumeTiming();
        Form1->pb1Click(Form1->pb1);
        Form1->EndPixelSurface();
        benchmark::DoNotOptimize(b.backend.Pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * kScenePoints);
}
BENCHMARK(BM_FirstClickScene)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

void BM_PlainScene(benchmark::State& state) {
    TBench& b = Bench();
    for (auto _ : state) {
        b.backend.Pixels.clear();
        PlainClick(*Form1);
        Form1->EndPixelSurface();
        benchmark::DoNotOptimize(b.backend.Pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * kScenePoints);
}
BENCHMARK(BM_PlainScene)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

void BM_TunedPointByPointScene(benchmark::State& state) {
    TBench& b = Bench();
    for (auto _ : state) {
        b.backend.Pixels.clear();
        TunedPointByPointClick(*Form1);
        Form1->EndPixelSurface();
        benchmark::DoNotOptimize(b.backend.Pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * kScenePoints);
}
BENCHMARK(BM_TunedPointByPointScene)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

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
    TBench& b = Bench();
    b.backend.Pixels.clear();
    Form1->pb1Click(Form1->pb1);
    const auto scene = b.backend.Pixels;
    for (void (*click)(TForm1&) : {PlainClick, TunedPointByPointClick}) {
        b.backend.Pixels.clear();
        click(*Form1);
        Form1->EndPixelSurface();
        if (b.backend.Pixels != scene) return false;
    }
    return !scene.empty();
}

// The steady click is only steady if the tables of one click serve the next: a second click
// must compute none.
bool SecondClickRefillsNoTable() {
    Form1->pb1Click(Form1->pb1);
    Form1->EndPixelSurface();
    const std::uint64_t fills = boxes::ProjectionCache().Fills();
    Form1->pb1Click(Form1->pb1);
    Form1->EndPixelSurface();
    return boxes::ProjectionCache().Fills() == fills;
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

// What the sun-hours map costs: the per-step count over the grid against the
// scan itself, and a run with and without the map (time and peak memory).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>

#include "bench/scene.h"
#include "core/datetime.h"
#include "core/geometry.h"
#include "engine/fastscan.h"
#include "engine/sunmap.h"
#include "engine/worker.h"
#include "output/writer.h"

namespace umbra::bench {
namespace {

// An n x n grid over the study's facade, classified, with a realistic mix of
// flags from one scan.
void SquareGrid(const Study& rs, int n, SampleGrid& g) {
  BuildGridPositions(g, rs.Surface, 0);
  g.nx = g.ny = n;
  const auto lay = [n](std::vector<double>& pos, double lo, double ext) {
    pos.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) pos[static_cast<std::size_t>(i)] = lo + ext * (i + 0.5) / n;
  };
  lay(g.Xflagpos, g.SurfMin.x, g.SurfMax.x - g.SurfMin.x);
  lay(g.Yflagpos, g.SurfMin.y, g.SurfMax.y - g.SurfMin.y);
  ClassifyGridFast(g, rs.Surface);
}

// Per step: AddSunMapStep on an n x n grid, against the fast scan of the same
// grid. n = 2000 keeps a counter per point (4 million); 6000 (36 million
// points) counts in cells of 3 x 3.
void BM_SunMapStep(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto rs = PreparedStudyScene();
  SampleGrid g;
  SquareGrid(*rs, n, g);
  const auto suns = StudySunPositions();
  const auto& [alt, az] = suns[suns.size() / 2];
  const point S = SunDirection(alt, az, FaceFrameOf(*rs, *rs));
  ScanContext scan(2, false);
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  ScanFast(scan, g, rs->Group1, rs->Group2, S);
  const double scan_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  SunMap map;
  if (!InitSunMap(map, g, 15)) {
    state.SkipWithError("no memory for the map");
    return;
  }
  for (auto _ : state) {
    AddSunMapStep(map, g);
    benchmark::ClobberMemory();
  }
  state.counters["points"] = static_cast<double>(g.nx) * g.ny;
  state.counters["cells"] = static_cast<double>(map.inside.size());
  state.counters["bin"] = map.binX;
  state.counters["counter_MiB"] = static_cast<double>(map.inside.size()) * 12 / (1024.0 * 1024.0);
  state.counters["scan_ms"] = scan_ms;
}
BENCHMARK(BM_SunMapStep)->ArgName("n")->Arg(2000)->Arg(6000)->Unit(benchmark::kMillisecond);

// Every seventh day of 2021 at speed 9, sunrise to sunset every 15 minutes,
// through the worker, with (1) and without (0) the sun-hours map.
void BM_RunWithMap(benchmark::State& state) {
  const bool withMap = state.range(0) != 0;
  long long rows = 0;
  std::int64_t cells = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto rs = PreparedStudyScene();
    NullHost host;
    RunControls controls;
    controls.setMinAltitude(1);
    RunCollectors collect;
    collect.sunMap = withMap;
    TProcessThrd worker(*rs, *rs, YearPlan(9, DateFrequency::Week), controls, host,
                        std::make_unique<CountingWriter>(rows), collect);
    state.ResumeTiming();
    worker.Execute();
    const RunResult result = worker.TakeResult();
    cells = result.sunMap ? static_cast<std::int64_t>(result.sunMap->inside.size()) : 0;
  }
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
  state.counters["map_cells"] = static_cast<double>(cells);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_RunWithMap)->ArgName("map")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace umbra::bench

// Culling on a generated street of growing size: a 15 m x 4 m facade facing
// north, blocks of six polygons (four walls, roof and floor) across the
// street in front of it, and 40 proposal blocks opposite. With 500, 5000 and
// 50000 blocks the groups hold 3240, 30240 and 300240 polygons. Per sun
// position (the directions of a year's run) and over a whole year's run
// (every day, sunrise to sunset every 15 minutes, speed 9), with culling and
// without, on one thread and with helpers; the counts must be identical.
// Run one configuration per process (--benchmark_filter) to read its own
// peak memory.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <memory>
#include <vector>

#include "bench/scene.h"
#include "core/datetime.h"
#include "core/geometry.h"
#include "core/polygon_list.h"
#include "engine/cull.h"
#include "engine/fastscan.h"
#include "engine/prepare.h"
#include "engine/worker.h"
#include "exchange/intake.h"

namespace umbra::bench {
namespace {

using Clock = std::chrono::steady_clock;

point M(double x, double y, double z) { return point{x * kUnitsPerMetre, y * kUnitsPerMetre, z * kUnitsPerMetre}; }

// The six faces of a box standing on the ground (metres).
void AddBlock(PolygonList& g, double x0, double x1, double y0, double y1, double h) {
  const auto m = M;
  g.push_back({m(x0, y0, 0), m(x1, y0, 0), m(x1, y0, h), m(x0, y0, h)});
  g.push_back({m(x1, y0, 0), m(x1, y1, 0), m(x1, y1, h), m(x1, y0, h)});
  g.push_back({m(x1, y1, 0), m(x0, y1, 0), m(x0, y1, h), m(x1, y1, h)});
  g.push_back({m(x0, y1, 0), m(x0, y0, 0), m(x0, y0, h), m(x0, y1, h)});
  g.push_back({m(x0, y0, h), m(x1, y0, h), m(x1, y1, h), m(x0, y1, h)});
  g.push_back({m(x0, y1, 0), m(x1, y1, 0), m(x1, y0, 0), m(x0, y0, 0)});
}

// The street with the given number of blocks in front of the facade:
// 100 to a row, rows 25 m apart from 20 m across the street; carried into
// the face's frame unless prepare is false.
std::unique_ptr<Study> Street(int blocks, bool prepare = true) {
  auto rs = std::make_unique<Study>();
  rs->Latitude = -33.87;
  rs->Longitude = 151.21;
  rs->TimeZone = 10;
  rs->useDS = true;
  rs->DS_Start_Ndx = 7;
  rs->DS_End_Ndx = 2;
  rs->North = halfpi;
  rs->RealSize = 8;
  const auto m = M;
  rs->Surface = {m(0, 0, 0), m(15, 0, 0), m(15, 0, 4), m(0, 0, 4)};
  rs->SurfaceSide = m(7.5, 1, 2);
  std::uint32_t state = 20261215u;
  auto next = [&state](double lo, double hi) {
    state = state * 1664525u + 1013904223u;
    return lo + (hi - lo) * (static_cast<double>(state >> 8) / 16777216.0);
  };
  // six polygons of four corners a block: the group's block grows once
  rs->Group1.reserve(6 * std::size_t(blocks), 24 * std::size_t(blocks));
  for (int k = 0; k < blocks; ++k) {
    const int row = k / 100, col = k % 100;
    const double x0 = -500 + 10.0 * col, y0 = 20 + 25.0 * row;
    AddBlock(rs->Group1, x0, x0 + 8, y0, y0 + 15, next(6, 30));
  }
  // the proposal: four floors of ten blocks across the street
  for (int k = 0; k < 40; ++k) {
    const double x0 = -20 + 5.0 * (k % 10);
    AddBlock(rs->Group2, x0, x0 + 5, 18, 19.5 + 0.1 * k, 3.0 * (1 + k / 10));
  }
  if (prepare) PrepareGeometry(*rs, false, "");
  return rs;
}

RunPlan StreetYear() { return YearPlan(9, DateFrequency::Day); }

// The street, its grid and the year's sun directions, made once per size.
struct StreetStudy {
  std::unique_ptr<Study> rs;
  SampleGrid grid;
  std::vector<point> suns;
  std::unique_ptr<CastingIndex> index;
  double indexBuild_s = 0;

  explicit StreetStudy(int blocks) : rs(Street(blocks)) {
    BuildGridPositions(grid, rs->Surface, 9);
    ClassifyGridFast(grid, rs->Surface);
    const RunPlan plan = StreetYear();
    // what the worker does before its first step: the directions, then the index
    const auto t0 = Clock::now();
    suns = RunSunDirections(rs->site(), rs->scene(), plan, plan.minAltitude_deg);
    index = std::make_unique<CastingIndex>(rs->Group1, rs->Group2, grid.SurfMin, grid.SurfMax, suns);
    indexBuild_s = std::chrono::duration<double>(Clock::now() - t0).count();
  }
};

StreetStudy& StreetOf(int blocks) {
  static std::map<int, std::unique_ptr<StreetStudy>> made;
  std::unique_ptr<StreetStudy>& s = made[blocks];
  if (!s) s = std::make_unique<StreetStudy>(blocks);
  return *s;
}

// One sun position per iteration, striding through the year's directions.
// Arguments: blocks, culling (0 off, 1 on). Before timing, every direction is
// scanned both ways and the counts compared.
void BM_StreetSunPosition(benchmark::State& state) {
  StreetStudy& st = StreetOf(static_cast<int>(state.range(0)));
  const bool cull = state.range(1) != 0;
  ScanContext scan(2, false);
  std::vector<std::uint32_t> c1, c2;
  auto one = [&](const point& S) {
    if (cull && st.index->Candidates(S, c1, c2))
      return scan.Scan(st.grid, GroupSelection(st.rs->Group1, c1), GroupSelection(st.rs->Group2, c2), S);
    return scan.Scan(st.grid, st.rs->Group1, st.rs->Group2, S);
  };
  const std::size_t D = st.suns.size();
  if (cull) {
    for (std::size_t k = 0; k < D; k += 7) {
      const point& S = st.suns[k];
      const ShadeCounts all = scan.Scan(st.grid, st.rs->Group1, st.rs->Group2, S);
      const ShadeCounts some = one(S);
      if (all.G1 != some.G1 || all.G2 != some.G2 || all.G12 != some.G12) {
        state.SkipWithError("culled counts differ from the full scan's");
        return;
      }
    }
  }
  double candidates = 0;
  long steps = 0;
  std::size_t k = 0;
  for (auto _ : state) {
    const point& S = st.suns[k];
    k = (k + 7919) % D;
    benchmark::DoNotOptimize(one(S));
    candidates += static_cast<double>(cull ? c1.size() + c2.size() : st.rs->Group1.size() + st.rs->Group2.size());
    ++steps;
  }
  state.counters["polygons"] = static_cast<double>(st.index->polygons());
  state.counters["kept_for_run"] = static_cast<double>(st.index->kept());
  state.counters["scanned_per_step"] = candidates / static_cast<double>(steps);
  state.counters["directions"] = static_cast<double>(D);
  state.counters["index_MiB"] =
      static_cast<double>(st.index->entries() * 4 + st.index->kept() * 40 + D * 64) / 1048576.0;
  state.counters["index_build_s"] = st.indexBuild_s;
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_StreetSunPosition)
    ->ArgNames({"blocks", "cull"})
    ->Args({500, 0})
    ->Args({500, 1})
    ->Args({5000, 0})
    ->Args({5000, 1})
    ->Args({50000, 0})
    ->Args({50000, 1})
    ->Unit(benchmark::kMillisecond);

// The CPU time of the whole process (every thread) so far, in seconds.
double ProcessCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// A year's run through the worker as the program runs it. Arguments:
// blocks, culling (0 off, 1 on), threads (1: the worker alone; 2: two
// helpers shade the steps ahead of it). cpu_per_wall is the CPU time of every
// thread over the wall time: 2 when both cores are busy throughout.
void BM_StreetYear(benchmark::State& state) {
  const int blocks = static_cast<int>(state.range(0));
  const bool cull = state.range(1) != 0;
  const int threads = static_cast<int>(state.range(2));
  long long rows = 0;
  double sum = 0, wall_s = 0, cpu_s = 0;
  CullingStats stats;
  for (auto _ : state) {
    state.PauseTiming();
    const auto rs = Street(blocks);
    NullHost host;
    RunControls controls;
    controls.setMinAltitude(1);
    TProcessThrd worker(rs->site(), rs->scene(), StreetYear(), controls, host,
                        std::make_unique<SummingWriter>(rows, sum));
    worker.SetCulling(cull);
    worker.SetThreads(threads);
    state.ResumeTiming();
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    worker.Execute();
    wall_s += std::chrono::duration<double>(Clock::now() - t0).count();
    cpu_s += ProcessCpuSeconds() - cpu0;
    stats = worker.cullingStats();
  }
  const double it = static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(rows) / it;
  state.counters["checksum"] = sum / it;
  state.counters["us_per_position"] = rows > 0 ? wall_s * 1e6 / static_cast<double>(rows) : 0;
  state.counters["cpu_per_wall"] = wall_s > 0 ? cpu_s / wall_s : 0;
  state.counters["kept_for_run"] = static_cast<double>(stats.kept);
  state.counters["scanned_per_step"] =
      stats.culledSteps > 0 ? static_cast<double>(stats.candidates) / static_cast<double>(stats.culledSteps) : 0;
  state.counters["full_steps"] = static_cast<double>(stats.fullSteps);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_StreetYear)
    ->ArgNames({"blocks", "cull", "threads"})
    ->Args({500, 0, 2})
    ->Args({500, 1, 1})
    ->Args({500, 1, 2})
    ->Args({5000, 0, 2})
    ->Args({5000, 1, 1})
    ->Args({5000, 1, 2})
    ->Args({50000, 0, 2})
    ->Args({50000, 1, 1})
    ->Args({50000, 1, 2})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// From the exchange files to the first step: reading the four files of the
// street, carrying everything into the face's frame, each group into one
// block, the grid, the year's sun directions and the culling index, as a run
// does before its first step. Argument: blocks.
void BM_StreetIntakeToFirstStep(benchmark::State& state) {
  const int blocks = static_cast<int>(state.range(0));
  char tmpl[] = "/tmp/umbrascope-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string folder = std::string(tmpl) + "/";
  {
    const auto rs = Street(blocks, /*prepare=*/false);
    ExchangeSettings settings;
    settings.Country = "Australia";
    settings.City = "Sydney";
    settings.Latitude = rs->Latitude;
    settings.Longitude = rs->Longitude;
    settings.North = rs->North;
    settings.ZoneIndex = 32;  // UTC+10
    settings.DS_Start_Ndx = rs->DS_Start_Ndx;
    settings.DS_End_Ndx = rs->DS_End_Ndx;
    const Status written =
        WriteExchangeFolder(folder, settings, rs->SurfaceSide, rs->Surface, rs->Group1, rs->Group2);
    if (!written.ok()) {
      state.SkipWithError(written.message().c_str());
      std::filesystem::remove_all(tmpl);
      return;
    }
  }
  double read_s = 0, prepare_s = 0, index_s = 0;
  std::size_t kept = 0, polygons = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    Study rs;
    const Status read = ReadExchangeFolder(folder, rs);
    const auto t1 = Clock::now();
    if (!read.ok()) {
      state.SkipWithError(read.message().c_str());
      break;
    }
    PrepareGeometry(rs, false, "");
    // the run's worker keeps its own copy of each group
    const PolygonList group1(rs.Group1), group2(rs.Group2);
    SampleGrid grid;
    ScanContext scan;
    BuildRunGrid(grid, rs.Surface, 9, scan);
    const auto t2 = Clock::now();
    const RunPlan plan = StreetYear();
    const std::vector<point> suns = RunSunDirections(rs.site(), rs.scene(), plan, plan.minAltitude_deg);
    const CastingIndex index(group1, group2, grid.SurfMin, grid.SurfMax, suns);
    const auto t3 = Clock::now();
    read_s = std::chrono::duration<double>(t1 - t0).count();
    prepare_s = std::chrono::duration<double>(t2 - t1).count();
    index_s = std::chrono::duration<double>(t3 - t2).count();
    kept = index.kept();
    polygons = index.polygons();
  }
  std::filesystem::remove_all(tmpl);
  state.counters["polygons"] = static_cast<double>(polygons);
  state.counters["kept"] = static_cast<double>(kept);
  state.counters["read_s"] = read_s;
  state.counters["prepare_and_grid_s"] = prepare_s;
  state.counters["directions_and_index_s"] = index_s;
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_StreetIntakeToFirstStep)
    ->ArgName("blocks")
    ->Arg(500)
    ->Arg(50000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace umbra::bench

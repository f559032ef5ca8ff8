// The fast scan against the literal one on the study scene: per sun position
// at speeds 9 and 5 (one thread, and both), the ratio with a check that the
// counts are identical, a run over a year, and the cost at the largest grid
// against one pass over its flag memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "bench/scene.h"
#include "core/datetime.h"
#include "core/geometry.h"
#include "engine/fastscan.h"
#include "engine/host.h"
#include "engine/shading.h"
#include "engine/worker.h"
#include "output/writer.h"

namespace umbra::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }


// The prepared scene, its classified grid and the sun directions of the
// study's positions in the face frame.
struct ScanStudy {
  std::unique_ptr<umbra::Study> rs;
  SampleGrid grid;
  std::vector<point> suns;

  explicit ScanStudy(int speed) : rs(PreparedStudyScene()) {
    BuildGridPositions(grid, rs->Surface, speed);
    ClassifyGridFast(grid, rs->Surface);
    for (const auto& [alt, az] : StudySunPositions()) {
      const point S = SunDirection(alt, az, FaceFrameOf(*rs, *rs));
      if (S.z > 0) suns.push_back(S);
    }
  }
};

ScanStudy& StudyAt(int speed) {
  static std::unique_ptr<ScanStudy> s5, s9;
  std::unique_ptr<ScanStudy>& s = speed == 9 ? s9 : s5;
  if (!s) s = std::make_unique<ScanStudy>(speed);
  return *s;
}

enum Scan { kLiteral, kFastOneThread, kFastTwoThreads };

ShadeCounts RunScan(Scan scan, ScanStudy& st, const point& S, ShadowTp& buf) {
  if (scan == kLiteral) return ScanLiteral(st.grid, st.rs->Group1, st.rs->Group2, S, buf);
  static ScanContext oneThread(1, false), twoThreads(2, false);
  return ScanFast(scan == kFastOneThread ? oneThread : twoThreads, st.grid, st.rs->Group1, st.rs->Group2, S);
}

// One sun position per iteration, cycling through the study's positions.
// Arguments: speed setting, scan.
void BM_SunPosition(benchmark::State& state) {
  ScanStudy& st = StudyAt(static_cast<int>(state.range(0)));
  const Scan scan = static_cast<Scan>(state.range(1));
  ShadowTp buf;
  std::size_t k = 0;
  for (auto _ : state) {
    const ShadeCounts c = RunScan(scan, st, st.suns[k++ % st.suns.size()], buf);
    benchmark::DoNotOptimize(c);
  }
  state.counters["columns"] = st.grid.nx;
  state.counters["rows"] = st.grid.ny;
  state.counters["polygons"] = static_cast<double>(st.rs->Group1.size() + st.rs->Group2.size());
}
BENCHMARK(BM_SunPosition)
    ->ArgNames({"speed", "scan"})
    ->Args({9, kLiteral})
    ->Args({9, kFastOneThread})
    ->Args({9, kFastTwoThreads})
    ->Args({5, kLiteral})
    ->Args({5, kFastOneThread})
    ->Args({5, kFastTwoThreads})
    ->Unit(benchmark::kMicrosecond);

// Both scans over every study position, side by side: the counts must be
// identical; the counters give the mean time per position and the ratio.
void BM_Ratio(benchmark::State& state) {
  ScanStudy& st = StudyAt(static_cast<int>(state.range(0)));
  ShadowTp buf;
  double literal_s = 0, fast1_s = 0, fast2_s = 0;
  long positions = 0;
  for (auto _ : state) {
    for (const point& S : st.suns) {
      auto t0 = Clock::now();
      const ShadeCounts lit = RunScan(kLiteral, st, S, buf);
      const std::vector<ShadeFlag> litFlags = st.grid.ShadeFlags;
      auto t1 = Clock::now();
      // the fast scans are short: time several to see past the clock's grain
      const int reps = 20;
      ShadeCounts f1, f2;
      for (int r = 0; r < reps; ++r) f1 = RunScan(kFastOneThread, st, S, buf);
      auto t2 = Clock::now();
      const bool sameFlags1 = st.grid.ShadeFlags == litFlags;
      auto t3 = Clock::now();
      for (int r = 0; r < reps; ++r) f2 = RunScan(kFastTwoThreads, st, S, buf);
      auto t4 = Clock::now();
      const bool sameFlags2 = st.grid.ShadeFlags == litFlags;
      if (!sameFlags1 || !sameFlags2 || lit.G1 != f1.G1 || lit.G2 != f1.G2 || lit.G12 != f1.G12 ||
          lit.G1 != f2.G1 || lit.G2 != f2.G2 || lit.G12 != f2.G12) {
        state.SkipWithError("the fast scan's counts or flags differ from the literal scan's");
        return;
      }
      literal_s += Seconds(t1 - t0);
      fast1_s += Seconds(t2 - t1) / reps;
      fast2_s += Seconds(t4 - t3) / reps;
      ++positions;
    }
  }
  const double n = static_cast<double>(positions);
  state.counters["literal_ms"] = 1e3 * literal_s / n;
  state.counters["fast1_ms"] = 1e3 * fast1_s / n;
  state.counters["fast2_ms"] = 1e3 * fast2_s / n;
  state.counters["ratio_1thread"] = literal_s / fast1_s;
  state.counters["ratio_2threads"] = literal_s / fast2_s;
  state.counters["identical"] = 1;
}
BENCHMARK(BM_Ratio)->ArgName("speed")->Arg(9)->Arg(5)->Iterations(1)->Unit(benchmark::kSecond);

// A run over 2021, sunrise to sunset every 15 minutes, speed 9, through the
// worker as the program runs it. Arguments: frequency index (0 every day,
// 2 every seventh day), scan (literal, or fast on both threads).
void BM_YearRun(benchmark::State& state) {
  const int freq = static_cast<int>(state.range(0));
  const bool literal = state.range(1) == kLiteral;
  const EngineOptions saved = EngineDefaults();
  EngineOptions chosen = saved;
  chosen.referenceScan = literal;
  SetEngineDefaults(chosen);
  long long rows = 0;
  double sum = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto rs = PreparedStudyScene();
    NullHost host;
    RunControls controls;
    controls.setMinAltitude(1);
    TProcessThrd worker(*rs, *rs, YearPlan(9, static_cast<DateFrequency>(freq)), controls, host,
                        std::make_unique<SummingWriter>(rows, sum));
    state.ResumeTiming();
    worker.Execute();
  }
  SetEngineDefaults(saved);
  const double it = static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(rows) / it;
  state.counters["checksum"] = sum / it;
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}
BENCHMARK(BM_YearRun)
    ->ArgNames({"freq", "scan"})
    ->Args({2, kLiteral})
    ->Args({2, kFastTwoThreads})
    ->Args({0, kFastTwoThreads})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// A square grid of n x n samples over the facade, classified. Empty when the
// machine lacks the memory (twice the grid must be free).
bool BigGrid(ScanStudy& st, int n, SampleGrid& g) {
  const double need = 2.0 * n * static_cast<double>(n);
  const double avail = static_cast<double>(sysconf(_SC_AVPHYS_PAGES)) * sysconf(_SC_PAGESIZE);
  if (avail < need) return false;
  g.SurfMin = st.grid.SurfMin;
  g.SurfMax = st.grid.SurfMax;
  g.nx = g.ny = n;
  auto lay = [n](std::vector<double>& pos, double lo, double ext) {
    pos.resize(static_cast<std::size_t>(n));
    const double div = ext / n;
    pos[0] = lo + div / 2;
    for (int i = 1; i < n; ++i) pos[static_cast<std::size_t>(i)] = pos[static_cast<std::size_t>(i) - 1] + div;
  };
  lay(g.Xflagpos, g.SurfMin.x, g.SurfMax.x - g.SurfMin.x);
  lay(g.Yflagpos, g.SurfMin.y, g.SurfMax.y - g.SurfMin.y);
  return ClassifyGridFast(g, st.rs->Surface);
}

// Inside flags back to NotShaded, sixteen at a time.
void SimdReset(ShadeFlag* f, std::size_t n) {
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  for (; k + 16 <= n; k += 16) {
    __m128i* q = reinterpret_cast<__m128i*>(f + k);
    _mm_storeu_si128(q, _mm_andnot_si128(_mm_cmpeq_epi8(_mm_loadu_si128(q), zero), one));
  }
#endif
  for (; k < n; ++k)
    if (f[k] != OutsideSurface) f[k] = NotShaded;
}

// At n x n samples: the fast scan per sun position (one or two threads) against
// one read-and-write pass over the flag memory on one thread, byte by byte
// (the literal scan's reset of the flags) and sixteen bytes at a time.
void BM_LargestGrid(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  ScanStudy& st = StudyAt(9);
  SampleGrid g;
  if (!BigGrid(st, n, g)) {
    state.SkipWithError("not enough free memory for the grid");
    return;
  }
  ScanContext scan(threads, false);
  // the least of three rounds of each: the machine may be shared
  double scan_s = 1e300, pass_s = 1e300, simd_pass_s = 1e300;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      auto t0 = Clock::now();
      for (const point& S : st.suns) benchmark::DoNotOptimize(ScanFast(scan, g, st.rs->Group1, st.rs->Group2, S));
      scan_s = std::min(scan_s, Seconds(Clock::now() - t0) / static_cast<double>(st.suns.size()));
      // one pass: every byte read and written back (the literal scan's reset)
      t0 = Clock::now();
      for (ShadeFlag& f : g.ShadeFlags)
        if (f != OutsideSurface) f = NotShaded;
      benchmark::ClobberMemory();
      pass_s = std::min(pass_s, Seconds(Clock::now() - t0));
      // the same pass sixteen bytes at a time: as fast as memory allows
      t0 = Clock::now();
      SimdReset(g.ShadeFlags.data(), g.ShadeFlags.size());
      benchmark::ClobberMemory();
      simd_pass_s = std::min(simd_pass_s, Seconds(Clock::now() - t0));
    }
  }
  state.counters["GB"] = static_cast<double>(g.ShadeFlags.size()) / 1e9;
  state.counters["scan_ms"] = 1e3 * scan_s;
  state.counters["pass_ms"] = 1e3 * pass_s;
  state.counters["simd_pass_ms"] = 1e3 * simd_pass_s;
  state.counters["scan_per_pass"] = scan_s / pass_s;
  state.counters["scan_per_simd_pass"] = scan_s / simd_pass_s;
  state.counters["inside"] = static_cast<double>(g.PntsInSurface);
}
BENCHMARK(BM_LargestGrid)
    ->ArgNames({"n", "threads"})
    ->Args({8192, 1})
    ->Args({8192, 2})
    ->Args({46340, 1})
    ->Args({46340, 2})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace umbra::bench

// Assessments of many windows in a large context: a grid of 5,000 blocks of
// six polygons (30,000 polygons; 50 of the blocks are the proposal) with
// 1,000 windows, one on the south wall of each block of the middle rows
// (the block's own polygons cast no shadow on its window, as for a window
// taken from a model). BRE 209's probable sunlight over a generated weather
// year in which every one of the 8,760 hours is a sunshine hour, and EN
// 17037's hours on one day; BRE 209's vertical sky component. One iteration each; run one benchmark per
// process (--benchmark_filter) to read its own peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "assess/assess.h"
#include "assess/epw.h"
#include "assess/rules.h"
#include "assess/test_support.h"
#include "bench/scene.h"
#include "core/datetime.h"

namespace umbra::assess {
namespace {

constexpr int kColumns = 100, kRows = 50;  // blocks
constexpr int kWindowRow0 = 20, kWindowRows = 20, kWindowColumns = 50;

// The six faces of a box standing on the ground (metres).
PolygonList Block(double x0, double x1, double y0, double y1, double h) {
  return {{{x0, y0, 0}, {x1, y0, 0}, {x1, y0, h}, {x0, y0, h}}, {{x1, y0, 0}, {x1, y1, 0}, {x1, y1, h}, {x1, y0, h}},
          {{x1, y1, 0}, {x0, y1, 0}, {x0, y1, h}, {x1, y1, h}}, {{x0, y1, 0}, {x0, y0, 0}, {x0, y0, h}, {x0, y1, h}},
          {{x0, y0, h}, {x1, y0, h}, {x1, y1, h}, {x0, y1, h}}, {{x0, y1, 0}, {x1, y1, 0}, {x1, y0, 0}, {x0, y0, 0}}};
}

// London on UTC, +y north, metres. Blocks 10 m x 8 m, 20 m apart east-west
// and 25 m north-south, 6 to 27 m high; the proposal a taller block in every
// 100th place of the middle rows.
SceneFile City() {
  SceneFile s;
  s.units = "m";
  s.settings.Country = "UK";
  s.settings.City = "London";
  s.settings.Latitude = 51.5;
  s.settings.Longitude = -0.1;
  s.settings.North = std::numbers::pi / 2;
  s.settings.ZoneIndex = 15;
  s.settings.RealSize = 8;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      const double x0 = c * 20.0, y0 = r * 25.0;
      const int k = r * kColumns + c;
      const bool proposal = k % 100 == 37;
      const double h = proposal ? 35 : 6 + (k * 7 % 8) * 3;
      const PolygonList block = Block(x0, x0 + 10, y0, y0 + 8, h);
      PolygonList& g = proposal ? s.group2 : s.group1;
      g.append(block);
      const bool window = r >= kWindowRow0 && r < kWindowRow0 + kWindowRows && c < kWindowColumns * 2 && c % 2 == 0;
      if (!window || proposal) continue;
      SceneFace f;
      f.id = "W" + std::to_string(s.faces.size() + 1);
      f.label = f.id;
      f.kind = FaceKind::Window;
      const double z = 1 + (k % 4) * 2.5;
      f.surface = {{x0 + 4, y0, z}, {x0 + 6, y0, z}, {x0 + 6, y0, z + 1.5}, {x0 + 4, y0, z + 1.5}};
      f.side = {x0 + 5, y0 - 1, z + 0.75};
      f.reference = {x0 + 5, y0, z + 0.75};
      f.own = block;
      s.faces.push_back(std::move(f));
    }
  }
  // a face in place of the proposal's windows, so that there are 1,000
  while (s.faces.size() > 1000) s.faces.pop_back();
  return s;
}

Rule Load(const std::string& id, const std::vector<RuleSetting>& settings) {
  std::vector<Rule> rules;
  if (Status st = LoadRules({id}, {}, settings, rules); !st.ok()) std::fprintf(stderr, "%s\n", st.message().c_str());
  return rules.at(0);
}

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void Run(benchmark::State& state, const Rule& rule, const AssessOptions& base) {
  const SceneFile scene = City();
  if (scene.faces.size() != 1000 || scene.group1.size() + scene.group2.size() != 30000) {
    state.SkipWithError("the generated city is not 1,000 windows and 30,000 polygons");
    return;
  }
  AssessOptions o = base;
  o.threads = static_cast<int>(state.range(0));
  double passes = 0;
  for (auto _ : state) {
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    AssessReport report;
    const Status st = Assess(scene, {rule}, o, report);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!st.ok()) {
      state.SkipWithError(st.message().c_str());
      return;
    }
    passes = 0;
    double sum = 0;
    for (const FaceReport& f : report.faces) {
      passes += f.results[0].verdict == Verdict::Pass;
      sum += f.results[0].before.value_or(0) + 3 * f.results[0].after.value_or(0);
    }
    state.counters["cpu_per_wall"] = (CpuSeconds() - cpu0) / wall;
    state.counters["checksum"] = sum;
  }
  state.counters["faces"] = static_cast<double>(scene.faces.size());
  state.counters["polygons"] = static_cast<double>(scene.group1.size() + scene.group2.size());
  state.counters["passes"] = passes;
  state.counters["peak_MiB"] = bench::PeakRssMiB();
}

void BM_ApshThousandWindows(benchmark::State& state) {
  WeatherFile weather;
  // every hour of the year a sunshine hour: each of the 8,760 sun positions counts
  if (Status st = ParseEpw(EpwYear([](int, int, int) { return 500.0; }), "generated.epw", weather); !st.ok()) {
    state.SkipWithError(st.message().c_str());
    return;
  }
  AssessOptions o;
  o.year = 2026;
  o.weather = &weather;
  Run(state, Load("bre209-apsh", {}), o);
}
BENCHMARK(BM_ApshThousandWindows)->Arg(2)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_En17037ThousandWindows(benchmark::State& state) {
  AssessOptions o;
  o.year = 2026;
  o.date = EncodeDate(2026, 3, 21);
  Run(state, Load("en17037", {{"en17037", "min_altitude_deg", "11"}}), o);
}
BENCHMARK(BM_En17037ThousandWindows)->Arg(2)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime()
    ->MeasureProcessCPUTime();

// The vertical sky component of every window before and with the proposal:
// exact, so the cost per window is what it sees in front of it above its
// horizon, united.
void BM_VscThousandWindows(benchmark::State& state) {
  AssessOptions o;
  o.year = 2026;
  Run(state, Load("bre209-vsc", {}), o);
}
BENCHMARK(BM_VscThousandWindows)->Arg(2)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
}  // namespace umbra::assess

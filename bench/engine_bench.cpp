// The shading step and a whole run on the generated study scene, with the
// literal (reference) scan: the baseline for the fast scan.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/scene.h"
#include "core/datetime.h"
#include "core/geometry.h"
#include "engine/host.h"
#include "engine/worker.h"
#include "output/writer.h"

namespace umbra::bench {
namespace {

// Selects the literal scan for the lifetime of the object.
class ReferenceScan {
 public:
  ReferenceScan() : old_(EngineDefaults()) {
    EngineOptions literal = old_;
    literal.referenceScan = true;
    SetEngineDefaults(literal);
  }
  ~ReferenceScan() { SetEngineDefaults(old_); }

 private:
  EngineOptions old_;
};

// One sun position per iteration, cycling through the study's positions.
void BM_ProcessSunPosition_Literal(benchmark::State& state) {
  ReferenceScan reference;
  const auto rs = PreparedStudyScene();
  NullHost host;
  RunControls controls;
  TProcessThrd worker(*rs, *rs, YearPlan(static_cast<int>(state.range(0))), controls, host, nullptr);
  if (!worker.BuildGrid()) {
    state.SkipWithError("no memory for the grid");
    return;
  }
  const auto suns = StudySunPositions();

  // the counts of one pass, to compare other scans against
  double sumG1 = 0, sumG2 = 0, sumG12 = 0;
  for (const auto& [alt, az] : suns) {
    double a = 0, b = 0, c = 0;
    if (worker.ProcessSunPosition(alt, az, a, b, c) == TProcessResult::ProcessOK) {
      sumG1 += static_cast<double>(worker.lastCounts().G1);
      sumG2 += static_cast<double>(worker.lastCounts().G2);
      sumG12 += static_cast<double>(worker.lastCounts().G12);
    }
  }

  size_t k = 0;
  for (auto _ : state) {
    const auto& [alt, az] = suns[k++ % suns.size()];
    double a = 0, b = 0, c = 0;
    benchmark::DoNotOptimize(worker.ProcessSunPosition(alt, az, a, b, c));
  }
  state.counters["columns"] = worker.grid().nx;
  state.counters["rows"] = worker.grid().ny;
  state.counters["inside"] = static_cast<double>(worker.grid().PntsInSurface);
  state.counters["group1"] = static_cast<double>(rs->Group1.size());
  state.counters["group2"] = static_cast<double>(rs->Group2.size());
  state.counters["sumG1"] = sumG1;
  state.counters["sumG2"] = sumG2;
  state.counters["sumG12"] = sumG12;
}
BENCHMARK(BM_ProcessSunPosition_Literal)->Arg(5)->Arg(9)->Unit(benchmark::kMillisecond);

// A run over 2021, sunrise to sunset every 15 minutes, at speed 5. The
// argument is the frequency: 0 every day, 2 every seventh day.
void BM_YearRun_Literal(benchmark::State& state) {
  ReferenceScan reference;
  long long rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto rs = PreparedStudyScene();
    NullHost host;
    RunControls controls;
    controls.setMinAltitude(1);
    TProcessThrd worker(*rs, *rs, YearPlan(5, static_cast<DateFrequency>(state.range(0))), controls, host,
                        std::make_unique<CountingWriter>(rows));
    state.ResumeTiming();
    worker.Execute();
  }
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_YearRun_Literal)->Arg(2)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace umbra::bench

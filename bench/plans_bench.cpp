// Shadow plans. A district of 10,000 gabled houses (70,000 polygons: floor,
// four walls with the gable ends, two roof planes) laid out as a 100 x 100
// CityGML district would be, at a Berlin site: 24 plans (21 March, 6 May,
// 21 June and 21 December at 9 to 14 h), target under 10 s for the 24. And
// one hour step of a 300-polygon scene (60 boxes, walls and roofs), target
// under 5 ms a step. And the exact shaded shares of a face (shade --exact)
// side by side with the grid's fast scan at speeds 5 and 9, on the study
// facade of bench/scene.h (12 m x 3 m, 3,470 polygons) and on the same face
// made 10 times larger each way; and whole runs, exact and over the grid.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "bench/scene.h"
#include "core/datetime.h"
#include "engine/fastscan.h"
#include "engine/run.h"
#include "engine/shading.h"
#include "engine/worker.h"
#include "core/study.h"
#include "plans/shadow_plan.h"
#include "solar/solar.h"

namespace {

using umbra::point;
using umbra::PolygonList;

// A house with its footprint's corner at (x, y), ridge along x.
void AddGabledHouse(PolygonList& out, double x, double y, double w, double d, double eaves, double rise) {
  const double x1 = x + w, y1 = y + d, ym = y + d / 2, top = eaves + rise;
  out.push_back({{x, y, 0}, {x, y1, 0}, {x1, y1, 0}, {x1, y, 0}});
  out.push_back({{x, y, 0}, {x1, y, 0}, {x1, y, eaves}, {x, y, eaves}});
  out.push_back({{x1, y1, 0}, {x, y1, 0}, {x, y1, eaves}, {x1, y1, eaves}});
  out.push_back({{x, y1, 0}, {x, y, 0}, {x, y, eaves}, {x, ym, top}, {x, y1, eaves}});
  out.push_back({{x1, y, 0}, {x1, y1, 0}, {x1, y1, eaves}, {x1, ym, top}, {x1, y, eaves}});
  out.push_back({{x, y, eaves}, {x1, y, eaves}, {x1, ym, top}, {x, ym, top}});
  out.push_back({{x1, y1, eaves}, {x, y1, eaves}, {x, ym, top}, {x1, ym, top}});
}

void AddBox(PolygonList& out, double x, double y, double w, double d, double h) {
  const double x1 = x + w, y1 = y + d;
  out.push_back({{x, y, 0}, {x1, y, 0}, {x1, y, h}, {x, y, h}});
  out.push_back({{x1, y, 0}, {x1, y1, 0}, {x1, y1, h}, {x1, y, h}});
  out.push_back({{x1, y1, 0}, {x, y1, 0}, {x, y1, h}, {x1, y1, h}});
  out.push_back({{x, y1, 0}, {x, y, 0}, {x, y, h}, {x, y1, h}});
  out.push_back({{x, y, h}, {x1, y, h}, {x1, y1, h}, {x, y1, h}});
}

// 24 sun positions at a Berlin site (52.52 N, 13.40 E, UTC+1, no daylight saving).
std::vector<std::pair<double, double>> Suns() {
  umbra::Site site;
  site.Latitude = 52.52;
  site.Longitude = 13.40;
  site.TimeZone = 1;
  umbra::DaylightSavingCache ds;
  std::vector<std::pair<double, double>> out;
  const unsigned days[4][2] = {{3, 21}, {5, 6}, {6, 21}, {12, 21}};
  for (const auto& d : days)
    for (int h = 9; h <= 14; ++h) {
      double alt = 0, az = 0;
      umbra::CalcSun(site, ds, umbra::EncodeDate(2026, d[0], d[1]) + h / 24.0, alt, az);
      out.emplace_back(alt, az);
    }
  return out;
}

umbra::plans::PlanSetup District(int side) {
  umbra::plans::PlanSetup s;
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) AddGabledHouse(s.existing, 20.0 * i, 18.0 * j, 12, 9, 7 + (i + j) % 5, 3.5);
  // a proposal of four towers in the middle
  for (int k = 0; k < 4; ++k) AddBox(s.proposal, 20.0 * side / 2 + 14 + 1.5 * k, 18.0 * side / 2 + 10, 4, 6, 30);
  s.ground_z = 0;
  s.north_rad = std::acos(-1.0) / 2;
  s.extent = umbra::plans::DefaultExtent(s.existing, s.proposal, {}, 0, 6);
  s.steps_per_unit = umbra::plans::StepsPerUnit(1.0);
  return s;
}

void BM_District24Plans(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const umbra::plans::ShadowPlanner planner(District(side));
  const auto suns = Suns();
  double area = 0;
  for (auto _ : state) {
    for (const auto& [alt, az] : suns) {
      const umbra::plans::ShadowPlan p = planner.Plan(alt, az);
      area += p.existingArea + p.addedArea;
    }
    benchmark::DoNotOptimize(area);
  }
  state.counters["buildings"] = side * side;
  state.counters["polygons"] = static_cast<double>(planner.setup().existing.size() + planner.setup().proposal.size());
  state.counters["plans"] = static_cast<double>(suns.size());
}
BENCHMARK(BM_District24Plans)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HourStep300Polygons(benchmark::State& state) {
  umbra::plans::PlanSetup s;
  // 48 existing boxes round a court and 12 of a proposal: 300 polygons
  for (int k = 0; k < 48; ++k) AddBox(s.existing, 15.0 * (k % 8), 15.0 * (k / 8), 10, 10, 6 + k % 7);
  for (int k = 0; k < 12; ++k) AddBox(s.proposal, 130 + 12.0 * (k % 4), 20.0 * (k / 4), 8, 8, 20 + 2 * k);
  s.north_rad = std::acos(-1.0) / 2;
  s.extent = umbra::plans::DefaultExtent(s.existing, s.proposal, {}, 0, 6);
  const umbra::plans::ShadowPlanner planner(s);
  const auto suns = Suns();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [alt, az] = suns[i++ % suns.size()];
    benchmark::DoNotOptimize(planner.Plan(alt, az));
  }
  state.counters["polygons"] = static_cast<double>(s.existing.size() + s.proposal.size());
}
BENCHMARK(BM_HourStep300Polygons)->Unit(benchmark::kMillisecond);

// The prepared study facade, scaled about its centre by factor, and the sun
// directions of the study's positions in the face frame.
struct FaceStudy {
  std::unique_ptr<umbra::Study> rs;
  std::vector<point> suns;
  explicit FaceStudy(double factor) : rs(umbra::bench::PreparedStudyScene()) {
    double cx = 0, cy = 0;
    for (const point& p : rs->Surface) {
      cx += p.x / static_cast<double>(rs->Surface.size());
      cy += p.y / static_cast<double>(rs->Surface.size());
    }
    for (point& p : rs->Surface) p = point{cx + (p.x - cx) * factor, cy + (p.y - cy) * factor, p.z};
    for (const auto& [alt, az] : umbra::bench::StudySunPositions()) {
      const point S = umbra::SunDirection(alt, az, umbra::FaceFrameOf(*rs, *rs));
      if (S.z > 0) suns.push_back(S);
    }
  }
};

FaceStudy& FaceAt(int factor) {
  static FaceStudy small(1), large(10);
  return factor == 1 ? small : large;
}

// Arguments: the face's scale factor (1 or 10).
void BM_FaceExact(benchmark::State& state) {
  FaceStudy& f = FaceAt(static_cast<int>(state.range(0)));
  std::size_t k = 0;
  double sum = 0;
  for (auto _ : state) {
    sum += umbra::plans::ExactFaceShares(f.rs->Surface, f.rs->Group1, f.rs->Group2, f.suns[k++ % f.suns.size()]).both;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_FaceExact)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// Arguments: the face's scale factor, the speed setting (the grid).
void BM_FaceGrid(benchmark::State& state) {
  FaceStudy& f = FaceAt(static_cast<int>(state.range(0)));
  umbra::SampleGrid grid;
  umbra::BuildGridPositions(grid, f.rs->Surface, static_cast<int>(state.range(1)));
  umbra::ClassifyGridFast(grid, f.rs->Surface);
  umbra::ScanContext one(1, false);
  std::size_t k = 0;
  for (auto _ : state) {
    const umbra::ShadeCounts c = umbra::ScanFast(one, grid, f.rs->Group1, f.rs->Group2, f.suns[k++ % f.suns.size()]);
    benchmark::DoNotOptimize(c);
  }
  state.counters["points"] = static_cast<double>(grid.PntsInSurface);
}
BENCHMARK(BM_FaceGrid)->Args({1, 5})->Args({1, 9})->Args({10, 5})->Args({10, 9})->Unit(benchmark::kMillisecond);

// A whole run on the same faces (2021 once a month, sunrise to sunset
// every 15 minutes, on one thread), its shares exact (run --exact) or from
// the grid at speed 5 or 9 with the run's culling. Arguments: the face's
// scale factor, the speed setting (0: exact shares). The rows' mean of
// pctA + 3 pctB + 7 pctTot ("mix") is kept, to compare the methods' figures.
void BM_RunMonthly(benchmark::State& state) {
  FaceStudy& f = FaceAt(static_cast<int>(state.range(0)));
  const int speed = static_cast<int>(state.range(1));
  long long rows = 0;
  double sum = 0;
  for (auto _ : state) {
    state.PauseTiming();
    umbra::bench::NullHost host;
    umbra::RunControls controls;
    controls.setMinAltitude(1);
    umbra::RunPlan plan = umbra::bench::YearPlan(speed == 0 ? 5 : speed, umbra::DateFrequency::Month);
    plan.exactShares = speed == 0;
    umbra::TProcessThrd worker(*f.rs, *f.rs, plan, controls, host,
                               std::make_unique<umbra::bench::SummingWriter>(rows, sum));
    worker.SetThreads(1);
    state.ResumeTiming();
    worker.Execute();
  }
  state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
  state.counters["mix"] = rows > 0 ? sum / static_cast<double>(rows) : 0;  // pctA + 3 pctB + 7 pctTot per row
}
BENCHMARK(BM_RunMonthly)->Args({1, 0})->Args({1, 5})->Args({1, 9})->Args({10, 0})->Args({10, 5})->Args({10, 9})
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

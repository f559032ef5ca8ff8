// Trimming the casting groups at the face's plane: the cost must follow the
// number of polygons, whichever side of the face they lie on. A group of
// polygons behind the face (or of empty records) used to cost quadratic time
// because each dropped polygon was erased on its own.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>

#include "core/model.h"
#include "engine/prepare.h"

namespace umbra::bench {
namespace {

enum Placement { kInFront = 0, kBehind = 1, kEmptyRecords = 2, kAcross = 3 };

// n small triangles, in the face frame: above the plane, below it, without
// vertices (the records of a file of zero bytes), or crossing it (trimmed).
PolygonList Group(Placement where, std::size_t n) {
  PolygonList g;
  const double z = where == kInFront ? 1.0 : -1.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i % 1000), y = static_cast<double>(i / 1000);
    if (where == kEmptyRecords)
      g.push_back(PolygonView());
    else
      g.push_back({point{x, y, z}, point{x + 0.5, y, where == kAcross ? 1.0 : z}, point{x, y + 0.5, z}});
  }
  return g;
}

void BM_DeleteBelow(benchmark::State& state) {
  const auto where = static_cast<Placement>(state.range(0));
  const auto n = static_cast<std::size_t>(state.range(1));
  std::size_t kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto g = std::make_unique<PolygonList>(Group(where, n));
    state.ResumeTiming();
    DeleteBelow(*g);
    kept = g->size();
    benchmark::DoNotOptimize(g->points().data());
    // the group's end is timed too, as it was when each polygon was freed on its own
    g.reset();
  }
  state.counters["polygons"] = static_cast<double>(n);
  state.counters["kept"] = static_cast<double>(kept);
}
// 0 in front, 1 behind, 2 empty records, 3 across the plane; 25k to 100k polygons
BENCHMARK(BM_DeleteBelow)
    ->ArgsProduct({{kInFront, kBehind, kEmptyRecords, kAcross}, {25000, 100000}})
    ->Unit(benchmark::kMillisecond);

// One polygon of the most vertices a record can hold, one vertex on the plane
// and the rest behind it: the walk removes all but one vertex.
void BM_TrimLargePolygon(benchmark::State& state) {
  constexpr int kVertices = 32767;
  pntarr big(kVertices);
  for (int k = 0; k < kVertices; ++k) big[static_cast<std::size_t>(k)] = point{static_cast<double>(k), 0.0, -1.0};
  big[0].z = 0.0;
  big[kVertices / 2].z = 1.0;
  for (auto _ : state) {
    PolygonList g = {big};
    DeleteBelow(g);
    benchmark::DoNotOptimize(g.points().data());
  }
}
BENCHMARK(BM_TrimLargePolygon)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace umbra::bench

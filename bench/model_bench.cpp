// Reading a large model file and merging its triangles into planar polygons:
// 300,000 triangles must be read and merged in under 3 s with a peak memory
// under 400 MB (Release build). Two shapes: a grid of boxes whose faces are
// split into many coplanar triangles (merged down to six polygons a box),
// and a terrain whose triangles are all tilted differently (nothing merges).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/status.h"
#include "model/model.h"

namespace umbra::bench {
namespace {

constexpr int kBoxSplit = 5;  // each box face is a 5 x 5 grid of quads: 50 triangles
constexpr int kBoxes = 1000;  // 1000 boxes x 6 faces x 50 = 300,000 triangles
constexpr int kTerrainCells = 388;  // 388 x 388 quads x 2 = 301,088 triangles

class TempFile {
 public:
  explicit TempFile(const std::string& name) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "umbra-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) dir_ = tmpl;
    path_ = dir_ + "/" + name;
  }
  ~TempFile() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
};

// One box face: corner o, edges u and v, split into kBoxSplit^2 quads of two
// triangles, wound counter-clockwise seen along u x v.
void WriteFace(std::ofstream& out, std::size_t& vertices, const double o[3], const double u[3], const double v[3]) {
  const std::size_t first = vertices + 1;
  for (int j = 0; j <= kBoxSplit; ++j) {
    for (int i = 0; i <= kBoxSplit; ++i) {
      const double a = static_cast<double>(i) / kBoxSplit, b = static_cast<double>(j) / kBoxSplit;
      out << "v " << o[0] + a * u[0] + b * v[0] << ' ' << o[1] + a * u[1] + b * v[1] << ' '
          << o[2] + a * u[2] + b * v[2] << '\n';
      ++vertices;
    }
  }
  const auto at = [&](int i, int j) { return first + static_cast<std::size_t>(j * (kBoxSplit + 1) + i); };
  for (int j = 0; j < kBoxSplit; ++j) {
    for (int i = 0; i < kBoxSplit; ++i) {
      out << "f " << at(i, j) << ' ' << at(i + 1, j) << ' ' << at(i + 1, j + 1) << '\n';
      out << "f " << at(i, j) << ' ' << at(i + 1, j + 1) << ' ' << at(i, j + 1) << '\n';
    }
  }
}

void WriteBoxes(const std::string& path) {
  std::ofstream out(path);
  std::size_t vertices = 0;
  const double w = 8, d = 6, h = 9;
  for (int k = 0; k < kBoxes; ++k) {
    const double x = (k % 40) * 12.0, y = (k / 40) * 10.0, z = 0;
    out << "g block" << k << '\n';
    const double p000[3] = {x, y, z}, p100[3] = {x + w, y, z}, p010[3] = {x, y + d, z}, p001[3] = {x, y, z + h};
    const double ex[3] = {w, 0, 0}, ey[3] = {0, d, 0}, ez[3] = {0, 0, h};
    const double nx[3] = {-w, 0, 0}, ny[3] = {0, -d, 0};
    const double p110[3] = {x + w, y + d, z};
    WriteFace(out, vertices, p010, ex, ny);   // bottom, facing -z
    WriteFace(out, vertices, p001, ex, ey);   // top
    WriteFace(out, vertices, p000, ex, ez);   // y = 0 side, facing -y
    WriteFace(out, vertices, p110, nx, ez);   // y = d side, facing +y
    WriteFace(out, vertices, p100, ey, ez);   // x = w side, facing +x
    WriteFace(out, vertices, p010, ny, ez);   // x = 0 side, facing -x
  }
}

void WriteTerrain(const std::string& path) {
  std::ofstream out(path);
  out << "o terrain\n";
  const int n = kTerrainCells;
  for (int j = 0; j <= n; ++j) {
    for (int i = 0; i <= n; ++i) {
      const double height = 3 * std::sin(i * 0.37) * std::cos(j * 0.23) + 0.01 * ((i * 7 + j * 13) % 11);
      out << "v " << i * 2.0 << ' ' << j * 2.0 << ' ' << height << '\n';
    }
  }
  const auto at = [n](int i, int j) { return static_cast<long>(j) * (n + 1) + i + 1; };
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      out << "f " << at(i, j) << ' ' << at(i + 1, j) << ' ' << at(i + 1, j + 1) << '\n';
      out << "f " << at(i, j) << ' ' << at(i + 1, j + 1) << ' ' << at(i, j + 1) << '\n';
    }
  }
}

void PeakCounter(benchmark::State& state) {
  struct rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // the whole process's high-water mark (kilobytes on Linux), file writing included
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ReadModel(benchmark::State& state) {
  const bool boxes = state.range(0) == 0;
  TempFile file(boxes ? "boxes.obj" : "terrain.obj");
  if (boxes) {
    WriteBoxes(file.path());
  } else {
    WriteTerrain(file.path());
  }
  Model m;
  for (auto _ : state) {
    m = Model();
    const Status st = ReadModel(file.path(), ModelOptions{}, m);
    if (!st.ok()) {
      state.SkipWithError(st.message().c_str());
      return;
    }
    benchmark::DoNotOptimize(m.polygonsMerged);
  }
  state.counters["triangles"] = static_cast<double>(m.trianglesRead);
  state.counters["polygons"] = static_cast<double>(m.polygonsMerged);
  state.counters["objects"] = static_cast<double>(m.objects.size());
  PeakCounter(state);
}
BENCHMARK(BM_ReadModel)->ArgName("terrain")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace umbra::bench

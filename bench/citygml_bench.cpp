// Reading a city district from CityGML: 10,000 LoD2 houses with gabled
// roofs (70,000 boundary surfaces) in ETRS89 / UTM 33, written once in the
// setup. Target: under 10 s per read. The peak resident memory of the
// process is reported beside the time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "model/citygml_test_support.h"
#include "model/model.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSide = 100;  // houses along each side of the square district

std::string written;  // the district's file, once the setup wrote it

const std::string& DistrictFile() {
  static const std::string path = [] {
    const std::string file =
        (fs::temp_directory_path() / ("umbrascope-district-" + std::to_string(::getpid()) + ".gml")).string();
    std::ofstream out(file, std::ios::binary);
    out << umbra::testing::GmlHeader(2, "urn:ogc:def:crs:EPSG::25833");
    for (int i = 0; i < kSide; ++i)
      for (int j = 0; j < kSide; ++j)
        out << umbra::testing::GmlBuildingText(umbra::testing::GabledHouse(
            "B" + std::to_string(i) + "_" + std::to_string(j), {390000.0 + 20 * i, 5810000.0 + 18 * j, 35}, 12, 9,
            7 + (i + j) % 5, 3.5));
    out << umbra::testing::GmlFooter();
    written = file;
    return file;
  }();
  return path;
}

void BM_ReadCityGmlDistrict(benchmark::State& state) {
  const std::string& file = DistrictFile();
  std::size_t objects = 0;
  for (auto _ : state) {
    umbra::Model m;
    const umbra::Status st = umbra::ReadModel(file, umbra::ModelOptions{}, m);
    if (!st.ok()) {
      state.SkipWithError(st.message().c_str());
      break;
    }
    objects = m.objects.size();
    benchmark::DoNotOptimize(m);
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["buildings"] = kSide * kSide;
  state.counters["objects"] = static_cast<double>(objects);
  state.counters["file_MB"] = static_cast<double>(fs::file_size(file)) / 1e6;
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_ReadCityGmlDistrict)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  if (!written.empty()) fs::remove(written, ec);
  return 0;
}

// Shards of a city: what one shard costs before its first face, what each
// face costs under three rules, and what a merge costs, so that users can
// pick the number of shards. The district is CityGML: 10,000 LoD2 houses
// with gabled roofs (70,000 boundary surfaces) in ETRS89 / UTM 33, written
// once in the setup; its faces are the south walls of every house (10,000
// windows judged at the wall's middle), shaded by the whole district.
//
//   BM_ShardStart        reading the scene and its model, and the fingerprints
//                        (what every shard pays before its faces; the program's
//                        own start is not in it)
//   BM_ShardFaces/RULE   one shard of 100 faces of the 10,000, one face at a time
//                        (0: EN 17037 on 21 March, 1: BRE 209 APSH over a weather
//                        year of 8,760 sunshine hours, 2: BRE 209 VSC)
//   BM_Merge/N           merging N shards of 10,000 faces under three rules
//                        (reading the files' texts, checking, the JSON report)
//
// One iteration each; run one benchmark per process (--benchmark_filter) to
// read its own peak memory. With SHARD_BENCH_DISTRICT=DIR the district is
// written into DIR and kept there, so that the console program's shards can be
// timed on it (`umbrascope assess DIR/city.json ... --shard K/N`).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assess/assess.h"
#include "assess/epw.h"
#include "assess/report.h"
#include "assess/rules.h"
#include "assess/shard.h"
#include "assess/test_support.h"
#include "bench/scene.h"
#include "core/datetime.h"
#include "model/citygml_test_support.h"
#include "scene/scene.h"

namespace umbra::assess {
namespace {

namespace fs = std::filesystem;

constexpr int kSide = 100;  // houses along each side of the square district

bool g_districtWritten = false;
bool g_districtKept = false;

// The district's folder: district.gml and city.json, written once.
const fs::path& District() {
  static const fs::path dir = [] {
    const char* keep = std::getenv("SHARD_BENCH_DISTRICT");
    g_districtKept = keep != nullptr && *keep != '\0';
    const fs::path d = g_districtKept ? fs::path(keep)
                                      : fs::temp_directory_path() / ("umbrascope-shard-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    std::ofstream gml(d / "district.gml", std::ios::binary);
    gml << testing::GmlHeader(2, "urn:ogc:def:crs:EPSG::25833");
    for (int i = 0; i < kSide; ++i) {
      for (int j = 0; j < kSide; ++j) {
        gml << testing::GmlBuildingText(testing::GabledHouse("B" + std::to_string(i) + "_" + std::to_string(j),
                                                             {390000.0 + 20 * i, 5810000.0 + 18 * j, 35}, 12, 9,
                                                             7 + (i + j) % 5, 3.5));
      }
    }
    gml << testing::GmlFooter();
    std::ofstream scene(d / "city.json", std::ios::binary);
    scene << R"({"units": "m", "real_size": 8,
      "site": {"country": "DE", "city": "Berlin", "longitude": 13.4, "latitude": 52.5, "north_deg": 90, "zone_index": 16},
      "faces": [{"model": "district.gml", "select": {"gml_type": "WallSurface", "facing_within_deg_of_south": 10},
                 "kind": "window"}],
      "group1": [{"model": "district.gml"}]})";
    g_districtWritten = true;
    return d;
  }();
  return dir;
}

double CpuSeconds(int who = RUSAGE_SELF) {
  rusage ru{};
  getrusage(who, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The model files are read by a child process (umbrascope-import): its time
// and memory are the shard's too.
double ChildCpuSeconds() { return CpuSeconds(RUSAGE_CHILDREN); }
double ChildPeakRssMiB() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

Rule Load(const std::string& id, const std::vector<RuleSetting>& settings, std::string* text = nullptr) {
  std::vector<Rule> rules;
  std::vector<std::string> texts;
  if (Status st = LoadRules({id}, {}, settings, rules, &texts); !st.ok()) std::fprintf(stderr, "%s\n", st.message().c_str());
  if (text != nullptr) *text = texts.at(0);
  return rules.at(0);
}

void BM_ShardStart(benchmark::State& state) {
  const std::string scenePath = (District() / "city.json").string();
  std::size_t faces = 0, polygons = 0;
  for (auto _ : state) {
    const double cpu0 = CpuSeconds(), child0 = ChildCpuSeconds();
    SceneFile scene;
    if (Status st = ReadSceneFile(scenePath, scene); !st.ok()) {
      state.SkipWithError(st.message().c_str());
      return;
    }
    const double cpu1 = CpuSeconds(), child1 = ChildCpuSeconds();
    std::vector<std::string> files{scenePath};
    for (const std::string& m : scene.models) files.push_back(m);
    std::string fingerprint;
    if (Status st = FingerprintOfFiles(files, fingerprint); !st.ok()) {
      state.SkipWithError(st.message().c_str());
      return;
    }
    faces = scene.faces.size();
    polygons = scene.group1.size();
    // the model file parsed (in the reader's process), the scene built from
    // it (faces chosen, polygons placed), the files' fingerprint
    state.counters["cpu_s"] = CpuSeconds() - cpu0 + ChildCpuSeconds() - child0;
    state.counters["reader_cpu_s"] = child1 - child0;
    state.counters["scene_cpu_s"] = cpu1 - cpu0;
    state.counters["fingerprint_cpu_s"] = CpuSeconds() - cpu1;
  }
  state.counters["faces"] = static_cast<double>(faces);
  state.counters["polygons"] = static_cast<double>(polygons);
  state.counters["peak_MiB"] = bench::PeakRssMiB();
  state.counters["reader_peak_MiB"] = ChildPeakRssMiB();
}
BENCHMARK(BM_ShardStart)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime()->MeasureProcessCPUTime();

// The district read once for the three rules (its reading is BM_ShardStart's).
const SceneFile* ReadDistrict(Status& st) {
  static SceneFile scene;
  static Status read = ReadSceneFile((District() / "city.json").string(), scene);
  st = read;
  return &scene;
}

void BM_ShardFaces(benchmark::State& state) {
  Status readStatus;
  const SceneFile& scene = *ReadDistrict(readStatus);
  if (!readStatus.ok()) {
    state.SkipWithError(readStatus.message().c_str());
    return;
  }
  WeatherFile weather;
  // every hour of the year a sunshine hour: each of the 8,760 sun positions counts
  if (Status st = ParseEpw(EpwYear([](int, int, int) { return 500.0; }), "generated.epw", weather); !st.ok()) {
    state.SkipWithError(st.message().c_str());
    return;
  }
  AssessOptions o;
  o.year = 2026;
  o.threads = 1;
  Rule rule;
  switch (state.range(0)) {
    case 0:
      rule = Load("en17037", {{"en17037", "min_altitude_deg", "11"}});
      o.date = EncodeDate(2026, 3, 21);
      break;
    case 1:
      rule = Load("bre209-apsh", {});
      o.weather = &weather;
      break;
    default:
      rule = Load("bre209-vsc", {});
      break;
  }
  const int shards = static_cast<int>(scene.faces.size() / 100);
  ShardRun run;
  ShardFile shard;
  for (auto _ : state) {
    const double cpu0 = CpuSeconds();
    // the middle of the district, where the most neighbours stand around
    if (Status st = AssessShard(scene, {rule}, o, run, shards / 2, shards, shard); !st.ok()) {
      state.SkipWithError(st.message().c_str());
      return;
    }
    const double cpu = CpuSeconds() - cpu0;
    state.counters["faces_per_cpu_s"] = static_cast<double>(shard.faces.size()) / cpu;
  }
  state.counters["faces"] = static_cast<double>(shard.faces.size());
  state.counters["faces_in_scene"] = static_cast<double>(scene.faces.size());
  state.counters["polygons"] = static_cast<double>(scene.group1.size());
  state.counters["peak_MiB"] = bench::PeakRssMiB();
}
BENCHMARK(BM_ShardFaces)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime()
    ->MeasureProcessCPUTime();

// N shard files of 10,000 faces in all, each face with three results as a
// run gives them (values, verdicts, reasons and points).
void BM_Merge(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  constexpr std::size_t kFaces = 10000;
  ShardRun run;
  run.version = std::string(ProgramVersion());
  run.sceneName = "city.json";
  run.sceneFingerprint = "0123456789abcdef";
  run.year = 2026;
  std::vector<Rule> rules;
  for (const char* id : {"din5034", "nsw-adg", "bre209-vsc"}) {
    std::string text;
    rules.push_back(Load(id, {}, &text));
    run.ruleTexts.push_back(text);
  }
  std::vector<std::string> texts, names;
  for (int k = 0; k < n; ++k) {
    ShardFile s;
    s.run = run;
    s.shard = k;
    s.shards = n;
    s.facesInScene = kFaces;
    s.range = ShardFaces(kFaces, k, n);
    for (std::size_t i = s.range.first; i < s.range.end; ++i) {
      FaceReport f;
      f.id = "B" + std::to_string(i / 100) + "_" + std::to_string(i % 100) + "_wall_s";
      f.label = f.id;
      f.group = "B" + std::to_string(i / 100);
      for (const Rule& r : rules) {
        FaceRuleResult res;
        res.rule = r.id;
        res.before = 3.25 + static_cast<double>(i % 7);
        res.after = 2.0 + static_cast<double>(i % 5);
        res.ratio = *res.after / *res.before;
        res.verdict = i % 3 ? Verdict::Pass : Verdict::Fail;
        res.reason = "2.00 h with the proposal on 21 March; at least 4 h needed, or 1 h on 17 January";
        res.referencePoint = point{390000.0 + static_cast<double>(i), 5810000.0, 38.5};
        res.referencePlane = "facade";
        f.results.push_back(std::move(res));
      }
      s.faces.push_back(std::move(f));
    }
    texts.push_back(ShardJsonText(s));
    names.push_back("part-" + std::to_string(k) + ".json");
  }
  std::size_t bytes = 0;
  for (const std::string& t : texts) bytes += t.size();
  std::size_t reportBytes = 0;
  for (auto _ : state) {
    std::vector<ShardFile> parts(texts.size());
    for (std::size_t k = 0; k < texts.size(); ++k) {
      if (Status st = ParseShard(texts[k], names[k], parts[k]); !st.ok()) {
        state.SkipWithError(st.message().c_str());
        return;
      }
    }
    AssessReport report;
    if (Status st = MergeShards(parts, names, report); !st.ok()) {
      state.SkipWithError(st.message().c_str());
      return;
    }
    reportBytes = ReportJsonText(report).size();
  }
  state.counters["faces"] = static_cast<double>(kFaces);
  state.counters["shard_files_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["report_MB"] = static_cast<double>(reportBytes) / 1e6;
  state.counters["peak_MiB"] = bench::PeakRssMiB();
}
BENCHMARK(BM_Merge)->Arg(10)->Arg(100)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
}  // namespace umbra::assess

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (umbra::assess::g_districtWritten && !umbra::assess::g_districtKept) {
    std::error_code ec;
    std::filesystem::remove_all(umbra::assess::District(), ec);
  }
  return 0;
}

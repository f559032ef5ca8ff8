// ReadModel in its child process: the model arrives whole, and every way the
// child can end badly becomes a refusal naming the file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/test_support.h"
#include "model/import_child.h"
#include "model/model.h"

namespace umbra {
namespace {

namespace fs = std::filesystem;

const char* kBox =
    "o box\n"
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
    "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";

// The limits for the scope of the object, the process's own back after.
class ScopedLimits {
 public:
  explicit ScopedLimits(const ImportLimits& l) : saved_(CurrentImportLimits()) { SetImportLimits(l); }
  ~ScopedLimits() { SetImportLimits(saved_); }

 private:
  ImportLimits saved_;
};

void ExpectSameModel(const Model& a, const Model& b) {
  ASSERT_EQ(a.objects.size(), b.objects.size());
  for (std::size_t i = 0; i < a.objects.size(); ++i) {
    const ModelObject& x = a.objects[i];
    const ModelObject& y = b.objects[i];
    EXPECT_EQ(x.id, y.id);
    EXPECT_EQ(x.name, y.name);
    EXPECT_EQ(x.type, y.type);
    EXPECT_EQ(x.building, y.building);
    EXPECT_EQ(x.overallWidth, y.overallWidth);
    EXPECT_EQ(x.overallHeight, y.overallHeight);
    EXPECT_EQ(x.openingId, y.openingId);
    EXPECT_EQ(x.hostId, y.hostId);
    ASSERT_EQ(x.polygons.size(), y.polygons.size()) << x.id;
    for (std::size_t k = 0; k < x.polygons.size(); ++k) EXPECT_TRUE(x.polygons[k] == y.polygons[k]) << x.id << " " << k;
  }
  EXPECT_EQ(a.units, b.units);
  EXPECT_EQ(a.format, b.format);
  EXPECT_EQ(a.trianglesRead, b.trianglesRead);
  EXPECT_EQ(a.degenerateDropped, b.degenerateDropped);
  EXPECT_EQ(a.polygonsMerged, b.polygonsMerged);
  ASSERT_EQ(a.site.has_value(), b.site.has_value());
  if (a.site) {
    EXPECT_EQ(a.site->latitudeDeg, b.site->latitudeDeg);
    EXPECT_EQ(a.site->longitudeDeg, b.site->longitudeDeg);
    EXPECT_EQ(a.site->northRad, b.site->northRad);
    EXPECT_EQ(a.site->name, b.site->name);
  }
  EXPECT_EQ(a.siteElevation, b.siteElevation);
  EXPECT_EQ(a.crs, b.crs);
}

Model EveryField() {
  Model m;
  ModelObject o;
  o.id = "2O2Fr$t4X7Zf8NOew3FLOH";
  o.name = "Fenster \x1b[31m";
  o.type = "IfcWindow";
  o.building = "";
  o.polygons.push_back({{0, 0, 0}, {1, 0, 0}, {1, 1, -0.0}});
  o.polygons.push_back({{1e-300, 5e300, 2.5}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}});
  o.overallWidth = 1.25;
  o.openingId = "open";
  o.hostId = "wall";
  m.objects.push_back(o);
  ModelObject empty;
  empty.id = "/n";
  empty.building = "DEBY_LOD2";
  m.objects.push_back(empty);
  m.units = "m";
  m.format = "Industry Foundation Classes (IFC)";
  m.trianglesRead = 12;
  m.degenerateDropped = 1;
  m.polygonsMerged = 2;
  m.site = ModelSite{49.1, 8.4, -0.5, "Gelände"};
  m.siteElevation = 110.0;
  m.crs = "EPSG:25832";
  return m;
}

TEST(ImportWire, RoundTripKeepsEveryFieldAndRefusesEveryCut) {
  const Model m = EveryField();
  const std::string bytes = EncodeModel(m);
  Model back;
  ASSERT_TRUE(DecodeModel(bytes, back));
  ExpectSameModel(m, back);

  // no shorter answer, and nothing more, is a model; out stays untouched
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    Model got;
    got.units = "untouched";
    EXPECT_FALSE(DecodeModel(std::string_view(bytes).substr(0, cut), got)) << cut;
    EXPECT_EQ(got.units, "untouched");
  }
  EXPECT_FALSE(DecodeModel(bytes + '\0', back));

  Status s;
  ASSERT_TRUE(DecodeImportResult(EncodeImportResult(Status::Error("a.ifc: no"), Model{}), s, back));
  EXPECT_EQ(s.code(), StatusCode::InvalidInput);
  EXPECT_EQ(s.message(), "a.ifc: no");
  ASSERT_TRUE(DecodeImportResult(EncodeImportResult(Status::OK(), m), s, back));
  EXPECT_TRUE(s.ok());
  EXPECT_FALSE(DecodeImportResult("", s, back));
  EXPECT_FALSE(DecodeImportResult("X", s, back));
}

// Counts that claim far more than the bytes that follow are refused before
// anything is sized by them (a sanitizer or the test's time would show an
// allocation of 2^60 items).
TEST(ImportWire, ClaimedCountsBeyondTheBytesAreRefused) {
  const std::string magic = "UMBRMDL1";
  const auto u64 = [](std::uint64_t v) {
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
  };
  const std::string noText = u64(0) + u64(0) + u64(0) + u64(0);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"objects", magic + u64(std::uint64_t{1} << 60)},
      {"a string", magic + u64(1) + u64(~std::uint64_t{0})},
      {"polygons", magic + u64(1) + noText + u64(std::uint64_t{1} << 60)},
      {"vertices", magic + u64(1) + noText + u64(1) + u64(std::uint64_t{1} << 59)},
      {"a wrong magic", "UMBRMDL2" + u64(0)},
  };
  for (const auto& c : cases) {
    Model m;
    EXPECT_FALSE(DecodeModel(c.bytes, m)) << c.what;
  }
}

TEST(ImportChild, TheModelArrivesAsReadInProcess) {
  testing::TempFolder dir;
  dir.Put("box.obj", kBox);
  std::vector<std::string> files{dir.path() + "box.obj"};
  if (fs::exists("/usr/share/assimp/models/IFC/AC14-FZK-Haus.ifc"))
    files.push_back("/usr/share/assimp/models/IFC/AC14-FZK-Haus.ifc");
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    Model child, here;
    const Status a = ReadModel(f, ModelOptions{}, child);
    const Status b = ReadModelInProcess(f, ModelOptions{}, here);
    ASSERT_TRUE(a.ok()) << a.message();
    ASSERT_TRUE(b.ok()) << b.message();
    ExpectSameModel(child, here);
  }
  // the options reach the child; its refusals come back as they are
  ModelOptions cm;
  cm.units = "cm";
  cm.maxTriangles = 5;
  Model m;
  const Status s = ReadModel(dir.path() + "box.obj", cm, m);
  Model here;
  const Status t = ReadModelInProcess(dir.path() + "box.obj", cm, here);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(s.code(), t.code());
  EXPECT_EQ(s.message(), t.message());
  EXPECT_TRUE(m.objects.empty());
}

// The child made to fail on purpose: each end is a refusal naming the file
// and the reason, the caller's model left as it was, and quickly.
TEST(ImportChild, AChildThatFailsIsARefusalNamingTheFile) {
  testing::TempFolder dir;
  dir.Put("box.obj", kBox);
  const std::string file = dir.path() + "box.obj";
  const struct {
    const char* fault;
    std::string says;
  } cases[] = {
      {"segv", ": the model reader stopped (signal 11, SIGSEGV)"},
      {"abort", ": the model reader stopped (signal 6, SIGABRT)"},
      {"alloc", ": the model reader exceeded the memory limit of 256 MiB"},
      {"hang", ": the model reader took longer than 2 s"},
      {"garbage", ": the model reader stopped (its answer was incomplete)"},
      {"unknown", ": the model reader stopped (exit status 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
#if defined(UMBRA_ASAN) || defined(UMBRA_TSAN)
    // the sanitizer's allocator ends the child with a report of its own
    if (std::strcmp(c.fault, "alloc") == 0) continue;
#endif
    ImportLimits l = DefaultImportLimits();
    l.memoryBytes = std::uint64_t{256} << 20;
    // time enough for the others on a busy machine; the hang's own limit short
    l.timeFloorSeconds = std::strcmp(c.fault, "hang") == 0 ? 2 : 120;
    l.secondsPerMiB = 0;
    l.helperFlags = {"--fault", c.fault};
    ScopedLimits scoped(l);
    Model m;
    m.units = "untouched";
    const auto start = std::chrono::steady_clock::now();
    const Status s = ReadModel(file, ModelOptions{}, m);
    EXPECT_EQ(s.code(), StatusCode::InvalidInput);
    EXPECT_EQ(s.message(), file + c.says);
    EXPECT_EQ(m.units, "untouched");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  }
}

// A limit on this process below the child's own is the one the child keeps
// (it cannot raise it); the reading still works.
TEST(ImportChild, ALowerLimitOfTheCallerIsKept) {
#if defined(UMBRA_ASAN) || defined(UMBRA_TSAN)
  GTEST_SKIP() << "the address sanitizer needs more address space than any limit";
#endif
  testing::TempFolder dir;
  dir.Put("box.obj", kBox);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit limit{std::uint64_t{2} << 30, std::uint64_t{2} << 30};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(10);
    Model m;
    const Status s = ReadModel(dir.path() + "box.obj", ModelOptions{}, m);
    ::_exit(s.ok() && m.objects.size() == 1 ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A real file that crashes the mesh library's IFC reader past our checks (an
// IfcArbitraryClosedProfileDef whose outer curve is an empty IfcPolyline:
// a null pointer read inside Assimp's IFC importer): a refusal naming it.
TEST(ImportChild, AFileThatCrashesTheIfcReaderIsRefused) {
  const std::string file = std::string(UMBRASCOPE_SOURCE_DIR) + "/model/testdata/hostile/ifc_reader_crash.ifc";
  Model m;
  const Status s = ReadModel(file, ModelOptions{}, m);
  EXPECT_EQ(s.code(), StatusCode::InvalidInput);
  EXPECT_EQ(s.message(), file + ": the model reader stopped (signal 11, SIGSEGV)");
  EXPECT_TRUE(m.objects.empty());
}

TEST(ImportChild, AMissingChildProgramIsSaid) {
  testing::TempFolder dir;
  dir.Put("box.obj", kBox);
  ImportLimits l = DefaultImportLimits();
  l.helper = dir.path() + "no-such-program";
  ScopedLimits scoped(l);
  Model m;
  const Status s = ReadModel(dir.path() + "box.obj", ModelOptions{}, m);
  EXPECT_EQ(s.message(), dir.path() + "box.obj: cannot start the model reader " + l.helper +
                             ": No such file or directory");
}

TEST(ImportChild, LimitsAndTheirDefaults) {
  const ImportLimits d = DefaultImportLimits();
  EXPECT_GE(d.memoryBytes, std::uint64_t{512} << 20);
  EXPECT_LE(d.memoryBytes, std::uint64_t{4} << 30);
  EXPECT_EQ(ImportSeconds(d, 0), 120u);
  EXPECT_EQ(ImportSeconds(d, 1u << 20), 130u);
  EXPECT_EQ(ImportSeconds(d, (1u << 20) + 1), 131u);  // a part of a MiB counts
  EXPECT_EQ(ImportHelperPath(d), (fs::read_symlink("/proc/self/exe").parent_path() / "umbrascope-import").string());
  // the tests run the child from the build, beside this program
  EXPECT_TRUE(fs::exists(ImportHelperPath(d)));
}

}  // namespace
}  // namespace umbra

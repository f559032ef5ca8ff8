/*
 * Checks that an assessment cut into shards and merged gives the same JSON report, character for
 * character, as one run over the whole scene. A fixture sets up the scene, weather, rules and run
 * record; shards are judged, turned into file text, parsed back and merged. Other tests spoil a
 * shard or its text and look for the exact wording of the refusal, so a reworded message must be
 * changed here as well. The remaining tests need no scene: they cover the face ranges, the K/N
 * text, the batch system's variables and the writing of the file.
 */
#include "assess/shard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <optional>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "assess/report.h"
#include "assess/test_support.h"
#include "scene/scene.h"

namespace umbra::assess {
namespace {

namespace fs = std::filesystem;

// Nine windows in three dwellings along a south wall (y = 0) and a garden
// south of it; existing posts and a proposed block shade some of them, so
// that the faces' verdicts differ and the dwellings' shares are mixed. The
// site lies ~200 km north of the weather file's place: the report warns.
std::string CityScene() {
  std::string faces;
  for (int i = 0; i < 9; ++i) {
    // Window i spans x from 3i to 3i + 2, which leaves a gap of 1 to the next, and its side point
    // lies 1 in front of its middle. W4, for example, runs from 12 to 14 with its side point at
    // (13, -1, 1).
    const std::string x0 = std::to_string(3 * i), x1 = std::to_string(3 * i + 2), xm = std::to_string(3 * i + 1);
    // i / 3 gives the dwelling's letter: W0 to W2 are in A, W3 to W5 in B, W6 to W8 in C. Each
    // window ends with a comma, so another face has to follow the loop to keep the JSON valid.
    faces += R"({"id": "W)" + std::to_string(i) + R"(", "kind": "window", "group": ")" + std::string(1, 'A' + i / 3) +
             R"(", "surface": [[)" + x0 + ", 0, 0], [" + x1 + ", 0, 0], [" + x1 + ", 0, 2], [" + x0 +
             R"(, 0, 2]], "side": [)" + xm + ", -1, 1]},";
  }
  faces += R"({"id": "G1", "kind": "area", "surface": [[0, -20, 0], [10, -20, 0], [10, -10, 0], [0, -10, 0]],
              "side": [5, -15, 1]})";
  // The post stands before W1 (x 3 to 5) alone, while the proposed block's x from 12 to 22 faces
  // W4 to W6 whole and part of W7.
  const char existing[] = "[[4, -3, 0], [4.5, -3, 0], [4.5, -3, 12], [4, -3, 12]]";
  const char proposed[] = "[[12, -6, 0], [22, -6, 0], [22, -6, 15], [12, -6, 15]]";
  return R"({"units": "m", "real_size": 8,
    "site": {"country": "UK", "city": "York", "longitude": -1, "latitude": 53, "north_deg": 90, "zone_index": 15},
    "faces": [)" + faces + R"(], "group1": [)" + existing + R"(], "group2": [)" + proposed + "]}";
}

// Holds the inputs that a single run and the shards share, so that a difference between their
// reports can only come from cutting, storing or merging. options_ points at weather_, which
// therefore has to stay in place while a test runs.
class ShardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ParseScene(CityScene(), scene_).ok());
    // Nine windows and the garden. The face ranges in the messages expected below are worked out
    // from this count, so adding a face here changes them.
    ASSERT_EQ(scene_.faces.size(), 10u);
    // a sunny afternoon every day, so that the probable sunlight differs by face
    ASSERT_TRUE(ParseEpw(EpwYear([](int, int, int h) { return h >= 12 && h <= 16 ? 400.0 : 0.0; }), "gatwick.epw",
                         weather_)
                    .ok());
    // texts_ receives the text of each rule as run. It goes into run_ below, so that the shards
    // record the same rules they are judged by.
    ASSERT_TRUE(LoadRules({"din5034", "nsw-adg", "bre209-garden", "bre209-apsh"}, {}, {}, rules_, &texts_).ok());
    options_.year = 2026;
    options_.weather = &weather_;
    run_.version = std::string(ProgramVersion());
    run_.sceneName = "city.json";
    // The merge only compares fingerprints with one another, so made-up ones do as long as every
    // shard of a run carries the same.
    run_.sceneFingerprint = "0123456789abcdef";
    run_.ruleTexts = texts_;
    run_.year = options_.year;
    run_.speed = options_.speedSetting;
    run_.weatherFingerprint = "fedcba9876543210";
  }

  // Shard k of n, through its file's text, as merge reads it.
  ShardFile Shard(int k, int n) {
    // The shard is returned as parsed back from its text, not as judged, so a field that is lost
    // or rounded in the file shows up as a difference in the merged report.
    ShardFile s;
    const Status st = AssessShard(scene_, rules_, options_, run_, k, n, s);
    EXPECT_TRUE(st.ok()) << st.message();
    ShardFile read;
    const Status pst = ParseShard(ShardJsonText(s), "part" + std::to_string(k) + ".json", read);
    EXPECT_TRUE(pst.ok()) << pst.message();
    return read;
  }

  SceneFile scene_;
  WeatherFile weather_;
  std::vector<Rule> rules_;
  std::vector<std::string> texts_;
  AssessOptions options_;
  ShardRun run_;
};

TEST_F(ShardTest, ShardsInEveryNumberMergeToTheSingleRunsReport) {
  AssessReport single;
  ASSERT_TRUE(Assess(scene_, rules_, options_, single).ok());
  // The whole report is compared as text, which covers the order of the faces and the notes as
  // well as the results.
  const std::string expected = ReportJsonText(single);
  // the fixture gives notes over the faces (dwellings) and over the site (the weather file)
  ASSERT_GE(single.notes.size(), 3u);
  // The cuts also fall inside dwellings: with n = 2 the first shard ends before face 5, which
  // parts W3 and W4 from W5 of dwelling B. Notes on a dwelling thus have to be made from the
  // merged faces and not within a shard.
  for (int n = 1; n <= 7; ++n) {
    std::vector<ShardFile> parts;
    std::vector<std::string> names;
    // given last shard first: the merge puts the faces in the scene's order
    for (int k = n - 1; k >= 0; --k) {
      parts.push_back(Shard(k, n));
      names.push_back("part" + std::to_string(k) + ".json");
    }
    AssessReport merged;
    const Status st = MergeShards(parts, names, merged);
    ASSERT_TRUE(st.ok()) << st.message() << " with " << n << " shards";
    EXPECT_EQ(ReportJsonText(merged), expected) << "with " << n << " shards";
  }
}

TEST_F(ShardTest, MoreShardsThanFacesLeavesSomeEmpty) {
  AssessReport single;
  ASSERT_TRUE(Assess(scene_, rules_, options_, single).ok());
  std::vector<ShardFile> parts;
  std::vector<std::string> names;
  for (int k = 0; k < 13; ++k) {
    parts.push_back(Shard(k, 13));
    names.push_back("part" + std::to_string(k));
  }
  size_t empty = 0;
  for (const ShardFile& p : parts) empty += p.faces.empty() ? 1 : 0;
  // With 10 faces in 13 shards, shard k starts at k * 10 / 13 rounded down, so shards 0, 4 and 8
  // start and end at faces 0, 3 and 6 and hold nothing. They must still be handed to the merge,
  // which would otherwise count them as missing.
  EXPECT_EQ(empty, 3u);
  AssessReport merged;
  ASSERT_TRUE(MergeShards(parts, names, merged).ok());
  EXPECT_EQ(ReportJsonText(merged), ReportJsonText(single));
}

TEST_F(ShardTest, ShardsThatDoNotMakeOneReportAreRefusedWithTheReason) {
  const int n = 4;
  std::vector<ShardFile> good;
  for (int k = 0; k < n; ++k) good.push_back(Shard(k, n));
  // Only the record says 2027. AssessShard copies the year from the record it is given, and the
  // merge compares the records.
  ShardRun otherRun = run_;
  otherRun.year = 2027;
  ShardFile otherYear;
  ASSERT_TRUE(AssessShard(scene_, rules_, options_, otherRun, 2, n, otherYear).ok());

  // change spoils a fresh copy of the four good shards; message is a part of the refusal that must
  // then appear.
  struct Case {
    const char* name;
    std::function<void(std::vector<ShardFile>&)> change;
    std::string message;
  };
  // Four shards of 10 faces start at 0, 2, 5 and 7, which gives the ranges in the messages, such
  // as faces 2 to 4 for shard 1. Where two shards are erased the later one goes first, since the
  // first erase would otherwise shift the position of the second.
  const Case cases[] = {
      {"one missing", [](std::vector<ShardFile>& p) { p.erase(p.begin() + 1); },
       "shard 1 (faces 2 to 4) of 4 is missing: run --shard 1/4 and merge again"},
      {"two missing", [](std::vector<ShardFile>& p) { p.erase(p.begin() + 3); p.erase(p.begin()); },
       "shards 0 (faces 0 to 1) and 3 (faces 7 to 9) of 4 are missing: run --shard 0/4 and --shard 3/4 and merge again"},
      {"duplicated", [](std::vector<ShardFile>& p) { p[3] = p[2]; },
       "p3: shard 2 of 4 is given twice (also p2)"},
      {"another scene", [](std::vector<ShardFile>& p) { p[2].run.sceneFingerprint = "1111111111111111"; p[2].run.sceneName = "other.json"; },
       "p2: a shard of another scene (other.json, fingerprint 1111111111111111) than p0 (city.json, fingerprint "
       "0123456789abcdef)"},
      {"other rules", [&](std::vector<ShardFile>& p) { p[1].run.ruleTexts.pop_back(); },
       "p1: a shard of a run with other rules than p0"},
      {"another year", [&](std::vector<ShardFile>& p) { p[2] = otherYear; },
       "p2: a shard of a run with another --year than p0"},
      {"another weather file", [](std::vector<ShardFile>& p) { p[3].run.weatherFingerprint = "0"; },
       "p3: a shard of a run with another weather file than p0"},
      {"another version", [](std::vector<ShardFile>& p) { p[1].run.version = "0.9"; },
       "p1: written by umbrascope 0.9, p0 by umbrascope " + std::string(ProgramVersion())},
      {"cut otherwise", [&](std::vector<ShardFile>& p) { p[3].shards = 5; },
       "p3: shard 3 of 5, but p0 is shard 0 of 4"},
  };
  for (const Case& c : cases) {
    std::vector<ShardFile> parts = good;
    c.change(parts);
    std::vector<std::string> names;
    // Names follow the position in the changed list, not the shard's number: once shard 1 is
    // erased, p1 is shard 2.
    for (size_t i = 0; i < parts.size(); ++i) names.push_back("p" + std::to_string(i));
    AssessReport merged;
    const Status st = MergeShards(parts, names, merged);
    EXPECT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.code(), StatusCode::Refused) << c.name;
    EXPECT_NE(st.message().find(c.message), std::string::npos) << c.name << ": " << st.message();
    // A refused merge must not hand out part of a report that could be taken for the whole.
    EXPECT_TRUE(merged.faces.empty()) << c.name;
  }
}

TEST_F(ShardTest, AShardFileChangedOrCutIsRefused) {
  // Shard 1 of 3 holds faces 3 to 5 of the 10, since 10 / 3 and 20 / 3 round down to 3 and 6. The
  // edits below rely on it: face 4 is the second in the file, hence faces[1] in the message.
  const std::string text = ShardJsonText(Shard(1, 3));
  ShardFile back;
  ASSERT_TRUE(ParseShard(text, "p.json", back).ok());
  struct Case {
    std::string from, to, message;
  };
  const Case cases[] = {
      {"\"year\": 2026", "\"year\": 2025", "p.json: not a shard file: run does not match its fingerprint"},
      {"\"first\": 3", "\"first\": 2", "p.json: shard 1 of 3 of 10 faces holds faces 3 to 5, but the file says faces 2 to 5"},
      {"\"index\": 4", "\"index\": 5", "faces[1].index is not face 4"},
      {"\"umbrascope_shard\": " + std::to_string(kShardFormat), "\"umbrascope_shard\": " + std::to_string(kShardFormat + 1),
       "a shard file of layout " + std::to_string(kShardFormat + 1)},
      {"\"verdict\": \"pass\"", "\"verdict\": \"fine\"", "is not a verdict: \"fine\""},
  };
  for (const Case& c : cases) {
    // Each case replaces the first place where its text occurs and leaves the JSON well formed, so
    // the refusal comes from checking the contents, not from the syntax.
    std::string changed = text;
    const size_t at = changed.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    changed.replace(at, c.from.size(), c.to);
    ShardFile s;
    const Status st = ParseShard(changed, "p.json", s);
    EXPECT_FALSE(st.ok()) << c.from;
    EXPECT_NE(st.message().find(c.message), std::string::npos) << c.from << ": " << st.message();
  }
  // a file cut anywhere (a writer killed without the atomic rename) is refused
  for (size_t len = 0; len < text.size(); len += 97) {
    ShardFile s;
    EXPECT_FALSE(ParseShard(text.substr(0, len), "p.json", s).ok()) << "cut at " << len;
  }
}

// Equal to the last bit, a cell without a value (NaN) equal to one without.
::testing::AssertionResult SameSkyMap(const ValueMap& a, const ValueMap& b) {
  // NaN does not compare equal to itself, so a plain == would report a difference in every cell
  // without a value.
  const auto same = [](double x, double y) { return (std::isnan(x) && std::isnan(y)) || x == y; };
  const auto sameList = [&](const std::vector<double>& x, const std::vector<double>& y) {
    // The sizes are compared first because std::equal takes its length from x alone and would read
    // past the end of a shorter y.
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), same);
  };
  // The lit counts of the cells are not compared, as a sky map's file form sets them to 0.
  const SunMap &p = a.cells, &q = b.cells;
  if (p.columns != q.columns || p.rows != q.rows || p.binX != q.binX || p.binY != q.binY || p.x0 != q.x0 ||
      p.y0 != q.y0 || p.cellW != q.cellW || p.cellH != q.cellH || p.xMax != q.xMax || p.yMax != q.yMax ||
      p.step_min != q.step_min || p.steps != q.steps || p.inside != q.inside) {
    return ::testing::AssertionFailure() << "the cells differ";
  }
  if (!sameList(a.existing, b.existing)) return ::testing::AssertionFailure() << "the values before differ";
  if (!sameList(a.withProposal, b.withProposal)) return ::testing::AssertionFailure() << "the values after differ";
  if (a.at.size() != b.at.size()) return ::testing::AssertionFailure() << "the points differ in number";
  for (std::size_t k = 0; k < a.at.size(); ++k) {
    if (a.at[k].x != b.at[k].x || a.at[k].y != b.at[k].y || a.at[k].z != b.at[k].z) {
      return ::testing::AssertionFailure() << "point " << k << " differs";
    }
  }
  if (!same(a.threshold, b.threshold)) return ::testing::AssertionFailure() << "the thresholds differ";
  return ::testing::AssertionSuccess();
}

// The sky component maps of areas go into the PDF: a merge has them as a
// single run has them, cells without a sample point and a rule without a
// threshold included.
TEST_F(ShardTest, AnAreasSkyMapsTravelWithItsShard) {
  // a triangular garden leaves cells of its grid without a point
  std::string text = CityScene();
  const std::string faces = "\"faces\": [";
  // The new garden goes in front of the others, making 11 faces. It is half of a 10 by 10 square,
  // so grid cells beyond its slanting edge have no sample point.
  text.replace(text.find(faces), faces.size(),
               faces + R"({"id": "T1", "kind": "area", "surface": [[14, -20, 0], [24, -20, 0], [14, -10, 0]],
                           "side": [16, -16, 1]},)");
  ASSERT_TRUE(ParseScene(text, scene_).ok());
  const std::vector<std::string> texts = {
      R"({"id": "area-vsc", "title": "VSC of an area", "source": "a test", "faces": "area",
          "measure": {"kind": "vsc"}, "pass": {"at_least": 27, "or_ratio_at_least": 0.8}})",
      R"({"id": "area-sky", "title": "Sky view of an area", "source": "a test", "faces": "area",
          "measure": {"kind": "sky_view"}})"};
  std::vector<Rule> rules(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_TRUE(ParseRule(texts[i], rules[i]).ok()) << texts[i];
  // The record has to name the rules used here in place of the fixture's. The weather file is
  // dropped from both the options and the record, as neither rule measures sunlight.
  run_.ruleTexts = texts;
  options_.weather = nullptr;
  run_.weatherFingerprint.clear();
  options_.sunMaps = true;  // as a shard runs
  options_.speedSetting = 0;
  AssessReport single;
  ASSERT_TRUE(Assess(scene_, rules, options_, single).ok());
  ASSERT_EQ(single.faces.size(), 11u);
  std::size_t maps = 0, withoutValue = 0, withoutThreshold = 0;
  for (const FaceReport& f : single.faces) {
    for (const FaceRuleResult& r : f.results) {
      if (r.skyMap.empty()) continue;
      ++maps;
      withoutValue += static_cast<std::size_t>(std::count_if(r.skyMap.existing.begin(), r.skyMap.existing.end(),
                                                             [](double v) { return std::isnan(v); }));
      withoutThreshold += std::isnan(r.skyMap.threshold) ? 1 : 0;
    }
  }
  // two areas by two rules; the fixture shows what JSON has no number for
  ASSERT_EQ(maps, 4u);
  // These counts guard the fixture itself: without an empty cell and a rule that has no pass
  // limit, the comparison below would never meet a NaN. The two missing thresholds are those of
  // area-sky on the two gardens.
  ASSERT_GT(withoutValue, 0u);
  ASSERT_EQ(withoutThreshold, 2u);
  ShardFile whole;
  for (int n : {1, 3}) {
    std::vector<ShardFile> parts;
    std::vector<std::string> names;
    for (int k = 0; k < n; ++k) {
      ShardFile s;
      const Status st = AssessShard(scene_, rules, options_, run_, k, n, s);
      ASSERT_TRUE(st.ok()) << st.message();
      names.push_back("part" + std::to_string(k) + ".json");
      parts.emplace_back();
      const Status pst = ParseShard(ShardJsonText(s), names.back(), parts.back());
      ASSERT_TRUE(pst.ok()) << pst.message();
      // The one-shard run holds both gardens and thus has sky maps for certain; its text is cut at
      // the end of the test.
      if (n == 1) whole = s;
    }
    AssessReport merged;
    const Status st = MergeShards(parts, names, merged);
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(ReportJsonText(merged), ReportJsonText(single)) << n << " shards";
    ASSERT_EQ(merged.faces.size(), single.faces.size());
    for (std::size_t f = 0; f < single.faces.size(); ++f) {
      for (std::size_t r = 0; r < rules.size(); ++r) {
        // Results are matched to rules by position, and at() throws if a face came back with fewer
        // results than there are rules.
        EXPECT_TRUE(SameSkyMap(merged.faces[f].results.at(r).skyMap, single.faces[f].results.at(r).skyMap))
            << "face " << single.faces[f].id << ", rule " << rules[r].id << ", " << n << " shards";
      }
    }
  }
  // a map whose values do not fit its cells is refused, naming the field
  std::string cut = ShardJsonText(whole);
  // The opening quote keeps the search from stopping at "lit_with_proposal", whose name ends the
  // same way.
  const std::string key = "\"with_proposal\": [\n";
  const std::size_t at = cut.find(key);
  ASSERT_NE(at, std::string::npos);
  // Removes the first line of the list together with its line break: the list stays valid JSON but
  // no longer has one value for each cell.
  cut.erase(at + key.size(), cut.find('\n', at + key.size()) + 1 - (at + key.size()));
  ShardFile s;
  const Status st = ParseShard(cut, "p.json", s);
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("sky_map.with_proposal does not hold one value per cell"), std::string::npos)
      << st.message();
}

TEST(ShardFacesTest, EveryFaceIsInExactlyOneShardOfBalancedSize) {
  for (size_t count : {size_t{0}, size_t{1}, size_t{6}, size_t{7}, size_t{10}, size_t{1000}, size_t{1000003}}) {
    for (int n : {1, 2, 3, 4, 7, 13, 100}) {
      // next carries the end of one shard to the start of the following one. Starting at 0, with
      // no gap or overlap, and ending at count means that each face is in exactly one shard. Sizes
      // may differ by one: 10 faces in 4 shards give 2, 3, 2 and 3.
      size_t next = 0, smallest = count, largest = 0;
      for (int k = 0; k < n; ++k) {
        const FaceRange r = ShardFaces(count, k, n);
        EXPECT_EQ(r.first, next) << count << " faces, shard " << k << " of " << n;
        EXPECT_LE(r.first, r.end);
        smallest = std::min(smallest, r.end - r.first);
        largest = std::max(largest, r.end - r.first);
        next = r.end;
      }
      EXPECT_EQ(next, count) << count << " faces in " << n;
      EXPECT_LE(largest - smallest, 1u) << count << " faces in " << n;
    }
  }
  // no overflow with many faces and many shards
  const size_t huge = size_t{1} << 60;
  // Multiplying first would give 10^9 * 2^60, about 2^90, which does not fit in 64 bits; the last
  // shard must still end exactly at the face count.
  EXPECT_EQ(ShardFaces(huge, 999'999'999, 1'000'000'000).end, huge);
  EXPECT_EQ(ShardFaces(huge, 1, 4).first, huge / 4);
}

TEST(ShardSpecTest, KOfN) {
  struct Case {
    const char* text;
    bool ok;
    int k, n;
  };
  // The numbers are plain digits: a sign, even a plus, a leading space or anything after N is
  // refused, and so is K = N because shards count from 0.
  const Case cases[] = {{"0/1", true, 0, 1},   {"3/4", true, 3, 4},  {"4/4", false, 0, 0}, {"-1/4", false, 0, 0},
                        {"1/0", false, 0, 0},  {"1", false, 0, 0},   {"a/b", false, 0, 0}, {"1/4x", false, 0, 0},
                        {" 1/4", false, 0, 0}, {"1/+4", false, 0, 0}, {"", false, 0, 0}};
  for (const Case& c : cases) {
    int k = -1, n = -1;
    const Status st = ParseShardSpec(c.text, k, n);
    EXPECT_EQ(st.ok(), c.ok) << c.text << ": " << st.message();
    if (c.ok) {
      EXPECT_EQ(k, c.k) << c.text;
      EXPECT_EQ(n, c.n) << c.text;
    }
  }
}

// EnvLookup is a plain function pointer and cannot carry a captured map, so FakeEnv reaches the
// case's variables through this global. It has to be set before FakeEnv is called.
std::map<std::string, std::string>* g_env = nullptr;
const char* FakeEnv(const char* name) {
  auto it = g_env->find(name);
  return it == g_env->end() ? nullptr : it->second.c_str();
}

TEST(ShardSpecTest, FromABatchSystemsEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<int> shards;
    bool ok;
    int k, n;
  };
  // Without shards, a task run again alone has K = 3 but a count of 1, which is refused because K
  // >= N. JOB_COMPLETION_INDEX comes with no count, so there N has to be given.
  const Case cases[] = {
      {{{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, std::nullopt, true, 2, 4},
      // one task of the array run again (--array=3): its count is 1, --shards gives N
      {{{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_COUNT", "1"}}, 4, true, 3, 4},
      {{{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_COUNT", "1"}}, std::nullopt, false, 0, 0},
      {{{"JOB_COMPLETION_INDEX", "5"}}, 8, true, 5, 8},
      {{{"JOB_COMPLETION_INDEX", "5"}}, std::nullopt, false, 0, 0},
      {{{"JOB_COMPLETION_INDEX", "8"}}, 8, false, 0, 0},
      {{{"JOB_COMPLETION_INDEX", "x"}}, 8, false, 0, 0},
      {{}, 4, false, 0, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::map<std::string, std::string> env = cases[i].env;
    g_env = &env;
    int k = -1, n = -1;
    const Status st = ShardFromEnvironment(cases[i].shards, &FakeEnv, k, n);
    EXPECT_EQ(st.ok(), cases[i].ok) << "case " << i << ": " << st.message();
    if (cases[i].ok) {
      EXPECT_EQ(k, cases[i].k) << "case " << i;
      EXPECT_EQ(n, cases[i].n) << "case " << i;
    }
    // env ends with this pass of the loop, so the pointer to it is cleared.
    g_env = nullptr;
  }
}

TEST(ShardFileTest, WrittenWholeOrNotAtAll) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  const fs::path dir = fs::temp_directory_path() / ("umbra_shard_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "part.json").string();
  ShardFile s;
  s.run.version = "1";
  s.run.ruleTexts = {};
  ASSERT_TRUE(WriteShard(s, path).ok());
  std::string text;
  {
    std::ifstream in(path);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(text, ShardJsonText(s));
  // a shard that cannot be written into a folder that is not there leaves nothing
  const Status st = WriteShard(s, (dir / "missing" / "part.json").string());
  EXPECT_EQ(st.code(), StatusCode::OutputFailed);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++files;
  // Only part.json may remain: a leftover temporary file, or a "missing" folder made by the failed
  // write, would raise the count.
  EXPECT_EQ(files, 1u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace umbra::assess

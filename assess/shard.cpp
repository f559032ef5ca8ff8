/*
 * Splits the assessment of a scene's faces into N shards that run independently, and joins their
 * results into one report. AssessShard judges the faces that ShardFaces gives to shard K, and
 * WriteShard stores them with the run's settings. ReadShard checks a file's shape, its run
 * fingerprint and its face range; MergeShards then accepts only shards of one version, scene, run
 * and cut, and puts the faces back in scene order. ShardFaces and RunFingerprint serve both
 * writing and reading, so changing either can make files already written fail to read.
 */
#include "assess/shard.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <utility>

#include <nlohmann/json.hpp>

#include "assess/report_json.h"
#include "core/fileutil.h"

#ifndef UMBRASCOPE_PROGRAM_VERSION
#error "UMBRASCOPE_PROGRAM_VERSION must be defined by the build"
#endif

namespace umbra::assess {
namespace {

using json = nlohmann::json;

// a shard file holds a few hundred bytes per face and rule
constexpr std::size_t kMaxShardBytes = std::size_t{1} << 31;

// Accepts only text that is a number from end to end: from_chars takes a minus sign but no plus
// sign and no leading space, and p == end rejects a tail as in "12x". That case has already stored
// 12 in out when it returns false, so callers parse into local variables and copy them on success.
bool ParseInt(std::string_view text, int& out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && p == end;
}

// ParseShard turns these two words back into a FaceKind, so both places have to change together.
std::string KindText(FaceKind k) { return k == FaceKind::Area ? "area" : "window"; }

// A field's reader that names the file and the field at fault.
struct Reader {
  // A reference, not a copy: the name must outlive the Reader.
  const std::string& name;
  // Throws a Status, which ParseShard catches and returns. The Read functions below rely on that
  // and must run inside its try block.
  [[noreturn]] void Fail(const std::string& field, const std::string& what) const {
    throw Status::Error(StatusCode::InvalidInput, name + ": not a shard file: " + field + " " + what);
  }
  // The where argument is the path of the enclosing object with its trailing dot, so
  // "run.weather." and "city" give "run.weather.city" in the message. The is_object check comes
  // first so that a list or a number in the place of an object is reported as a field at fault,
  // not as an exception of the JSON library.
  const json& At(const json& o, const char* key, const std::string& where) const {
    if (!o.is_object() || !o.contains(key)) Fail(where + key, "is missing");
    return o.at(key);
  }
  std::string Text(const json& o, const char* key, const std::string& where) const {
    const json& v = At(o, key, where);
    if (!v.is_string()) Fail(where + key, "is not text");
    return v.get<std::string>();
  }
  double Number(const json& o, const char* key, const std::string& where) const {
    const json& v = At(o, key, where);
    if (!v.is_number()) Fail(where + key, "is not a number");
    return v.get<double>();
  }
  // The key must be present even when there is no value: null means none, while an absent key is
  // an error.
  std::optional<double> MaybeNumber(const json& o, const char* key, const std::string& where) const {
    const json& v = At(o, key, where);
    if (v.is_null()) return std::nullopt;
    if (!v.is_number()) Fail(where + key, "is neither a number nor null");
    return v.get<double>();
  }
  // The bounds lo and hi are both included. A number written with a fraction, such as 3.0, is
  // refused because the JSON library stores it as floating point. Callers rely on the range when
  // they cast the result to int or size_t.
  long long Integer(const json& o, const char* key, const std::string& where, long long lo, long long hi) const {
    const json& v = At(o, key, where);
    if (!v.is_number_integer()) Fail(where + key, "is not a whole number");
    const long long x = v.get<long long>();
    if (x < lo || x > hi) Fail(where + key, "is out of range");
    return x;
  }
};

// Reads what MapJson writes, under the same keys. The lists are appended to, so m must come in
// with empty ones.
void ReadMap(const Reader& rd, const json& j, const std::string& at, SunMap& m) {
  const int kMax = 1 << 20;
  m.columns = static_cast<int>(rd.Integer(j, "columns", at, 0, kMax));
  m.rows = static_cast<int>(rd.Integer(j, "rows", at, 0, kMax));
  m.binX = static_cast<int>(rd.Integer(j, "bin_x", at, 1, kMax));
  m.binY = static_cast<int>(rd.Integer(j, "bin_y", at, 1, kMax));
  m.x0 = rd.Number(j, "x0", at);
  m.y0 = rd.Number(j, "y0", at);
  m.cellW = rd.Number(j, "cell_w", at);
  m.cellH = rd.Number(j, "cell_h", at);
  m.xMax = rd.Number(j, "x_max", at);
  m.yMax = rd.Number(j, "y_max", at);
  m.step_min = static_cast<int>(rd.Integer(j, "step_min", at, 0, 1440));
  m.steps = rd.Integer(j, "steps", at, 0, 1LL << 50);
  // Widened before multiplying: the limits allow 2^20 columns by 2^20 rows, and 2^40 does not fit
  // an int.
  const std::size_t cells = static_cast<std::size_t>(m.columns) * static_cast<std::size_t>(m.rows);
  for (auto [key, list] : {std::pair{"inside", &m.inside}, std::pair{"lit_existing", &m.litExisting},
                           std::pair{"lit_with_proposal", &m.litWithProposal}}) {
    const json& v = rd.At(j, key, at);
    // The length is compared before reserve, so the memory set aside is bounded by what the file
    // really holds and not by the columns and rows it claims.
    if (!v.is_array() || v.size() != cells) rd.Fail(at + key, "does not hold one count per cell");
    list->reserve(cells);
    for (const json& c : v) {
      // A negative number or one with a fraction is not stored as unsigned and fails the first
      // test, which has to come before the value is read. The second keeps the count within the 32
      // bits it is stored in: 4294967295 is the largest accepted.
      if (!c.is_number_unsigned() || c.get<std::uint64_t>() > 0xffffffffull) rd.Fail(at + key, "holds a count out of range");
      list->push_back(c.get<std::uint32_t>());
    }
  }
}

void ReadSkyMap(const Reader& rd, const json& j, const std::string& at, ValueMap& m) {
  // The grid is read first because its cell count is the length the three lists below must have.
  ReadMap(rd, rd.At(j, "cells", at), at + "cells.", m.cells);
  const std::size_t cells = m.cells.inside.size();
  for (auto [key, list] : {std::pair{"existing", &m.existing}, std::pair{"with_proposal", &m.withProposal}}) {
    const json& v = rd.At(j, key, at);
    if (!v.is_array() || v.size() != cells) rd.Fail(at + key, "does not hold one value per cell");
    list->reserve(cells);
    for (const json& x : v) {
      if (!x.is_null() && !x.is_number()) rd.Fail(at + key, "holds something other than a number or null");
      // Null comes back as NaN, the reverse of MaybeNumberJson, so a cell without a value stays
      // distinct from a cell with the value 0.
      list->push_back(x.is_null() ? std::nan("") : x.get<double>());
    }
  }
  const json& points = rd.At(j, "at", at);
  if (!points.is_array() || points.size() != cells) rd.Fail(at + "at", "does not hold one point per cell");
  m.at.reserve(cells);
  for (const json& p : points) {
    if (!p.is_array() || p.size() != 3 || !p[0].is_number() || !p[1].is_number() || !p[2].is_number()) {
      rd.Fail(at + "at", "holds something other than a point");
    }
    m.at.push_back(point{p[0].get<double>(), p[1].get<double>(), p[2].get<double>()});
  }
  const std::optional<double> threshold = rd.MaybeNumber(j, "threshold", at);
  // NaN stands for a rule without a threshold; code that uses it has to test with isnan, as NaN
  // compares unequal even to itself.
  m.threshold = threshold ? *threshold : std::nan("");
}

void ReadView(const Reader& rd, const json& j, const std::string& at, FaceView& v) {
  const json& outline = rd.At(j, "outline", at);
  if (!outline.is_array()) rd.Fail(at + "outline", "is not a list of points");
  for (const json& p : outline) {
    if (!p.is_array() || p.size() != 3 || !p[0].is_number() || !p[1].is_number() || !p[2].is_number()) {
      rd.Fail(at + "outline", "holds something other than a point");
    }
    v.outline.push_back(point{p[0].get<double>(), p[1].get<double>(), p[2].get<double>()});
  }
  // Both outputs are assigned only after the check that the field is a list of exactly two
  // numbers.
  const auto pair = [&](const char* key, double& a, double& b) {
    const json& x = rd.At(j, key, at);
    if (!x.is_array() || x.size() != 2 || !x[0].is_number() || !x[1].is_number()) rd.Fail(at + key, "is not two numbers");
    a = x[0].get<double>();
    b = x[1].get<double>();
  };
  pair("up", v.upX, v.upY);
  pair("north", v.northX, v.northY);
  const std::optional<double> facing = rd.MaybeNumber(j, "facing", at);
  // A null direction belongs to a horizontal face and is kept as NaN, matching what ViewJson
  // writes.
  v.facingAzimuth = facing ? *facing : std::nan("");
  v.tilt = rd.Number(j, "tilt", at);
}

// The part of a run that decides its results, and the input of RunFingerprint. The version, the
// scene and the site notes are left out; MergeShards compares the first two on its own. A field
// added here has to be read in ParseShard before the fingerprint is checked, or files would no
// longer match themselves.
json RunJson(const ShardRun& run) {
  json rules = json::array();
  // The texts are parsed so that spacing and the order of keys do not count: the library keeps an
  // object's keys sorted, and two spellings of one rule give the same output. They must be JSON
  // without comments, since this parse does not skip them and throws.
  for (const std::string& t : run.ruleTexts) rules.push_back(json::parse(t));
  json weather = nullptr;
  if (run.weather) {
    weather = {{"name", run.weatherName},
               {"city", run.weatherCity},
               {"country", run.weatherCountry},
               {"latitude", run.weatherLatitude},
               {"longitude", run.weatherLongitude},
               {"time_zone", run.weatherTimeZone},
               {"fingerprint", run.weatherFingerprint}};
  }
  return {{"rules", std::move(rules)},
          {"year", run.year},
          {"date", run.date ? json(*run.date) : json(nullptr)},
          {"speed", run.speed},
          {"weather", std::move(weather)}};
}

// The keys here and in ReadMap must agree, as the reader refuses a map that lacks one of them.
json MapJson(const SunMap& m) {
  return {{"columns", m.columns}, {"rows", m.rows}, {"bin_x", m.binX}, {"bin_y", m.binY},
          {"x0", m.x0}, {"y0", m.y0}, {"cell_w", m.cellW}, {"cell_h", m.cellH},
          {"x_max", m.xMax}, {"y_max", m.yMax}, {"step_min", m.step_min}, {"steps", m.steps},
          {"inside", m.inside}, {"lit_existing", m.litExisting}, {"lit_with_proposal", m.litWithProposal}};
}

// NaN (a cell without a sample point, a rule without a threshold) as null
json MaybeNumberJson(double x) { return std::isnan(x) ? json(nullptr) : json(x); }

json ValuesJson(const std::vector<double>& values) {
  json out = json::array();
  for (double x : values) out.push_back(MaybeNumberJson(x));
  return out;
}

json SkyMapJson(const ValueMap& m) {
  json at = json::array();
  for (const point& p : m.at) at.push_back({p.x, p.y, p.z});
  return {{"cells", MapJson(m.cells)},
          {"existing", ValuesJson(m.existing)},
          {"with_proposal", ValuesJson(m.withProposal)},
          {"at", std::move(at)},
          {"threshold", MaybeNumberJson(m.threshold)}};
}

json ViewJson(const FaceView& v) {
  json outline = json::array();
  for (const point& p : v.outline) outline.push_back({p.x, p.y, p.z});
  // a horizontal face faces no compass direction (NaN): null
  return {{"outline", std::move(outline)},
          {"up", {v.upX, v.upY}},
          {"north", {v.northX, v.northY}},
          {"facing", std::isnan(v.facingAzimuth) ? json(nullptr) : json(v.facingAzimuth)},
          {"tilt", v.tilt}};
}

// Words a half-open range for messages, with the last face included: first 5 and end 7 gives
// "faces 5 to 6", first 5 and end 6 gives "face 5".
std::string Range(const FaceRange& r) {
  if (r.end == r.first) return "no faces";
  if (r.end == r.first + 1) return "face " + std::to_string(r.first);
  return "faces " + std::to_string(r.first) + " to " + std::to_string(r.end - 1);
}

// Joins as in a sentence: "a", "a and b", "a, b and c". An empty list gives empty text.
std::string ListOf(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  }
  return out;
}

}  // namespace

std::string_view ProgramVersion() { return UMBRASCOPE_PROGRAM_VERSION; }

// Reads "1/4" as k = 1, n = 4. The split is at the first slash, so "1/2/3" fails on its second
// part. The word auto has no slash and is refused here too, so a caller must handle it before this
// call. The outputs k and n are written only on success.
Status ParseShardSpec(std::string_view text, int& k, int& n) {
  const std::size_t slash = text.find('/');
  int kk = 0, nn = 0;
  if (slash == std::string_view::npos || !ParseInt(text.substr(0, slash), kk) || !ParseInt(text.substr(slash + 1), nn)) {
    return Status::Error(StatusCode::Refused, "--shard: give K/N, shard K of N counted from 0 (\"0/4\" to \"3/4\"), or auto; not \"" +
                                                  std::string(text) + "\"");
  }
  if (nn < 1) return Status::Error(StatusCode::Refused, "--shard " + std::string(text) + ": N must be at least 1");
  if (kk < 0 || kk >= nn) {
    return Status::Error(StatusCode::Refused, "--shard " + std::string(text) + ": K counts from 0 to N - 1 = " +
                                                  std::to_string(nn - 1));
  }
  k = kk;
  n = nn;
  return Status::OK();
}

// Finds K and N for a job that runs under a scheduler. Slurm's task id is tried before the
// Kubernetes index, and a variable that is set but empty counts as not set. The name kept in from
// lets the later messages say which variable gave the number.
Status ShardFromEnvironment(std::optional<int> shards, EnvLookup getenv, int& k, int& n) {
  const char* id = getenv("SLURM_ARRAY_TASK_ID");
  const char* from = "SLURM_ARRAY_TASK_ID";
  if (id == nullptr || *id == '\0') {
    id = getenv("JOB_COMPLETION_INDEX");
    from = "JOB_COMPLETION_INDEX";
  }
  if (id == nullptr || *id == '\0') {
    return Status::Error(StatusCode::Refused,
                         "--shard auto: neither SLURM_ARRAY_TASK_ID (a Slurm job array) nor JOB_COMPLETION_INDEX (a "
                         "Kubernetes Indexed Job) is set: give --shard K/N");
  }
  int kk = 0;
  // ParseInt accepts "-1", so the sign needs its own test.
  if (!ParseInt(id, kk) || kk < 0) {
    return Status::Error(StatusCode::Refused, std::string("--shard auto: ") + from + " is \"" + id +
                                                  "\", not a whole number from 0");
  }
  int nn = 0;
  // A given --shards wins over Slurm's own task count. Where the index comes from Kubernetes, it
  // is the usual way to supply N, as no count variable of that system is consulted.
  if (shards) {
    nn = *shards;
    if (nn < 1) return Status::Error(StatusCode::Refused, "--shards must be at least 1");
  } else {
    const char* count = getenv("SLURM_ARRAY_TASK_COUNT");
    if (count == nullptr || *count == '\0') {
      return Status::Error(StatusCode::Refused, std::string("--shard auto: the number of shards is not known from ") +
                                                    from + ": give --shards N");
    }
    if (!ParseInt(count, nn) || nn < 1) {
      return Status::Error(StatusCode::Refused, std::string("--shard auto: SLURM_ARRAY_TASK_COUNT is \"") + count +
                                                    "\", not a whole number from 1");
    }
  }
  // Catches arrays numbered from 1: with --array=1-4 the last task has id 4 and a count of 4,
  // while the shards run from 0 to 3.
  if (kk >= nn) {
    return Status::Error(StatusCode::Refused, std::string("--shard auto: ") + from + " is " + std::to_string(kk) +
                                                  ", but the shards are numbered 0 to " + std::to_string(nn - 1) +
                                                  " (an array of N tasks runs --array=0-(N-1))");
  }
  k = kk;
  n = nn;
  return Status::OK();
}

// Cuts the faces into n neighbouring half-open ranges whose sizes differ by at most one. For 10
// faces and 4 shards q = 2 and r = 2, the cuts fall at 0, 2, 5, 7 and 10, and shard 1 holds faces
// 2 to 4. With fewer faces than shards some ranges are empty: 2 faces in 4 shards leave shards 0
// and 2 without any. It needs n of at least 1 and k from 0 to n - 1.
FaceRange ShardFaces(std::size_t faceCount, int k, int n) {
  // floor(faceCount * i / n) without overflow: (q n + r) i / n = q i + r i / n, r i < n * n
  const std::size_t q = faceCount / static_cast<std::size_t>(n), r = faceCount % static_cast<std::size_t>(n);
  const auto at = [&](int i) {
    const auto ui = static_cast<std::size_t>(i);
    return q * ui + r * ui / static_cast<std::size_t>(n);
  };
  // The end of shard k is computed by the same formula as the start of shard k + 1, so ranges can
  // neither overlap nor leave a gap.
  return FaceRange{at(k), at(k + 1)};
}

// Mixes the bytes into the running value one at a time, so their order counts but the way they are
// divided over calls does not. Adding "ab" equals adding "a" and then "b", which is why callers
// with several items must mark the boundaries themselves.
void Fingerprint::Add(std::string_view bytes) {
  // Read as unsigned char so that bytes above 127 are not sign-extended, which would change the
  // upper bits of the hash.
  for (unsigned char c : bytes) {
    h_ ^= c;
    h_ *= 1099511628211ull;
  }
}

std::string Fingerprint::hex() const {
  // Room for 16 hexadecimal digits and the terminating zero; leading zeros are kept, so the text
  // has a fixed length.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h_));
  return buf;
}

Status FingerprintOfFiles(const std::vector<std::string>& paths, std::string& out) {
  Fingerprint fp;
  for (const std::string& p : paths) {
    std::string bytes;
    if (Status st = ReadWholeFile(p, bytes, std::size_t{1} << 34); !st.ok()) return st;
    // The length in front marks where a file begins: contents "ab" and "c" are hashed as
    // "2:ab1:c", while "a" and "bc" are hashed as "1:a2:bc". The order of the paths counts, but
    // their names do not enter the result.
    fp.Add(std::to_string(bytes.size()) + ":");
    fp.Add(bytes);
  }
  out = fp.hex();
  return Status::OK();
}

std::string RunFingerprint(const ShardRun& run) {
  Fingerprint fp;
  fp.Add(RunJson(run).dump());
  return fp.hex();
}

// Takes the scene by value because it moves the faces out of it and replaces them with the shard's
// own. The rest of the scene stays whole for Assess. The output is assigned only at the end, so a
// failure leaves out as it was.
Status AssessShard(SceneFile scene, const std::vector<Rule>& rules, const AssessOptions& options,
                   const ShardRun& run, int k, int n, ShardFile& out) {
  ShardFile shard;
  shard.run = run;
  // The weather fields are taken from the file really used in options, whatever the caller put in
  // run. Its fingerprint is not set here, so the caller must have supplied it in run.
  shard.run.weather = options.weather != nullptr;
  if (options.weather != nullptr) {
    shard.run.weatherName = options.weather->name;
    shard.run.weatherCity = options.weather->city;
    shard.run.weatherLatitude = options.weather->latitude;
    shard.run.weatherLongitude = options.weather->longitude;
    shard.run.weatherCountry = options.weather->country;
    shard.run.weatherTimeZone = options.weather->timeZone;
  }
  // The site's note depends on the rules, the place and the options, not on which faces a shard
  // holds, so it is kept apart from the notes over faces. Clearing first prevents a note already
  // in run from appearing twice.
  shard.run.siteNotes.clear();
  if (std::string far = WeatherNote(rules, SiteOfScene(scene), options); !far.empty()) {
    shard.run.siteNotes.push_back(std::move(far));
  }
  shard.shard = k;
  shard.shards = n;
  // The count and the range have to be taken before the faces are moved, because scene.faces is
  // replaced further down.
  shard.facesInScene = scene.faces.size();
  shard.range = ShardFaces(scene.faces.size(), k, n);
  // the other shards' faces are not this one's to study
  std::vector<SceneFace> mine(
      std::make_move_iterator(scene.faces.begin() + static_cast<std::ptrdiff_t>(shard.range.first)),
      std::make_move_iterator(scene.faces.begin() + static_cast<std::ptrdiff_t>(shard.range.end)));
  if (mine.empty()) {
    // what a shard with faces would refuse of the rules, this one refuses too:
    // judged on the scene's first face, its result not kept
    mine.push_back(std::move(scene.faces.front()));
    scene.faces = std::move(mine);
    AssessReport unused;
    if (Status st = Assess(scene, rules, options, unused); !st.ok()) return st;
  } else {
    scene.faces = std::move(mine);
    AssessReport report;
    if (Status st = Assess(scene, rules, options, report); !st.ok()) return st;
    // Only the faces are kept. The report's notes are dropped, because MergeShards makes them
    // again over the faces of all shards.
    shard.faces = std::move(report.faces);
  }
  out = std::move(shard);
  return Status::OK();
}

std::string ShardJsonText(const ShardFile& s) {
  json run = RunJson(s.run);
  // Added after RunJson has built the object, so the fingerprint does not cover itself. ParseShard
  // computes it again from the fields it has read and compares.
  run["fingerprint"] = RunFingerprint(s.run);
  json faces = json::array();
  for (std::size_t i = 0; i < s.faces.size(); ++i) {
    const FaceReport& f = s.faces[i];
    json results = json::array();
    for (const FaceRuleResult& r : f.results) {
      json one = ResultJson(r);
      // the day the values are of: the PDF's table shows it
      if (r.day) one["day"] = *r.day;
      // The maps are written only when they hold something; on reading, an absent key leaves the
      // map empty.
      if (!r.sunHours.empty()) one["sun_map"] = MapJson(r.sunHours);
      if (!r.skyMap.empty()) one["sky_map"] = SkyMapJson(r.skyMap);
      results.push_back(std::move(one));
    }
    // The index counts through the whole scene, not the shard: in a range that starts at face 5,
    // the second entry has index 6. ParseShard checks it against the place in the list.
    json face = {{"index", s.range.first + i},
                 {"id", f.id},
                 {"label", f.label},
                 {"group", f.group},
                 {"kind", KindText(f.kind)},
                 {"results", std::move(results)}};
    if (!f.view.outline.empty()) face["view"] = ViewJson(f.view);
    faces.push_back(std::move(face));
  }
  json j = {{"umbrascope_shard", kShardFormat},
            {"version", s.run.version},
            {"scene", {{"name", s.run.sceneName}, {"fingerprint", s.run.sceneFingerprint}}},
            {"run", std::move(run)},
            {"shard", s.shard},
            {"shards", s.shards},
            {"faces_in_scene", s.facesInScene},
            {"first", s.range.first},
            {"end", s.range.end},
            {"notes", s.run.siteNotes},
            {"faces", std::move(faces)}};
  // Text that is not valid UTF-8, such as a face's label, gets replacement characters; with the
  // library's default handling dump would throw instead.
  return j.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

// Reads and checks a shard file in the order in which later checks need earlier fields: layout,
// run and fingerprint, shard numbers, range, then faces. A malformed file gives InvalidInput; a
// well-formed one with another layout, range or face count gives Refused. The name is used only in
// messages.
Status ParseShard(std::string_view text, const std::string& name, ShardFile& out) {
  json j;
  try {
    j = json::parse(text);
  } catch (const json::exception& e) {
    return Status::Error(StatusCode::InvalidInput, name + ": not a shard file: not valid JSON: " + e.what());
  }
  const Reader rd{name};
  try {
    if (!j.is_object() || !j.contains("umbrascope_shard")) {
      rd.Fail("umbrascope_shard", "is missing (a shard file is written by umbrascope assess --shard-out)");
    }
    const long long format = rd.Integer(j, "umbrascope_shard", "", 0, 1'000'000);
    // Compared before other fields are read, so a file of another layout is told apart by its
    // number and not by the first field that happens to differ.
    if (format != kShardFormat) {
      return Status::Error(StatusCode::Refused, name + ": a shard file of layout " + std::to_string(format) +
                                                    "; this program reads layout " + std::to_string(kShardFormat));
    }
    ShardFile s;
    s.run.version = rd.Text(j, "version", "");
    const json& scene = rd.At(j, "scene", "");
    s.run.sceneName = rd.Text(scene, "name", "scene.");
    s.run.sceneFingerprint = rd.Text(scene, "fingerprint", "scene.");
    const json& run = rd.At(j, "run", "");
    const json& rules = rd.At(run, "rules", "run.");
    if (!rules.is_array() || rules.empty()) rd.Fail("run.rules", "is not a list of rules");
    for (std::size_t i = 0; i < rules.size(); ++i) {
      Rule r;
      // The parsed rule is thrown away; this only makes sure that MergeShards can parse the text
      // later and that the message points to the rule's place in the file.
      if (Status st = ParseRule(rules[i].dump(), r); !st.ok()) {
        rd.Fail("run.rules[" + std::to_string(i) + "]", "is not a rule: " + st.message());
      }
      // Stored as the library writes it, in one fixed form, so MergeShards can compare the rule
      // texts of two files as plain strings.
      s.run.ruleTexts.push_back(rules[i].dump());
    }
    s.run.year = static_cast<int>(rd.Integer(run, "year", "run.", -100000, 100000));
    s.run.date = rd.MaybeNumber(run, "date", "run.");
    s.run.speed = static_cast<int>(rd.Integer(run, "speed", "run.", 0, 9));
    const json& weather = rd.At(run, "weather", "run.");
    if (!weather.is_null()) {
      s.run.weather = true;
      s.run.weatherName = rd.Text(weather, "name", "run.weather.");
      s.run.weatherCity = rd.Text(weather, "city", "run.weather.");
      s.run.weatherLatitude = rd.Number(weather, "latitude", "run.weather.");
      s.run.weatherLongitude = rd.Number(weather, "longitude", "run.weather.");
      s.run.weatherCountry = rd.Text(weather, "country", "run.weather.");
      s.run.weatherTimeZone = rd.Number(weather, "time_zone", "run.weather.");
      s.run.weatherFingerprint = rd.Text(weather, "fingerprint", "run.weather.");
    }
    // The run's fields covered by RunJson must all have been read by now. The version, scene,
    // notes and face results lie outside this fingerprint, so a change to them is not noticed
    // here.
    if (rd.Text(run, "fingerprint", "run.") != RunFingerprint(s.run)) {
      rd.Fail("run", "does not match its fingerprint (the file was changed after it was written)");
    }
    // The number of shards is read first because it bounds the shard's own number; its minimum of
    // 1 also keeps ShardFaces from dividing by zero.
    s.shards = static_cast<int>(rd.Integer(j, "shards", "", 1, 1'000'000'000));
    s.shard = static_cast<int>(rd.Integer(j, "shard", "", 0, s.shards - 1));
    s.facesInScene = static_cast<std::size_t>(rd.Integer(j, "faces_in_scene", "", 1, 1LL << 50));
    s.range.first = static_cast<std::size_t>(rd.Integer(j, "first", "", 0, 1LL << 50));
    s.range.end = static_cast<std::size_t>(rd.Integer(j, "end", "", 0, 1LL << 50));
    // The range is fully determined by the three numbers above. Requiring it to match guarantees
    // that end is not before first, which the subtraction for the face count needs, and that files
    // cut alike fit together.
    const FaceRange due = ShardFaces(s.facesInScene, s.shard, s.shards);
    if (s.range.first != due.first || s.range.end != due.end) {
      return Status::Error(StatusCode::Refused,
                           name + ": shard " + std::to_string(s.shard) + " of " + std::to_string(s.shards) + " of " +
                               std::to_string(s.facesInScene) + " faces holds " + Range(due) + ", but the file says " +
                               Range(s.range));
    }
    const json& notes = rd.At(j, "notes", "");
    if (!notes.is_array()) rd.Fail("notes", "is not a list");
    for (const json& n : notes) {
      if (!n.is_string()) rd.Fail("notes", "holds something other than text");
      s.run.siteNotes.push_back(n.get<std::string>());
    }
    const json& faces = rd.At(j, "faces", "");
    if (!faces.is_array()) rd.Fail("faces", "is not a list");
    if (faces.size() != s.range.end - s.range.first) {
      return Status::Error(StatusCode::Refused, name + ": shard " + std::to_string(s.shard) + " of " +
                                                    std::to_string(s.shards) + " should hold " + Range(s.range) +
                                                    " but holds " + std::to_string(faces.size()) + " faces");
    }
    for (std::size_t i = 0; i < faces.size(); ++i) {
      const std::string at = "faces[" + std::to_string(i) + "].";
      const json& f = faces[i];
      if (static_cast<std::size_t>(rd.Integer(f, "index", at, 0, 1LL << 50)) != s.range.first + i) {
        rd.Fail(at + "index", "is not face " + std::to_string(s.range.first + i) + ", due at this place");
      }
      FaceReport fr;
      fr.id = rd.Text(f, "id", at);
      fr.label = rd.Text(f, "label", at);
      fr.group = rd.Text(f, "group", at);
      const std::string kind = rd.Text(f, "kind", at);
      if (kind != "window" && kind != "area") rd.Fail(at + "kind", "is neither \"window\" nor \"area\"");
      fr.kind = kind == "area" ? FaceKind::Area : FaceKind::Window;
      const json& results = rd.At(f, "results", at);
      // Results are matched to rules by position, so there must be exactly one for each rule of
      // the run.
      if (!results.is_array() || results.size() != rules.size()) rd.Fail(at + "results", "does not hold one result per rule");
      for (std::size_t r = 0; r < results.size(); ++r) {
        const std::string rat = at + "results[" + std::to_string(r) + "].";
        const json& x = results[r];
        FaceRuleResult res;
        res.rule = rd.Text(x, "rule", rat);
        res.before = rd.MaybeNumber(x, "before", rat);
        res.after = rd.MaybeNumber(x, "after", rat);
        res.ratio = rd.MaybeNumber(x, "ratio", rat);
        const std::string verdict = rd.Text(x, "verdict", rat);
        bool known = false;
        // Compares with the same texts that VerdictText produces. A new verdict has to be added to
        // this list, or files that contain it are refused.
        for (Verdict v : {Verdict::Pass, Verdict::Fail, Verdict::NoticeableLoss, Verdict::NotApplicable,
                          Verdict::Reported}) {
          if (verdict == VerdictText(v)) {
            res.verdict = v;
            known = true;
          }
        }
        if (!known) rd.Fail(rat + "verdict", "is not a verdict: \"" + verdict + "\"");
        res.reason = rd.Text(x, "reason", rat);
        const json& p = rd.At(x, "point", rat);
        if (!p.is_null()) {
          res.referencePoint = point{rd.Number(p, "x", rat + "point."), rd.Number(p, "y", rat + "point."),
                                     rd.Number(p, "z", rat + "point.")};
          res.referencePlane = rd.Text(p, "plane", rat + "point.");
          res.pointNote = rd.Text(p, "note", rat + "point.");
        }
        if (x.contains("day")) res.day = rd.Number(x, "day", rat);
        if (x.contains("sun_map")) ReadMap(rd, x.at("sun_map"), rat + "sun_map.", res.sunHours);
        if (x.contains("sky_map")) ReadSkyMap(rd, x.at("sky_map"), rat + "sky_map.", res.skyMap);
        fr.results.push_back(std::move(res));
      }
      if (f.contains("view")) ReadView(rd, f.at("view"), at + "view.", fr.view);
      s.faces.push_back(std::move(fr));
    }
    // The last step, so a file that fails any check leaves out untouched.
    out = std::move(s);
    return Status::OK();
  } catch (const Status& st) {
    // The errors thrown by Reader arrive here and already name the file and the field.
    return st;
  } catch (const json::exception& e) {
    return Status::Error(StatusCode::InvalidInput, name + ": not a shard file: " + e.what());
  }
}

// The text is complete before the file is opened, and Commit is reached only when the write
// succeeded. Whichever step fails, the caller gets OutputFailed with the path and that step's
// message.
Status WriteShard(const ShardFile& shard, const std::string& path) {
  const std::string text = ShardJsonText(shard);
  AtomicFile file(path);
  Status st = file.Open();
  if (st.ok()) st = file.Write(text);
  if (st.ok()) st = file.Commit();
  if (!st.ok()) {
    return Status::Error(StatusCode::OutputFailed, "the shard file " + path + " could not be written: " + st.message());
  }
  return Status::OK();
}

Status ReadShard(const std::string& path, ShardFile& out) {
  std::string text;
  if (Status st = ReadWholeFile(path, text, kMaxShardBytes); !st.ok()) return Status::Error(st.message());
  return ParseShard(text, path, out);
}

// Rebuilds the options that ReportNotes needs from what a shard recorded. With a weather file, the
// result points into the caller's weather object, which must therefore outlive it. That object
// gets only the name, place and time zone, not the hourly data, so these options serve for notes
// and not for assessing.
AssessOptions OptionsOfRun(const ShardRun& run, WeatherFile& weather) {
  AssessOptions o;
  o.year = run.year;
  o.date = run.date;
  o.speedSetting = run.speed;
  o.sunMaps = true;
  if (run.weather) {
    weather = WeatherFile{};
    weather.name = run.weatherName;
    weather.city = run.weatherCity;
    weather.country = run.weatherCountry;
    weather.latitude = run.weatherLatitude;
    weather.longitude = run.weatherLongitude;
    weather.timeZone = run.weatherTimeZone;
    o.weather = &weather;
  }
  return o;
}

// Joins shards given in any order; names runs parallel to shards and is used in messages. The
// first shard is the reference the others are compared with, and report changes only when the
// merge succeeds.
Status MergeShards(const std::vector<ShardFile>& shards, const std::vector<std::string>& names, AssessReport& report) {
  if (shards.empty() || names.size() != shards.size()) {
    return Status::Error(StatusCode::Refused, "give the shard files to merge");
  }
  const ShardFile& a = shards.front();
  const std::string& aName = names.front();
  const std::string aRun = RunFingerprint(a.run);
  for (std::size_t i = 1; i < shards.size(); ++i) {
    const ShardFile& b = shards[i];
    const std::string& bName = names[i];
    if (b.run.version != a.run.version) {
      return Status::Error(StatusCode::Refused, bName + ": written by umbrascope " + b.run.version + ", " + aName +
                                                    " by umbrascope " + a.run.version +
                                                    ": the shards of one report come from one version");
    }
    if (b.run.sceneFingerprint != a.run.sceneFingerprint) {
      return Status::Error(StatusCode::Refused, bName + ": a shard of another scene (" + b.run.sceneName +
                                                    ", fingerprint " + b.run.sceneFingerprint + ") than " + aName +
                                                    " (" + a.run.sceneName + ", fingerprint " +
                                                    a.run.sceneFingerprint + ")");
    }
    // The fingerprint decides; the comparisons below only find words for the first difference, in
    // the order rules, year, date, speed. If those all agree, the weather is the one part of
    // RunJson left.
    if (RunFingerprint(b.run) != aRun) {
      std::string what = "other rules";
      if (b.run.ruleTexts == a.run.ruleTexts) {
        what = b.run.year != a.run.year   ? "another --year"
               : b.run.date != a.run.date ? "another --date"
               : b.run.speed != a.run.speed ? "another --speed"
                                            : "another weather file";
      }
      return Status::Error(StatusCode::Refused, bName + ": a shard of a run with " + what + " than " + aName +
                                                    ": the shards of one report come from one rule set and options");
    }
    // Equal shard and face counts mean equal cuts, since ShardFaces depends on nothing else.
    if (b.shards != a.shards || b.facesInScene != a.facesInScene) {
      return Status::Error(StatusCode::Refused, bName + ": shard " + std::to_string(b.shard) + " of " +
                                                    std::to_string(b.shards) + ", but " + aName + " is shard " +
                                                    std::to_string(a.shard) + " of " + std::to_string(a.shards) +
                                                    ": the shards of one report are cut alike");
    }
  }
  // For each shard number, the position in shards of the file that holds it, or -1 while none has
  // been seen.
  std::vector<int> holder(static_cast<std::size_t>(a.shards), -1);
  for (std::size_t i = 0; i < shards.size(); ++i) {
    // Keeps the index into holder within bounds for shards that were not read through ParseShard,
    // which makes the same check.
    if (shards[i].shard < 0 || shards[i].shard >= a.shards) {
      return Status::Error(StatusCode::Refused, names[i] + ": shard " + std::to_string(shards[i].shard) +
                                                    " is not one of the shards 0 to " + std::to_string(a.shards - 1));
    }
    int& h = holder[static_cast<std::size_t>(shards[i].shard)];
    if (h >= 0) {
      return Status::Error(StatusCode::Refused, names[i] + ": shard " + std::to_string(shards[i].shard) + " of " +
                                                    std::to_string(a.shards) + " is given twice (also " +
                                                    names[static_cast<std::size_t>(h)] + ")");
    }
    h = static_cast<int>(i);
  }
  std::vector<std::string> missing, options;
  for (int k = 0; k < a.shards; ++k) {
    // Collects all gaps before refusing, so one message lists each run still to do. With 10 faces
    // and shard 2 of 4 absent it reads "shard 2 (faces 5 to 6) of 4 is missing: run --shard 2/4
    // and merge again".
    if (holder[static_cast<std::size_t>(k)] >= 0) continue;
    missing.push_back(std::to_string(k) + " (" + Range(ShardFaces(a.facesInScene, k, a.shards)) + ")");
    options.push_back("--shard " + std::to_string(k) + "/" + std::to_string(a.shards));
  }
  if (!missing.empty()) {
    return Status::Error(StatusCode::Refused,
                         std::string(missing.size() == 1 ? "shard " : "shards ") + ListOf(missing) + " of " +
                             std::to_string(a.shards) + (missing.size() == 1 ? " is" : " are") + " missing: run " +
                             ListOf(options) + " and merge again");
  }

  AssessReport out;
  for (const std::string& t : a.run.ruleTexts) {
    Rule r;
    if (Status st = ParseRule(t, r); !st.ok()) return Status::Error(aName + ": " + st.message());
    out.rules.push_back(std::move(r));
  }
  out.faces.reserve(a.facesInScene);
  // Going through the shard numbers and not the order of the files restores the scene's face
  // order, because the ranges follow one another. No entry of holder is still -1 here.
  for (int k = 0; k < a.shards; ++k) {
    for (const FaceReport& f : shards[static_cast<std::size_t>(holder[static_cast<std::size_t>(k)])].faces) {
      out.faces.push_back(f);
    }
  }
  // the notes as the whole run makes them: over all faces, then the site's
  WeatherFile weather;
  out.notes = ReportNotes(out.rules, out.faces, OptionsOfRun(a.run, weather));
  // Taken from the first shard alone; adding those of the others would repeat the same site note
  // once per shard.
  for (const std::string& n : a.run.siteNotes) out.notes.push_back(n);
  report = std::move(out);
  return Status::OK();
}

}  // namespace umbra::assess

// An assessment spread over many processes: each judges one shard of the
// scene's faces and writes a shard file; a merge checks that the shards are
// of one scene, one rule set, one program version and cover every face
// exactly once, and gives the report a single run would give.
//
// Shard K of N (0-based) holds the faces [K * F / N, (K + 1) * F / N) of a
// scene's F faces, in the scene's order: the rule depends only on the face
// count, so any process, on any machine, picks the same faces. Neighbouring
// faces of a scene are mostly neighbours in space, so a shard's faces share
// the objects that shade them.
//
// A shard file is JSON (the layout is frozen at "umbrascope_shard": 2; a
// change of layout changes the number):
//   {"umbrascope_shard": 2,
//    "version": "1.0.0.0",                     the program that wrote it
//    "scene": {"name": "city.json",            the scene file's name, for messages
//              "fingerprint": "…"},            the scene file's and its models' bytes
//    "run": {"fingerprint": "…",               of the rest of "run" (see RunFingerprint)
//            "rules": [{…}, …],                each rule as run (settings applied)
//            "year": 2026, "date": null | day number, "speed": 5,
//            "weather": null | {"name", "city", "country", "latitude", "longitude", "time_zone",
//                               "fingerprint"}},
//    "shard": K, "shards": N, "faces_in_scene": F, "first": i, "end": j,
//    "notes": ["…"],                           the report's notes on the site (the weather file's place)
//    "faces": [{"index": i, "id", "label", "group", "kind": "window" | "area",
//               "view": {"outline": [[x, y, z], …], "up": [x, y], "north": [x, y],
//                        "facing": degrees | null, "tilt": degrees}        (areas with sun maps only)
//               "results": [the --json report's results of the face, each with
//                           "sun_map": {"columns", "rows", "bin_x", "bin_y", "x0", "y0", "cell_w",
//                                       "cell_h", "x_max", "y_max", "step_min", "steps", "inside": […],
//                                       "lit_existing": […], "lit_with_proposal": […]}
//                           when the area's map was kept, and
//                           "sky_map": {"cells": {a sun_map's fields, its counts 0},
//                                       "existing": [per cent | null, …], "with_proposal": […],
//                                       "at": [[x, y, z], …], "threshold": per cent | null}
//                           when an area's sky component map was kept]}, …]}
// Numbers are written so that they read back to the same double.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assess/assess.h"
#include "core/status.h"

namespace umbra::assess {

inline constexpr int kShardFormat = 2;

// The program's version, as shard files record it.
std::string_view ProgramVersion();

// Parses "K/N" (0 <= K < N, N >= 1, both decimal integers). Refused with the
// reason otherwise.
Status ParseShardSpec(std::string_view text, int& k, int& n);

// Shard k of n from a batch system's environment: K from SLURM_ARRAY_TASK_ID
// or else JOB_COMPLETION_INDEX (Kubernetes Indexed Jobs); N from shards when
// given, else SLURM_ARRAY_TASK_COUNT. getenv looks a name up (nullptr when
// unset). Refused with the reason when K or N cannot be had or K >= N.
// An array task's id is taken as it is (not less the array's first id), so
// that re-running one task of an array with --array=K judges shard K.
using EnvLookup = const char* (*)(const char*);
Status ShardFromEnvironment(std::optional<int> shards, EnvLookup getenv, int& k, int& n);

// The faces [first, end) of shard k of n among faceCount faces.
// REQUIRES: 0 <= k < n.
struct FaceRange {
  std::size_t first = 0, end = 0;
};
FaceRange ShardFaces(std::size_t faceCount, int k, int n);

// A 64-bit FNV-1a hash of bytes, fed in pieces; hex() gives 16 hex digits.
// It tells inputs apart from a mix-up, not from a forgery.
class Fingerprint {
 public:
  void Add(std::string_view bytes);
  std::string hex() const;

 private:
  std::uint64_t h_ = 14695981039346656037ull;
};

// The fingerprint of files' bytes, in order, each with its length (so that
// bytes cannot move from one to the next unseen). Fails naming a file that
// cannot be read.
Status FingerprintOfFiles(const std::vector<std::string>& paths, std::string& out);

// What a shard says of the run it belongs to; equal in every shard of one run.
struct ShardRun {
  std::string version;
  std::string sceneName, sceneFingerprint;
  std::vector<std::string> ruleTexts;  // each rule as run, JSON
  int year = 0;
  std::optional<double> date;
  int speed = 5;
  // the weather file behind probable-sunlight rules, as the report names it
  bool weather = false;
  std::string weatherName, weatherCity, weatherCountry, weatherFingerprint;
  double weatherLatitude = 0, weatherLongitude = 0, weatherTimeZone = 0;
  std::vector<std::string> siteNotes;  // the report's notes that do not come from the faces
};

// The fingerprint of what a run's results depend on besides the scene: its
// rules as run, year, date, Speed / Accuracy and weather file.
std::string RunFingerprint(const ShardRun& run);

struct ShardFile {
  ShardRun run;
  int shard = 0, shards = 1;
  std::size_t facesInScene = 0;
  FaceRange range;
  std::vector<FaceReport> faces;  // range.end - range.first faces, in the scene's order
};

// Judges shard k of n of scene's faces by rules, as Assess judges them (the
// other faces are not studied), into out: out.run is run with the weather
// file's name and place and the site's notes filled in from options, the
// faces those of the shard. A shard without a face (more shards than faces)
// is a shard all the same. The failures are Assess's.
// REQUIRES: 0 <= k < n; scene lists faces.
Status AssessShard(SceneFile scene, const std::vector<Rule>& rules, const AssessOptions& options,
                   const ShardRun& run, int k, int n, ShardFile& out);

// The shard file's text (see the top of this file).
std::string ShardJsonText(const ShardFile& shard);
// Parses a shard file's text; InvalidInput naming name and the field at fault.
Status ParseShard(std::string_view text, const std::string& name, ShardFile& out);

// Writes the shard file to path through a temporary file beside it, renamed
// over path when complete: a shard killed while writing leaves no part.
Status WriteShard(const ShardFile& shard, const std::string& path);
// Reads and parses a shard file.
Status ReadShard(const std::string& path, ShardFile& out);

// The options of the run the shards record (year, date, Speed / Accuracy,
// the weather file's name and place; sunMaps set), for the PDF report.
// weather receives the weather file's description (without its hours) and
// is pointed to when the run had one.
AssessOptions OptionsOfRun(const ShardRun& run, WeatherFile& weather);

// Merges shards (names: their files, for the messages) into the report of
// one run over the whole scene: the faces in the scene's order, the notes as
// a single run makes them. Refused with the reason when the shards come from
// different scenes, rule sets or options, or program versions, when one does
// not hold the faces its number gives, when a shard is given twice, or when
// shards are missing (named, with the faces they hold).
Status MergeShards(const std::vector<ShardFile>& shards, const std::vector<std::string>& names,
                   AssessReport& report);

}  // namespace umbra::assess

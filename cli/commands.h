// The console program's subcommands: each takes its parsed options, prints
// to stdout and stderr and returns the exit status. main.cpp holds the option
// table and calls them; tests call them in-process.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/study.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace umbra {

inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitInvalidData = 2;
// The results were written (and the summary printed) but a picture (a
// sun-hours map, a chart) could not be.
inline constexpr int kExitPicturesFailed = 3;

// The site of sun and day: latitude, longitude, zone and the daylight-saving rules.
struct SiteOptions {
  std::string lat, lon, zone;
  int dsStart = -1, dsEnd = -1;
  CLI::Option* dsStartOpt = nullptr;
  CLI::Option* dsEndOpt = nullptr;

  void Add(CLI::App* app);
  // Fills the site of rs; false (message printed) for a bad value or only one rule index.
  bool Apply(Site& rs) const;
};

struct ShadeOptions {
  std::string folder;
  std::string altitude, azimuth;  // a sun position, or
  std::string at;                 // a local clock time
  int speed = 5;
  bool json = false;
  std::string picture;  // the snapshot as .png or .svg
  bool points = false;
  bool exact = false;  // shares from the areas of the clipped shadows, not the grid
};

struct RunOptions {
  std::string folder;
  std::string from, to, every = "day";
  std::vector<std::string> dates;
  std::optional<int> keyDatesYear;
  bool keyDates = false;
  std::string start = "sunrise", stop = "sunset";
  int interval = 15;
  bool anchorNoon = false;
  int speed = 5;
  int minAltitude = 1;
  bool noBlankLines = false;
  bool debug = false;
  std::string output;
  std::string ifExists;
  std::optional<std::string> sheet;
  bool open = false;
  bool summary = false;
  bool json = false;
  std::string maps;    // folder for the sun-hours maps
  std::string charts;  // folder for the shading charts, one per date
  std::string pictureFormat = "png";
  bool exact = false;  // each row's shares from the areas of the clipped shadows, not the grid
};

// The objects of a model file and their planar parts.
struct ObjectsOptions {
  std::string model;
  bool json = false;
  std::string units;  // m, cm, mm, in, ft, or empty: the file's own
};

// An overshadowing assessment of a scene's faces by sunlight rules.
struct AssessCmdOptions {
  std::string scene;
  std::string rules;  // ids, comma-separated
  std::vector<std::string> ruleFiles;
  std::vector<std::string> settings;  // RULE.FIELD=VALUE
  std::string weather;                // an EPW file
  std::string date;                   // YYYY-MM-DD, the day a rule lets the user pick
  std::optional<int> year;            // the year of the rules' fixed days; default the current one
  int speed = 5;                      // the sample grid of areas
  std::string output;                 // REPORT.xlsx
  std::string pdf;
  bool json = false;
  // One shard of the faces, written to shardOut for `umbrascope merge`:
  // "K/N", or "auto" (from a batch system's array index; shards gives N).
  std::string shard;
  std::optional<int> shards;
  std::string shardOut;
  bool exact = false;  // area faces' shares at a time from the clipped shadows' areas, not the grid
};

// The report of shards of one assessment, as a single run writes it.
struct MergeCmdOptions {
  std::vector<std::string> parts;
  std::string output;  // REPORT.xlsx
  std::string pdf;     // REPORT.pdf, with scene
  std::string scene;   // the shards' scene, for the PDF's plan
  bool json = false;
};

// Shadow plans of a scene at set hours of set days.
struct ShadowsOptions {
  std::string scene;
  std::vector<std::string> dates;  // YYYY-MM-DD
  std::string times;               // HH:MM[,HH:MM...]
  int every = 0;                   // minutes; with from and to (or a preset's period)
  std::string from, to;
  std::string preset;              // nsw, vic, nyc-ceqr, uk
  std::optional<int> year;         // the year of a preset's days; default the current one
  bool standardTime = false;       // the times are standard time
  std::optional<int> scale;        // 1:scale; default the smallest standard scale that fits
  double extentMargin = 6;         // the plan's extent: the site grown by this many tallest heights
  bool json = false;
  std::string pdf, pngDir, output;
};

int CmdInfo(const std::string& folderArg, bool asJson);
int CmdSun(const SiteOptions& site, const std::string& at, bool asJson);
int CmdDay(const SiteOptions& site, const std::string& dateText, bool asJson);
int CmdKeyDates(int year, const std::string& zoneText, bool asJson);
int CmdMakeExchange(const std::string& scenePath, const std::string& folderArg);
int CmdShade(const ShadeOptions& o);
// 0, or 2 (the reason on stderr) for a model that cannot be read.
int CmdObjects(const ObjectsOptions& o);
// A whole run. Installs the stop-signal handlers for its duration.
int CmdRun(const RunOptions& o);
// 0 when the assessment ran, whatever its verdicts; 1 for refused settings
// (and a report that could not be written); 2 for a scene, rule file or
// weather file that cannot be read.
int CmdAssess(const AssessCmdOptions& o);
// 0 when the shards merged into the report; 1 for shards refused (missing,
// given twice, of another scene, rule set or version: the reason on stderr)
// and a report that could not be written; 2 for a shard file that cannot be
// read.
int CmdMerge(const MergeCmdOptions& o);
// 0 when the plans were made; 1 for refused options or an output that could
// not be written; 2 for a scene that cannot be read.
int CmdShadows(const ShadowsOptions& o);

}  // namespace umbra

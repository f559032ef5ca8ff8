// An overshadowing assessment: every face of a scene judged by each rule,
// the sunlight it gets with the existing objects (group 1) and with the
// proposal (groups 1 and 2).
//
// A window is judged at its reference point: whether the point is in sun at
// a time is decided exactly, the casting polygons projected along the sun's
// direction onto the face's plane and the point tested against them with the
// kernel's tolerance (a point on a shadow's edge is in shadow, as in the
// scans). An area is judged over the run's sample grid, with the scans the
// engine uses. The sun's position is the engine's (CalcSun) at each time.
//
// Each time of a day stands for the stretch of step_min minutes around it:
// the daily window is cut into stretches from its start (the last may be
// shorter) and each is sampled at its middle, so that a window with sun
// throughout counts its whole length.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assess/epw.h"
#include "assess/rules.h"
#include "core/model.h"
#include "core/status.h"
#include "core/study.h"
#include "engine/faceview.h"
#include "engine/shading.h"
#include "engine/sunmap.h"
#include "engine/valuemap.h"
#include "scene/scene.h"

namespace umbra::assess {

enum class Verdict { Pass, Fail, NoticeableLoss, NotApplicable, Reported };
// "pass", "fail", "noticeable loss", "not applicable", "reported"
std::string_view VerdictText(Verdict v);

struct FaceRuleResult {
  std::string rule;
  std::optional<double> before, after;  // hours or percent, as the rule measures
  std::optional<double> ratio;          // after / before, when before is above 0
  Verdict verdict = Verdict::NotApplicable;
  std::string reason;
  // The day before and after are of: the rule's only day, or the worst day
  // with the proposal of a rule judged on several (a day number, its
  // midnight); none where the values sum up several days or none apply.
  std::optional<double> day;
  // An area face judged over its sample grid, when AssessOptions::sunMaps asks:
  // the hours of sun of every sample point over the rule's days and daily
  // window (step_min 1: the counts are minutes), before and with the
  // proposal. Empty otherwise.
  SunMap sunHours;
  // An area face under a sky measure (vsc, sky_view), when sunMaps asks: the
  // value in per cent at each sample point of its grid, on the face's plane,
  // before and with the proposal (ValueMap: on a grid of more than
  // kValueMapPointLimit points, one point per cell). Empty otherwise.
  ValueMap skyMap;
  // A measure at the reference point: where the rule took it, in the scene's
  // own frame (before its local origin is subtracted), and in which plane:
  // "facade", "glazing", "inner", "face" (a face given by hand, in its own
  // plane) or "given" (the face's "point"). pointNote says, when not empty,
  // why the point is not quite where the rule puts it.
  std::optional<point> referencePoint;
  std::string referencePlane;
  std::string pointNote;
};

struct FaceReport {
  std::string id, label, group;
  FaceKind kind = FaceKind::Window;
  std::vector<FaceRuleResult> results;  // one per rule, in the rules' order
  FaceView view;  // the face seen from its studied side, for the maps (with sunMaps)
};

struct AssessReport {
  std::vector<Rule> rules;
  std::vector<FaceReport> faces;
  std::vector<std::string> notes;  // what the report must say of its basis (the weather file, ...)
};

struct AssessOptions {
  int year = 2026;                  // the year of the rules' fixed days
  std::optional<double> date;       // the day a rule lets the user pick (day number)
  const WeatherFile* weather = nullptr;  // for probable-sunlight rules
  int speedSetting = 5;             // the sample grid of areas, as a run's Speed / Accuracy
  // Faces studied at a time: 1 or 2 (other values are taken as the nearer).
  // The results never depend on it.
  int threads = 2;
  bool sunMaps = false;  // keep each area's hours per sample point (FaceRuleResult::sunHours)
  // The share of a face in sun at each time as an exact area (the casting
  // polygons projected along the sun, united and clipped to the face, over
  // the face's area; plans::ExactFaceShares) instead of the sample grid's
  // counts: for the measures that take the face's share at a time (lit area
  // hours, new shadow). A rule counting hours per sample point (area share)
  // keeps the grid, and the report's notes say so; so do the sun-hours maps.
  bool exactAreas = false;
  // Called after each face with the faces done and their total, from the
  // assessment's threads, one call at a time. An exception from it ends the
  // assessment as from a face.
  std::function<void(std::size_t done, std::size_t total)> progress;
  // Set (from any thread) to stop: Assess then returns Cancelled.
  const std::atomic<bool>* cancel = nullptr;
};

// The site of a scene's settings, as the exchange intake would read it.
Site SiteOfScene(const SceneFile& scene);

// The study of one face: its surface, side point and the scene's groups,
// carried into the face's frame (PrepareGeometry). reference gets the face's
// reference point in that frame.
Study PrepareFace(const SceneFile& scene, const SceneFace& face, point& reference);

// Where rule takes face's reference point: the plane's distance along the
// face's outward normal from the face's plane, the point (scene frame, on
// that plane), the plane's name and a note when the rule's position could
// not be had (see FaceRuleResult). unit_m: the scene's unit in metres, 0
// when unknown (heights in metres are then not applied).
struct PointPlacement {
  double offset = 0;
  point at;
  std::string plane;
  std::string note;
};
PointPlacement PlacePoint(const SceneFace& face, const Rule& rule, double unit_m);

// Whether the point (in the face frame, on the face's plane) is in sun for
// the sun's direction S in the face frame: S.z > 0 and no polygon of group
// covers it when projected along S.
bool PointInSun(const point& p, const point& S, const PolygonList& group);

// One time of a day's window and the stretch of it that it stands for.
// Time is counted in whole milliseconds, so that durations add up exactly
// (a sum of floating-point step lengths misses a threshold it reaches): the
// window's ends are taken to the millisecond, and so is a rule's step (any
// step written with up to four decimals of a minute is a whole number).
struct TimeStep {
  double time = 0;  // local clock time (day number); standard time for a rule in standard time
  double from = 0, to = 0;       // the stretch's ends (day numbers)
  std::int64_t length_ms = 0;    // the stretch's length, exact: the step, the last may be shorter
  double weight_h = 0;           // length_ms in hours (for display; sums use length_ms)
};
// The steps of a rule's daily window on date for site (in standard time
// when the rule says so: pass a site without daylight saving, see
// SiteForRule). start and stop get the window's ends, to the millisecond.
std::vector<TimeStep> DaySteps(const Site& site, DaylightSavingCache& ds, const Rule& rule, double date,
                               double& start, double& stop);
// The site whose clock the rule's times are on.
Site SiteForRule(const Site& site, const Rule& rule);
// The rule's days in year (day numbers); a pick rule's day is options.date.
// Refused when a pick rule has no date or one outside its span.
Status RuleDays(const Rule& rule, const AssessOptions& options, std::vector<double>& days);

// Judges every face of scene (which must list faces) by each rule. Refused
// when a rule cannot run as asked (a pick rule without --date, a
// probable-sunlight rule without a weather file, an area rule in a scene
// without a unit it needs) or a face's sample grid cannot be built;
// Internal, naming the face, for an exception while a face is studied;
// Cancelled when options.cancel was set. The faces are independent and are
// studied options.threads at a time; the report keeps their order. It is
// filled only on success.
Status Assess(const SceneFile& scene, const std::vector<Rule>& rules, const AssessOptions& options,
              AssessReport& report);

// The report's warning when a probable-sunlight rule takes its sunshine from
// a weather file for another place (WeatherLocationMismatch against the
// site); "" when none does. Assess adds it to the notes.
std::string WeatherNote(const std::vector<Rule>& rules, const Site& site, const AssessOptions& options);

// The notes of a report over all its faces: the shares of dwellings for
// the rules that count them, and the weather file behind probable-sunlight
// rules. Assess adds them; a host that judges the faces one at a time gets
// them here once it has them all.
std::vector<std::string> ReportNotes(const std::vector<Rule>& rules, const std::vector<FaceReport>& faces,
                                     const AssessOptions& options);

// The hours of sun at each sample point of a face on one day, within the
// rule's daily window and above its minimum altitude, before and with the
// proposal: what an area share counts, for the maps of an area.
struct FaceSunHours {
  SampleGrid grid;                        // the face's sample grid (options.speedSetting)
  FaceView view;                          // the face as the pictures show it
  std::vector<double> before_h, after_h;  // per grid point (grid's order), 0 outside the face
  SunMap map;  // the same rounded to whole minutes (step_min 1), for the map pictures
};
// Refused when the face holds no sample point at this setting, or its grid
// does not fit into memory.
Status FaceSunHoursOnDay(const SceneFile& scene, const SceneFace& face, const Rule& rule, const AssessOptions& options,
                         double date, FaceSunHours& out);

}  // namespace umbra::assess

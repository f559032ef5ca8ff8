// A study of shadow plans: the ground, the areas and the words of a scene,
// the days and hours chosen, and the plans at each of them. Shared by the
// console command and the window, so that both make the same plans from the
// same choices.
//
// Errors: ShadowSiteOfScene returns InvalidInput with the reason; the rest
// takes checked values and returns plain values.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/status.h"
#include "core/study.h"
#include "plans/presets.h"
#include "plans/shadow_plan.h"
#include "scene/scene.h"

namespace umbra::plans {

// What the plans leave out, and how they are found: the cover's, the
// legend's, the workbook's and the JSON's words.
inline constexpr char kRoofNote[] = "Shadow falling on roofs is not drawn: only shadow on the ground is shown.";
inline constexpr char kShadowMethod[] =
    "Every casting polygon (the part at or above the ground plane) is projected along the sun's direction onto the "
    "ground plane and the projections are united (Clipper, on a grid of 1 mm when the scene's unit is known). What "
    "the buildings cover seen from above is not shadow on the ground and is left out; shadow on roofs is not drawn. "
    "Existing shadow: that of the existing buildings (group 1). New shadow: the shadow with the proposal (groups 1 "
    "and 2), less the existing shadow and the buildings' plan. The sun's position is computed for the site at each "
    "time (altitude with refraction, azimuth clockwise from true north). Shadows are cut to the plan's extent.";

// "HH:MM" of minutes after midnight, rounded to the minute (00:00 to 23:59).
std::string ClockText(double minutes);
// A clock time "HH:MM" or "H:MM" (00:00 to 23:59) as minutes after midnight;
// false when text is not one.
bool ParseClockText(const std::string& text, int& minutes);
// v with decimals digits after the point, whatever the locale.
std::string FixedText(double v, int decimals = 1);
// "2026-06-21" of a day number.
std::string IsoDateText(double date);
// "21 June 2026" of a day number.
std::string LongDate(double date);
// "standard time", "local time" or "local time (daylight saving)".
std::string ClockName(bool standard, bool dst);

// The site of a study: the planner (ground, extent, areas) and the words
// that name it.
struct ShadowSite {
  std::shared_ptr<const ShadowPlanner> planner;
  Site site;                 // the sun's site, as the scene gives it
  std::string sceneName;     // the scene file's name, without its folder
  std::string title;         // the scene's description, else its city, else the file's stem
  std::string units;         // the scene's unit name ("" unknown)
  double unit_m = 0;         // metres per unit; 0 unknown
  double toAreaUnit = 1;     // scene units squared to the area unit
  std::string areaUnit;      // "m2", or the scene's unit squared ("square units")
  double extentMargin = 6;   // the extent's margin, in heights
  std::string extentText;    // "the plan's extent: x ... (m), the site grown by ..."
};

// The site of scene (read from scenePath) with site as the sun's site:
// ground at the scene's ground_z else DefaultGroundZ, the default extent
// grown by extentMargin heights, 1 mm clipping steps. InvalidInput naming
// scenePath when a named area has no area seen from above.
Status ShadowSiteOfScene(const SceneFile& scene, const Site& site, const std::string& scenePath,
                         double extentMargin, ShadowSite& out);

// The days and hours of a study.
struct ShadowTimes {
  std::vector<double> days;     // day numbers (midnight)
  std::vector<int> times_min;   // clock times, minutes after midnight, sorted; unused with a period
  const Preset* preset = nullptr;  // the preset chosen, if any (named on the cover)
  // The preset's period from sunrise to sunset instead of times_min, every
  // every_min minutes from its start (0: its start and end only).
  bool period = false;
  int every_min = 0;
  bool standard = false;  // the times are standard time, not the local clock
};

struct ShadowStudyTime {
  double date = 0;       // day number
  double clock_min = 0;  // minutes after midnight on the plan's clock
  double when = 0;       // date + clock (the clock's day number)
  bool dst = false;      // daylight saving in force (a local-clock time)
  ShadowPlan plan;
};

struct ShadowStudy {
  std::vector<ShadowStudyTime> plans;  // day by day, hour by hour
  std::vector<std::string> notes;      // days without an analysis period
  bool stopped = false;                // a stop was asked for: plans holds what was done
};

// The plans of every day and time. stop (may be null) is read before each
// plan; progress (may be empty) is told after each.
// REQUIRES: with a period, times.preset names it.
ShadowStudy ComputeShadowStudy(const ShadowSite& site, const ShadowTimes& times,
                               const std::atomic<bool>* stop = nullptr,
                               const std::function<void(std::size_t done)>& progress = {});

}  // namespace umbra::plans

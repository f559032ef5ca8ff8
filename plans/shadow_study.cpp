/*
 * Turns a scene and a choice of days and hours into a list of shadow plans. ShadowSiteOfScene
 * comes first: it checks the areas, builds one ShadowPlanner from ground, extent and areas, and
 * words the labels. ComputeShadowStudy then walks the days and clock times, finds the sun at each
 * and asks that planner for the plan. The planner is shared as const, while each study keeps its
 * own daylight saving cache and results.
 */
#include "plans/shadow_study.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <locale>
#include <sstream>
#include <utility>

#include "core/datetime.h"
#include "model/model.h"
#include "solar/solar.h"

namespace umbra::plans {

namespace {

std::string MonthName(unsigned m) {
  static const char* const names[] = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};
  return m >= 1 && m <= 12 ? names[m - 1] : "?";
}

}  // namespace

std::string IsoDateText(double date) {
  const CivilDateTime c = DecodeDateTime(date);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", c.year, c.month, c.day);
  return buf;
}

std::string ClockText(double minutes) {
  // Rounding comes before the clamp: 539.6 becomes 540 and prints 09:00, while 1439.7 rounds to
  // 1440 and is held at 23:59 rather than showing 24:00.
  const long m = std::clamp(std::lround(minutes), 0L, 1439L);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02ld:%02ld", m / 60, m % 60);
  return buf;
}

bool ParseClockText(const std::string& text, int& minutes) {
  unsigned h = 0, m = 0;
  char colon = 0, extra = 0;
  // The fourth conversion is there to fail: a character after the minutes makes sscanf return 4,
  // so "09:00x" is refused. The length is tested before size() - 3 is used, so that index cannot
  // wrap on short text. minutes is left alone on failure.
  if (std::sscanf(text.c_str(), "%u%c%u%c", &h, &colon, &m, &extra) != 3 || colon != ':' || h > 23 || m > 59 ||
      text.size() < 4 || text.size() > 5 || text[text.size() - 3] != ':') {
    return false;
  }
  minutes = static_cast<int>(h * 60 + m);
  return true;
}

std::string FixedText(double v, int decimals) {
  std::ostringstream s;
  s.imbue(std::locale::classic());
  s.setf(std::ios::fixed);
  s.precision(decimals);
  s << v;
  return s.str();
}

std::string LongDate(double date) {
  const CivilDateTime c = DecodeDateTime(date);
  return std::to_string(c.day) + " " + MonthName(c.month) + " " + std::to_string(c.year);
}

std::string ClockName(bool standard, bool dst) {
  if (standard) return "standard time";
  return dst ? "local time (daylight saving)" : "local time";
}

Status ShadowSiteOfScene(const SceneFile& scene, const Site& site, const std::string& scenePath,
                         double extentMargin, ShadowSite& out) {
  ShadowSite s;
  s.unit_m = UnitInMetres(scene.units);
  PlanSetup setup;
  setup.existing = scene.group1;
  setup.proposal = scene.group2;
  setup.ground_z = scene.groundZ ? *scene.groundZ : DefaultGroundZ(scene.group1, scene.group2);
  setup.north_rad = scene.settings.North;
  for (const SceneArea& a : scene.areas) {
    NamedArea n{a.name, AreaFromPolygons(a.polygons)};
    // The negated test refuses a NaN area along with zero. out is still untouched here, since it
    // is assigned only at the end.
    if (!(RegionArea(n.outline) > 0)) {
      return Status::Error(StatusCode::InvalidInput,
                           scenePath + ": areas \"" + a.name + "\" has no area seen from above");
    }
    setup.areas.push_back(std::move(n));
  }
  // The extent is worked out from the ground and areas set above, so it must follow them. setup is
  // then moved into the planner, which is why the extent is read back from there.
  setup.extent = DefaultExtent(setup.existing, setup.proposal, setup.areas, setup.ground_z, extentMargin);
  setup.steps_per_unit = StepsPerUnit(s.unit_m);
  s.planner = std::make_shared<const ShadowPlanner>(std::move(setup));
  s.site = site;
  s.sceneName = std::filesystem::path(scenePath).filename().string();
  s.title = !scene.description.empty()     ? scene.description
            : !scene.settings.City.empty() ? scene.settings.City
                                           : std::filesystem::path(scenePath).stem().string();
  s.units = scene.units;
  // Millimetres give 0.001 * 0.001 = 1e-6, the factor from square scene units to m2; an unknown
  // unit (unit_m 0) leaves areas as they are.
  s.toAreaUnit = s.unit_m > 0 ? s.unit_m * s.unit_m : 1.0;
  // a scene's "units" may describe its drawing in a sentence: only a unit this
  // program knows names the areas' unit
  s.areaUnit = s.unit_m > 0 ? "m2" : "square units";
  s.extentMargin = extentMargin;
  const Extent& e = s.planner->setup().extent;
  s.extentText = "the plan's extent: x " + FixedText(e.xmin, 1) + " to " + FixedText(e.xmax, 1) + ", y " +
                 FixedText(e.ymin, 1) + " to " + FixedText(e.ymax, 1) + " (" +
                 (s.unit_m > 0 ? scene.units : std::string("scene units")) + "), the site grown by " +
                 FixedText(extentMargin, 1) + " times the tallest height above the ground";
  out = std::move(s);
  return Status::OK();
}

ShadowStudy ComputeShadowStudy(const ShadowSite& site, const ShadowTimes& times, const std::atomic<bool>* stop,
                               const std::function<void(std::size_t done)>& progress) {
  // A copy, so that standard time can switch daylight saving off for the sunrise and sun calls
  // without altering the shared site.
  Site clockSite = site.site;
  if (times.standard) {
    clockSite.useDS = false;
    clockSite.DS_Start_Ndx = clockSite.DS_End_Ndx = -1;
  }
  DaylightSavingCache ds;
  ShadowStudy study;
  const Preset* preset = times.preset;
  // Without a preset that has both offsets, the study falls back to times_min.
  const bool period = times.period && preset && preset->afterSunrise_min && preset->beforeSunset_min;
  for (double day : times.days) {
    std::vector<double> mins(times.times_min.begin(), times.times_min.end());
    if (period) {
      double sunrise = 0, sunset = 0;
      CalcSunriseSunset(clockSite, ds, clockSite.Latitude, clockSite.Longitude, day, clockSite.TimeZone, sunrise,
                        sunset);
      // Sunrise is a day number: at day + 0.25 it is minute 360, and an offset of 60 starts the
      // period at 420.
      const double start = (sunrise - day) * 1440 + *preset->afterSunrise_min;
      const double end = (sunset - day) * 1440 - *preset->beforeSunset_min;
      mins.clear();
      if (!(end >= start)) {
        study.notes.push_back(IsoDateText(day) + ": no analysis period (the sun is up for less than " +
                              std::to_string(*preset->afterSunrise_min + *preset->beforeSunset_min) + " minutes)");
        continue;
      }
      mins.push_back(start);
      if (times.every_min > 0) {
        // Stopping half a minute short keeps a step from landing beside the end, which is added on
        // its own. Start 420, end 560 and every 60 give 420, 480, 540, 560.
        for (double m = start + times.every_min; m < end - 0.5; m += times.every_min) mins.push_back(m);
      }
      if (end - start >= 0.5) mins.push_back(end);
    }
    for (double m : mins) {
      if (stop != nullptr && stop->load(std::memory_order_acquire)) {
        study.stopped = true;
        return study;
      }
      ShadowStudyTime r;
      r.date = day;
      r.clock_min = m;
      r.when = day + m / 1440.0;
      double alt = 0, az = 0;
      CalcSun(clockSite, ds, r.when, alt, az);
      r.dst = !times.standard && isDaylightSaving(clockSite, ds, day);
      r.plan = site.planner->Plan(alt, az);
      study.plans.push_back(std::move(r));
      if (progress) progress(study.plans.size());
    }
  }
  return study;
}

}  // namespace umbra::plans

// umbrascope shadows: plans of the existing and the new shadow on the
// ground at set hours of set days, with their areas, as text, JSON, a
// workbook, a PDF and PNG pictures.
#include <algorithm>
#include <cstdio>
#include <locale>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "assess/assess.h"
#include "cli/cliutil.h"
#include "cli/cmd_common.h"
#include "cli/commands.h"
#include "core/datetime.h"
#include "core/fileutil.h"
#include "model/model.h"
#include "output/target.h"
#include "plans/presets.h"
#include "plans/shadow_plan.h"
#include "render/shadow_plans.h"
#include "scene/scene.h"
#include "solar/solar.h"
#include "xlsx/workbook.h"

namespace umbra {

namespace {

using json = nlohmann::json;

constexpr char kRoofNote[] = "Shadow falling on roofs is not drawn: only shadow on the ground is shown.";
constexpr char kMethod[] =
    "Every casting polygon (the part at or above the ground plane) is projected along the sun's direction onto the "
    "ground plane and the projections are united (Clipper, on a grid of 1 mm when the scene's unit is known). What "
    "the buildings cover seen from above is not shadow on the ground and is left out; shadow on roofs is not drawn. "
    "Existing shadow: that of the existing buildings (group 1). New shadow: the shadow with the proposal (groups 1 "
    "and 2), less the existing shadow and the buildings' plan. The sun's position is computed for the site at each "
    "time (altitude with refraction, azimuth clockwise from true north). Shadows are cut to the plan's extent.";

// "HH:MM" of minutes after midnight (rounded to the minute).
std::string Clock(double minutes) {
  const long m = std::clamp(std::lround(minutes), 0L, 1439L);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02ld:%02ld", m / 60, m % 60);
  return buf;
}

bool ParseClock(const std::string& option, const std::string& text, int& minutes, std::string& error) {
  unsigned h = 0, m = 0;
  char colon = 0, extra = 0;
  if (std::sscanf(text.c_str(), "%u%c%u%c", &h, &colon, &m, &extra) != 3 || colon != ':' || h > 23 || m > 59 ||
      text.size() < 4 || text.size() > 5 || text[text.size() - 3] != ':') {
    error = option + ": \"" + text + "\" is not a clock time HH:MM (00:00 to 23:59)";
    return false;
  }
  minutes = static_cast<int>(h * 60 + m);
  return true;
}

std::string Num(double v, int decimals = 1) {
  std::ostringstream s;
  s.imbue(std::locale::classic());
  s.setf(std::ios::fixed);
  s.precision(decimals);
  s << v;
  return s.str();
}

struct PlanTime {
  double date = 0;       // day number
  double clock_min = 0;  // minutes after midnight on the plan's clock
  double when = 0;       // date + clock (the clock's day number)
};

struct Result {
  PlanTime t;
  bool dst = false;  // daylight saving in force (a local-clock time)
  plans::ShadowPlan plan;
};

std::string MonthName(unsigned m) {
  static const char* const names[] = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};
  return m >= 1 && m <= 12 ? names[m - 1] : "?";
}

std::string LongDay(double date) {
  const CivilDateTime c = DecodeDateTime(date);
  return std::to_string(c.day) + " " + MonthName(c.month) + " " + std::to_string(c.year);
}

std::string ClockName(bool standard, bool dst) {
  if (standard) return "standard time";
  return dst ? "local time (daylight saving)" : "local time";
}

}  // namespace

int CmdShadows(const ShadowsOptions& o) {
  std::string error;
  // the days and hours first, so that a refusal costs no reading
  const plans::Preset* preset = nullptr;
  if (!o.preset.empty()) {
    preset = plans::FindPreset(o.preset);
    if (!preset) {
      std::string known;
      for (const plans::Preset& p : plans::Presets()) known += (known.empty() ? "" : ", ") + p.id;
      return Error("--preset: \"" + o.preset + "\" is not a preset (" + known + ")");
    }
  }
  const int year = o.year ? *o.year : YearOf(Today());
  if (Status st = CheckYearOption("--year", year); !st.ok()) return Error(st.message());
  std::vector<double> days;
  for (const std::string& d : o.dates) {
    double day = 0;
    if (Status st = ParseDateOption("--date", d, day); !st.ok()) return Error(st.message());
    days.push_back(day);
  }
  if (days.empty() && preset) {
    for (const plans::PresetDay& d : preset->days) days.push_back(EncodeDate(year, d.month, d.day));
  }
  if (days.empty()) return Error("give the days with --date YYYY-MM-DD (repeatable) or --preset");

  std::vector<int> times;
  const bool stepped = o.every > 0 || !o.from.empty() || !o.to.empty();
  if (!o.times.empty() && stepped) return Error("give either --times or --every with --from and --to, not both");
  if (!o.times.empty()) {
    for (size_t start = 0; start <= o.times.size();) {
      const size_t comma = o.times.find(',', start);
      const std::string one = o.times.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      int m = 0;
      if (!ParseClock("--times", one, m, error)) return Error(error);
      times.push_back(m);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  // a preset's period from sunrise to sunset, unless the user names the times
  const bool period = preset && preset->afterSunrise_min && preset->beforeSunset_min && o.times.empty();
  if (stepped && !period) {
    if (o.every <= 0 || o.from.empty() || o.to.empty()) {
      return Error("--every MINUTES needs --from HH:MM and --to HH:MM");
    }
    int from = 0, to = 0;
    if (!ParseClock("--from", o.from, from, error) || !ParseClock("--to", o.to, to, error)) return Error(error);
    if (to < from) return Error("--to " + o.to + " is before --from " + o.from);
    for (int m = from; m <= to; m += o.every) times.push_back(m);
  } else if (stepped && period && (!o.from.empty() || !o.to.empty())) {
    return Error("--preset " + preset->id + " sets the period from sunrise and sunset: give --every alone");
  }
  if (times.empty() && preset && !period) times = preset->times_min;
  if (times.empty() && !period) {
    if (preset) {
      return Error("--preset " + preset->id + " names no hours (" + preset->title +
                   "): give them with --times HH:MM[,HH:MM...] or --every MINUTES --from HH:MM --to HH:MM");
    }
    return Error("give the hours with --times HH:MM[,HH:MM...], --every MINUTES --from HH:MM --to HH:MM, or --preset");
  }
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  const bool standard = o.standardTime || (preset && preset->standardTime);
  if (o.scale && (*o.scale < 1 || *o.scale > 1000000)) return Error("--scale: give N of 1:N, from 1 to 1000000");
  if (!(o.extentMargin >= 0 && o.extentMargin <= 1000)) return Error("--extent-margin: from 0 to 1000 heights");

  if (!o.output.empty()) {
    const std::string ext = std::filesystem::path(o.output).extension().string();
    if (ext != ".xlsx" && ext != ".XLSX") return Error("-o: the areas go into a workbook: give a file ending in .xlsx");
  }
  if (!o.pdf.empty()) {
    const std::string ext = std::filesystem::path(o.pdf).extension().string();
    if (ext != ".pdf" && ext != ".PDF") return Error("--pdf: give a file ending in .pdf");
  }
  std::vector<std::pair<std::string, std::string>> outputs;
  if (!o.output.empty()) outputs.emplace_back("-o", o.output);
  if (!o.pdf.empty()) outputs.emplace_back("--pdf", o.pdf);
  if (Status st = CheckDistinctOutputs(outputs); !st.ok()) return Error(st.message());
  // one run at a time per output file, for the whole of the run
  OutputLock locks[2];
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (Status st = CheckOutputTarget(outputs[i].second, {}); !st.ok()) return Error(st.message());
    if (Status st = locks[i].Acquire(outputs[i].second); !st.ok()) return Error(st.message());
  }

  SceneFile scene;
  if (Status st = ReadSceneFile(o.scene, scene); !st.ok()) {
    std::cerr << "umbrascope: " << ConsoleText(st.message()) << "\n";
    return st.code() == StatusCode::InvalidInput ? kExitInvalidData : kExitRefused;
  }
  std::vector<std::string> inputs = scene.models;
  inputs.push_back(o.scene);
  for (const auto& out : outputs) {
    if (Status st = CheckOutputTarget(out.second, inputs); !st.ok()) return Error(st.message());
  }

  // the plans' setup: the ground, the extent and the areas
  const double unit_m = UnitInMetres(scene.units);
  plans::PlanSetup setup;
  setup.existing = scene.group1;
  setup.proposal = scene.group2;
  setup.ground_z = scene.groundZ ? *scene.groundZ : plans::DefaultGroundZ(scene.group1, scene.group2);
  setup.north_rad = scene.settings.North;
  for (const SceneArea& a : scene.areas) {
    plans::NamedArea n{a.name, plans::AreaFromPolygons(a.polygons)};
    if (!(plans::RegionArea(n.outline) > 0)) {
      return Error(o.scene + ": areas \"" + a.name + "\" has no area seen from above");
    }
    setup.areas.push_back(std::move(n));
  }
  setup.extent = plans::DefaultExtent(setup.existing, setup.proposal, setup.areas, setup.ground_z, o.extentMargin);
  setup.steps_per_unit = plans::StepsPerUnit(unit_m);
  const plans::ShadowPlanner planner(setup);
  const double toM2 = unit_m > 0 ? unit_m * unit_m : 1.0;
  const std::string areaUnit = unit_m > 0 ? "m2" : (scene.units.empty() ? "square units" : scene.units + "2");

  Site site = assess::SiteOfScene(scene);
  Site clockSite = site;
  if (standard) {
    clockSite.useDS = false;
    clockSite.DS_Start_Ndx = clockSite.DS_End_Ndx = -1;
  }
  DaylightSavingCache ds;
  std::vector<Result> results;
  std::vector<std::string> notes;
  for (double day : days) {
    std::vector<double> mins(times.begin(), times.end());
    if (period) {
      double sunrise = 0, sunset = 0;
      CalcSunriseSunset(clockSite, ds, clockSite.Latitude, clockSite.Longitude, day, clockSite.TimeZone, sunrise,
                        sunset);
      const double start = (sunrise - day) * 1440 + *preset->afterSunrise_min;
      const double end = (sunset - day) * 1440 - *preset->beforeSunset_min;
      mins.clear();
      if (!(end >= start)) {
        notes.push_back(FormatIsoDate(day) + ": no analysis period (the sun is up for less than " +
                        std::to_string(*preset->afterSunrise_min + *preset->beforeSunset_min) + " minutes)");
        continue;
      }
      mins.push_back(start);
      if (o.every > 0) {
        for (double m = start + o.every; m < end - 0.5; m += o.every) mins.push_back(m);
      }
      if (end - start >= 0.5) mins.push_back(end);
    }
    for (double m : mins) {
      Result r;
      r.t = PlanTime{day, m, day + m / 1440.0};
      double alt = 0, az = 0;
      CalcSun(clockSite, ds, r.t.when, alt, az);
      r.dst = !standard && isDaylightSaving(clockSite, ds, day);
      r.plan = planner.Plan(alt, az);
      results.push_back(std::move(r));
    }
  }

  const std::string title = !scene.description.empty() ? scene.description
                            : !scene.settings.City.empty() ? scene.settings.City
                                                           : std::filesystem::path(o.scene).stem().string();
  const plans::Extent& e = setup.extent;
  const std::string extentText = "the plan's extent: x " + Num(e.xmin, 1) + " to " + Num(e.xmax, 1) + ", y " +
                                 Num(e.ymin, 1) + " to " + Num(e.ymax, 1) + " (" +
                                 (scene.units.empty() ? "scene units" : scene.units) + "), the site grown by " +
                                 Num(o.extentMargin, 1) + " times the tallest height above the ground";

  // the workbook and the drawings first: what could not be written is said after the results
  Status pdfWritten, workbookWritten, pngWritten;
  render::ShadowPlansDocument doc;
  if (!o.pdf.empty() || !o.pngDir.empty()) {
    doc.title = title;
    doc.buildings = planner.existingPlan();
    doc.proposal = planner.proposalPlan();
    for (const plans::NamedArea& a : setup.areas) doc.areas.push_back({a.name, a.outline});
    doc.north = setup.north_rad;
    doc.unit_m = unit_m;
    doc.unitName = scene.units;
    doc.xmin = e.xmin;
    doc.ymin = e.ymin;
    doc.xmax = e.xmax;
    doc.ymax = e.ymax;
    doc.scale = o.scale;
    doc.roofNote = kRoofNote;
    const std::string site_ = "Latitude " + Num(site.Latitude, 4) + ", longitude " + Num(site.Longitude, 4) +
                              (scene.settings.City.empty() ? "" : " (" + scene.settings.City + ")") + "; scene " +
                              std::filesystem::path(o.scene).filename().string() + ".";
    doc.cover.push_back({"Site", {site_, "Ground plane at z = " + Num(setup.ground_z, 3) + " " +
                                             (scene.units.empty() ? "units" : scene.units) + "; " + extentText + "."}});
    doc.cover.push_back({"Method", {kMethod, kRoofNote}});
    std::vector<std::string> when = {"Times are " + ClockName(standard, false) +
                                     (standard ? "." : ", daylight saving as the site keeps it.")};
    if (preset) {
      when.push_back("Preset " + preset->id + ": " + preset->title + ".");
      when.push_back("Source: " + preset->source + ".");
      if (!preset->note.empty()) when.push_back(preset->note);
    }
    for (const std::string& n : notes) when.push_back(n + ".");
    doc.cover.push_back({"Days and hours", when});
    for (const Result& r : results) {
      render::ShadowPlanPage page;
      page.when = LongDay(r.t.date) + ", " + Clock(r.t.clock_min) + " " + ClockName(standard, r.dst);
      page.sunLine = "Sun altitude " + Num(r.plan.altitude_deg, 1) + "\u00b0, azimuth " +
                     Num(r.plan.azimuth_deg, 1) + "\u00b0 from true north (clockwise)";
      if (!r.plan.sunUp) {
        page.lines.push_back("The sun is below the horizon: no shadow is drawn.");
      } else {
        page.existing = r.plan.existing;
        page.added = r.plan.added;
        const std::string unit = unit_m > 0 ? "m\u00b2" : areaUnit;
        page.lines.push_back("Existing shadow " + Num(r.plan.existingArea * toM2) + " " + unit + "; new shadow " +
                             Num(r.plan.addedArea * toM2) + " " + unit + ".");
        if (r.plan.clipped) page.lines.push_back("Shadows reach the plan's edge and are cut there.");
      }
      for (const plans::AreaShadow& a : r.plan.areas) {
        page.lines.push_back(a.name + ": in shadow " + Num(a.before * 100) + " % before, " + Num(a.after * 100) +
                             " % with the proposal.");
      }
      doc.pages.push_back(std::move(page));
    }
    // drawn: what the plans show (buildings, areas, every shadow) with a
    // little room, within the extent the shadows were cut to
    {
      double x0 = e.xmax, y0 = e.ymax, x1 = e.xmin, y1 = e.ymin;
      auto take = [&](const std::vector<pntarr>& rings) {
        for (const pntarr& r : rings)
          for (const point& q : r) {
            x0 = std::min(x0, q.x);
            y0 = std::min(y0, q.y);
            x1 = std::max(x1, q.x);
            y1 = std::max(y1, q.y);
          }
      };
      take(doc.buildings);
      take(doc.proposal);
      for (const auto& a : doc.areas) take(a.outline);
      for (const auto& pg : doc.pages) {
        take(pg.existing);
        take(pg.added);
      }
      if (x1 > x0 && y1 > y0) {
        const double room = std::max(0.06 * std::max(x1 - x0, y1 - y0), unit_m > 0 ? 2 / unit_m : 2.0);
        doc.xmin = std::max(e.xmin, x0 - room);
        doc.ymin = std::max(e.ymin, y0 - room);
        doc.xmax = std::min(e.xmax, x1 + room);
        doc.ymax = std::min(e.ymax, y1 + room);
      }
    }
    if (!o.pdf.empty()) pdfWritten = render::WriteShadowPlansPdf(doc, o.pdf);
    if (!o.pngDir.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(o.pngDir, ec);
      if (ec) {
        pngWritten = Status::Error(StatusCode::OutputFailed, "--png-dir " + o.pngDir + ": " + ec.message());
      } else {
        for (size_t i = 0; i < results.size() && pngWritten.ok(); ++i) {
          const Result& r = results[i];
          std::string name = "shadow-" + FormatIsoDate(r.t.date) + "-" + Clock(r.t.clock_min) + ".png";
          name.erase(std::remove(name.begin(), name.end(), ':'), name.end());
          pngWritten = render::WriteShadowPlanPng(doc, i, (std::filesystem::path(o.pngDir) / name).string());
        }
      }
    }
  }
  if (!o.output.empty()) {
    auto failed = [&](const Status& st) {
      return Status::Error(StatusCode::OutputFailed, "the workbook " + o.output + " could not be written: " +
                                                         st.message());
    };
    std::unique_ptr<xlsx::Workbook> wb;
    const std::string dir = ProgramDir();
    const std::string base = dir + (dir.empty() || dir.back() == '/' ? "" : "/") + "DefaultShadStat1.xlsx";
    Status st = xlsx::Workbook::Open(base, wb);
    if (st.ok()) st = wb->ClearSheet(0);
    if (st.ok()) st = wb->RenameSheet(0, "Shadow areas");
    int row = 1;
    auto text = [&](int r, int c, const std::string& v) {
      if (st.ok()) st = wb->SetText(0, r, c, v);
    };
    auto number = [&](int r, int c, double v, const char* format) {
      if (st.ok()) st = wb->SetNumber(0, r, c, v);
      if (st.ok()) st = wb->SetNumberFormat(0, r, c, format);
    };
    std::vector<std::string> heads = {"Date", "Time", "Clock", "Sun altitude (deg)", "Sun azimuth (deg)",
                                      "Existing shadow (" + areaUnit + ")", "New shadow (" + areaUnit + ")",
                                      "Cut at the extent"};
    for (const plans::NamedArea& a : setup.areas) {
      heads.push_back(a.name + " in shadow before (%)");
      heads.push_back(a.name + " in shadow with the proposal (%)");
    }
    for (size_t c = 0; c < heads.size(); ++c) text(row, static_cast<int>(c) + 1, heads[c]);
    for (const Result& r : results) {
      ++row;
      text(row, 1, FormatIsoDate(r.t.date));
      text(row, 2, Clock(r.t.clock_min));
      text(row, 3, ClockName(standard, r.dst));
      number(row, 4, r.plan.altitude_deg, "0.00");
      number(row, 5, r.plan.azimuth_deg, "0.00");
      number(row, 6, r.plan.existingArea * toM2, "0.0");
      number(row, 7, r.plan.addedArea * toM2, "0.0");
      text(row, 8, r.plan.sunUp ? (r.plan.clipped ? "yes" : "no") : "sun below the horizon");
      for (size_t k = 0; k < r.plan.areas.size(); ++k) {
        number(row, 9 + 2 * static_cast<int>(k), r.plan.areas[k].before * 100, "0.0");
        number(row, 10 + 2 * static_cast<int>(k), r.plan.areas[k].after * 100, "0.0");
      }
    }
    row += 2;
    text(row++, 1, std::string("Method: ") + kMethod);
    text(row++, 1, "Extent: " + extentText + ".");
    if (preset) text(row++, 1, "Preset " + preset->id + ": " + preset->title + ". Source: " + preset->source + ".");
    for (const std::string& n : notes) text(row++, 1, n);
    for (int c = 1; c <= static_cast<int>(heads.size()); ++c) {
      if (st.ok()) st = wb->SetColumnWidth(0, c, c <= 2 ? 12 : 18);
    }
    if (st.ok()) st = wb->SaveAs(o.output);
    workbookWritten = st.ok() ? st : failed(st);
  }

  if (o.json) {
    json j;
    j["site"] = {{"name", title}, {"latitude", site.Latitude}, {"longitude", site.Longitude},
                 {"north_rad", setup.north_rad}};
    j["ground_z"] = setup.ground_z;
    j["extent"] = {{"xmin", e.xmin}, {"ymin", e.ymin}, {"xmax", e.xmax}, {"ymax", e.ymax}};
    j["units"] = scene.units;
    j["area_unit"] = areaUnit;
    j["clock"] = standard ? "standard" : "local";
    j["roofs"] = kRoofNote;
    if (preset) j["preset"] = {{"id", preset->id}, {"title", preset->title}, {"source", preset->source}};
    j["plans"] = json::array();
    for (const Result& r : results) {
      json areas = json::array();
      for (const plans::AreaShadow& a : r.plan.areas) {
        areas.push_back({{"name", a.name}, {"area", a.area * toM2}, {"before", a.before}, {"after", a.after}});
      }
      j["plans"].push_back({{"date", FormatIsoDate(r.t.date)},
                            {"time", Clock(r.t.clock_min)},
                            {"daylight_saving", r.dst},
                            {"altitude_deg", r.plan.altitude_deg},
                            {"azimuth_deg", r.plan.azimuth_deg},
                            {"sun_up", r.plan.sunUp},
                            {"existing_area", r.plan.existingArea * toM2},
                            {"new_area", r.plan.addedArea * toM2},
                            {"clipped", r.plan.clipped},
                            {"areas", std::move(areas)}});
    }
    j["notes"] = notes;
    std::cout << Dump(j) << "\n";
  } else {
    std::cout << "Shadow plans of " << ConsoleText(title) << ", " << ClockName(standard, false) << "; "
              << ConsoleText(extentText) << "\n";
    for (const Result& r : results) {
      std::cout << FormatIsoDate(r.t.date) << " " << Clock(r.t.clock_min) << (r.dst ? " (daylight saving)" : "")
                << ": sun altitude " << Num(r.plan.altitude_deg, 1) << ", azimuth " << Num(r.plan.azimuth_deg, 1);
      if (!r.plan.sunUp) {
        std::cout << ": the sun is below the horizon: no shadow\n";
        continue;
      }
      std::cout << ": existing shadow " << Num(r.plan.existingArea * toM2) << " " << areaUnit << ", new shadow "
                << Num(r.plan.addedArea * toM2) << " " << areaUnit
                << (r.plan.clipped ? " (cut at the plan's extent)" : "") << "\n";
      for (const plans::AreaShadow& a : r.plan.areas) {
        std::cout << "  " << ConsoleText(a.name) << ": in shadow " << Num(a.before * 100) << " % before, "
                  << Num(a.after * 100) << " % with the proposal\n";
      }
    }
    for (const std::string& n : notes) std::cout << "note: " << ConsoleText(n) << "\n";
    if (!o.pdf.empty() && pdfWritten.ok()) std::cout << "Shadow plans written to " << ConsoleText(o.pdf) << "\n";
    if (!o.output.empty() && workbookWritten.ok()) {
      std::cout << "Areas written to " << ConsoleText(o.output) << "\n";
    }
  }
  int rc = kExitOk;
  for (const Status* st : {&pdfWritten, &workbookWritten, &pngWritten}) {
    if (!st->ok()) rc = Error(st->message());
  }
  return rc;
}

}  // namespace umbra

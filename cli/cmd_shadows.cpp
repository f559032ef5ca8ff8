// umbrascope shadows: plans of the existing and the new shadow on the
// ground at set hours of set days, with their areas, as text, JSON, a
// workbook, a PDF and PNG pictures.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>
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
#include "output/target.h"
#include "plans/presets.h"
#include "plans/shadow_plan.h"
#include "plans/shadow_study.h"
#include "render/shadow_plans.h"
#include "scene/scene.h"
#include "solar/solar.h"
#include "xlsx/workbook.h"

namespace umbra {

namespace {

using json = nlohmann::json;

bool ParseClock(const std::string& option, const std::string& text, int& minutes, std::string& error) {
  if (!plans::ParseClockText(text, minutes)) {
    error = option + ": \"" + text + "\" is not a clock time HH:MM (00:00 to 23:59)";
    return false;
  }
  return true;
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
  plans::ShadowSite where;
  if (Status st = plans::ShadowSiteOfScene(scene, assess::SiteOfScene(scene), o.scene, o.extentMargin, where);
      !st.ok()) {
    return Error(st.message());
  }
  const plans::PlanSetup& setup = where.planner->setup();
  const Site& site = where.site;
  const double toM2 = where.toAreaUnit;
  const std::string& areaUnit = where.areaUnit;
  plans::ShadowTimes chosen;
  chosen.days = days;
  chosen.times_min = times;
  chosen.preset = preset;
  chosen.period = period;
  chosen.every_min = o.every;
  chosen.standard = standard;
  const plans::ShadowStudy study = plans::ComputeShadowStudy(where, chosen);
  const std::vector<plans::ShadowStudyTime>& results = study.plans;
  const std::vector<std::string>& notes = study.notes;

  const std::string& title = where.title;
  const plans::Extent& e = setup.extent;
  const std::string& extentText = where.extentText;

  // the workbook and the drawings first: what could not be written is said after the results
  Status pdfWritten, workbookWritten, pngWritten;
  if (!o.pdf.empty() || !o.pngDir.empty()) {
    const render::ShadowPlansDocument doc = render::ShadowStudyDocument(where, chosen, study, o.scale);
    if (!o.pdf.empty()) pdfWritten = render::WriteShadowPlansPdf(doc, o.pdf);
    if (!o.pngDir.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(o.pngDir, ec);
      if (ec) {
        pngWritten = Status::Error(StatusCode::OutputFailed, "--png-dir " + o.pngDir + ": " + ec.message());
      } else {
        pngWritten = render::WriteShadowPlanPngs(doc, study, o.pngDir);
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
    for (const plans::ShadowStudyTime& r : results) {
      ++row;
      text(row, 1, FormatIsoDate(r.date));
      text(row, 2, plans::ClockText(r.clock_min));
      text(row, 3, plans::ClockName(standard, r.dst));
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
    text(row++, 1, std::string("Method: ") + plans::kShadowMethod);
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
    j["roofs"] = plans::kRoofNote;
    if (preset) j["preset"] = {{"id", preset->id}, {"title", preset->title}, {"source", preset->source}};
    j["plans"] = json::array();
    for (const plans::ShadowStudyTime& r : results) {
      json areas = json::array();
      for (const plans::AreaShadow& a : r.plan.areas) {
        areas.push_back({{"name", a.name}, {"area", a.area * toM2}, {"before", a.before}, {"after", a.after}});
      }
      j["plans"].push_back({{"date", FormatIsoDate(r.date)},
                            {"time", plans::ClockText(r.clock_min)},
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
    std::cout << "Shadow plans of " << ConsoleText(title) << ", " << plans::ClockName(standard, false) << "; "
              << ConsoleText(extentText) << "\n";
    for (const plans::ShadowStudyTime& r : results) {
      std::cout << FormatIsoDate(r.date) << " " << plans::ClockText(r.clock_min) << (r.dst ? " (daylight saving)" : "")
                << ": sun altitude " << plans::FixedText(r.plan.altitude_deg, 1) << ", azimuth " << plans::FixedText(r.plan.azimuth_deg, 1);
      if (!r.plan.sunUp) {
        std::cout << ": the sun is below the horizon: no shadow\n";
        continue;
      }
      std::cout << ": existing shadow " << plans::FixedText(r.plan.existingArea * toM2) << " " << areaUnit << ", new shadow "
                << plans::FixedText(r.plan.addedArea * toM2) << " " << areaUnit
                << (r.plan.clipped ? " (cut at the plan's extent)" : "") << "\n";
      for (const plans::AreaShadow& a : r.plan.areas) {
        std::cout << "  " << ConsoleText(a.name) << ": in shadow " << plans::FixedText(a.before * 100) << " % before, "
                  << plans::FixedText(a.after * 100) << " % with the proposal\n";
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

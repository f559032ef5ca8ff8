#include "assess/report_pdf.h"

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "assess/vsc.h"
#include "core/datetime.h"
#include "model/model.h"
#include "render/report_pdf.h"

namespace umbra::assess {
namespace {

std::string Num(double v, const char* fmt = "%g") {
  char buf[48];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

std::string DayMonth(const MonthDay& md) {
  return DayMonthText(md.day, md.month);
}

std::string FullDate(double day) {
  const CivilDateTime c = DecodeDateTime(day);
  return DayMonthText(c.day, c.month) + " " + std::to_string(c.year);
}

std::string Degrees(double deg, bool ns) {
  const char hemi = ns ? (deg < 0 ? 'S' : 'N') : (deg < 0 ? 'W' : 'E');
  return Num(std::fabs(deg), "%.4f") + "\u00b0 " + hemi;
}

std::string Bound(const WindowBound& b) {
  switch (b.kind) {
    case BoundKind::Clock: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%02d:%02d", b.clock_min / 60, b.clock_min % 60);
      return buf;
    }
    case BoundKind::Sunrise:
    case BoundKind::Sunset: {
      const std::string sun = b.kind == BoundKind::Sunrise ? "sunrise" : "sunset";
      if (b.offset_min == 0) return sun;
      return Num(std::fabs(b.offset_min) / 60) + " h " + (b.offset_min > 0 ? "after " : "before ") + sun;
    }
  }
  return "";
}

// The days a rule was judged on, in words.
std::string DaysText(const Rule& r, const std::vector<double>& days, const AssessOptions& o) {
  if (r.measure == Measure::ProbableSunlight) {
    return "every hour of the weather file's year (sunshine hours placed in " + std::to_string(o.year) +
           "); winter from " + DayMonth(r.winterFrom) + " to " + DayMonth(r.winterTo);
  }
  switch (r.dates.kind) {
    case DatesKind::List: {
      std::string t;
      for (double d : days) t += (t.empty() ? "" : ", ") + FullDate(d);
      return t;
    }
    case DatesKind::EveryDay:
      return "every day from " + (days.empty() ? DayMonth(r.dates.from) : FullDate(days.front())) + " to " +
             (days.empty() ? DayMonth(r.dates.to) : FullDate(days.back())) + " (" + std::to_string(days.size()) +
             " days)";
    case DatesKind::Pick:
      return (days.empty() ? std::string("a day") : FullDate(days.front())) + ", chosen from " +
             DayMonth(r.dates.from) + " to " + DayMonth(r.dates.to);
  }
  return "";
}

std::string MeasureText(const Rule& r) {
  switch (r.measure) {
    case Measure::PointHours:
      return "hours of sun at the face's reference point";
    case Measure::LongestSpell:
      return "the longest continuous spell of sun at the face's reference point";
    case Measure::AreaShare:
      return "the share of the area (sample points) with at least " + Num(r.minHours) + " h of sun";
    case Measure::LitAreaHours:
      return "hours during which at least " + Num(r.minArea_m2) + " m\u00b2 of the face is in sun";
    case Measure::NewShadow:
      return "the proposal's new shadow on the face: start, end, duration and largest share";
    case Measure::ProbableSunlight:
      return "the share of the weather file's sunshine hours (direct normal irradiance at least " +
             Num(r.sunshineDni_W_m2) + " W/m\u00b2) in which the sun reaches the face's reference point";
    case Measure::Vsc:
      return std::string(kVscMethod);
  }
  return "";
}

std::string PassText(const Rule& r) {
  std::string t;
  if (!r.atLeastPerDate.empty()) {
    for (size_t i = 0; i < r.atLeastPerDate.size(); ++i) {
      t += (t.empty() ? "at least " : ", or ") + FormatValue(r, r.atLeastPerDate[i]) +
           (i < r.dates.list.size() ? " on " + DayMonth(r.dates.list[i]) : "");
    }
  } else if (!r.levels.empty()) {
    for (const Level& l : r.levels) {
      t += (t.empty() ? "at least " : ", ") + FormatValue(r, l.atLeast) + (l.name.empty() ? "" : " (" + l.name + ")");
    }
  }
  if (r.winterAtLeast) t += ", " + Num(*r.winterAtLeast) + " % in winter";
  if (r.ratioAtLeast) t += "; or at least " + Num(*r.ratioAtLeast) + " times the value before";
  if (r.noticeableRatioBelow && r.noticeableLossMoreThan) {
    t += "; a loss is noticeable below " + Num(*r.noticeableRatioBelow) + " times the former value and more than " +
         Num(*r.noticeableLossMoreThan) + " % of the year lost";
  }
  if (r.dwellingsAtLeast) t += "; at least " + Num(*r.dwellingsAtLeast) + " % of dwellings";
  if (r.dwellingsWithoutSunAtMost) t += ", at most " + Num(*r.dwellingsWithoutSunAtMost) + " % without sun";
  return t.empty() ? "none (a listing)" : t;
}

std::string Value(const Rule& r, const std::optional<double>& v) { return v ? FormatValue(r, *v) : "\u2013"; }

unsigned VerdictRgb(Verdict v) {
  switch (v) {
    case Verdict::Pass:
      return 0x1b7a2e;
    case Verdict::Fail:
      return 0xb3261e;
    case Verdict::NoticeableLoss:
      return 0xb35a00;
    case Verdict::NotApplicable:
      return 0x777777;
    case Verdict::Reported:
      return 0x10355a;
  }
  return 0x1a1a1a;
}

}  // namespace

Status WriteReportPdf(const AssessReport& report, const SceneFile& scene, const AssessOptions& options,
                      const std::string& studyName, const std::string& path) {
  render::ReportDocument doc;
  doc.title = "Overshadowing assessment";
  doc.subtitle = studyName;

  // the site and its sun
  const Site site = SiteOfScene(scene);
  render::ReportSection siteSec;
  siteSec.heading = "The site";
  std::string place = site.City.empty() ? "" : site.City;
  if (!site.Country.empty()) place += (place.empty() ? "" : ", ") + site.Country;
  siteSec.paragraphs.push_back((place.empty() ? std::string() : place + ": ") + "latitude " +
                               Degrees(site.Latitude, true) + ", longitude " + Degrees(site.Longitude, false) +
                               "; time zone UTC" + (site.TimeZone >= 0 ? "+" : "\u2212") +
                               Num(std::fabs(site.TimeZone)) +
                               (site.useDS ? ", with daylight saving" : ", without daylight saving") + ".");
  siteSec.paragraphs.push_back(
      "The sun's position is computed for the site at each time counted. Each face is judged with the existing "
      "objects (group 1, \"before\") and with the proposal added (groups 1 and 2, \"after\"). A window is judged "
      "at its reference point, exactly; an area over a grid of sample points (Speed / Accuracy " +
      std::to_string(options.speedSetting) + "). " + std::to_string(report.faces.size()) + " faces, " +
      std::to_string(scene.group1.size()) + " existing and " + std::to_string(scene.group2.size()) +
      " proposed casting polygons.");
  doc.sections.push_back(std::move(siteSec));

  render::ReportSection rulesSec;
  rulesSec.heading = "Rules and their sources";
  bool weatherUsed = false;
  for (const Rule& r : report.rules) {
    std::vector<double> days;
    (void)RuleDays(r, options, days);
    rulesSec.paragraphs.push_back(r.id + ": " + r.title);
    rulesSec.paragraphs.push_back("Source: " + r.source);
    for (const std::string& n : r.notes) rulesSec.paragraphs.push_back("Note: " + n);
    std::string how = "As run: " + MeasureText(r);
    if (r.measure == Measure::Vsc) {
      rulesSec.paragraphs.push_back(how + "; passes: " + PassText(r) + ".");
      continue;
    }
    how += "; days: " + DaysText(r, days, options);
    if (r.measure != Measure::ProbableSunlight) {
      how += "; from " + Bound(r.start) + " to " + Bound(r.stop) + (r.standardTime ? " (standard time)" : "") +
             ", in steps of " + Num(r.step_min.value_or(kDefaultStep_min)) + " min";
    }
    how += r.minAltitude_deg ? "; the sun counts at " + Num(*r.minAltitude_deg) + "\u00b0 above the horizon or higher"
                             : "; the sun counts above the horizon";
    how += "; passes: " + PassText(r) + ".";
    rulesSec.paragraphs.push_back(how);
    weatherUsed = weatherUsed || r.measure == Measure::ProbableSunlight;
  }
  doc.sections.push_back(std::move(rulesSec));

  if (weatherUsed && options.weather != nullptr) {
    const WeatherFile& w = *options.weather;
    render::ReportSection weatherSec;
    weatherSec.heading = "Weather file";
    std::string where = w.city;
    if (!w.country.empty()) where += (where.empty() ? "" : ", ") + w.country;
    weatherSec.paragraphs.push_back(
        "Sunshine probability comes from the weather file " + w.name + (where.empty() ? "" : " (" + where + ")") +
        ", latitude " + Degrees(w.latitude, true) + ", longitude " + Degrees(w.longitude, false) +
        ", time zone UTC" + (w.timeZone >= 0 ? "+" : "\u2212") + Num(std::fabs(w.timeZone)) +
        ": an hour of the file is a sunshine hour when its direct normal irradiance reaches the rule's threshold; "
        "each hour is placed at the middle of the hour it ends, in the file's standard time, and the sun's "
        "position at that time is the site's.");
    doc.sections.push_back(std::move(weatherSec));
  }
  if (!report.notes.empty()) {
    render::ReportSection notesSec;
    notesSec.heading = "Notes";
    notesSec.paragraphs = report.notes;
    doc.sections.push_back(std::move(notesSec));
  }

  // the plan
  doc.planHeading = "Site plan";
  doc.plan.existing = scene.group1;
  doc.plan.proposal = scene.group2;
  doc.plan.north = scene.settings.North;
  doc.plan.unit_m = UnitInMetres(scene.units);
  doc.plan.unitName = scene.units;
  for (size_t k = 0; k < scene.faces.size(); ++k) {
    const SceneFace& f = scene.faces[k];
    doc.plan.faces.push_back({std::to_string(k + 1), f.surface, f.reference, f.side});
  }

  // the table
  doc.table.heading = "Verdicts";
  doc.table.header = {"No.", "Face", "Label", "Rule", "Before", "After", "Ratio", "Verdict", "Reason"};
  doc.table.widths = {3, 7, 11, 11, 6, 6, 5, 8, 43};
  for (size_t k = 0; k < report.faces.size(); ++k) {
    const FaceReport& f = report.faces[k];
    for (size_t i = 0; i < f.results.size() && i < report.rules.size(); ++i) {
      const FaceRuleResult& r = f.results[i];
      const Rule& rule = report.rules[i];
      render::ReportRow row;
      row.cells = {std::to_string(k + 1),
                   f.id,
                   f.label == f.id ? "" : f.label,
                   r.rule,
                   Value(rule, r.before),
                   Value(rule, r.after),
                   r.ratio ? Num(*r.ratio, "%.2f") : "\u2013",
                   std::string(VerdictText(r.verdict)),
                   r.reason + (r.referencePoint ? " Point (" + r.referencePlane + "): (" +
                                                      Num(r.referencePoint->x, "%.3f") + ", " +
                                                      Num(r.referencePoint->y, "%.3f") + ", " +
                                                      Num(r.referencePoint->z, "%.3f") + ")."
                                                : std::string())};
      row.highlightColumn = 7;
      row.highlightRgb = VerdictRgb(r.verdict);
      doc.table.rows.push_back(std::move(row));
    }
  }

  // the maps of the areas
  for (size_t k = 0; k < report.faces.size(); ++k) {
    const FaceReport& f = report.faces[k];
    for (size_t i = 0; i < f.results.size() && i < report.rules.size(); ++i) {
      const FaceRuleResult& r = f.results[i];
      if (r.sunHours.empty()) continue;
      const Rule& rule = report.rules[i];
      std::vector<double> days;
      (void)RuleDays(rule, options, days);
      render::ReportMaps m;
      m.heading = "Face " + std::to_string(k + 1) + ", " + f.id + (f.label == f.id ? "" : " (" + f.label + ")") +
                  ": hours of sun, rule " + rule.id;
      m.caption = "Hours of sun at each sample point, summed over " + DaysText(rule, days, options) + ", from " +
                  Bound(rule.start) + " to " + Bound(rule.stop) + (rule.standardTime ? " (standard time)" : "") +
                  "; before (existing objects) and after (with the proposal).";
      m.figureCaption = "Face " + std::to_string(k + 1) + " " + f.id + ", rule " + rule.id;
      m.map = r.sunHours;
      m.view = f.view;
      doc.maps.push_back(std::move(m));
    }
  }
  return render::WriteReportPdf(doc, path);
}

}  // namespace umbra::assess

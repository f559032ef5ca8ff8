#include "assess/report_pdf.h"

#include <algorithm>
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

// "17 Jan": the table's day, short enough to stay on one line.
std::string ShortDate(double day) {
  const CivilDateTime c = DecodeDateTime(day);
  return std::to_string(c.day) + " " + std::string(MonthName(c.month)).substr(0, 3);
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
    case Measure::SkyView:
      return std::string(kSkyViewMethod);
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

// A face's size for the plan: a window's width and height, an area's
// extent along x and y (scene units times toUnit).
std::string FaceSize(const SceneFace& f, double toUnit, const std::string& unit) {
  if (f.surface.empty()) return "";
  double lo[3] = {f.surface[0].x, f.surface[0].y, f.surface[0].z}, hi[3] = {lo[0], lo[1], lo[2]};
  for (const point& q : f.surface) {
    const double c[3] = {q.x, q.y, q.z};
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], c[a]);
      hi[a] = std::max(hi[a], c[a]);
    }
  }
  const double dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
  const double first = f.kind == FaceKind::Area ? dx : std::hypot(dx, dy);
  const double second = f.kind == FaceKind::Area ? dy : dz;
  return Num(first * toUnit, "%.2f") + " \u00d7 " + Num(second * toUnit, "%.2f") + unit;
}

// The point of the polygons nearest to from, seen from above (x, y), and its
// distance; false when there are none.
bool NearestInPlan(const PolygonList& polys, const point& from, std::optional<point>& nearest, double& dist) {
  double best = -1;
  for (PolygonView poly : polys) {
    const size_t n = poly.size();
    for (size_t i = 0; i < n; ++i) {
      const point& a = poly[i];
      const point& b = poly[(i + 1) % n];
      const double ex = b.x - a.x, ey = b.y - a.y, len2 = ex * ex + ey * ey;
      double t = len2 > 0 ? ((from.x - a.x) * ex + (from.y - a.y) * ey) / len2 : 0;
      t = std::clamp(t, 0.0, 1.0);
      const point q{a.x + t * ex, a.y + t * ey, a.z + t * (b.z - a.z)};
      const double d = std::hypot(q.x - from.x, q.y - from.y);
      if (best < 0 || d < best) {
        best = d;
        nearest = q;
      }
    }
  }
  if (best < 0) return false;
  dist = best;
  return true;
}

}  // namespace

render::ReportTable SummaryTable(const AssessReport& report) {
  render::ReportTable t;
  t.heading = "Summary";
  t.header = {"No.", "Face", "Label"};
  t.widths = {3, 8, 12};
  for (const Rule& r : report.rules) {
    t.header.push_back(r.id);
    t.widths.push_back(9);
  }
  // the first rule of each sky measure gives its columns
  struct SkyColumns {
    size_t rule;
    std::string name;
  };
  std::vector<SkyColumns> sky;
  for (const auto& [m, name] : {std::pair{Measure::Vsc, "VSC"}, std::pair{Measure::SkyView, "Sky view"}}) {
    for (size_t i = 0; i < report.rules.size(); ++i) {
      if (report.rules[i].measure != m) continue;
      sky.push_back({i, name});
      for (const char* what : {" before", " after", " ratio"}) {
        t.header.push_back(std::string(name) + what);
        t.widths.push_back(6);
      }
      break;
    }
  }
  for (size_t k = 0; k < report.faces.size(); ++k) {
    const FaceReport& f = report.faces[k];
    render::ReportRow row;
    row.cells = {std::to_string(k + 1), f.id, f.label == f.id ? "" : f.label};
    for (size_t i = 0; i < report.rules.size(); ++i) {
      row.cells.push_back(i < f.results.size() ? std::string(VerdictText(f.results[i].verdict)) : "\u2013");
    }
    for (const SkyColumns& c : sky) {
      const Rule& rule = report.rules[c.rule];
      const bool has = c.rule < f.results.size() && f.results[c.rule].verdict != Verdict::NotApplicable;
      const FaceRuleResult empty;
      const FaceRuleResult& r = has ? f.results[c.rule] : empty;
      row.cells.push_back(Value(rule, r.before));
      row.cells.push_back(Value(rule, r.after));
      row.cells.push_back(r.ratio ? Num(*r.ratio, "%.2f") : "\u2013");
    }
    // one rule: its verdict coloured; several: none stands for the face
    if (report.rules.size() == 1 && !f.results.empty()) {
      row.highlightColumn = 3;
      row.highlightRgb = VerdictRgb(f.results[0].verdict);
    }
    t.rows.push_back(std::move(row));
  }
  return t;
}

Status WriteReportPdf(const AssessReport& report, const SceneFile& scene, const AssessOptions& options,
                      const std::string& studyName, const std::string& path) {
  render::ReportDocument doc;
  doc.title = "Overshadowing assessment";
  doc.subtitle = studyName;

  // the cover: what the scene says of the study, the program, the assumptions
  const SceneReportInfo& info = scene.report;
  doc.cover.particulars = {{"Project", info.project}, {"Address", info.address},
                           {"Author", info.author},   {"Organisation", info.organisation},
                           {"Date", info.date},       {"Notes", info.notes}};
#ifdef UMBRASCOPE_VERSION
  doc.cover.program = std::string("Made with Umbrascope ") + UMBRASCOPE_VERSION + ".";
#endif
  doc.cover.assumptions = {
      "The sun's position is computed for the site's latitude, longitude and time zone at each time counted; "
      "a time counts only while the sun stands at or above the altitude each rule gives (or above the "
      "horizon).",
      "The casting objects are opaque and cast their shadows exactly; light reflected by them or passing "
      "through glass is not counted.",
      "Each face is judged with the existing objects (group 1, \"before\") and with the proposal added "
      "(groups 1 and 2, \"after\"). A window is judged at its reference point; an area over a grid of "
      "sample points (Speed / Accuracy " + std::to_string(options.speedSetting) + ").",
      "The rules' days fall in " + std::to_string(options.year) +
          "; their numbers and sources are listed under \"Rules and their sources\"."};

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
    if (IsSkyMeasure(r.measure)) {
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
  const std::string unit = doc.plan.unit_m > 0 ? " m" : " " + (scene.units.empty() ? "units" : scene.units);
  const double toUnit = doc.plan.unit_m > 0 ? doc.plan.unit_m : 1;
  for (size_t k = 0; k < scene.faces.size(); ++k) {
    const SceneFace& f = scene.faces[k];
    render::ReportPlan::Face pf{std::to_string(k + 1), f.surface, f.reference, f.side, FaceSize(f, toUnit, unit),
                                std::nullopt, ""};
    double dist = 0;
    if (NearestInPlan(scene.group2, f.reference, pf.nearestProposal, dist)) pf.distance = Num(dist * toUnit, "%.1f") + unit;
    doc.plan.faces.push_back(std::move(pf));
  }

  doc.summary = SummaryTable(report);

  // the table: the verdicts, and apart from them the rules that do not
  // apply to a face; the label column only where a label says more than the id
  bool labels = false;
  for (const FaceReport& f : report.faces) labels = labels || (!f.label.empty() && f.label != f.id);
  const auto columns = [&](std::vector<std::string> cells) {
    if (!labels) cells.erase(cells.begin() + 2);
    return cells;
  };
  doc.table.heading = "Verdicts";
  doc.table.note = "Day: the day the values are of; for a rule judged on several days, the worst day with the "
                   "proposal. Rules that do not apply to a face are listed after this table.";
  doc.table.header = columns({"No.", "Face", "Label", "Rule", "Day", "Before", "After", "Ratio", "Verdict", "Reason"});
  doc.table.widths = labels ? std::vector<double>{3, 7, 11, 11, 6, 6, 6, 5, 8, 37}
                            : std::vector<double>{3, 7, 11, 6, 6, 6, 5, 8, 48};
  doc.table.keepWhole = labels ? std::vector<bool>{true, true, false, true, true, false, false, false, true, false}
                               : std::vector<bool>{true, true, true, true, false, false, false, true, false};
  render::ReportTable& na = doc.moreTables.emplace_back();
  na.heading = "Not applicable";
  na.note = "These rules are not applicable to these faces, for the reason given.";
  na.header = columns({"No.", "Face", "Label", "Rule", "Reason"});
  na.widths = labels ? std::vector<double>{3, 7, 11, 11, 68} : std::vector<double>{3, 7, 11, 79};
  na.keepWhole = labels ? std::vector<bool>{true, true, false, true, false} : std::vector<bool>{true, true, true, false};
  for (size_t k = 0; k < report.faces.size(); ++k) {
    const FaceReport& f = report.faces[k];
    for (size_t i = 0; i < f.results.size() && i < report.rules.size(); ++i) {
      const FaceRuleResult& r = f.results[i];
      const Rule& rule = report.rules[i];
      render::ReportRow row;
      if (r.verdict == Verdict::NotApplicable) {
        row.cells = columns({std::to_string(k + 1), f.id, f.label, r.rule, r.reason});
        na.rows.push_back(std::move(row));
        continue;
      }
      row.cells = columns({std::to_string(k + 1),
                           f.id,
                           f.label,
                           r.rule,
                           r.day ? ShortDate(*r.day) : "\u2013",
                           Value(rule, r.before),
                           Value(rule, r.after),
                           r.ratio ? Num(*r.ratio, "%.2f") : "\u2013",
                           std::string(VerdictText(r.verdict)),
                           r.reason + (r.referencePoint ? " Point (" + r.referencePlane + "): (" +
                                                              Num(r.referencePoint->x, "%.3f") + ", " +
                                                              Num(r.referencePoint->y, "%.3f") + ", " +
                                                              Num(r.referencePoint->z, "%.3f") + ")."
                                                        : std::string())});
      row.highlightColumn = labels ? 8 : 7;
      row.highlightRgb = VerdictRgb(r.verdict);
      doc.table.rows.push_back(std::move(row));
    }
  }

  // the maps of the areas
  for (size_t k = 0; k < report.faces.size(); ++k) {
    const FaceReport& f = report.faces[k];
    for (size_t i = 0; i < f.results.size() && i < report.rules.size(); ++i) {
      const FaceRuleResult& r = f.results[i];
      const Rule& rule = report.rules[i];
      if (!r.skyMap.empty()) {
        const bool vsc = rule.measure == Measure::Vsc;
        render::ReportMaps m;
        m.measure = vsc ? "vertical sky component" : "sky view factor";
        m.heading = "Face " + std::to_string(k + 1) + ", " + f.id + (f.label == f.id ? "" : " (" + f.label + ")") +
                    ": " + m.measure + ", rule " + rule.id;
        m.caption = std::string(vsc ? "The vertical sky component (CIE standard overcast sky)"
                                    : "The sky view factor (uniform sky)") +
                    " at each sample point of the face, on its plane, in per cent; before (existing objects) and "
                    "after (with the proposal)." +
                    (std::isnan(r.skyMap.threshold)
                         ? std::string()
                         : " The white line bounds the points at or above the rule's " +
                               Num(r.skyMap.threshold, "%g") + " %.");
        m.figureCaption = "Face " + std::to_string(k + 1) + " " + f.id + ", rule " + rule.id;
        m.values = r.skyMap;
        m.view = f.view;
        doc.maps.push_back(std::move(m));
        continue;
      }
      if (r.sunHours.empty()) continue;
      std::vector<double> days;
      (void)RuleDays(rule, options, days);
      render::ReportMaps m;
      m.heading = "Face " + std::to_string(k + 1) + ", " + f.id + (f.label == f.id ? "" : " (" + f.label + ")") +
                  ": hours of sun, rule " + rule.id;
      m.caption = "Hours of sun at each sample point, summed over " + DaysText(rule, days, options) + ", from " +
                  Bound(rule.start) + " to " + Bound(rule.stop) + (rule.standardTime ? " (standard time)" : "") +
                  "; before (existing objects) and after (with the proposal).";
      if (rule.measure == Measure::AreaShare) {
        // the line the rule's share is counted against, and the shares on either side of it
        m.contour_h = rule.minHours;
        m.caption += " The dashed line bounds the part of the area in sun for at least " + Num(rule.minHours) +
                     " h: " + Value(rule, r.before) + " of it before, " + Value(rule, r.after) +
                     " with the proposal; passes: " + PassText(rule) + ".";
      }
      m.figureCaption = "Face " + std::to_string(k + 1) + " " + f.id + ", rule " + rule.id;
      m.map = r.sunHours;
      m.view = f.view;
      doc.maps.push_back(std::move(m));
    }
  }
  return render::WriteReportPdf(doc, path);
}

}  // namespace umbra::assess

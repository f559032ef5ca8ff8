#include "assess/assess.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "assess/vsc.h"
#include "core/angles.h"
#include "core/datetime.h"
#include "core/geometry.h"
#include "engine/cull.h"
#include "engine/fastscan.h"
#include "engine/prepare.h"
#include "engine/shading.h"
#include "engine/worker.h"
#include "exchange/intake.h"
#include "model/model.h"
#include "model/planar.h"
#include "plans/shadow_plan.h"
#include "solar/solar.h"

namespace umbra::assess {
namespace {

constexpr std::int64_t kMsPerHour = 3'600'000;
constexpr double kMsPerDay = 86'400'000.0;

// An exact value num / den (den > 0) in a measure's unit: hours as
// milliseconds / kMsPerHour, a share as count * 100 / total. Verdicts compare
// these, never their doubles, so a value that reaches a threshold reaches it.
struct Exact {
  std::int64_t num = 0, den = 1;
  double value() const { return static_cast<double>(num) / static_cast<double>(den); }
};
__extension__ typedef __int128 Wide;  // products of two or three counts and denominators

Exact HoursOf(std::int64_t ms) { return Exact{ms, kMsPerHour}; }

// The sign of a - b.
int Compare(const Exact& a, const Exact& b) {
  const Wide l = static_cast<Wide>(a.num) * b.den, r = static_cast<Wide>(b.num) * a.den;
  return (l > r) - (l < r);
}

// A rule's number as the decimal it was written in: 1.5 is 3/2 and 0.8 is
// 4/5, not the nearest doubles. The shortest decimal that reads back as v is
// the one the rule file gave; beyond nine decimals it is rounded to them.
Exact Decimal(double v) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  const std::string_view text(buf, ec == std::errc() ? static_cast<size_t>(end - buf) : 0);
  const size_t dot = text.find('.');
  const size_t decimals = dot == std::string_view::npos ? 0 : text.size() - dot - 1;
  if (text.empty() || decimals > 9 || std::fabs(v) > 1e9) return Exact{std::llround(v * 1e9), 1'000'000'000};
  Exact e{0, 1};
  for (char ch : text) {
    if (ch < '0' || ch > '9') continue;
    e.num = e.num * 10 + (ch - '0');
  }
  for (size_t i = 0; i < decimals; ++i) e.den *= 10;
  if (v < 0) e.num = -e.num;
  return e;
}

// a >= k * b, exactly.
bool AtLeastTimes(const Exact& a, const Exact& k, const Exact& b) {
  return static_cast<Wide>(a.num) * k.den * b.den >= static_cast<Wide>(k.num) * b.num * a.den;
}

// after / before as a double, when before is above 0.
std::optional<double> Ratio(const Exact& before, const Exact& after) {
  if (before.num <= 0) return std::nullopt;
  const Wide n = static_cast<Wide>(after.num) * before.den, d = static_cast<Wide>(after.den) * before.num;
  return static_cast<double>(static_cast<long double>(n) / static_cast<long double>(d));
}

bool IsHours(const Rule& r) {
  return r.measure == Measure::PointHours || r.measure == Measure::LitAreaHours ||
         r.measure == Measure::LongestSpell || r.measure == Measure::NewShadow;
}

// The decimals a rule's value is shown with.
int ShownDecimals(const Rule& r) { return IsHours(r) || IsSkyMeasure(r.measure) ? 2 : 1; }

std::string Fixed(double v, int decimals, const Rule& r) {
  char buf[64];
  std::snprintf(buf, sizeof buf, IsHours(r) ? "%.*f h" : "%.*f %%", decimals, v);
  return buf;
}

// A threshold as FormatValue shows it, with more decimals when it has them.
std::string ShowThreshold(const Rule& r, double threshold) {
  int decimals = 0;
  for (std::int64_t den = Decimal(threshold).den; den > 1; den /= 10) ++decimals;
  return Fixed(threshold, std::max(ShownDecimals(r), decimals), r);
}

// A value as FormatValue shows it, with as many more decimals as it takes
// not to read the same as a threshold it differs from: the reason never says
// 4.50 h where the verdict counted less than 4.5 h.
std::string ShowAgainst(const Rule& r, const Exact& v, double threshold) {
  const Exact t = Decimal(threshold);
  int decimals = ShownDecimals(r);
  for (; Compare(v, t) != 0 && decimals < 9; ++decimals) {
    if (Fixed(v.value(), decimals, r) != Fixed(threshold, decimals, r)) break;
  }
  return Fixed(v.value(), decimals, r);
}


std::string Clock(double t) {
  const double minutes = std::round((t - std::floor(t)) * 1440);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(minutes) / 60, static_cast<int>(minutes) % 60);
  return buf;
}

std::string DayText(double date) {
  const CivilDateTime c = DecodeDateTime(date);
  return DayMonthText(c.day, c.month);
}

std::string Num(double v, const char* fmt = "%.2f") {
  char buf[48];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

bool Applies(const Rule& r, FaceKind k) {
  return r.applies == Applies::Any || (r.applies == Applies::Window) == (k == FaceKind::Window);
}

bool SunCounts(const Rule& r, double altitude_deg) {
  return r.minAltitude_deg ? altitude_deg >= *r.minAltitude_deg : altitude_deg > 0;
}

// One step of a rule's day and the sun's position then: the same for every
// face, so found once per rule.
struct SunStep {
  double time = 0, from = 0, to = 0;  // the stretch it stands for (day numbers)
  std::int64_t length_ms = 0;
  double alt_deg = 0, az_deg = 0;
  bool counts = false;  // the sun at the rule's minimum altitude or higher
};
// A weather file's sunshine hour and the sun then.
struct SunHour {
  double alt_deg = 0, az_deg = 0;
  bool counts = false, winter = false;
};
// The sun of one rule: per day its steps, or for probable sunlight the
// weather file's sunshine hours.
struct RuleSun {
  std::vector<std::vector<SunStep>> days;
  std::vector<SunHour> hours;
  std::int64_t sunshineHours = 0;  // the year's total, whether the sun counts or not
  double lowestAlt_deg = 90;  // the lowest sun that counts
};

// A casting polygon's box in the scene's frame.
struct Extent {
  double minX = 0, minY = 0, maxX = 0, maxY = 0, minZ = 0, maxZ = 0;
  bool finite = false;
};
Extent ExtentOf(PolygonView g) {
  Extent e{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL, true};
  for (const point& v : g) {
    e.finite = e.finite && std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
    e.minX = std::min(e.minX, v.x);
    e.maxX = std::max(e.maxX, v.x);
    e.minY = std::min(e.minY, v.y);
    e.maxY = std::max(e.maxY, v.y);
    e.minZ = std::min(e.minZ, v.z);
    e.maxZ = std::max(e.maxZ, v.z);
  }
  return e;
}

// The study of a face against the given groups, as PrepareFace.
Study PrepareFaceWith(const SceneFile& scene, const SceneFace& face, PolygonList group1, PolygonList group2,
                      point& reference) {
  Study st;
  st.site() = SiteOfScene(scene);
  st.RealSize = scene.settings.RealSize;
  st.Surface = face.surface;
  st.SurfaceSide = face.side;
  st.Group1 = std::move(group1);
  st.Group2 = std::move(group2);
  PrepareGeometry(st, /*debug=*/false, "");
  reference = ReplayHistory(face.reference, st.TransformHist);
  reference.z = 0;  // on the face's plane, within the scene's tolerance
  return st;
}

// A face made ready: its study in the face frame, its reference point there,
// and for the area measures its sample grid.
struct Face {
  const SceneFace* scene = nullptr;
  Study study;
  point reference;
  SampleGrid grid;
  bool gridBuilt = false;
  double area = 0;  // in the scene's units squared
  // The polygons that can shade the reference point, per sun direction of the
  // point rules (none when no point rule judges the face).
  std::unique_ptr<CastingIndex> index;
  std::vector<std::uint32_t> candidates1, candidates2;
};

// Whether the polygon g, projected along S onto the plane z = 0, covers p
// (within the kernel's tolerance); shadow is a buffer.
bool Covers(const point& p, const point& S, PolygonView g, pntarr& shadow) {
  if (g.size() < 3) return false;
  shadow.resize(g.size());
  bool left = true, right = true, below = true, above = true;
  for (size_t i = 0; i < g.size(); ++i) {
    shadow[i] = ProjectAlongSun(g[i], S);
    left = left && shadow[i].x < p.x - 0.01;
    right = right && shadow[i].x > p.x + 0.01;
    below = below && shadow[i].y < p.y - 0.01;
    above = above && shadow[i].y > p.y + 0.01;
  }
  // beyond the boundary tolerance on one side: cannot cover the point
  if (left || right || below || above) return false;
  return PntInPly(p, shadow) >= 0;
}

// PointInSun over the polygons of group at the given positions.
bool PointInSunOf(const point& p, const point& S, const PolygonList& group, const std::vector<std::uint32_t>& only) {
  if (!(S.z > 0)) return false;
  pntarr shadow;
  for (std::uint32_t k : only) {
    if (Covers(p, S, group[k], shadow)) return false;
  }
  return true;
}

// The point's sun before and with the proposal. The index gives, for its
// directions, every polygon whose shadow's box can come within PointInSun's
// 0.01 of the point (it was built for that box around it), so the answer is
// that of every polygon.
void PointLight(Face& f, const point& S, bool& before, bool& after) {
  if (f.index && f.index->Candidates(S, f.candidates1, f.candidates2)) {
    before = PointInSunOf(f.reference, S, f.study.Group1, f.candidates1);
    after = before && PointInSunOf(f.reference, S, f.study.Group2, f.candidates2);
    return;
  }
  before = PointInSun(f.reference, S, f.study.Group1);
  after = before && PointInSun(f.reference, S, f.study.Group2);
}

// What one day gives for one face: the values before and with the proposal.
struct DayValues {
  Exact before, after;  // hours, or percent for an area share
  // the new shadow
  double firstNew = -1, lastNew = -1, maxNewShare = 0;
  std::int64_t new_ms = 0;
};

// The day's value for a point measure (hours, or the longest spell).
DayValues PointDay(Face& f, const Site& site, const Rule& r, const std::vector<SunStep>& steps) {
  DayValues v;
  std::int64_t before_ms = 0, after_ms = 0, runBefore = 0, runAfter = 0;
  for (const SunStep& s : steps) {
    bool litBefore = false, litAfter = false;
    if (s.counts) {
      const point S = SunDirection(s.alt_deg, s.az_deg, FaceFrameOf(site, f.study));
      PointLight(f, S, litBefore, litAfter);
    }
    if (r.measure == Measure::LongestSpell) {
      runBefore = litBefore ? runBefore + s.length_ms : 0;
      runAfter = litAfter ? runAfter + s.length_ms : 0;
      before_ms = std::max(before_ms, runBefore);
      after_ms = std::max(after_ms, runAfter);
    } else {
      before_ms += litBefore ? s.length_ms : 0;
      after_ms += litAfter ? s.length_ms : 0;
    }
  }
  v.before = HoursOf(before_ms);
  v.after = HoursOf(after_ms);
  return v;
}

// The hours of sun at each sample point of the face's grid over the day's
// steps, before and with the proposal (0 outside the face): what the area
// share counts, and what the maps of an area show.
void PointHoursOfDay(Face& f, const Site& site, DaylightSavingCache& ds, const Rule& r, double date, ScanContext& scan,
                     std::vector<std::int64_t>& msBefore, std::vector<std::int64_t>& msAfter) {
  SampleGrid& g = f.grid;
  msBefore.assign(g.ShadeFlags.size(), 0);
  msAfter.assign(g.ShadeFlags.size(), 0);
  double start = 0, stop = 0;
  for (const TimeStep& s : DaySteps(site, ds, r, date, start, stop)) {
    double alt = 0, az = 0;
    CalcSun(site, ds, s.time, alt, az);
    if (!SunCounts(r, alt)) continue;
    ShadeCounts counts;
    double p1 = 0, p2 = 0, pt = 0;
    if (ShadeAtSunPosition(site, f.study, g, scan, alt, az, counts, p1, p2, pt) !=
        TProcessResult::ProcessOK) {
      continue;  // the sun behind the face: no point of it is lit
    }
    for (size_t k = 0; k < g.ShadeFlags.size(); ++k) {
      const ShadeFlag fl = g.ShadeFlags[k];
      if (fl == NotShaded || fl == ShadedG2) msBefore[k] += s.length_ms;
      if (fl == NotShaded) msAfter[k] += s.length_ms;
    }
  }
}

// Whether a rule's area measure takes the face's share at each time, which
// an exact area can give (an area share counts hours per sample point).
bool ExactApplies(const Rule& r) { return r.measure == Measure::LitAreaHours || r.measure == Measure::NewShadow; }

// The day's value for an area measure, from the grid's scans, or with exact
// (for a measure ExactApplies to) from the exact areas of the shadows, the
// grid then scanned only for the maps.
// mapBefore, mapAfter (when not null): each sample point's milliseconds of sun are added to them.
DayValues AreaDay(Face& f, const Site& site, const Rule& r, const std::vector<SunStep>& steps, ScanContext& scan,
                  double unit_m, bool exact, std::vector<std::int64_t>* mapBefore, std::vector<std::int64_t>* mapAfter) {
  DayValues v;
  SampleGrid& g = f.grid;
  exact = exact && ExactApplies(r);
  const bool maps = mapBefore != nullptr && mapAfter != nullptr;
  std::vector<std::int64_t> msBefore, msAfter;
  if (r.measure == Measure::AreaShare) {
    msBefore.assign(g.ShadeFlags.size(), 0);
    msAfter.assign(g.ShadeFlags.size(), 0);
  }
  std::int64_t before_ms = 0, after_ms = 0;
  const double area_m2 = f.area * unit_m * unit_m;
  for (const SunStep& s : steps) {
    if (!s.counts) continue;
    // the shares shaded before and with the proposal as num / den: sample
    // points over the points inside, or exact fractions over 1
    double den = 1, shadedBefore = 0, shadedAfter = 0;
    bool anyNew = false;
    if (exact) {
      const point S = SunDirection(s.alt_deg, s.az_deg, FaceFrameOf(site, f.study));
      if (!(S.z > 0)) continue;  // the sun behind the face: none of it is lit
      const plans::FaceShares sh = plans::ExactFaceShares(f.study.Surface, f.study.Group1, f.study.Group2, S);
      shadedBefore = sh.group1;
      shadedAfter = sh.both;
      // below the rows' own floor (FixPct, 0.0001 %) a difference is the clipping's rounding
      anyNew = FixPct((sh.both - sh.group1) * 100) > 0;
    }
    ShadeCounts counts;
    if (!exact || maps) {
      double p1 = 0, p2 = 0, pt = 0;
      if (ShadeAtSunPosition(site, f.study, g, scan, s.alt_deg, s.az_deg, counts, p1, p2, pt) !=
          TProcessResult::ProcessOK) {
        continue;  // the sun behind the face: no point of it is lit
      }
    }
    if (!exact) {
      den = static_cast<double>(g.PntsInSurface);
      shadedBefore = static_cast<double>(counts.G1);
      shadedAfter = static_cast<double>(counts.G12);
      anyNew = counts.G12 - counts.G1 > 0;
    }
    if (maps) {
      for (size_t k = 0; k < g.ShadeFlags.size(); ++k) {
        const ShadeFlag fl = g.ShadeFlags[k];
        if (fl == NotShaded || fl == ShadedG2) (*mapBefore)[k] += s.length_ms;
        if (fl == NotShaded) (*mapAfter)[k] += s.length_ms;
      }
    }
    const double litBefore = den - shadedBefore;  // sample points, or a fraction
    const double litAfter = den - shadedAfter;
    switch (r.measure) {
      case Measure::AreaShare:
        for (size_t k = 0; k < g.ShadeFlags.size(); ++k) {
          const ShadeFlag fl = g.ShadeFlags[k];
          if (fl == NotShaded || fl == ShadedG2) msBefore[k] += s.length_ms;
          if (fl == NotShaded) msAfter[k] += s.length_ms;
        }
        break;
      case Measure::LitAreaHours:
        // the lit points' share of the area, without dividing first
        if (litBefore * area_m2 >= r.minArea_m2 * den) before_ms += s.length_ms;
        if (litAfter * area_m2 >= r.minArea_m2 * den) after_ms += s.length_ms;
        break;
      case Measure::NewShadow: {
        // points lit before and shaded with the proposal: counted, so any is shadow
        if (anyNew) {
          if (v.firstNew < 0) v.firstNew = s.from;
          v.lastNew = s.to;
          v.new_ms += s.length_ms;
          v.maxNewShare = std::max(v.maxNewShare, (shadedAfter - shadedBefore) * 100 / den);
        }
        break;
      }
      default:
        break;
    }
  }
  if (r.measure == Measure::AreaShare) {
    const Exact minHours = Decimal(r.minHours);
    std::int64_t before = 0, after = 0;
    for (size_t k = 0; k < g.ShadeFlags.size(); ++k) {
      if (g.ShadeFlags[k] == OutsideSurface) continue;
      before += Compare(HoursOf(msBefore[k]), minHours) >= 0 ? 1 : 0;
      after += Compare(HoursOf(msAfter[k]), minHours) >= 0 ? 1 : 0;
    }
    v.before = Exact{before * 100, g.PntsInSurface};
    v.after = Exact{after * 100, g.PntsInSurface};
  } else {
    v.before = HoursOf(before_ms);
    v.after = HoursOf(after_ms);
  }
  return v;
}

bool InWinter(const Rule& r, int month, int day) {
  const int md = month * 100 + day;
  const int from = r.winterFrom.month * 100 + r.winterFrom.day, to = r.winterTo.month * 100 + r.winterTo.day;
  return from <= to ? md >= from && md <= to : md >= from || md <= to;
}

// The probable-sunlight shares of the year and of winter, before and with
// the proposal (percent of the year's sunshine hours).
struct Probable {
  Exact yearBefore, yearAfter, winterBefore, winterAfter;
};

// The weather file's sunshine hours and the sun's position at each.
void SunshineHours(const Site& site, const Rule& r, const WeatherFile& w, int year, RuleSun& out) {
  // weather files keep their own standard time, each hour ending at its clock hour
  Site standard = site;
  standard.TimeZone = w.timeZone;
  standard.useDS = false;
  standard.DS_Start_Ndx = standard.DS_End_Ndx = -1;
  DaylightSavingCache ds;
  for (const WeatherHour& h : w.hours) {
    if (h.dni_W_m2 < r.sunshineDni_W_m2) continue;
    double day = 0;
    // a typical year's 29 February in a year without one is left out
    if (!TryEncodeDate(year, static_cast<unsigned>(h.month), static_cast<unsigned>(h.day), day)) continue;
    out.sunshineHours += 1;
    const double t = day + (h.hour - 0.5) / 24;
    double alt = 0, az = 0;
    CalcSun(standard, ds, t, alt, az);
    if (!SunCounts(r, alt)) continue;
    out.hours.push_back(SunHour{alt, az, true, InWinter(r, h.month, h.day)});
    out.lowestAlt_deg = std::min(out.lowestAlt_deg, alt);
  }
}

Probable ProbableSunlight(Face& f, const Site& site, const RuleSun& sun) {
  std::int64_t yearBefore = 0, yearAfter = 0, winterBefore = 0, winterAfter = 0;
  for (const SunHour& h : sun.hours) {
    const point S = SunDirection(h.alt_deg, h.az_deg, FaceFrameOf(site, f.study));
    bool before = false, after = false;
    PointLight(f, S, before, after);
    const bool winter = h.winter;
    yearBefore += before;
    yearAfter += after;
    winterBefore += before && winter;
    winterAfter += after && winter;
  }
  // no sunshine hour at all: every share is 0
  const std::int64_t total = std::max<std::int64_t>(sun.sunshineHours, 1);
  return Probable{Exact{yearBefore * 100, total}, Exact{yearAfter * 100, total}, Exact{winterBefore * 100, total},
                  Exact{winterAfter * 100, total}};
}

// How far the face's outward normal (towards its side point) turns from due
// south, seen from above, degrees; 0 for a face that looks straight up or down.
double DegreesFromSouth(const pntarr& surface, const point& side, double north) {
  PlanarPart part = PolygonAreaNormal(surface);
  const point d{side.x - surface[0].x, side.y - surface[0].y, side.z - surface[0].z};
  if (part.normal.x * d.x + part.normal.y * d.y + part.normal.z * d.z < 0) {
    part.normal = point{-part.normal.x, -part.normal.y, -part.normal.z};
  }
  const double off = umbra::DegreesFromSouth(part.normal, north);
  return std::isnan(off) ? 0 : off;
}

// The pass test of the levels and the ratio; out gets the values.
void Judge(const Rule& r, const Exact& before, const Exact& after, FaceRuleResult& out, const std::string& where) {
  out.before = before.value();
  out.after = after.value();
  out.ratio = Ratio(before, after);
  const Level& lowest = r.levels.front();
  const std::string v = ShowAgainst(r, after, lowest.atLeast) + " with the proposal, " +
                        ShowAgainst(r, before, lowest.atLeast) + " before" + where;
  if (Compare(after, Decimal(lowest.atLeast)) >= 0) {
    const Level* reached = &lowest;
    for (const Level& l : r.levels) {
      if (Compare(after, Decimal(l.atLeast)) >= 0) reached = &l;
    }
    out.verdict = Verdict::Pass;
    out.reason = v + ": at least " + ShowThreshold(r, reached->atLeast) +
                 (reached->name.empty() ? std::string() : " (" + reached->name + ")");
    return;
  }
  const std::string below = v + ": below " + ShowThreshold(r, lowest.atLeast) +
                            (lowest.name.empty() ? std::string() : " (" + lowest.name + ")");
  if (r.ratioAtLeast) {
    if (AtLeastTimes(after, Decimal(*r.ratioAtLeast), before)) {
      out.verdict = Verdict::Pass;
      out.reason = below + ", but at least " + Num(*r.ratioAtLeast) + " times its former value";
    } else {
      out.verdict = Verdict::NoticeableLoss;
      out.reason = below + " and less than " + Num(*r.ratioAtLeast) + " times its former value";
    }
    return;
  }
  out.verdict = Verdict::Fail;
  out.reason = below + (Compare(before, Decimal(lowest.atLeast)) < 0 ? " (already below before the proposal)" : "");
}

void JudgeProbable(const Rule& r, const Probable& p, FaceRuleResult& out) {
  out.before = p.yearBefore.value();
  out.after = p.yearAfter.value();
  out.ratio = Ratio(p.yearBefore, p.yearAfter);
  const double year = r.levels.front().atLeast;
  const double winter = r.winterAtLeast.value_or(0);
  const auto shown = [&](const Exact& v, double threshold) {
    const std::string s = ShowAgainst(r, v, threshold);
    return s.substr(0, s.size() - 2);  // without " %"
  };
  const std::string values = shown(p.yearAfter, year) + " % of annual probable sunlight hours with the proposal (" +
                             shown(p.winterAfter, winter) + " % in winter), " + shown(p.yearBefore, year) +
                             " % before (" + shown(p.winterBefore, winter) + " % in winter)";
  if (Compare(p.yearAfter, Decimal(year)) >= 0 && Compare(p.winterAfter, Decimal(winter)) >= 0) {
    out.verdict = Verdict::Pass;
    out.reason = values + ": at least " + Num(year, "%g") + " % and " + Num(winter, "%g") + " % in winter";
    return;
  }
  if (r.noticeableRatioBelow && r.noticeableLossMoreThan) {
    const double k = *r.noticeableRatioBelow;
    const bool yearRatio = !AtLeastTimes(p.yearAfter, Decimal(k), p.yearBefore);
    const bool winterRatio = !AtLeastTimes(p.winterAfter, Decimal(k), p.winterBefore);
    // the shares have one denominator, the year's sunshine hours
    const Exact lost{p.yearBefore.num - p.yearAfter.num, p.yearBefore.den};
    const bool bigLoss = Compare(lost, Decimal(*r.noticeableLossMoreThan)) > 0;
    if ((yearRatio || winterRatio) && bigLoss) {
      out.verdict = Verdict::NoticeableLoss;
      out.reason = values + ": below " + Num(year, "%g") + " % or " + Num(winter, "%g") + " % in winter, less than " +
                   Num(k) + " times its former value and more than " + Num(*r.noticeableLossMoreThan, "%g") +
                   " % of the year lost";
      return;
    }
    out.verdict = Verdict::Pass;
    out.reason = values + ": below " + Num(year, "%g") + " % or " + Num(winter, "%g") +
                 " % in winter, but the loss is not noticeable (" +
                 (yearRatio || winterRatio ? "at most " + Num(*r.noticeableLossMoreThan, "%g") + " % of the year lost"
                                           : "at least " + Num(k) + " times its former value") +
                 ")";
    return;
  }
  out.verdict = Verdict::Fail;
  out.reason = values + ": below " + Num(year, "%g") + " % or " + Num(winter, "%g") + " % in winter";
}

// Whether rule r judges face f at all; the reason in out when not.
bool Judges(const Face& f, const Site& site, const Rule& r, FaceRuleResult& out) {
  if (!Applies(r, f.scene->kind)) {
    out.verdict = Verdict::NotApplicable;
    out.reason = std::string("rule ") + r.id + " judges " + (r.applies == Applies::Window ? "windows" : "areas") +
                 " only";
    return false;
  }
  if (r.facingWithinDegOfSouth && f.scene->kind == FaceKind::Window) {
    const double off = DegreesFromSouth(f.scene->surface, f.scene->side, site.North);
    if (!FacesWithinOfSouth(off, *r.facingWithinDegOfSouth)) {
      out.verdict = Verdict::NotApplicable;
      out.reason = "the window faces " + Num(off, "%.0f") + " degrees from due south: rule " + r.id +
                   " judges windows within " + Num(*r.facingWithinDegOfSouth, "%g") + " degrees of it";
      return false;
    }
  }
  return true;
}

bool PointMeasure(const Rule& r) {
  return r.measure == Measure::PointHours || r.measure == Measure::LongestSpell ||
         r.measure == Measure::ProbableSunlight;
}

// Milliseconds to the nearest whole minute, for the maps (which count minutes).
std::uint32_t Minutes(std::int64_t ms) { return static_cast<std::uint32_t>((ms + 30'000) / 60'000); }

// The sun per sample point as a map at the grid's own resolution (or its
// cells on a very large grid), in whole minutes.
SunMap HoursMap(const SampleGrid& g, const std::vector<std::int64_t>& before, const std::vector<std::int64_t>& after) {
  SunMap m;
  if (!InitSunMap(m, g, /*step_min=*/1)) return m;
  for (int i = 0; i < g.nx; ++i) {
    for (int j = 0; j < g.ny; ++j) {
      const size_t k = static_cast<size_t>(i) * g.ny + j;
      if (g.ShadeFlags[k] == OutsideSurface) continue;
      const size_t cell = m.index(i / m.binX, j / m.binY);
      m.litExisting[cell] += Minutes(before[k]);
      m.litWithProposal[cell] += Minutes(after[k]);
    }
  }
  return m;
}

// A weather file without a sunshine hour gives no share to judge: 0 of 0
// hours is neither a pass nor a fail.
bool NoSunshine(const Rule& r, const RuleSun& sun, const AssessOptions& o, FaceRuleResult& out) {
  if (sun.sunshineHours > 0) return false;
  out.verdict = Verdict::NotApplicable;
  out.reason = "the weather file " + (o.weather != nullptr ? o.weather->name : std::string()) +
               " has no sunshine hour (none with a direct normal irradiance of at least " +
               Num(r.sunshineDni_W_m2, "%g") + " W/m2): there is no probable sunlight to share";
  return true;
}

// Builds the face's sample grid once; refused when it cannot be had.
Status EnsureGrid(Face& f, const AssessOptions& o, ScanContext& scan) {
  if (f.gridBuilt) return Status::OK();
  f.gridBuilt = true;
  if (!BuildRunGrid(f.grid, f.study.Surface, o.speedSetting, scan)) {
    const std::string size = std::to_string(f.grid.nx) + " x " + std::to_string(f.grid.ny) + " points";
    return Status::Error(
        StatusCode::Refused,
        "face " + f.scene->id + ": " +
            (GridWithinBudget(f.grid, GridPointBudget())
                 ? "not enough memory for its sample grid (" + size + ")"
                 : "at --speed " + std::to_string(o.speedSetting) + " its sample grid would be " + size +
                       ", more than the " + std::to_string(GridPointBudget()) +
                       " this computer allows: check its vertices, or choose a lower --speed"));
  }
  return Status::OK();
}

// A face smaller than the area a step needs in sun never counts a step:
// the reason says so, or it would read as a face in shadow all day.
void NoteFaceTooSmall(const Face& f, const Rule& r, double unit_m, FaceRuleResult& out) {
  if (r.measure != Measure::LitAreaHours) return;
  const double area_m2 = f.area * unit_m * unit_m;
  if (area_m2 >= r.minArea_m2) return;
  out.reason += "; the face is " + Num(area_m2) + " m\u00b2, smaller than the " + Num(r.minArea_m2, "%g") +
                " m\u00b2 the rule needs in sun, so no time can count";
}

Status Evaluate(Face& f, const Site& site, const Rule& r, const std::vector<double>& days, const RuleSun& sun,
                const AssessOptions& o, ScanContext& scan, double unit_m, FaceRuleResult& out) {
  out = FaceRuleResult{};
  out.rule = r.id;
  if (!Judges(f, site, r, out)) return Status::OK();
  if (r.measure == Measure::ProbableSunlight) {
    if (NoSunshine(r, sun, o, out)) return Status::OK();
    JudgeProbable(r, ProbableSunlight(f, site, sun), out);
    return Status::OK();
  }
  const Site clock = SiteForRule(site, r);
  const bool point = r.measure == Measure::PointHours || r.measure == Measure::LongestSpell;
  const bool maps = o.sunMaps && !point && f.scene->kind == FaceKind::Area;
  // exact areas need no grid, but the maps do
  const bool exact = o.exactAreas && ExactApplies(r);
  const bool grid = !point && (!exact || maps);
  if (grid) {
    if (Status st = EnsureGrid(f, o, scan); !st.ok()) return st;
  }
  if (grid && f.grid.PntsInSurface <= 0) {
    out.verdict = Verdict::NotApplicable;
    out.reason = "no sample point lies inside the face at this Speed / Accuracy setting";
    return Status::OK();
  }
  std::vector<std::int64_t> mapBefore, mapAfter;
  if (maps) {
    mapBefore.assign(f.grid.ShadeFlags.size(), 0);
    mapAfter.assign(f.grid.ShadeFlags.size(), 0);
  }
  std::vector<DayValues> values;
  for (size_t i = 0; i < days.size(); ++i) {
    values.push_back(point ? PointDay(f, clock, r, sun.days[i])
                           : AreaDay(f, clock, r, sun.days[i], scan, unit_m, exact, maps ? &mapBefore : nullptr,
                                     maps ? &mapAfter : nullptr));
  }
  if (maps) out.sunHours = HoursMap(f.grid, mapBefore, mapAfter);

  if (r.measure == Measure::NewShadow) {
    out.verdict = Verdict::Reported;
    std::int64_t total_ms = 0;
    std::string text;
    for (size_t i = 0; i < days.size(); ++i) {
      const DayValues& v = values[i];
      total_ms += v.new_ms;
      text += (text.empty() ? "" : "; ") + DayText(days[i]) + ": ";
      text += v.new_ms > 0 ? "new shadow from " + Clock(v.firstNew) + " to " + Clock(v.lastNew) + ", " +
                                 Num(HoursOf(v.new_ms).value()) + " h, covering at most " +
                                 Num(v.maxNewShare, "%.1f") + " %"
                           : "no new shadow";
    }
    out.before = 0;
    out.after = HoursOf(total_ms).value();
    out.reason = text + (r.standardTime ? " (standard time)" : "");
    return Status::OK();
  }

  if (!r.atLeastPerDate.empty()) {
    // any day reaching its own threshold passes; the day the proposal takes
    // the most from is the one reported (the first of equals), so that a
    // loss on any of the days shows in the values and not only in the reason
    size_t shown = 0;
    for (size_t i = 1; i < values.size(); ++i) {
      if (values[i].before.value() - values[i].after.value() >
          values[shown].before.value() - values[shown].after.value())
        shown = i;
    }
    out.before = values[shown].before.value();
    out.after = values[shown].after.value();
    out.ratio = Ratio(values[shown].before, values[shown].after);
    std::string text;
    bool pass = false, passedBefore = false;
    for (size_t i = 0; i < days.size(); ++i) {
      const double need = r.atLeastPerDate[i];
      pass = pass || Compare(values[i].after, Decimal(need)) >= 0;
      passedBefore = passedBefore || Compare(values[i].before, Decimal(need)) >= 0;
      text += (text.empty() ? "" : "; ") + DayText(days[i]) + ": " + ShowAgainst(r, values[i].after, need) +
              " with the proposal, " + ShowAgainst(r, values[i].before, need) + " before, at least " +
              ShowThreshold(r, need) + " needed";
    }
    out.verdict = pass ? Verdict::Pass : Verdict::Fail;
    out.day = days[shown];
    out.reason = text + (pass                 ? ": met"
                         : passedBefore       ? ": not met on any day"
                                              : ": not met on any day (already not met before the proposal)");
    NoteFaceTooSmall(f, r, unit_m, out);
    return Status::OK();
  }

  // the worst day
  size_t worst = 0;
  for (size_t i = 1; i < values.size(); ++i) {
    if (Compare(values[i].after, values[worst].after) < 0) worst = i;
  }
  Exact before = values.front().before;
  for (const DayValues& v : values) {
    if (Compare(v.before, before) < 0) before = v.before;
  }
  const std::string where = days.size() == 1 ? " on " + DayText(days.front())
                                             : " on the worst day (" + DayText(days[worst]) + ")";
  Judge(r, before, values[worst].after, out, where);
  out.day = days[worst];
  NoteFaceTooSmall(f, r, unit_m, out);
  return Status::OK();
}

// The shares of dwellings that meet rule (index i of the faces' results)
// and that get no sun, as a line of the report.
std::string DwellingShares(const Rule& rule, size_t i, const std::vector<FaceReport>& faces) {
  std::vector<std::string> groups;
  std::vector<bool> meets, none;
  size_t ungrouped = 0;
  for (const FaceReport& f : faces) {
    const FaceRuleResult& r = f.results[i];
    if (r.verdict == Verdict::NotApplicable) continue;
    if (f.group.empty()) {
      ++ungrouped;
      continue;
    }
    size_t k = std::find(groups.begin(), groups.end(), f.group) - groups.begin();
    if (k == groups.size()) {
      groups.push_back(f.group);
      meets.push_back(true);
      none.push_back(true);
    }
    meets[k] = meets[k] && r.verdict == Verdict::Pass;
    none[k] = none[k] && !(r.after.value_or(0) > 0);
  }
  std::string text = "Rule " + rule.id + ": ";
  if (groups.empty()) return text + "no face judged by it names its dwelling (\"group\"): no shares of dwellings";
  const std::int64_t n = static_cast<std::int64_t>(groups.size());
  const Exact met{100 * static_cast<std::int64_t>(std::count(meets.begin(), meets.end(), true)), n};
  const Exact dark{100 * static_cast<std::int64_t>(std::count(none.begin(), none.end(), true)), n};
  text += Num(met.value(), "%.1f") + " % of " + std::to_string(groups.size()) + " dwellings meet it";
  if (rule.dwellingsAtLeast) {
    text += std::string(Compare(met, Decimal(*rule.dwellingsAtLeast)) >= 0 ? " (pass: " : " (fail: ") + "at least " +
            Num(*rule.dwellingsAtLeast, "%g") + " % needed)";
  }
  text += "; " + Num(dark.value(), "%.1f") + " % get no sun";
  if (rule.dwellingsWithoutSunAtMost) {
    text += std::string(Compare(dark, Decimal(*rule.dwellingsWithoutSunAtMost)) <= 0 ? " (pass: " : " (fail: ") +
            "at most " + Num(*rule.dwellingsWithoutSunAtMost, "%g") + " % allowed)";
  }
  if (ungrouped > 0) text += "; " + std::to_string(ungrouped) + " faces without a dwelling left out";
  return text + ".";
}

// The face's unit normal towards its side point.
point OutwardNormal(const SceneFace& face) {
  point n = PolygonAreaNormal(face.surface).normal;
  const point s0 = face.surface.front();
  const point d{face.side.x - s0.x, face.side.y - s0.y, face.side.z - s0.z};
  if (n.x * d.x + n.y * d.y + n.z * d.z < 0) n = point{-n.x, -n.y, -n.z};
  return n;
}

// The polygons of group that can shade the face at all, found before the
// face's frame is built (the costly part with a large context): not wholly
// behind the face's plane, and high enough for their distance across with
// the lowest sun that counts (lowest_deg), as a ray from any point of the
// face to the sun must be. Both tests keep every polygon that comes within
// kReach of such a ray, far beyond the 0.01 of the point test and the 0.001
// of the scans, so that what the dropped polygons would have shaded is
// nothing. The face's own object is left out.
constexpr double kReach = 0.05;

PolygonList Reaching(const SceneFace& face, const PolygonList& group, const std::vector<Extent>& extents,
                     double lowest_deg) {
  PlanarPart part = PolygonAreaNormal(face.surface);
  point n = part.normal;
  const point s0 = face.surface.front();
  const point d{face.side.x - s0.x, face.side.y - s0.y, face.side.z - s0.z};
  if (n.x * d.x + n.y * d.y + n.z * d.z < 0) n = point{-n.x, -n.y, -n.z};
  const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  Extent fb = ExtentOf(face.surface);
  fb.minX = std::min(fb.minX, face.reference.x);
  fb.maxX = std::max(fb.maxX, face.reference.x);
  fb.minY = std::min(fb.minY, face.reference.y);
  fb.maxY = std::max(fb.maxY, face.reference.y);
  fb.minZ = std::min(fb.minZ, face.reference.z);
  const bool planeUsable = fb.finite && len > 0 && std::isfinite(len);
  if (planeUsable) n = point{n.x / len, n.y / len, n.z / len};
  const double offset = n.x * s0.x + n.y * s0.y + n.z * s0.z;
  const double tanLow = lowest_deg > 0 && lowest_deg < 90 ? std::tan(lowest_deg * kDegToRad) : 0;
  const double faceMag = std::max({std::fabs(fb.minX), std::fabs(fb.maxX), std::fabs(fb.minY), std::fabs(fb.maxY),
                                   std::fabs(fb.minZ), std::fabs(fb.maxZ)});
  PolygonList out;
  for (size_t k = 0; k < group.size(); ++k) {
    const PolygonView g = group[k];
    if (!face.own.empty() && std::find(face.own.begin(), face.own.end(), g) != face.own.end()) continue;
    const Extent& e = extents[k];
    if (planeUsable && e.finite && !g.empty()) {
      const double mag = std::max({faceMag, std::fabs(e.minX), std::fabs(e.maxX), std::fabs(e.minY),
                                   std::fabs(e.maxY), std::fabs(e.minZ), std::fabs(e.maxZ)});
      const double slack = kReach + 1e-9 * mag;
      // the farthest in front of the plane any point of the polygon's box lies
      const double front = std::max(n.x * e.minX, n.x * e.maxX) + std::max(n.y * e.minY, n.y * e.maxY) +
                           std::max(n.z * e.minZ, n.z * e.maxZ) - offset;
      if (front < -slack) continue;
      const double dx = std::max({0.0, e.minX - fb.maxX, fb.minX - e.maxX});
      const double dy = std::max({0.0, e.minY - fb.maxY, fb.minY - e.maxY});
      if (e.maxZ - fb.minZ + slack < (std::hypot(dx, dy) - slack) * tanLow) continue;
    }
    out.push_back(g);
  }
  return out;
}

// The vertical sky component or the sky view factor at the face's reference
// point, before (group 1) and with the proposal (groups 1 and 2). The face's own object obstructs as
// well: the wall the window is in hides nothing (it is in the window's
// plane), but an L-shaped building's other wing does.
// The sky's contexts of a run, indexed once: group 1, and groups 1 and 2.
struct SkyContexts {
  std::unique_ptr<SkyContext> before, after;
};

// a sky component is a real number, exact to far below 1e-9 points: it is
// judged as billionths of a point, so it meets the same exact comparisons
Exact Billionths(double percent) { return Exact{std::llround(percent * 1e9), 1'000'000'000}; }

// The sky measure at the sample points of an area face, each on the face's
// plane and looking along its outward normal n (scene frame), before and
// with the proposal: one value per cell of map (every inside point while the
// grid has at most kValueMapPointLimit of them; else per cell the inside
// point nearest the cell's middle). The face's study must be prepared and its
// grid built. false when cancelled.
bool AreaSkyValues(const Face& f, SkyMeasure m, const point& n, const SkyContexts& sky, const AssessOptions& o,
                   const point& origin, ValueMap& map) {
  const SampleGrid& g = f.grid;
  map = ValueMap{};
  if (!InitSunMap(map.cells, g, /*step_min=*/1, kValueMapPointLimit)) return true;
  SunMap& c = map.cells;
  // the face frame is the scene's turned and moved: carry a grid point back
  // by the transposed rotation
  const std::vector<TransformHistTp>& h = f.study.TransformHist;
  const point t = ReplayHistory(point{0, 0, 0}, h);
  const point ex = ReplayHistory(point{1, 0, 0}, h), ey = ReplayHistory(point{0, 1, 0}, h),
              ez = ReplayHistory(point{0, 0, 1}, h);
  const point cx{ex.x - t.x, ex.y - t.y, ex.z - t.z}, cy{ey.x - t.x, ey.y - t.y, ey.z - t.z},
      cz{ez.x - t.x, ez.y - t.y, ez.z - t.z};
  const auto toScene = [&](double x, double y) {
    const point d{x - t.x, y - t.y, -t.z};
    return point{cx.x * d.x + cx.y * d.y + cx.z * d.z, cy.x * d.x + cy.y * d.y + cy.z * d.z,
                 cz.x * d.x + cz.y * d.y + cz.z * d.z};
  };
  // each cell's point: the inside one nearest its middle (in grid steps)
  const std::size_t cells = c.inside.size();
  std::vector<std::int64_t> chosen(cells, -1);
  std::vector<double> best(cells, HUGE_VAL);
  for (int i = 0; i < g.nx; ++i) {
    for (int j = 0; j < g.ny; ++j) {
      if (g.flag(i, j) == OutsideSurface) continue;
      const std::size_t k = c.index(i / c.binX, j / c.binY);
      const double di = (i % c.binX) - (c.binX - 1) / 2.0, dj = (j % c.binY) - (c.binY - 1) / 2.0;
      const double d = di * di + dj * dj;
      if (d < best[k]) {
        best[k] = d;
        chosen[k] = static_cast<std::int64_t>(i) * g.ny + j;
      }
    }
  }
  map.existing.assign(cells, std::nan(""));
  map.withProposal.assign(cells, std::nan(""));
  map.at.assign(cells, point{0, 0, 0});
  for (std::size_t k = 0; k < cells; ++k) {
    if (chosen[k] < 0) continue;
    if (o.cancel != nullptr && o.cancel->load()) return false;
    const int i = static_cast<int>(chosen[k] / g.ny), j = static_cast<int>(chosen[k] % g.ny);
    const point p = toScene(g.Xflagpos[i], g.Yflagpos[j]);
    map.existing[k] = sky.before->At(m, p, n);
    map.withProposal[k] = sky.after->At(m, p, n);
    map.at[k] = point{p.x + origin.x, p.y + origin.y, p.z + origin.z};
  }
  return true;
}

// An area face under a sky measure: the values at its sample points. The
// vertical sky component is a window's measure: on an area the face's values
// are the means over its points, and with a pass test the share of the
// points (each cell weighted by the points it holds) that pass it with the
// proposal is said and nothing more: no rule states what share of an area
// must pass, so the face is reported, not judged. The sky view factor is
// the measure of a point of a public space: the face keeps its reference
// point's value and verdict (pointJudged), and the reason adds the means and
// the share. The map is kept when options.sunMaps asks.
Status EvaluateAreaSky(Face& f, const Rule& r, SkyMeasure m, const point& n, const SkyContexts& sky,
                       const AssessOptions& o, ScanContext& scan, const point& origin, bool pointJudged,
                       FaceRuleResult& out) {
  if (Status st = EnsureGrid(f, o, scan); !st.ok()) return st;
  if (f.grid.PntsInSurface <= 0) {
    if (pointJudged) return Status::OK();
    out.verdict = Verdict::NotApplicable;
    out.reason = "no sample point lies inside the face at this Speed / Accuracy setting";
    return Status::OK();
  }
  ValueMap map;
  if (!AreaSkyValues(f, m, n, sky, o, origin, map)) return Status::Error(StatusCode::Cancelled, "cancelled");
  if (map.empty()) return Status::Error(StatusCode::Refused, "face " + f.scene->id + ": not enough memory for its map");
  const Exact was = Billionths(map.MeanExisting()), is = Billionths(map.MeanWithProposal());
  const std::string name = m == SkyMeasure::Vsc ? "vertical sky component" : "sky view factor";
  const std::string points = std::to_string(f.grid.PntsInSurface) + " sample points" +
                             (map.cells.coarse() ? " (valued in " + std::to_string(map.cells.columns * map.cells.rows) +
                                                       " cells)"
                                                 : std::string());
  std::string text = "mean " + name + " over " + points + ": " + Fixed(is.value(), 2, r) + " with the proposal, " +
                     Fixed(was.value(), 2, r) + " before";
  if (!r.levels.empty()) {
    double passing = 0, total = 0;
    FaceRuleResult probe;
    for (std::size_t k = 0; k < map.existing.size(); ++k) {
      if (map.cells.inside[k] == 0 || std::isnan(map.existing[k])) continue;
      Judge(r, Billionths(map.existing[k]), Billionths(map.withProposal[k]), probe, "");
      total += map.cells.inside[k];
      if (probe.verdict == Verdict::Pass) passing += map.cells.inside[k];
    }
    text += "; " + Num(total > 0 ? 100 * passing / total : 0, "%.1f") +
            " % of the points pass the rule's test with the proposal";
    map.threshold = r.levels.front().atLeast;
  }
  if (pointJudged) {
    out.reason += "; " + text;
  } else {
    out.before = was.value();
    out.after = is.value();
    out.ratio = Ratio(was, is);
    out.verdict = Verdict::Reported;
    out.reason = text + (r.levels.empty() ? "" : " (no share of an area is set to pass: reported, not judged)");
  }
  if (o.sunMaps) out.skyMap = std::move(map);
  return Status::OK();
}

Status EvaluateSky(const SceneFile& scene, Face& f, const Site& site, const Rule& r, double unit_m,
                   const SkyContexts& sky, const AssessOptions& o, ScanContext& scan, FaceRuleResult& out) {
  out = FaceRuleResult{};
  out.rule = r.id;
  if (!Judges(f, site, r, out)) return Status::OK();
  const SceneFace& sf = *f.scene;
  point n = PolygonAreaNormal(sf.surface).normal;
  const point s0 = sf.surface.front();
  if (n.x * (sf.side.x - s0.x) + n.y * (sf.side.y - s0.y) + n.z * (sf.side.z - s0.z) < 0) n = point{-n.x, -n.y, -n.z};
  const SkyMeasure m = r.measure == Measure::Vsc ? SkyMeasure::Vsc : SkyMeasure::SkyView;
  if (sf.kind == FaceKind::Area && m == SkyMeasure::Vsc) {
    return EvaluateAreaSky(f, r, m, n, sky, o, scan, scene.origin, /*pointJudged=*/false, out);
  }
  // the face's own object is among the groups' polygons: here it stays in
  // the rule's point (BRE 209: the window's centre on the wall's outer face)
  const PointPlacement pl = PlacePoint(sf, r, unit_m);
  const auto billionths = Billionths;
  const Exact was = billionths(sky.before->At(m, pl.at, n)), is = billionths(sky.after->At(m, pl.at, n));
  if (r.levels.empty()) {
    // a listing: the values, judged by nothing
    out.before = was.value();
    out.after = is.value();
    out.ratio = Ratio(was, is);
    out.verdict = Verdict::Reported;
    out.reason = "sky view factor " + Fixed(is.value(), 2, r) + " with the proposal, " + Fixed(was.value(), 2, r) +
                 " before";
  } else {
    Judge(r, was, is, out, "");
  }
  out.referencePoint = point{pl.at.x + scene.origin.x, pl.at.y + scene.origin.y, pl.at.z + scene.origin.z};
  out.referencePlane = pl.plane;
  out.pointNote = pl.note;
  if (sf.kind == FaceKind::Area) {
    return EvaluateAreaSky(f, r, m, n, sky, o, scan, scene.origin, /*pointJudged=*/true, out);
  }
  return Status::OK();
}

// One face judged by every rule. The point rules' sun directions are
// indexed once for the face, so that each step tests only the polygons that
// can shade its point.
// A face moved to the plane where a rule takes its point: its surface and
// side carried along the outward normal, its reference the rule's point.
struct PlacedFace {
  SceneFace scene;
  Face face;
};

Status StudyFace(const SceneFile& scene, const SceneFace& sf, const Site& site, const std::vector<Rule>& rules,
                 const std::vector<std::vector<double>>& days, const std::vector<RuleSun>& suns,
                 const std::vector<Extent>& extents1, const std::vector<Extent>& extents2, const AssessOptions& o,
                 ScanContext& scan, double unit_m, const SkyContexts& sky, FaceReport& fr) {
  Face f;
  f.scene = &sf;
  FaceRuleResult probe;
  double lowest_deg = 90;
  for (size_t i = 0; i < rules.size(); ++i) {
    if (Judges(f, site, rules[i], probe)) lowest_deg = std::min(lowest_deg, suns[i].lowestAlt_deg);
  }
  // the sky component needs none of the sun's preparation
  const bool sunRules = std::any_of(rules.begin(), rules.end(), [](const Rule& r) { return !IsSkyMeasure(r.measure); });
  if (sunRules) {
    f.study = PrepareFaceWith(scene, sf, Reaching(sf, scene.group1, extents1, lowest_deg),
                              Reaching(sf, scene.group2, extents2, lowest_deg), f.reference);
  } else if (sf.kind == FaceKind::Area) {
    // an area's sky measure needs its frame and grid, not the groups
    f.study = PrepareFaceWith(scene, sf, PolygonList(), PolygonList(), f.reference);
  }
  f.area = PolygonAreaNormal(sf.surface).area;

  // each point rule's point; a rule whose point lies elsewhere than the face's
  // own studies a copy of the face moved there, shared by the rules that agree
  std::vector<Face*> faceOf(rules.size(), &f);
  std::vector<PointPlacement> placements(rules.size());
  std::vector<std::unique_ptr<PlacedFace>> moved;
  std::vector<size_t> movedRule;  // the first rule of each moved face
  for (size_t i = 0; i < rules.size(); ++i) {
    if (!PointMeasure(rules[i]) || !Judges(f, site, rules[i], probe)) continue;
    placements[i] = PlacePoint(sf, rules[i], unit_m);
    const PointPlacement& pl = placements[i];
    if (pl.offset == 0 && pl.at == sf.reference) continue;
    for (size_t m = 0; m < moved.size(); ++m) {
      const PointPlacement& other = placements[movedRule[m]];
      if (other.offset == pl.offset && other.at == pl.at) faceOf[i] = &moved[m]->face;
    }
    if (faceOf[i] != &f) continue;
    auto p = std::make_unique<PlacedFace>();
    p->scene = sf;
    const point n = OutwardNormal(sf);
    for (point& v : p->scene.surface) v = point{v.x + n.x * pl.offset, v.y + n.y * pl.offset, v.z + n.z * pl.offset};
    const double reach = std::sqrt(std::max(f.area, 1e-12));
    p->scene.side = point{pl.at.x + n.x * reach, pl.at.y + n.y * reach, pl.at.z + n.z * reach};
    p->scene.reference = pl.at;
    p->face.scene = &p->scene;
    p->face.study = PrepareFaceWith(scene, p->scene, Reaching(p->scene, scene.group1, extents1, lowest_deg),
                                    Reaching(p->scene, scene.group2, extents2, lowest_deg), p->face.reference);
    p->face.area = f.area;
    faceOf[i] = &p->face;
    moved.push_back(std::move(p));
    movedRule.push_back(i);
  }

  // the sun directions of the point rules studied on each face, indexed once
  const auto index = [&](Face& face) {
    std::vector<point> directions;
    for (size_t i = 0; i < rules.size(); ++i) {
      if (faceOf[i] != &face || !PointMeasure(rules[i]) || !Judges(face, site, rules[i], probe)) continue;
      const auto add = [&](double alt_deg, double az_deg) {
        const point S = SunDirection(alt_deg, az_deg, FaceFrameOf(site, face.study));
        if (S.z > 0) directions.push_back(S);
      };
      for (const std::vector<SunStep>& day : suns[i].days) {
        for (const SunStep& s : day) {
          if (s.counts) add(s.alt_deg, s.az_deg);
        }
      }
      for (const SunHour& h : suns[i].hours) add(h.alt_deg, h.az_deg);
    }
    if (!directions.empty()) {
      const point lo{face.reference.x - 0.01, face.reference.y - 0.01, 0},
          hi{face.reference.x + 0.01, face.reference.y + 0.01, 0};
      face.index = std::make_unique<CastingIndex>(face.study.Group1, face.study.Group2, lo, hi, directions);
    }
  };
  index(f);
  for (const std::unique_ptr<PlacedFace>& p : moved) index(p->face);

  fr = FaceReport{};
  fr.id = sf.id;
  fr.label = sf.label;
  fr.group = sf.group;
  fr.kind = sf.kind;
  if (o.sunMaps && sf.kind == FaceKind::Area) fr.view = DescribeFace(f.study);
  fr.results.resize(rules.size());
  for (size_t i = 0; i < rules.size(); ++i) {
    if (IsSkyMeasure(rules[i].measure)) {
      if (Status st = EvaluateSky(scene, f, site, rules[i], unit_m, sky, o, scan, fr.results[i]); !st.ok()) {
        return st;
      }
      continue;
    }
    if (Status st = Evaluate(*faceOf[i], site, rules[i], days[i], suns[i], o, scan, unit_m, fr.results[i]); !st.ok()) {
      return st;
    }
    if (PointMeasure(rules[i]) && Judges(f, site, rules[i], probe)) {
      const PointPlacement& pl = placements[i];
      fr.results[i].referencePoint = point{pl.at.x + scene.origin.x, pl.at.y + scene.origin.y, pl.at.z + scene.origin.z};
      fr.results[i].referencePlane = pl.plane;
      fr.results[i].pointNote = pl.note;
    }
  }
  return Status::OK();
}

}  // namespace

std::string_view VerdictText(Verdict v) {
  switch (v) {
    case Verdict::Pass:
      return "pass";
    case Verdict::Fail:
      return "fail";
    case Verdict::NoticeableLoss:
      return "noticeable loss";
    case Verdict::NotApplicable:
      return "not applicable";
    case Verdict::Reported:
      return "reported";
  }
  return "";
}

Site SiteOfScene(const SceneFile& scene) {
  Site s;
  s.Country = scene.settings.Country;
  s.City = scene.settings.City;
  s.Longitude = scene.settings.Longitude;
  s.Latitude = scene.settings.Latitude;
  s.North = scene.settings.North;
  s.ZoneIndex = scene.settings.ZoneIndex;
  s.TimeZone = TimezoneFloat(scene.settings.ZoneIndex);
  s.DS_Start_Ndx = scene.settings.DS_Start_Ndx;
  s.DS_End_Ndx = scene.settings.DS_End_Ndx;
  s.useDS = s.DS_Start_Ndx >= 0 && s.DS_End_Ndx >= 0;
  ApplySceneTimeZone(scene, s);
  return s;
}

Site SiteForRule(const Site& site, const Rule& rule) {
  Site s = site;
  if (rule.standardTime) {
    s.useDS = false;
    s.DS_Start_Ndx = s.DS_End_Ndx = -1;
  }
  return s;
}

Study PrepareFace(const SceneFile& scene, const SceneFace& face, point& reference) {
  // a face's own object casts no shadow on it
  auto others = [&](const PolygonList& group) {
    PolygonList out;
    out.reserve(group.size(), group.vertices());
    for (PolygonView p : group) {
      if (std::find(face.own.begin(), face.own.end(), p) == face.own.end()) out.push_back(p);
    }
    return out;
  };
  return PrepareFaceWith(scene, face, face.own.empty() ? scene.group1 : others(scene.group1),
                         face.own.empty() ? scene.group2 : others(scene.group2), reference);
}

PointPlacement PlacePoint(const SceneFace& face, const Rule& rule, double unit_m) {
  PointPlacement pl;
  pl.at = face.reference;
  if (face.pointGiven) {
    pl.plane = "given";
    return pl;
  }
  const RulePoint& want = rule.point;
  const point n = OutwardNormal(face);
  if (!face.fromModel) {
    pl.plane = "face";
    if (want.plane != PointPlane::Glazing) {
      pl.note = "a face given by hand has no wall or glazing known around it: the point is in the face's own plane";
    }
  } else if (want.plane == PointPlane::Facade && !face.facadeOffset) {
    pl.plane = "glazing";
    pl.note = "no wall face was found around the window: the point is in the glazing plane, not the facade";
  } else {
    pl.plane = PlaneText(want.plane);
    pl.offset = want.plane == PointPlane::Facade ? *face.facadeOffset
                : want.plane == PointPlane::Inner ? face.innerOffset
                                                  : 0.0;
  }
  pl.at = point{pl.at.x + n.x * pl.offset, pl.at.y + n.y * pl.offset, pl.at.z + n.z * pl.offset};

  // the window's height runs up its plane; a window lying flat has none
  const point up{-n.z * n.x, -n.z * n.y, n.x * n.x + n.y * n.y};  // n x (z x n), unnormalised
  const double upLen = std::sqrt(up.x * up.x + up.y * up.y + up.z * up.z);
  const bool heights = want.atSill || want.aboveSill_m || want.heightAboveFloor_m;
  if (!heights) return pl;
  if (!(upLen > 0.1)) {
    pl.note += std::string(pl.note.empty() ? "" : "; ") + "the window lies flat: its point stays at its middle";
    return pl;
  }
  const point u{up.x / upLen, up.y / upLen, up.z / upLen};
  double sill = 0;  // the lowest of the outline up the plane, from the reference
  for (const point& v : face.surface) {
    sill = std::min(sill, (v.x - face.reference.x) * u.x + (v.y - face.reference.y) * u.y +
                              (v.z - face.reference.z) * u.z);
  }
  const auto raise = [&](double along) { pl.at = point{pl.at.x + u.x * along, pl.at.y + u.y * along, pl.at.z + u.z * along}; };
  if (want.atSill) {
    // lifted off the sill by twice the point test's tolerance, so that the
    // sill it stands on does not count as covering it
    raise(sill + 0.02);
    return pl;
  }
  if (!(unit_m > 0)) {
    pl.note += std::string(pl.note.empty() ? "" : "; ") +
               "the scene states no unit: the heights in metres were not applied, the point is at the window's mid-height";
    return pl;
  }
  double need = -HUGE_VAL;  // the lowest height along the plane the bounds allow, from the reference
  if (want.aboveSill_m) need = std::max(need, sill + *want.aboveSill_m / unit_m);
  if (want.heightAboveFloor_m) {
    if (face.floorZ) {
      need = std::max(need, (*face.floorZ + *want.heightAboveFloor_m / unit_m - face.reference.z) / u.z);
    } else {
      pl.note += std::string(pl.note.empty() ? "" : "; ") +
                 "the floor level is not known (give \"floor_z\" with the face): the point is raised only to " +
                Num(want.aboveSill_m.value_or(0), "%g") + " m above the sill, not " +
                Num(*want.heightAboveFloor_m, "%g") + " m above the floor";
    }
  }
  if (need > 0) raise(need);
  return pl;
}

bool PointInSun(const point& p, const point& S, const PolygonList& group) {
  if (!(S.z > 0)) return false;
  pntarr shadow;
  for (PolygonView g : group) {
    if (Covers(p, S, g, shadow)) return false;
  }
  return true;
}

std::vector<TimeStep> DaySteps(const Site& site, DaylightSavingCache& ds, const Rule& rule, double date,
                               double& start, double& stop) {
  double sunrise = date, sunset = date + 1;
  if (rule.start.kind != BoundKind::Clock || rule.stop.kind != BoundKind::Clock) {
    CalcSunriseSunset(site, ds, site.Latitude, site.Longitude, date, site.TimeZone, sunrise, sunset);
  }
  auto at = [&](const WindowBound& b) {
    switch (b.kind) {
      case BoundKind::Sunrise:
        return sunrise + b.offset_min / 1440;
      case BoundKind::Sunset:
        return sunset + b.offset_min / 1440;
      case BoundKind::Clock:
        break;
    }
    return date + b.clock_min / 1440.0;
  };
  start = at(rule.start);
  stop = at(rule.stop);
  // whole milliseconds from the date's midnight
  const std::int64_t from = std::llround((start - date) * kMsPerDay), to = std::llround((stop - date) * kMsPerDay);
  start = date + static_cast<double>(from) / kMsPerDay;
  stop = date + static_cast<double>(to) / kMsPerDay;
  const std::int64_t step =
      std::max<std::int64_t>(1, std::llround(rule.step_min.value_or(kDefaultStep_min) * 60'000));
  std::vector<TimeStep> steps;
  for (std::int64_t a = from; a < to; a += step) {
    const std::int64_t b = std::min(a + step, to);
    const auto at = [&](double ms) { return date + ms / kMsPerDay; };
    steps.push_back(TimeStep{at(static_cast<double>(a + b) / 2), at(static_cast<double>(a)), at(static_cast<double>(b)),
                             b - a, static_cast<double>(b - a) / kMsPerHour});
  }
  return steps;
}

namespace {
// A rule's month and day in the year given, as YYYY-MM-DD (also a day the
// year lacks, 29 February, so that the message can name it).
std::string IsoDay(int year, const MonthDay& md) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, md.month, md.day);
  return buf;
}
}  // namespace

Status RuleDays(const Rule& rule, const AssessOptions& o, std::vector<double>& days) {
  days.clear();
  if (rule.measure == Measure::ProbableSunlight || IsSkyMeasure(rule.measure)) return Status::OK();
  auto encode = [&](const MonthDay& md, double& out) {
    return TryEncodeDate(o.year, static_cast<unsigned>(md.month), static_cast<unsigned>(md.day), out);
  };
  switch (rule.dates.kind) {
    case DatesKind::List:
      for (const MonthDay& md : rule.dates.list) {
        double d = 0;
        if (!encode(md, d)) {
          return Status::Error(StatusCode::Refused, "rule " + rule.id + ": " + IsoDay(o.year, md) +
                                                        " is not a day of " + std::to_string(o.year));
        }
        days.push_back(d);
      }
      return Status::OK();
    case DatesKind::EveryDay: {
      double a = 0, b = 0;
      if (!encode(rule.dates.from, a) || !encode(rule.dates.to, b)) {
        return Status::Error(StatusCode::Refused, "rule " + rule.id + ": its span is not within " + std::to_string(o.year));
      }
      for (double d = a; d <= b; d += 1) days.push_back(d);
      return Status::OK();
    }
    case DatesKind::Pick: {
      const std::string span = IsoDay(o.year, rule.dates.from) + " to " + IsoDay(o.year, rule.dates.to);
      if (!o.date) {
        return Status::Error(StatusCode::Refused, "rule " + rule.id + " is judged on one day chosen from " + span +
                                                      ": give it with --date YYYY-MM-DD");
      }
      const CivilDateTime c = DecodeDateTime(*o.date);
      const int md = static_cast<int>(c.month * 100 + c.day);
      if (md < rule.dates.from.month * 100 + rule.dates.from.day || md > rule.dates.to.month * 100 + rule.dates.to.day) {
        return Status::Error(StatusCode::Refused, "rule " + rule.id + ": --date must lie from " + span);
      }
      days.push_back(DateOf(*o.date));
      return Status::OK();
    }
  }
  return Status::OK();
}

std::vector<std::string> ReportNotes(const std::vector<Rule>& rules, const std::vector<FaceReport>& faces,
                                     const AssessOptions& o) {
  std::vector<std::string> notes;
  if (o.exactAreas) {
    bool exactUsed = false;
    for (const Rule& r : rules) {
      if (ExactApplies(r)) exactUsed = true;
      if (r.measure == Measure::AreaShare) {
        notes.push_back("Rule " + r.id + " counts the hours of sun of each sample point: it is judged over the "
                        "sample grid (speed " + std::to_string(o.speedSetting) +
                        "), exact areas give a share at a time only.");
      }
    }
    if (exactUsed) {
      notes.push_back(std::string("Areas: the share in sun at each time is the exact area of the shadows clipped to "
                                  "the face over the face's area, without a sample grid") +
                      (o.sunMaps ? "; the maps of the areas are drawn over the sample grid." : "."));
    }
  }
  for (size_t i = 0; i < rules.size(); ++i) {
    if (rules[i].dwellingsAtLeast || rules[i].dwellingsWithoutSunAtMost) {
      notes.push_back(DwellingShares(rules[i], i, faces));
    }
  }
  // where a rule's point could not be had, once per rule and reason with the faces it concerns
  for (size_t i = 0; i < rules.size(); ++i) {
    std::vector<std::pair<std::string, std::string>> byNote;  // note, faces
    for (const FaceReport& f : faces) {
      if (i >= f.results.size() || f.results[i].pointNote.empty()) continue;
      const std::string& note = f.results[i].pointNote;
      auto it = std::find_if(byNote.begin(), byNote.end(), [&](const auto& e) { return e.first == note; });
      if (it == byNote.end()) {
        byNote.emplace_back(note, f.id);
      } else {
        it->second += ", " + f.id;
      }
    }
    for (const auto& [note, ids] : byNote) notes.push_back("Rule " + rules[i].id + ", faces " + ids + ": " + note + ".");
  }
  for (const Rule& r : rules) {
    if (r.measure == Measure::ProbableSunlight && o.weather != nullptr) {
      notes.push_back("Rule " + r.id + ": sunshine probability comes from the weather file " + o.weather->name +
                      " (" + o.weather->city + ", latitude " + Num(o.weather->latitude, "%g") + ", longitude " +
                      Num(o.weather->longitude, "%g") +
                      "): an hour counts as sunshine when its direct normal irradiance is at least " +
                      Num(r.sunshineDni_W_m2, "%g") + " W/m2; the sun's position is the site's.");
    }
  }
  return notes;
}

std::string WeatherNote(const std::vector<Rule>& rules, const Site& site, const AssessOptions& o) {
  if (o.weather == nullptr) return "";
  bool used = false;
  for (const Rule& r : rules) used = used || r.measure == Measure::ProbableSunlight;
  if (!used) return "";
  const std::string far = WeatherLocationMismatch(*o.weather, site.Latitude, site.Longitude, site.TimeZone);
  return far.empty() ? far : "Warning: " + far + ".";
}

Status Assess(const SceneFile& scene, const std::vector<Rule>& rules, const AssessOptions& o, AssessReport& report) {
  if (scene.faces.empty()) {
    return Status::Error(StatusCode::Refused, "the scene lists no \"faces\": an assessment needs them");
  }
  std::vector<std::vector<double>> days(rules.size());
  bool needUnits = false;
  for (size_t i = 0; i < rules.size(); ++i) {
    if (Status st = RuleDays(rules[i], o, days[i]); !st.ok()) return st;
    if (rules[i].measure == Measure::ProbableSunlight && o.weather == nullptr) {
      return Status::Error(StatusCode::Refused,
                           "rule " + rules[i].id + " counts sunshine hours from a weather file: give --weather FILE.epw");
    }
    needUnits = needUnits || rules[i].measure == Measure::LitAreaHours;
  }
  const double unit_m = UnitInMetres(scene.units);
  if (needUnits && !(unit_m > 0)) {
    return Status::Error(StatusCode::Refused,
                         "a rule measures lit area in square metres: the scene's \"units\" must be m, cm, mm, in or ft");
  }
  AssessReport out;
  out.rules = rules;
  const Site site = SiteOfScene(scene);

  // the sun of each rule's steps, the same for every face
  std::vector<RuleSun> suns(rules.size());
  for (size_t i = 0; i < rules.size(); ++i) {
    const Rule& r = rules[i];
    if (r.measure == Measure::ProbableSunlight) {
      SunshineHours(site, r, *o.weather, o.year, suns[i]);
      continue;
    }
    const Site clock = SiteForRule(site, r);
    DaylightSavingCache ds;
    for (double d : days[i]) {
      std::vector<SunStep> steps;
      double start = 0, stop = 0;
      for (const TimeStep& t : DaySteps(clock, ds, r, d, start, stop)) {
        double alt = 0, az = 0;
        CalcSun(clock, ds, t.time, alt, az);
        steps.push_back(SunStep{t.time, t.from, t.to, t.length_ms, alt, az, SunCounts(r, alt)});
        if (steps.back().counts) suns[i].lowestAlt_deg = std::min(suns[i].lowestAlt_deg, alt);
      }
      suns[i].days.push_back(std::move(steps));
    }
  }

  std::vector<Extent> extents1, extents2;
  extents1.reserve(scene.group1.size());
  extents2.reserve(scene.group2.size());
  for (PolygonView g : scene.group1) extents1.push_back(ExtentOf(g));
  for (PolygonView g : scene.group2) extents2.push_back(ExtentOf(g));
  SkyContexts sky;
  if (std::any_of(rules.begin(), rules.end(), [](const Rule& r) { return IsSkyMeasure(r.measure); })) {
    const PolygonList* before[] = {&scene.group1};
    const PolygonList* after[] = {&scene.group1, &scene.group2};
    sky.before = std::make_unique<SkyContext>(before);
    sky.after = std::make_unique<SkyContext>(after);
  }

  const size_t n = scene.faces.size();
  std::vector<FaceReport> faces(n);
  std::vector<Status> failures(n);
  std::atomic<size_t> next{0};
  size_t done = 0;  // under progressMutex
  std::atomic<bool> failed{false};
  std::mutex progressMutex;
  const auto stopped = [&] { return failed.load() || (o.cancel != nullptr && o.cancel->load()); };
  // Each thread takes the next face until none is left; a face's study has
  // its own geometry and grid, and the thread its own scan buffers.
  const auto work = [&](ScanContext& scan) {
    for (size_t k = next++; k < n && !stopped(); k = next++) {
      try {
        const SceneFace& sf = scene.faces[k];
        if (Status st = StudyFace(scene, sf, site, rules, days, suns, extents1, extents2, o, scan, unit_m, sky,
                                  faces[k]); !st.ok()) {
          failures[k] = st;
          failed = true;
          break;
        }
        if (o.progress) {
          // counted under the lock, so that the calls see the count rise
          std::lock_guard<std::mutex> lock(progressMutex);
          o.progress(++done, n);
        }
      } catch (const std::exception& e) {
        failures[k] = Status::Error(StatusCode::Internal,
                                    "the study of face " + scene.faces[k].id + " failed: " + e.what());
        failed = true;
      } catch (...) {
        failures[k] = Status::Error(StatusCode::Internal, "the study of face " + scene.faces[k].id + " failed");
        failed = true;
      }
    }
  };
  ScanContext scan1(1), scan2(1);
  std::thread helper;
  if (o.threads >= 2 && n > 1) {
    try {
      helper = std::thread(work, std::ref(scan2));
    } catch (const std::system_error&) {
      // no second thread to be had: this one studies every face
    }
  }
  work(scan1);
  if (helper.joinable()) helper.join();
  for (const Status& st : failures) {
    if (!st.ok()) return st;
  }
  if (o.cancel != nullptr && o.cancel->load()) return Status::Error(StatusCode::Cancelled, "the assessment was stopped");
  out.faces = std::move(faces);
  out.notes = ReportNotes(rules, out.faces, o);
  if (std::string far = WeatherNote(rules, site, o); !far.empty()) out.notes.push_back(std::move(far));
  report = std::move(out);
  return Status::OK();
}

Status FaceSunHoursOnDay(const SceneFile& scene, const SceneFace& face, const Rule& rule, const AssessOptions& o,
                         double date, FaceSunHours& out) {
  Face f;
  f.scene = &face;
  f.study = PrepareFace(scene, face, f.reference);
  ScanContext scan(1);
  if (!BuildRunGrid(f.grid, f.study.Surface, o.speedSetting, scan)) {
    return Status::Error(StatusCode::Refused, GridMemoryMessage(f.grid, o.speedSetting));
  }
  if (f.grid.PntsInSurface <= 0) {
    return Status::Error(StatusCode::Refused, "no sample point lies inside the face at this Speed / Accuracy setting");
  }
  FaceSunHours result;
  const Site clock = SiteForRule(SiteOfScene(scene), rule);
  DaylightSavingCache ds;
  std::vector<std::int64_t> msBefore, msAfter;
  PointHoursOfDay(f, clock, ds, rule, date, scan, msBefore, msAfter);
  for (std::int64_t ms : msBefore) result.before_h.push_back(HoursOf(ms).value());
  for (std::int64_t ms : msAfter) result.after_h.push_back(HoursOf(ms).value());
  result.view = DescribeFace(f.study);
  // the map counts whole minutes: a rule's steps need not divide the day evenly
  if (!InitSunMap(result.map, f.grid, 1)) {
    return Status::Error(StatusCode::Refused, GridMemoryMessage(f.grid, o.speedSetting));
  }
  const SampleGrid& g = f.grid;
  for (int i = 0; i < g.nx; ++i) {
    for (int j = 0; j < g.ny; ++j) {
      if (g.flag(i, j) == OutsideSurface) continue;
      const size_t k = static_cast<size_t>(i) * g.ny + j;
      const size_t cell = result.map.index(i / result.map.binX, j / result.map.binY);
      result.map.litExisting[cell] += Minutes(msBefore[k]);
      result.map.litWithProposal[cell] += Minutes(msAfter[k]);
    }
  }
  result.grid = std::move(f.grid);
  out = std::move(result);
  return Status::OK();
}

}  // namespace umbra::assess

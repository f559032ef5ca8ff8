/*
 * Turns rule texts in JSON into Rule values and refuses what does not fit the chosen measure. A
 * text goes through ParseJson and then Parse, which hands groups of fields to helpers; a fault is
 * thrown as RuleError and the public functions turn it into a Status. A field still written
 * "required" is no fault while parsing: its path is gathered in Context and the caller decides
 * what to do about it. LoadRules works on the JSON trees, so that --set values are written in
 * before the final parse and meet the same checks as values in the text.
 */
#include "assess/rules.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/fileutil.h"
#include "core/textfmt.h"

namespace umbra::assess {

// Generated at build time from assess/rules/*.json.
extern const std::vector<std::pair<std::string, std::string>> kBuiltInRuleTexts;

namespace {

using json = nlohmann::json;

// Carries a message from deep in the parse up to the public function that was called. It does not
// derive from std::exception, so a handler for that type would not catch it.
struct RuleError {
  std::string message;
};

// Marked noreturn so that a helper whose last act is a refusal, such as the sun lambda in Bound,
// needs no value to return.
[[noreturn]] void Fail(const std::string& path, const std::string& what) { throw RuleError{path + ": " + what}; }

// An empty path stands for the root object, so a top-level field reads "id" and not ".id".
std::string Child(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }
// Counts from zero: the first day of the list is reported as dates.list[0].
std::string Index(const std::string& path, size_t i) { return path + "[" + std::to_string(i) + "]"; }

// Refuses names outside the known ones, so a misspelt optional field is reported and not silently
// left at its default. Absent fields pass here; Required looks for those.
void RequireObject(const json& j, const std::string& path, std::initializer_list<const char*> known) {
  if (!j.is_object()) Fail(path.empty() ? "rule" : path, "must be an object");
  for (const auto& item : j.items()) {
    bool ok = false;
    for (const char* k : known) ok = ok || item.key() == k;
    if (!ok) Fail(Child(path, item.key()), "unknown field");
  }
}

// The result refers into obj and holds no copy, so obj must outlive it and stay unchanged while it
// is used.
const json& Required(const json& obj, const std::string& path, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) Fail(Child(path, key), "missing");
  return *it;
}

std::string Text(const json& j, const std::string& path) {
  if (!j.is_string()) Fail(path, "must be a text");
  return j.get<std::string>();
}

// What the parser carries: the fields still written "required".
struct Context {
  // Paths stand in the order the parse met them, and the first is the one named when a rule is
  // refused for a missing value.
  std::vector<std::string> required;
};

// The whole text must match; a longer text that contains the word is treated as an ordinary wrong
// type by Number.
bool IsRequired(const json& j) { return j.is_string() && j.get<std::string>() == "required"; }

// A number in [lo, hi]; "required" is noted and gives nullopt.
std::optional<double> Number(Context& c, const json& j, const std::string& path, double lo, double hi) {
  // The range cannot be checked yet; it is when a setting has replaced the word and the tree is
  // parsed again.
  if (IsRequired(j)) {
    c.required.push_back(path);
    return std::nullopt;
  }
  if (!j.is_number()) Fail(path, "must be a number (or \"required\")");
  const double v = j.get<double>();
  // Both ends are allowed: with limits 0 and 24, exactly 24 passes and 24.5 is refused.
  if (!std::isfinite(v) || v < lo || v > hi) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "must be from %g to %g", lo, hi);
    Fail(path, buf);
  }
  return v;
}

// The 0 for a "required" field looks the same as a written 0; only the path in c.required tells
// them apart. Code that takes a Rule from a parse must therefore look at that list before using
// the numbers.
double NumberOr0(Context& c, const json& j, const std::string& path, double lo, double hi) {
  return Number(c, j, path, lo, hi).value_or(0);
}

// February has 29 days because a rule's day carries no year. The month must already be known to
// lie from 1 to 12, since it indexes the table.
int DaysInMonth(int m) {
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return days[m - 1];
}

// "MM-DD"
MonthDay Day(const json& j, const std::string& path) {
  const std::string t = Text(j, path);
  int m = 0, d = 0;
  char dash = 0;
  char extra = 0;
  // Three conversions must succeed and the fourth must find nothing left. "03-21" gives 3, a dash
  // and 21; "3-211" also has five characters but leaves a final 1 for extra and is refused. The
  // month is tested before DaysInMonth is called, and that order keeps its index in range.
  if (t.size() != 5 || std::sscanf(t.c_str(), "%2d%c%2d%c", &m, &dash, &d, &extra) != 3 || dash != '-' ||
      m < 1 || m > 12 || d < 1 || d > DaysInMonth(m)) {
    Fail(path, "must be a day of the year as \"MM-DD\"");
  }
  return MonthDay{m, d};
}

// A bound comes in three forms: an object with a sun event and an offset, a clock time, or the
// bare word sunrise or sunset. Text that does not have the shape of a clock time falls through to
// the words.
WindowBound Bound(Context& c, const json& j, const std::string& path) {
  WindowBound b;
  // Also serves the bare word form, which is why its message offers a clock time as well.
  auto sun = [&](const std::string& word, const std::string& where) {
    if (word == "sunrise") return BoundKind::Sunrise;
    if (word == "sunset") return BoundKind::Sunset;
    Fail(where, "must be \"sunrise\", \"sunset\" or a clock time \"HH:MM\"");
  };
  if (j.is_object()) {
    RequireObject(j, path, {"sun", "offset_min"});
    const std::string spath = Child(path, "sun");
    const std::string word = Text(Required(j, path, "sun"), spath);
    // Tested before calling sun so that the message for the object form does not offer a clock
    // time, which cannot stand in this field.
    if (word != "sunrise" && word != "sunset") Fail(spath, "must be \"sunrise\" or \"sunset\"");
    b.kind = sun(word, spath);
    // Minutes from the event, up to twelve hours either way; a negative offset lies before it, so
    // -30 with sunset is half an hour before sunset.
    b.offset_min = NumberOr0(c, Required(j, path, "offset_min"), Child(path, "offset_min"), -720, 720);
    return b;
  }
  const std::string t = Text(j, path);
  int h = 0, m = 0;
  char colon = 0, extra = 0;
  if (t.size() == 5 && std::sscanf(t.c_str(), "%2d%c%2d%c", &h, &colon, &m, &extra) == 3 && colon == ':') {
    // 24:00 is accepted as the end of the day and becomes 1440 minutes, while 24:01 is refused.
    // Without it a window could reach no further than 23:59.
    if (h < 0 || h > 24 || m < 0 || m > 59 || (h == 24 && m != 0)) Fail(path, "is not a clock time");
    b.kind = BoundKind::Clock;
    // Minutes since midnight: 06:30 becomes 390.
    b.clock_min = h * 60 + m;
    return b;
  }
  b.kind = sun(t, path);
  return b;
}

// A day whose start is not before its stop has no time in it on any date:
// refused where that holds whatever the date (two clock times, two offsets
// from the same sun event, or a start from sunset with a stop from
// sunrise). Windows that mix a clock time with the sun depend on the day.
void CheckDayWindow(const WindowBound& start, const WindowBound& stop) {
  // Writes a bound for the message in the form a user would recognise: 390 minutes becomes "06:30"
  // and an offset of -30 from sunset becomes "sunset - 30 min".
  const auto text = [](const WindowBound& b) {
    if (b.kind == BoundKind::Clock) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%02d:%02d", b.clock_min / 60, b.clock_min % 60);
      return std::string(buf);
    }
    std::string t = b.kind == BoundKind::Sunrise ? "sunrise" : "sunset";
    if (b.offset_min != 0) t += (b.offset_min > 0 ? " + " : " - ") + FormatFloat(std::fabs(b.offset_min)) + " min";
    return t;
  };
  // Stays false for a clock time paired with a sun event, and for the usual sunrise to sunset,
  // which goes through whatever its offsets.
  bool empty = false;
  if (start.kind == BoundKind::Clock && stop.kind == BoundKind::Clock) {
    // Equal times count as empty too: 09:00 to 09:00 holds no time.
    empty = start.clock_min >= stop.clock_min;
  } else if (start.kind != BoundKind::Clock && start.kind == stop.kind) {
    // The event itself cancels out, so the offsets decide: sunrise + 60 to sunrise + 30 is empty
    // on whatever date.
    empty = start.offset_min >= stop.offset_min;
  } else if (start.kind == BoundKind::Sunset && stop.kind == BoundKind::Sunrise) {
    // Sunset - 30 to sunrise + 60 is let through, because a day with less than 90 minutes between
    // sunrise and sunset would have time in it. Sunset + 0 to sunrise + 0 is refused.
    empty = start.offset_min >= stop.offset_min;  // sunset is never before sunrise
  }
  if (empty) {
    Fail("day.start", "(" + text(start) + ") must be before day.stop (" + text(stop) +
                          "): the rule's day would hold no time on any date");
  }
}

RuleDates Dates(const json& j, const std::string& path) {
  RequireObject(j, path, {"list", "every_day", "pick"});
  // RequireObject has limited the names to these three, so a size of 1 means exactly one of them.
  // The code below relies on this when it takes pick because the other two are absent.
  if (j.size() != 1) Fail(path, "give exactly one of list, every_day and pick");
  RuleDates d;
  if (auto it = j.find("list"); it != j.end()) {
    const std::string lpath = Child(path, "list");
    if (!it->is_array() || it->empty()) Fail(lpath, "must be a list of at least one \"MM-DD\"");
    d.kind = DatesKind::List;
    // Days keep their written order and repeats are kept, since PassField compares the length of
    // at_least_per_date with this list.
    for (size_t i = 0; i < it->size(); ++i) d.list.push_back(Day((*it)[i], Index(lpath, i)));
    return d;
  }
  const bool every = j.contains("every_day");
  const std::string spath = Child(path, every ? "every_day" : "pick");
  const json& span = j.at(every ? "every_day" : "pick");
  RequireObject(span, spath, {"from", "to"});
  d.kind = every ? DatesKind::EveryDay : DatesKind::Pick;
  d.from = Day(Required(span, spath, "from"), Child(spath, "from"));
  d.to = Day(Required(span, spath, "to"), Child(spath, "to"));
  // Month times 100 plus day sorts as the calendar does: 03-21 is 321 and 09-21 is 921. A span
  // from 11-01 to 02-28 compares 228 with 1101 and is refused; a span of a single day passes.
  if (d.to.month * 100 + d.to.day < d.from.month * 100 + d.from.day) {
    Fail(Child(spath, "to"), "must not be before from (a span lies within one year)");
  }
  return d;
}

// Sets r.measure, which PassField needs for its limits, so it must run first. Fields are checked
// twice: RequireObject refuses names no measure knows, then only refuses those that belong to
// another measure.
void MeasureField(Context& c, const json& j, const std::string& path, Rule& r) {
  RequireObject(j, path, {"kind", "min_hours", "min_area_m2", "sunshine_dni_w_m2", "winter"});
  const std::string kpath = Child(path, "kind");
  const std::string kind = Text(Required(j, path, "kind"), kpath);
  // Gives a misplaced field its own message, so min_hours under "vsc" is reported as not belonging
  // there and not as unknown.
  auto only = [&](std::initializer_list<const char*> allowed) {
    for (const auto& item : j.items()) {
      bool ok = item.key() == "kind";
      for (const char* a : allowed) ok = ok || item.key() == a;
      if (!ok) Fail(Child(path, item.key()), "does not belong to the measure \"" + kind + "\"");
    }
  };
  if (kind == "point_hours") {
    only({});
    r.measure = Measure::PointHours;
  } else if (kind == "area_share") {
    only({"min_hours"});
    r.measure = Measure::AreaShare;
    r.minHours = NumberOr0(c, Required(j, path, "min_hours"), Child(path, "min_hours"), 0, 24);
  } else if (kind == "lit_area_hours") {
    only({"min_area_m2"});
    r.measure = Measure::LitAreaHours;
    r.minArea_m2 = NumberOr0(c, Required(j, path, "min_area_m2"), Child(path, "min_area_m2"), 0, 1e12);
  } else if (kind == "longest_spell") {
    only({});
    r.measure = Measure::LongestSpell;
  } else if (kind == "new_shadow") {
    only({});
    r.measure = Measure::NewShadow;
  } else if (kind == "probable_sunlight") {
    only({"sunshine_dni_w_m2", "winter"});
    r.measure = Measure::ProbableSunlight;
    r.sunshineDni_W_m2 =
        NumberOr0(c, Required(j, path, "sunshine_dni_w_m2"), Child(path, "sunshine_dni_w_m2"), 0, 10000);
    const std::string wpath = Child(path, "winter");
    const json& w = Required(j, path, "winter");
    RequireObject(w, wpath, {"from", "to"});
    // Unlike the span in Dates, the two days are not compared, so a winter from 11-01 to 02-28
    // across the new year is accepted.
    r.winterFrom = Day(Required(w, wpath, "from"), Child(wpath, "from"));
    r.winterTo = Day(Required(w, wpath, "to"), Child(wpath, "to"));
  } else if (kind == "vsc") {
    only({});
    r.measure = Measure::Vsc;
  } else if (kind == "sky_view") {
    only({});
    r.measure = Measure::SkyView;
  } else {
    Fail(kpath,
         "must be point_hours, area_share, lit_area_hours, longest_spell, new_shadow, probable_sunlight, vsc or "
         "sky_view");
  }
}

void PassField(Context& c, const json& j, const std::string& path, Rule& r) {
  RequireObject(j, path, {"at_least", "levels", "at_least_per_date", "or_ratio_at_least", "winter_at_least",
                          "noticeable_ratio_below", "noticeable_loss_more_than", "dwellings_at_least",
                          "dwellings_without_sun_at_most"});
  // The first four measures are judged in hours, at most 24 in a day; the others in percent, up to
  // 100. FormatValue makes the same split and must agree with it.
  const double hi = r.measure == Measure::PointHours || r.measure == Measure::LitAreaHours ||
                            r.measure == Measure::LongestSpell || r.measure == Measure::NewShadow
                        ? 24
                        : 100;
  // Counts the forms of threshold present. More than one is refused here; none is accepted further
  // down for new_shadow and sky_view.
  const int tests = static_cast<int>(j.contains("at_least")) + static_cast<int>(j.contains("levels")) +
                    static_cast<int>(j.contains("at_least_per_date"));
  if (tests > 1) Fail(path, "give one of at_least, levels and at_least_per_date");
  if (auto it = j.find("at_least"); it != j.end()) {
    // A single threshold becomes one level without a name, so later code can treat it like the
    // levels form.
    r.levels.push_back(Level{"", NumberOr0(c, *it, Child(path, "at_least"), 0, hi)});
  }
  if (auto it = j.find("levels"); it != j.end()) {
    const std::string lpath = Child(path, "levels");
    if (!it->is_array() || it->empty()) Fail(lpath, "must be a list of at least one {\"name\", \"at_least\"}");
    for (size_t i = 0; i < it->size(); ++i) {
      const std::string here = Index(lpath, i);
      RequireObject((*it)[i], here, {"name", "at_least"});
      Level l;
      l.name = Text(Required((*it)[i], here, "name"), Child(here, "name"));
      l.atLeast = NumberOr0(c, Required((*it)[i], here, "at_least"), Child(here, "at_least"), 0, hi);
      // Levels must rise strictly: 1.5, 3, 4 passes and 1.5, 3, 3 is refused at its third entry.
      if (!r.levels.empty() && !(l.atLeast > r.levels.back().atLeast)) {
        Fail(Child(here, "at_least"), "levels must rise");
      }
      r.levels.push_back(std::move(l));
    }
  }
  if (auto it = j.find("at_least_per_date"); it != j.end()) {
    const std::string lpath = Child(path, "at_least_per_date");
    // The kind is tested as well as the length, because numbers matched by position have no
    // meaning for a span of days.
    if (r.dates.kind != DatesKind::List || !it->is_array() || it->size() != r.dates.list.size()) {
      Fail(lpath, "must give one number for each day of dates.list");
    }
    for (size_t i = 0; i < it->size(); ++i) r.atLeastPerDate.push_back(NumberOr0(c, (*it)[i], Index(lpath, i), 0, hi));
  }
  if (auto it = j.find("or_ratio_at_least"); it != j.end()) {
    // A fraction and not a percentage: four fifths is written 0.8, and 80 is refused. The same
    // holds for noticeable_ratio_below.
    r.ratioAtLeast = NumberOr0(c, *it, Child(path, "or_ratio_at_least"), 0, 1);
  }
  if (auto it = j.find("winter_at_least"); it != j.end()) {
    r.winterAtLeast = NumberOr0(c, *it, Child(path, "winter_at_least"), 0, 100);
  }
  if (auto it = j.find("noticeable_ratio_below"); it != j.end()) {
    r.noticeableRatioBelow = NumberOr0(c, *it, Child(path, "noticeable_ratio_below"), 0, 1);
  }
  if (auto it = j.find("noticeable_loss_more_than"); it != j.end()) {
    r.noticeableLossMoreThan = NumberOr0(c, *it, Child(path, "noticeable_loss_more_than"), 0, 100);
  }
  if (auto it = j.find("dwellings_at_least"); it != j.end()) {
    r.dwellingsAtLeast = NumberOr0(c, *it, Child(path, "dwellings_at_least"), 0, 100);
  }
  if (auto it = j.find("dwellings_without_sun_at_most"); it != j.end()) {
    r.dwellingsWithoutSunAtMost = NumberOr0(c, *it, Child(path, "dwellings_without_sun_at_most"), 0, 100);
  }
  const bool probable = r.measure == Measure::ProbableSunlight;
  if (!probable && (r.winterAtLeast || r.noticeableRatioBelow || r.noticeableLossMoreThan)) {
    Fail(path, "winter_at_least and noticeable_* belong to the measure probable_sunlight");
  }
  // a listing of the measure, judged by nothing
  if (r.measure != Measure::NewShadow && r.measure != Measure::SkyView && tests == 0) {
    Fail(path, "give at_least, levels or at_least_per_date");
  }
  if (r.measure == Measure::SkyView && tests == 0 && r.ratioAtLeast) Fail(path, "or_ratio_at_least needs a threshold: give at_least or levels");
}

// "point": the plane and height of a window's reference point, with its source.
RulePoint PointField(Context& c, const json& j, const std::string& path) {
  // Only plane and source must be given. The three height fields are optional and are not checked
  // against one another here.
  RequireObject(j, path, {"plane", "height", "height_above_floor_m", "above_sill_m", "source"});
  RulePoint p;
  const std::string ppath = Child(path, "plane");
  const std::string plane = Text(Required(j, path, "plane"), ppath);
  if (plane == "facade") {
    p.plane = PointPlane::Facade;
  } else if (plane == "glazing") {
    p.plane = PointPlane::Glazing;
  } else if (plane == "inner") {
    p.plane = PointPlane::Inner;
  } else {
    Fail(ppath, "must be \"facade\", \"glazing\" or \"inner\"");
  }
  if (auto it = j.find("height"); it != j.end()) {
    const std::string h = Text(*it, Child(path, "height"));
    if (h != "middle" && h != "sill") Fail(Child(path, "height"), "must be \"middle\" or \"sill\"");
    // Without a height field the default of RulePoint stands.
    p.atSill = h == "sill";
  }
  if (auto it = j.find("height_above_floor_m"); it != j.end()) {
    p.heightAboveFloor_m = Number(c, *it, Child(path, "height_above_floor_m"), 0, 100);
  }
  if (auto it = j.find("above_sill_m"); it != j.end()) p.aboveSill_m = Number(c, *it, Child(path, "above_sill_m"), 0, 100);
  p.source = Text(Required(j, path, "source"), Child(path, "source"));
  if (p.source.empty()) Fail(Child(path, "source"), "must name where the position comes from");
  return p;
}

// Parses root into r; the fields still "required" go to c.required.
void Parse(Context& c, const json& root, Rule& r) {
  // The order of the steps below matters: the measure decides whether dates are allowed and which
  // limits pass has, and pass may need the list of dates.
  RequireObject(root, "", {"id", "title", "source", "notes", "required_why", "required_help", "faces", "facing_within_deg_of_south", "dates", "day",
                           "step_min", "min_altitude_deg", "measure", "pass", "point"});
  // Clears what the caller passed in, so no field of an earlier rule survives where this text
  // leaves one out.
  r = Rule{};
  r.id = Text(Required(root, "", "id"), "id");
  // ParseRuleSetting cuts RULE.FIELD=VALUE at the first dot and the first equals sign, so an id
  // holding either could not be addressed by --set.
  if (r.id.empty() || r.id.find_first_of(".,= ") != std::string::npos) {
    Fail("id", "must be a word without '.', ',', '=' or spaces");
  }
  r.title = Text(Required(root, "", "title"), "title");
  r.source = Text(Required(root, "", "source"), "source");
  if (r.source.empty()) Fail("source", "must name where the rule's numbers come from");
  if (auto it = root.find("notes"); it != root.end()) {
    if (!it->is_array()) Fail("notes", "must be a list of texts");
    for (size_t i = 0; i < it->size(); ++i) r.notes.push_back(Text((*it)[i], Index("notes", i)));
  }
  // Used by RequiredMessage as the reason a field has no default; left empty, a general phrase
  // takes its place.
  if (auto it = root.find("required_why"); it != root.end()) r.requiredWhy = Text(*it, "required_why");
  // "required_help": {"FIELD": {"label": TEXT, "typical": TEXT}}
  if (auto it = root.find("required_help"); it != root.end()) {
    if (!it->is_object()) Fail("required_help", "must be an object of fields, each with a label");
    for (const auto& item : it->items()) {
      const std::string here = Child("required_help", item.key());
      RequireObject(item.value(), here, {"label", "typical"});
      // The key is stored as written and is not checked against the rule's fields. The JSON
      // library keeps object keys sorted, so the entries come in that order and not in the order
      // of the text.
      Rule::RequiredHelp h{item.key(), Text(Required(item.value(), here, "label"), Child(here, "label")), ""};
      if (h.label.empty()) Fail(Child(here, "label"), "must not be empty");
      if (auto t = item.value().find("typical"); t != item.value().end()) h.typical = Text(*t, Child(here, "typical"));
      r.requiredHelp.push_back(std::move(h));
    }
  }
  if (auto it = root.find("faces"); it != root.end()) {
    const std::string f = Text(*it, "faces");
    if (f == "window") {
      r.applies = Applies::Window;
    } else if (f == "area") {
      r.applies = Applies::Area;
    } else if (f == "any") {
      r.applies = Applies::Any;
    } else {
      Fail("faces", "must be \"window\", \"area\" or \"any\"");
    }
  }
  if (auto it = root.find("facing_within_deg_of_south"); it != root.end()) {
    r.facingWithinDegOfSouth = Number(c, *it, "facing_within_deg_of_south", 0, 180);
  }
  // Parsed ahead of dates, day and pass because the branches that follow depend on r.measure.
  MeasureField(c, Required(root, "", "measure"), "measure", r);
  if (r.measure == Measure::ProbableSunlight) {
    if (root.contains("dates")) Fail("dates", "the measure probable_sunlight takes the weather file's hours: leave dates out");
  } else if (IsSkyMeasure(r.measure)) {
    // the sky without the sun: no days, hours or sun altitude
    const std::string kind = r.measure == Measure::Vsc ? "vsc" : "sky_view";
    for (const char* k : {"dates", "day", "step_min", "min_altitude_deg"}) {
      if (root.contains(k)) Fail(k, "the measure " + kind + " is the sky's, without the sun: leave " + std::string(k) + " out");
    }
  } else {
    r.dates = Dates(Required(root, "", "dates"), "dates");
  }
  if (auto it = root.find("day"); it != root.end()) {
    RequireObject(*it, "day", {"start", "stop", "time"});
    if (auto s = it->find("start"); s != it->end()) r.start = Bound(c, *s, "day.start");
    if (auto s = it->find("stop"); s != it->end()) r.stop = Bound(c, *s, "day.stop");
    // Runs after both bounds are read, so a rule that gives just one is checked against the
    // default of the other.
    CheckDayWindow(r.start, r.stop);
    if (auto s = it->find("time"); s != it->end()) {
      const std::string t = Text(*s, "day.time");
      if (t != "local" && t != "standard") Fail("day.time", "must be \"local\" or \"standard\"");
      r.standardTime = t == "standard";
    }
  }
  if (auto it = root.find("step_min"); it != root.end()) r.step_min = Number(c, *it, "step_min", 0.1, 60);
  if (auto it = root.find("min_altitude_deg"); it != root.end()) {
    r.minAltitude_deg = Number(c, *it, "min_altitude_deg", -1, 90);
  }
  // the sky view factor may be listed without a threshold
  if (r.measure != Measure::SkyView || root.contains("pass")) PassField(c, Required(root, "", "pass"), "pass", r);
  if (auto it = root.find("point"); it != root.end()) {
    if (r.measure != Measure::PointHours && r.measure != Measure::LongestSpell &&
        r.measure != Measure::ProbableSunlight && !IsSkyMeasure(r.measure)) {
      Fail("point", "only a measure at the reference point takes one");
    }
    r.point = PointField(c, *it, "point");
  }
}

}  // namespace

// Gives back the words PointField accepts, so a new plane must be added in both places. The empty
// text after the switch is for a value outside the enumeration.
std::string_view PlaneText(PointPlane p) {
  switch (p) {
    case PointPlane::Facade:
      return "facade";
    case PointPlane::Glazing:
      return "glazing";
    case PointPlane::Inner:
      return "inner";
  }
  return "";
}

namespace {

// Converts the library's exceptions to RuleError, the type the callers catch. Comments are
// accepted in rule texts; a --set value is parsed separately in Apply, without that option.
json ParseJson(std::string_view text, const std::string& what) {
  try {
    return json::parse(text.begin(), text.end(), nullptr, true, /*ignore_comments=*/true);
  } catch (const json::exception& e) {  // a syntax error, or a number beyond a double
    throw RuleError{what + ": not valid JSON: " + e.what()};
  }
}

// Needs a rule whose parse ran to the end, since the id and the reason come from it.
std::string RequiredMessage(const Rule& r, const std::string& field) {
  return "rule " + r.id + ": " + field + " is required and has no default (" +
         (r.requiredWhy.empty() ? std::string("no source gives a value") : r.requiredWhy) + "): set it with --set " +
         r.id + "." + field + "=VALUE";
}

// Sets field (a dotted path) of root to value; a missing last key is added.
void Apply(json& root, const RuleSetting& s) {
  // Points into root and moves down one key at a time, so the final assignment changes the
  // caller's tree and not a copy.
  json* at = &root;
  std::string rest = s.field;
  while (true) {
    // For "day.start.sun" the keys are day, start and sun. At the last one dot is npos and substr
    // takes the whole rest.
    const size_t dot = rest.find('.');
    const std::string key = rest.substr(0, dot);
    if (key.empty()) throw RuleError{"--set " + s.rule + "." + s.field + ": the field has an empty part"};
    if (!at->is_object()) throw RuleError{"--set " + s.rule + "." + s.field + ": " + key + " is not inside an object"};
    // A new last key lets a setting give an optional field the rule left out. A misspelt one is
    // also added here and is then refused by RequireObject when the tree is parsed again.
    if (dot == std::string::npos) {
      json v;
      try {
        // The value is tried as JSON first: 11 becomes a number and an object in braces becomes an
        // object. A clock time such as 06:30 or the word sunrise is not valid JSON and is kept as
        // text, so it needs no quotes.
        v = json::parse(s.value);
      } catch (const json::exception&) {
        v = s.value;  // plain text (then refused where a number belongs)
      }
      (*at)[key] = std::move(v);
      return;
    }
    auto it = at->find(key);
    if (it == at->end()) {
      // A key on the way down must exist already; creating it would build an object the rule does
      // not have.
      throw RuleError{"--set " + s.rule + "." + s.field + ": rule " + s.rule + " has no field " + key};
    }
    at = &*it;
    rest = rest.substr(dot + 1);
  }
}

}  // namespace

// Parses into a local rule and assigns at the end, so a failure leaves the caller's rule as it
// was. A leftover "required" field gives Refused, while a fault in the text gives the general
// error.
Status ParseRule(std::string_view text, Rule& rule) {
  try {
    Context c;
    Rule r;
    Parse(c, ParseJson(text, "rule"), r);
    if (!c.required.empty()) return Status::Error(StatusCode::Refused, RequiredMessage(r, c.required.front()));
    rule = std::move(r);
  } catch (const RuleError& e) {
    return Status::Error(e.message);
  }
  return Status::OK();
}

// Accepts a rule with values still open. Its open numbers hold 0 or nullopt, so the caller must
// consult required before using them; an empty list means nothing is open.
Status ParseRuleDraft(std::string_view text, Rule& rule, std::vector<std::string>& required) {
  try {
    Context c;
    Rule r;
    Parse(c, ParseJson(text, "rule"), r);
    rule = std::move(r);
    required = std::move(c.required);
  } catch (const RuleError& e) {
    return Status::Error(e.message);
  }
  return Status::OK();
}

// Built on the first call and kept, in the order of the table; later calls return the same vector.
const std::vector<std::string>& BuiltInRuleIds() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (const auto& [id, text] : kBuiltInRuleTexts) out.push_back(id);
    return out;
  }();
  return ids;
}

// The view refers into the built-in table and needs no copy. An unknown id gives an empty view,
// which LoadRules takes as its sign to refuse.
std::string_view BuiltInRuleText(std::string_view id) {
  for (const auto& [name, text] : kBuiltInRuleTexts) {
    if (name == id) return text;
  }
  return {};
}

Status ParseRuleSetting(std::string_view text, RuleSetting& out) {
  const size_t eq = text.find('=');
  const size_t dot = text.find('.');
  // The first dot must come before the first equals sign, with text on both sides of that dot. A
  // decimal point in the value does no harm: in a.b=0.5 the dot at 1 comes before the sign at 3,
  // while a=0.5 is refused.
  if (eq == std::string_view::npos || dot == std::string_view::npos || dot > eq || dot == 0 || dot + 1 == eq) {
    return Status::Error(StatusCode::Refused,
                         "--set " + std::string(text) + ": must be RULE.FIELD=VALUE, as en17037.min_altitude_deg=11");
  }
  out.rule = std::string(text.substr(0, dot));
  // In en17037.min_altitude_deg=11 the dot is at 7 and the sign at 24, so the field is the 16
  // characters from 8. Later dots stay in it and are split by Apply.
  out.field = std::string(text.substr(dot + 1, eq - dot - 1));
  out.value = std::string(text.substr(eq + 1));
  return Status::OK();
}

// Works in stages: gather the sources, refuse repeated ids, apply the settings, then parse the
// final trees. Results follow the order of ids, then of ruleFiles.
Status LoadRules(const std::vector<std::string>& ids, const std::vector<std::string>& ruleFiles,
                 const std::vector<RuleSetting>& settings, std::vector<Rule>& rules,
                 std::vector<std::string>* asRun) {
  // Keeps the JSON tree and not a Rule, because settings are written into the tree before its
  // final parse.
  struct Source {
    std::string what;  // "rule en17037", "rule file PATH"
    json root;
    std::string id;
  };
  std::vector<Source> sources;
  for (const std::string& id : ids) {
    const std::string_view text = BuiltInRuleText(id);
    if (text.empty()) {
      std::string known;
      for (const std::string& k : BuiltInRuleIds()) known += (known.empty() ? "" : ", ") + k;
      return Status::Error(StatusCode::Refused, "no built-in rule " + id + " (the rules are " + known + ")");
    }
    try {
      sources.push_back({"rule " + id, ParseJson(text, "rule " + id), id});
    } catch (const RuleError& e) {
      // Internal and not Refused: a built-in text that is not JSON is no mistake of the user's.
      return Status::Error(StatusCode::Internal, e.message);
    }
  }
  for (const std::string& path : ruleFiles) {
    std::string text;
    if (Status st = ReadWholeFile(path, text, size_t{1} << 20); !st.ok()) return Status::Error(st.message());
    try {
      json root = ParseJson(text, path);
      // the file as written must be a rule, "required" fields aside
      Context c;
      // Serves to check the file and to learn its id; the rule that is returned comes from the
      // second parse, after the settings.
      Rule r;
      Parse(c, root, r);
      sources.push_back({"rule file " + path, std::move(root), r.id});
    } catch (const RuleError& e) {
      return Status::Error(path + ": " + e.message);
    }
  }
  // Ids must differ across built-in rules and files, or a setting could not tell which rule it
  // means.
  for (size_t i = 0; i < sources.size(); ++i) {
    for (size_t k = 0; k < i; ++k) {
      if (sources[i].id == sources[k].id) {
        return Status::Error(StatusCode::Refused,
                             sources[i].what + ": rule " + sources[i].id + " is already in the run (" + sources[k].what + ")");
      }
    }
  }
  // Settings apply in the order given, so of two for the same field the later one holds.
  for (const RuleSetting& s : settings) {
    Source* target = nullptr;
    for (Source& src : sources) {
      if (src.id == s.rule) target = &src;
    }
    if (target == nullptr) {
      return Status::Error(StatusCode::Refused, "--set " + s.rule + "." + s.field + ": rule " + s.rule + " is not in this run");
    }
    try {
      Apply(target->root, s);
    } catch (const RuleError& e) {
      return Status::Error(StatusCode::Refused, e.message);
    }
  }
  std::vector<Rule> out;
  std::vector<std::string> texts;
  for (Source& src : sources) {
    Context c;
    Rule r;
    try {
      Parse(c, src.root, r);
    } catch (const RuleError& e) {
      // the text was a valid rule before the settings: a setting is at fault
      return Status::Error(StatusCode::Refused, src.what + " with --set: " + e.message);
    }
    // The check for repeated ids and the matching of settings used the earlier id, so a changed
    // one would slip past both.
    if (r.id != src.id) return Status::Error(StatusCode::Refused, src.what + ": --set may not change the id");
    // Tested after the settings are in, so a --set value can supply a field the text leaves as
    // "required".
    if (!c.required.empty()) return Status::Error(StatusCode::Refused, RequiredMessage(r, c.required.front()));
    out.push_back(std::move(r));
    // The tree as it was judged, settings included and comments dropped, so asRun entry i belongs
    // to rule i.
    texts.push_back(src.root.dump());
  }
  // Both outputs are written after the last check has passed, so a failure leaves the caller's
  // rules and texts unchanged.
  rules = std::move(out);
  if (asRun != nullptr) *asRun = std::move(texts);
  return Status::OK();
}

std::string FormatValue(const Rule& rule, double value) {
  char buf[64];
  // Hours get two decimals and a unit of h; the rest are percentages. With one decimal a sky
  // component of 26.96 would print as 27.0.
  const bool hours = rule.measure == Measure::PointHours || rule.measure == Measure::LitAreaHours ||
                     rule.measure == Measure::LongestSpell || rule.measure == Measure::NewShadow;
  // the sky component with two decimals, so that a value just below its
  // threshold never reads as the threshold itself
  std::snprintf(buf, sizeof buf, hours ? "%.2f h" : IsSkyMeasure(rule.measure) ? "%.2f %%" : "%.1f %%", value);
  return buf;
}

}  // namespace umbra::assess

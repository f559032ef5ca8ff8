// Sunlight rules as data: which days, which hours of the day, what is
// measured on a face and what passes. A rule is read from a JSON rule file
// (the built-in ones are compiled into the program); every number in a file
// comes with the source it was read from, and a number no source gives is
// written "required" and must be set for the run (--set RULE.FIELD=VALUE).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"

namespace umbra::assess {

struct MonthDay {
  int month = 1, day = 1;
  friend bool operator==(const MonthDay&, const MonthDay&) = default;
};

// The rule's days: a list of days, every day of a span, or one day the user
// picks within a span (--date).
enum class DatesKind { List, EveryDay, Pick };
struct RuleDates {
  DatesKind kind = DatesKind::List;
  std::vector<MonthDay> list;  // List
  MonthDay from, to;           // EveryDay and Pick, both included
};

// One end of the daily window: sunrise or sunset moved by offset_min, or a
// clock time.
enum class BoundKind { Sunrise, Sunset, Clock };
struct WindowBound {
  BoundKind kind = BoundKind::Sunrise;
  double offset_min = 0;  // Sunrise, Sunset
  int clock_min = 0;      // Clock: minutes after midnight
};

enum class Measure {
  PointHours,        // hours of sun at the reference point
  AreaShare,         // percentage of the area with at least min_hours of sun
  LitAreaHours,      // hours during which at least min_area_m2 of the face is lit
  LongestSpell,      // the longest continuous spell of sun at the reference point, hours
  NewShadow,         // the proposal's new shadow on the face: start, end, duration, largest share
  ProbableSunlight,  // share of a weather file's sunshine hours that reach the reference point
  Vsc,               // vertical sky component at the reference point, per cent (no days: the overcast sky)
  SkyView,           // sky view factor at the reference point, per cent (no days: a uniform sky)
};

// The measures of the sky without the sun: no days, hours or sun altitude.
inline bool IsSkyMeasure(Measure m) { return m == Measure::Vsc || m == Measure::SkyView; }

// Which faces a rule judges.
enum class Applies { Window, Area, Any };

struct Level {
  std::string name;  // may be empty for a single threshold
  double atLeast = 0;
};

// Where a rule takes a window's reference point: in which plane, and at
// what height of the window.
enum class PointPlane {
  Glazing,  // the glazing's outer side (a face given by hand: its own plane)
  Facade,   // the outer face of the wall around the window
  Inner,    // the glazing's inner side
};
struct RulePoint {
  PointPlane plane = PointPlane::Glazing;
  bool atSill = false;  // on the sill ("height": "sill"); else at the window's mid-height
  // Bounds of the point's height: raised to at least this far above the
  // floor and above the sill, metres.
  std::optional<double> heightAboveFloor_m;
  std::optional<double> aboveSill_m;
  std::string source;  // where the position comes from; empty for the default
};
// "facade", "glazing", "inner"
std::string_view PlaneText(PointPlane p);

struct Rule {
  std::string id, title, source;
  std::vector<std::string> notes;  // what the report repeats about the rule's basis
  std::string requiredWhy;         // why its "required" values have none, for the refusal
  // "required_help": for a window that asks for the "required" values, each
  // field's label in words (with its unit) and the values usually given, as
  // the rule file words them; fields without help are absent.
  struct RequiredHelp {
    std::string field, label, typical;
  };
  std::vector<RequiredHelp> requiredHelp;
  Applies applies = Applies::Any;
  // Windows only: judged when their outward normal lies within this many
  // degrees of due south (seen from above); none: whichever way they face.
  std::optional<double> facingWithinDegOfSouth;
  RuleDates dates;  // none for probable sunlight (the weather file's year) and the vertical sky component
  WindowBound start{BoundKind::Sunrise}, stop{BoundKind::Sunset};
  bool standardTime = false;  // clock times and the window in standard time, daylight saving ignored
  std::optional<double> step_min;         // none: the program's default step
  std::optional<double> minAltitude_deg;  // none: the sun above the horizon
  Measure measure = Measure::PointHours;
  double minHours = 0;        // AreaShare
  double minArea_m2 = 0;      // LitAreaHours
  double sunshineDni_W_m2 = 0;  // ProbableSunlight: an hour is sunshine at this direct normal irradiance or more
  MonthDay winterFrom, winterTo;  // ProbableSunlight: the winter span (may run over the new year)

  // The pass test. The value with the proposal passes when it reaches the
  // lowest level; failing that, when after / before reaches ratioAtLeast.
  std::vector<Level> levels;
  std::vector<double> atLeastPerDate;  // List dates: passes when any date reaches its own
  std::optional<double> ratioAtLeast;
  // ProbableSunlight: the winter share's threshold, and the loss that is
  // noticeable: below the thresholds, below ratio times the former value
  // (year or winter) and more than lossMoreThan points of the year's share lost.
  std::optional<double> winterAtLeast;
  std::optional<double> noticeableRatioBelow;
  std::optional<double> noticeableLossMoreThan;
  // Over the dwellings (the faces' groups): the share of dwellings whose
  // every face judged passes must reach dwellingsAtLeast, and the share whose
  // every face gets no sun with the proposal must stay at most
  // dwellingsWithoutSunAtMost (percent).
  std::optional<double> dwellingsAtLeast;
  std::optional<double> dwellingsWithoutSunAtMost;
  // Point measures: where a window's reference point is taken ("point");
  // none given: the middle of the glazing.
  RulePoint point;
};

// The default step between the times of a day where the rule names none, minutes.
inline constexpr double kDefaultStep_min = 5;

// Parses a rule from JSON text (comments allowed). A failure's message
// starts with the field at fault ("pass.levels[1].at_least: ..."); a field
// still "required" is refused with its name and how to set it.
Status ParseRule(std::string_view text, Rule& rule);

// Reads a rule as ParseRule does, but takes fields still "required": their
// dotted paths go to required, in the file's order, and the rule keeps its
// defaults there. For a host that lists a rule before its values are set;
// the same failures as ParseRule otherwise.
Status ParseRuleDraft(std::string_view text, Rule& rule, std::vector<std::string>& required);

// The built-in rules' ids, in order, and their JSON text.
const std::vector<std::string>& BuiltInRuleIds();
// The text of a built-in rule; empty when there is none with that id.
std::string_view BuiltInRuleText(std::string_view id);

// A --set: RULE.FIELD=VALUE, FIELD a dotted path into the rule file
// ("min_altitude_deg", "pass.at_least"); VALUE JSON, or else taken as text.
struct RuleSetting {
  std::string rule, field, value;
};
// Splits "RULE.FIELD=VALUE"; Refused with the reason when it is not of that form.
Status ParseRuleSetting(std::string_view text, RuleSetting& out);

// Reads the rules a run asks for: the built-in ones named in ids, then each
// rule file, with the settings applied to the rule they name before it is
// checked. Refused (the message names the rule, the field and what to do)
// for an unknown id, an id given twice, a setting for a rule not in the run
// or a required value left unset; InvalidInput for a rule file that cannot
// be read or is not a valid rule. asRun, when given, gets each rule as run
// (the settings applied) as JSON text that ParseRule reads back to the same
// rule.
Status LoadRules(const std::vector<std::string>& ids, const std::vector<std::string>& ruleFiles,
                 const std::vector<RuleSetting>& settings, std::vector<Rule>& rules,
                 std::vector<std::string>* asRun = nullptr);

// "2 h", "50 %" as the measure gives its values.
std::string FormatValue(const Rule& rule, double value);

}  // namespace umbra::assess

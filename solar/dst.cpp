// Daylight-saving rules: each rule names a weekday found by stepping day by
// day from an anchor date; change-overs are at midnight starting that day.
#include <cmath>
#include <limits>

#include "core/datetime.h"
#include "solar/solar.h"
#include "solar/tzdb.h"

namespace umbra {
namespace {

constexpr unsigned kSunday = 0;
constexpr unsigned kFriday = 5;

enum class Step { OnOrBefore = -1, OnOrAfter = 1 };

struct DayRule {
  unsigned month;
  unsigned day;  // anchor day of month
  unsigned weekday;
  Step step;
  int extraDays;  // added after the weekday is found
};

// In the order of DSStartValues.
constexpr DayRule kStartRules[] = {
    {3, 14, kSunday, Step::OnOrBefore, 0},   // Second Sunday in March
    {3, 31, kSunday, Step::OnOrBefore, -2},  // Friday before last Sunday in March
    {3, 31, kFriday, Step::OnOrBefore, 0},   // Last Friday in March
    {3, 31, kSunday, Step::OnOrBefore, 0},   // Last Sunday in March
    {4, 1, kSunday, Step::OnOrAfter, 0},     // First Sunday in April
    {9, 1, kSunday, Step::OnOrAfter, 0},     // First Sunday in September
    {9, 30, kSunday, Step::OnOrBefore, 0},   // Last Sunday in September
    {10, 1, kSunday, Step::OnOrAfter, 0},    // First Sunday in October
    {11, 1, kSunday, Step::OnOrAfter, 0},    // First Sunday in November
};

// In the order of DSEndValues.
constexpr DayRule kEndRules[] = {
    {1, 15, kSunday, Step::OnOrAfter, 0},    // Third Sunday in January
    {3, 22, kSunday, Step::OnOrAfter, 0},    // Fourth Sunday in March
    {4, 1, kSunday, Step::OnOrAfter, 0},     // First Sunday in April
    {10, 31, kFriday, Step::OnOrBefore, 0},  // Last Friday  in October
    {10, 31, kSunday, Step::OnOrBefore, 0},  // Last Sunday in October
    {11, 1, kSunday, Step::OnOrAfter, 0},    // First Sunday in November
};

static_assert(std::size(kStartRules) == DSStartValues.size());
static_assert(std::size(kEndRules) == DSEndValues.size());

// Years the calendar conversions handle; a date outside them never counts as
// daylight saving (and never reaches the one-year cache).
constexpr int kMinYear = 1;
constexpr int kMaxYear = 9999;

double RuleDay(const DayRule& rule, int year) {
  double day = EncodeDate(year, rule.month, rule.day);
  while (DayOfWeek(day) != rule.weekday) day += static_cast<int>(rule.step);
  return day + rule.extraDays;
}

bool ValidStart(int ndx) { return ndx >= 0 && ndx < static_cast<int>(std::size(kStartRules)); }
bool ValidEnd(int ndx) { return ndx >= 0 && ndx < static_cast<int>(std::size(kEndRules)); }

}  // namespace

double DSStartDay(int ndx, int year) {
  if (!ValidStart(ndx) || year < kMinYear || year > kMaxYear) return std::numeric_limits<double>::quiet_NaN();
  return RuleDay(kStartRules[ndx], year);
}

double DSEndDay(int ndx, int year) {
  if (!ValidEnd(ndx) || year < kMinYear || year > kMaxYear) return std::numeric_limits<double>::quiet_NaN();
  return RuleDay(kEndRules[ndx], year);
}

bool isDaylightSaving(const Site& site, DaylightSavingCache& ds, double date) {
  if (!site.useDS) return false;
  const bool byZone = !site.ZoneName.empty();
  if (!byZone && (!ValidStart(site.DS_Start_Ndx) || !ValidEnd(site.DS_End_Ndx))) return false;
  // Outside about years 1..9999 (or not a number) there is no calendar year.
  if (!(date >= EncodeDate(kMinYear, 1, 1) && date < EncodeDate(kMaxYear + 1, 1, 1))) return false;

  const int y = YearOf(date);
  if (y != ds.DS_Year) {
    ds.DS_Year = static_cast<std::uint16_t>(y);
    if (byZone) {
      // the zone's own change days of this year; none in a year without daylight saving
      const ZoneYear z = ZoneChangesOfYear(site.ZoneName, y);
      const bool any = z.ok && z.anyDS;
      ds.DS_Start = any ? z.DS_Start : std::numeric_limits<double>::quiet_NaN();
      ds.DS_End = any ? z.DS_End : std::numeric_limits<double>::quiet_NaN();
    } else {
      ds.DS_Start = DSStartDay(site.DS_Start_Ndx, y);
      ds.DS_End = DSEndDay(site.DS_End_Ndx, y);
    }
  }
  if (std::isnan(ds.DS_Start) || std::isnan(ds.DS_End)) return false;

  if (ds.DS_End > ds.DS_Start) return ds.DS_Start <= date && date < ds.DS_End;  // northern pattern
  if (ds.DS_End < ds.DS_Start) return date >= ds.DS_Start || date < ds.DS_End;  // spans the new year
  return true;  // both rules on the same day: the whole year
}

}  // namespace umbra

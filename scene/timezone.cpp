#include "scene/timezone.h"

#include <cmath>
#include <string>
#include <vector>

#include "core/textfmt.h"
#include "exchange/intake.h"
#include "solar/solar.h"
#include "solar/sitetext.h"
#include "solar/tzdb.h"

namespace umbra {
namespace {

constexpr int kZoneTableSize = 40;

// The index of the table's offset nearest to hours (the first of equals).
int NearestZoneIndex(double hours) {
  int best = 0;
  for (int k = 1; k < kZoneTableSize; ++k)
    if (std::fabs(TimezoneFloat(k) - hours) < std::fabs(TimezoneFloat(best) - hours)) best = k;
  return best;
}

// The rule whose day matches the zone's in most of the years (the first of
// equals); -1 when no year has that change.
template <typename DayOf>
int MostMatches(int rules, const std::vector<ZoneYear>& years, bool start, DayOf dayOf, int fromYear) {
  int best = -1, bestCount = 0;
  for (int r = 0; r < rules; ++r) {
    int count = 0;
    for (size_t k = 0; k < years.size(); ++k) {
      const ZoneYear& z = years[k];
      if (!z.ok || !z.anyDS || z.changes != 2) continue;
      if (dayOf(r, fromYear + static_cast<int>(k)) == (start ? z.DS_Start : z.DS_End)) ++count;
    }
    if (count > bestCount) {
      best = r;
      bestCount = count;
    }
  }
  return best;
}

}  // namespace

ExchangeZone NearestExchangeZone(const std::string& name, int fromYear, int toYear) {
  ExchangeZone out;
  std::vector<ZoneYear> years;
  for (int y = fromYear; y <= toYear; ++y) years.push_back(ZoneChangesOfYear(name, y));
  out.standardOffset_h = years.front().standardOffset_h;
  out.zoneIndex = NearestZoneIndex(out.standardOffset_h);
  bool anyDS = false;
  for (const ZoneYear& z : years) anyDS = anyDS || z.anyDS;
  if (anyDS) {
    out.dsStart = MostMatches(static_cast<int>(DSStartValues.size()), years, true, DSStartDay, fromYear);
    out.dsEnd = MostMatches(static_cast<int>(DSEndValues.size()), years, false, DSEndDay, fromYear);
    // a pair or nothing: the folder has no rule of one change only
    if (out.dsStart < 0 || out.dsEnd < 0) out.dsStart = out.dsEnd = -1;
  }

  const auto fail = [&out](int year, const std::string& why) {
    if (out.mismatch.empty()) out.mismatch = std::to_string(year) + ": " + why;
  };
  if (TimezoneFloat(out.zoneIndex) != out.standardOffset_h)
    fail(fromYear, "its standard time " + formatTimeZone(out.standardOffset_h) + " is not in the time-zone table");
  for (size_t k = 0; k < years.size(); ++k) {
    const ZoneYear& z = years[k];
    const int y = fromYear + static_cast<int>(k);
    if (!z.ok) {
      fail(y, "the time-zone database has no data for the year");
      continue;
    }
    if (!z.steadyOffset || z.standardOffset_h != out.standardOffset_h) fail(y, "its standard time changes");
    if (!z.anyDS) {
      if (out.dsStart >= 0) fail(y, "it has no daylight saving");
      continue;
    }
    if (!z.oneHour) fail(y, "its clocks move by other than one hour");
    if (z.changes != 2) {
      fail(y, "it changes to or from daylight saving " + std::to_string(z.changes) + " times");
      continue;
    }
    if (out.dsStart < 0) {
      fail(y, "it has daylight saving");
      continue;
    }
    if (DSStartDay(out.dsStart, y) != z.DS_Start || DSEndDay(out.dsEnd, y) != z.DS_End)
      fail(y, "its daylight saving starts or ends on other days than the table's rules give");
  }
  return out;
}

}  // namespace umbra

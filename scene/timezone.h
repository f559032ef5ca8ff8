// A scene site's time zone given by name: the exchange folder's time-zone
// table index and daylight-saving rule indices nearest to it, and whether
// they give the zone's real changes.
#pragma once

#include <string>

namespace umbra {

struct ExchangeZone {
  int zoneIndex = -1;            // into the folder's time-zone table
  int dsStart = -1, dsEnd = -1;  // the folder's rules; -1 and -1: no daylight saving
  double standardOffset_h = 0;   // the zone's, from the database, in the first year
  // Empty when the indices give the zone's offset and change days in every
  // year looked at; otherwise the first year and way they do not.
  std::string mismatch;
};

// The nearest exchange indices for the zone name over the years fromYear to
// toYear. REQUIRES: KnownTimeZone(name), fromYear <= toYear.
ExchangeZone NearestExchangeZone(const std::string& name, int fromYear, int toYear);

}  // namespace umbra

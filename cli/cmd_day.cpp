#include "cli/commands.h"

#include <cmath>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/cliutil.h"
#include "cli/cmd_common.h"
#include "core/datetime.h"
#include "solar/solar.h"

namespace umbra {

using json = nlohmann::json;

namespace {

// "night" when the sun stays below the horizon all day, "day" when it stays
// above it, nullptr otherwise: the sunrise or sunset formula found no time
// (its arc cosine left its domain, as CalcSunriseSunset's fallback), told
// apart by the sun's altitude at solar noon against the same horizon
// (90.833 degrees from the zenith).
const char* PolarDay(double latitude, double longitude, double date) {
  if (std::fabs(latitude) > 89.0) latitude = latitude < 0.0 ? -89.0 : 89.0;  // as CalcSunriseSunset
  const double jd = calcJD(date);
  const double rise = calcSunriseUTC(jd, latitude, longitude);
  const double set = calcSunsetUTC(jd, latitude, longitude);
  // the formulas' own failure values, returned exactly
  if (rise != 0.0 && set != 1440.0) return nullptr;
  const double t = calcTimeJulianCent(jd);
  const double tnoon = calcTimeJulianCent(jd + calcSolNoonUTC(t, longitude) / 1440.0);
  const double noonAltitude_deg = 90.0 - std::fabs(latitude - calcSunDeclination(tnoon));
  return noonAltitude_deg > -0.833 ? "day" : "night";
}

}  // namespace

int CmdDay(const SiteOptions& site, const std::string& dateText, bool asJson) {
  Site rs;
  if (!site.Apply(rs)) return kExitRefused;
  DaylightSavingCache ds;
  double date = 0;
  if (Status st = ParseDateOption("--date", dateText, date); !st.ok()) return Error(st.message());
  bool adjusted = false;
  double sunrise = 0, sunset = 0;
  CalcSunriseSunset(rs, ds, rs.Latitude, rs.Longitude, date, rs.TimeZone, sunrise, sunset,
                    [&](const std::string& message) {
                      adjusted = true;
                      std::cerr << "warning: " << ConsoleText(message) << "\n";
                    });
  // A day whose sun never crosses the horizon has no sunrise and no sunset:
  // the times above are then the whole UTC day a run studies, not the sun's.
  const char* polar = PolarDay(rs.Latitude, rs.Longitude, date);
  if (polar != nullptr) {
    if (asJson) {
      json j;
      j["sunrise"] = nullptr;
      j["sunset"] = nullptr;
      j["solar_noon"] = nullptr;
      j["polar"] = polar;
      j["latitude_adjusted"] = adjusted;
      std::cout << Dump(j) << "\n";
    } else {
      std::cout << "polar " << polar << ": the sun does not " << (std::string(polar) == "night" ? "rise" : "set")
                << " on " << FormatIsoDate(date) << "\n";
    }
    return kExitOk;
  }
  // both ends are whole seconds; their midpoint may carry a half second
  const double noon = (sunrise + sunset) / 2;
  if (asJson) {
    json j;
    j["sunrise"] = FormatIsoDateTime(sunrise);
    j["sunset"] = FormatIsoDateTime(sunset);
    j["solar_noon"] = FormatIsoDateTime(noon);
    j["latitude_adjusted"] = adjusted;
    std::cout << Dump(j) << "\n";
  } else {
    std::cout << "sunrise    " << FormatIsoDateTime(sunrise) << "\nsolar noon " << FormatIsoDateTime(noon)
              << "\nsunset     " << FormatIsoDateTime(sunset) << "\n";
  }
  return kExitOk;
}

}  // namespace umbra

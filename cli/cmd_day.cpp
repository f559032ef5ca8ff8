#include "cli/commands.h"

#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/cliutil.h"
#include "cli/cmd_common.h"
#include "solar/solar.h"

namespace umbra {

using json = nlohmann::json;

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

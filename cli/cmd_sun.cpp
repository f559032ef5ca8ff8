#include "cli/commands.h"

#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/cliutil.h"
#include "cli/cmd_common.h"
#include "core/textfmt.h"
#include "solar/solar.h"

namespace umbra {

using json = nlohmann::json;

int CmdSun(const SiteOptions& site, const std::string& at, bool asJson) {
  Site rs;
  if (!site.Apply(rs)) return kExitRefused;
  DaylightSavingCache ds;
  double dt = 0;
  if (Status st = ParseDateTimeOption("--at", at, dt); !st.ok()) return Error(st.message());
  double altitude = 0, azimuth = 0;
  CalcSun(rs, ds, dt, altitude, azimuth);
  if (asJson) {
    json j;
    j["altitude"] = altitude;
    j["azimuth"] = azimuth;
    std::cout << Dump(j) << "\n";
  } else {
    std::cout << "altitude " << FormatFloat(altitude) << "\nazimuth " << FormatFloat(azimuth) << "\n";
  }
  return kExitOk;
}

}  // namespace umbra

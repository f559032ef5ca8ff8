#include "cli/commands.h"

#include <cstddef>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/cliutil.h"
#include "cli/cmd_common.h"
#include "solar/sitetext.h"
#include "solar/solar.h"

namespace umbra {

using json = nlohmann::json;

int CmdKeyDates(int year, const std::string& zoneText, bool asJson) {
  double zone = 0;
  if (!zoneText.empty() && !NumberOption("--zone", zoneText, -24, 24, zone)) return kExitRefused;
  if (year < 2020 || year > 3000) {
    std::cerr << "note: key dates are computed for the years 2020 to 3000; year " << year << " gives those of "
              << (year < 2020 ? 2020 : 3000) << "\n";
  }
  struct Event {
    const char* key;
    const char* label;
    KeyDateTp k;
  };
  const Event events[] = {{"march_equinox", "March equinox", KeyDateTp::AutumnEquinox},
                          {"june_solstice", "June solstice", KeyDateTp::WinterSolstice},
                          {"september_equinox", "September equinox", KeyDateTp::SpringEquinox},
                          {"december_solstice", "December solstice", KeyDateTp::SummerSolstice}};
  KeyDatePickers pickers = FillKeyDatePickers(year, zone);
  if (asJson) {
    json j;
    for (const Event& e : events) j[e.key] = FormatIsoDateTime(calcKeyDate(e.k, year, zone));
    json list = json::array();
    for (size_t i = 0; i < 8; ++i) {
      list.push_back({{"date", FormatIsoDate(pickers.dates[i])}, {"checked", pickers.checked[i]}});
    }
    j["pickers"] = list;
    std::cout << Dump(j) << "\n";
    return kExitOk;
  }
  for (const Event& e : events) {
    std::string label = e.label;
    label.resize(18, ' ');
    std::cout << label << FormatIsoDateTime(calcKeyDate(e.k, year, zone)) << "\n";
  }
  std::cout << "\nSpecific dates:\n";
  for (size_t i = 0; i < 8; ++i) {
    std::cout << "  " << (pickers.checked[i] ? "[x] " : "[ ] ") << FormatIsoDate(pickers.dates[i]) << "\n";
  }
  return kExitOk;
}

}  // namespace umbra

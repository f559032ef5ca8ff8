// Any settings text: parsing, every read and the intake's validation must
// end without a crash, and a write must read back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/ini.h"
#include "exchange/intake.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  umbra::IniFile ini;
  ini.Parse(text);

  umbra::Study rs;
  const umbra::Status s = umbra::MacroDataFromIni(ini, rs);
  if (s.ok()) {
    // what the validation lets through is what the rest of the program relies on
    if (rs.RealSize != 4 && rs.RealSize != 8) std::abort();
    if (!(std::fabs(rs.Longitude) <= 180) || !(std::fabs(rs.Latitude) <= 90)) std::abort();
    if (!std::isfinite(rs.TimeZone) || !std::isfinite(rs.North)) std::abort();
    if (rs.useDS != (rs.DS_Start_Ndx >= 0 && rs.DS_End_Ndx >= 0)) std::abort();
  } else if (s.message().empty()) {
    std::abort();
  }

  // a written value reads back, and the text stays parseable
  ini.WriteString("Location", "City", text.substr(0, 40));
  std::string expect = text.substr(0, 40);
  for (char& c : expect)
    if (c == '\r' || c == '\n') c = ' ';
  while (!expect.empty() && (expect.front() == ' ' || expect.front() == '\t')) expect.erase(0, 1);
  while (!expect.empty() && (expect.back() == ' ' || expect.back() == '\t')) expect.pop_back();
  if (ini.ReadString("Location", "City", "?") != expect) std::abort();
  umbra::IniFile again;
  again.Parse(ini.Text());
  if (again.ReadString("Location", "City", "?") != expect) std::abort();
  return 0;
}

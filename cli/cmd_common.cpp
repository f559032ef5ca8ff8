#include "cli/cmd_common.h"

#include <stdlib.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include <CLI/CLI.hpp>

#include "cli/cliutil.h"
#include "cli/commands.h"
#include "cli/scene.h"
#include "core/fileutil.h"
#include "core/textfmt.h"
#include "exchange/intake.h"
#include "exchange/report.h"

namespace umbra {

using json = nlohmann::json;

std::string Dump(const json& j) { return j.dump(2, ' ', false, json::error_handler_t::replace); }

int Error(const std::string& message) {
  std::cerr << "umbrascope: " << ConsoleText(message) << "\n";
  return kExitRefused;
}

bool ReadFolder(const std::string& arg, Study& rs) {
  Status st = ReadExchangeFolder(NormaliseExchangeFolder(arg), rs);
  if (st.ok()) return true;
  std::cerr << ConsoleText(kInvalidDataMessage) << "\n" << ConsoleText(st.message()) << "\n";
  return false;
}

bool IsSceneArgument(const std::string& arg) {
  if (arg.size() < 5) return false;
  std::string tail = arg.substr(arg.size() - 5);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::error_code ec;
  return tail == ".json" && !std::filesystem::is_directory(arg, ec);
}

StudyInput::~StudyInput() {
  if (temp_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(temp_, ec);
}

bool StudyInput::Read(const std::string& arg, Study& rs) {
  if (!IsSceneArgument(arg)) return ReadFolder(arg, rs);
  SceneFile scene;
  Status st = ReadSceneFile(arg, scene);
  if (!st.ok()) {
    Error(st.message());
    return false;
  }
  if (temp_.empty()) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string tmpl = (base / "umbrascope-scene-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      Error("cannot make a temporary folder for " + arg + " in " + base.string() + ": " + SystemErrorText(errno));
      return false;
    }
    temp_ = tmpl;
  }
  const std::string folder = temp_ + "/";
  st = WriteExchangeFolder(folder, scene.settings, scene.side, scene.surface, scene.group1, scene.group2);
  if (st.ok()) st = ReadExchangeFolder(folder, rs);
  if (!st.ok()) {
    Error(arg + ": " + st.message());
    return false;
  }
  sceneFiles_ = {arg};
  sceneFiles_.insert(sceneFiles_.end(), scene.models.begin(), scene.models.end());
  return true;
}

bool NumberOption(const char* name, const std::string& text, double lo, double hi, double& out) {
  if (!ParsePlainNumber(text, out)) {
    Error(std::string(name) + " '" + text + "' is not a number (use a decimal point)");
    return false;
  }
  if (out < lo || out > hi) {
    Error(std::string(name) + " " + text + " is outside " + FormatFloat(lo) + " to " + FormatFloat(hi));
    return false;
  }
  return true;
}

void SiteOptions::Add(CLI::App* app) {
  app->add_option("--lat", lat, "Latitude in degrees (-90 to 90), north positive")->required();
  app->add_option("--lon", lon, "Longitude in degrees (-180 to 180), east positive")->required();
  app->add_option("--zone", zone, "Standard time zone in hours east of UTC (e.g. 10, -9.5)")->required();
  dsStartOpt = app->add_option("--ds-start", dsStart, "Daylight-saving start rule index (0-8); needs --ds-end");
  dsEndOpt = app->add_option("--ds-end", dsEnd, "Daylight-saving end rule index (0-5); needs --ds-start");
}

bool SiteOptions::Apply(Site& rs) const {
  if (!NumberOption("--lat", lat, -90, 90, rs.Latitude) || !NumberOption("--lon", lon, -180, 180, rs.Longitude) ||
      !NumberOption("--zone", zone, -24, 24, rs.TimeZone)) {
    return false;
  }
  if ((dsStartOpt->count() > 0) != (dsEndOpt->count() > 0)) {
    Error("--ds-start and --ds-end go together: give both or neither");
    return false;
  }
  rs.DS_Start_Ndx = dsStartOpt->count() ? dsStart : -1;
  rs.DS_End_Ndx = dsEndOpt->count() ? dsEnd : -1;
  rs.useDS = rs.DS_Start_Ndx >= 0 && rs.DS_End_Ndx >= 0;
  return true;
}

}  // namespace umbra

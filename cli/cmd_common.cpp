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
#include "cli/stop_signal.h"
#include "scene/scene_study.h"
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

int ExitStatusFor(StatusCode code) {
  switch (code) {
    case StatusCode::Ok:
      return kExitOk;
    case StatusCode::InvalidInput:
      return kExitInvalidData;
    case StatusCode::Refused:
    case StatusCode::Cancelled:
    case StatusCode::OutputFailed:
    case StatusCode::Internal:
      return kExitRefused;
  }
  return kExitRefused;
}

int ExitStatusFor(RunOutcomeCode code) {
  switch (code) {
    case RunOutcomeCode::Completed:
      return kExitOk;
    case RunOutcomeCode::Stopped:
      return StoppedStatus();
    case RunOutcomeCode::Refused:
    case RunOutcomeCode::OutputFailed:
    case RunOutcomeCode::InternalError:
      return kExitRefused;
  }
  return kExitRefused;
}

int ExitFor(const Status& st) {
  std::cerr << "umbrascope: " << ConsoleText(st.message()) << "\n";
  return ExitStatusFor(st.code());
}

bool ReadFolder(const std::string& arg, Study& rs) {
  Status st = ReadExchangeFolder(NormaliseExchangeFolder(arg), rs);
  if (st.ok()) return true;
  std::cerr << ConsoleText(kInvalidDataMessage) << "\n" << ConsoleText(st.message()) << "\n";
  return false;
}

bool StudyInput::Read(const std::string& arg, Study& rs) {
  if (!IsSceneArgument(arg)) return ReadFolder(arg, rs);
  if (Status st = scene_.Open(arg, rs); !st.ok()) {
    Error(st.message());
    return false;
  }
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
  if (dsStartOpt->count() > 0) {
    if (Status st = CheckDaylightSavingRules(dsStart, dsEnd); !st.ok()) {
      Error(st.message());
      return false;
    }
  }
  rs.DS_Start_Ndx = dsStartOpt->count() ? dsStart : -1;
  rs.DS_End_Ndx = dsEndOpt->count() ? dsEnd : -1;
  rs.useDS = rs.DS_Start_Ndx >= 0 && rs.DS_End_Ndx >= 0;
  return true;
}

}  // namespace umbra

// umbrascope: the console program. Reads exchange folders or scene files,
// answers solar questions for a site, writes exchange folders from scene
// files, lists the objects of model files, and carries out whole runs
// without a window.
//
// Exit status: 0 success; 1 a usage error, refused settings or a failed
// step; 2 invalid exchange data, a refused scene file or a model file that
// cannot be read; 128 + the signal's number for a run stopped by a signal:
// 130 Ctrl-C (SIGINT), 143 SIGTERM, 129 SIGHUP.

#include <clocale>
#include <exception>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "engine/options.h"

namespace umbra {
namespace {

int Main(int argc, char** argv) {
  CLI::App app{"Umbrascope console program: shading studies from exchange folders, without a window"};
  app.require_subcommand(1);
  app.fallthrough(false);

  // info
  std::string infoFolder;
  bool infoJson = false;
  CLI::App* info = app.add_subcommand("info", "Read an exchange folder and print the site and the received data");
  info->add_option("FOLDER", infoFolder, "Exchange folder, or a scene file (.json)")->required();
  info->add_flag("--json", infoJson, "Print a JSON object");

  // sun
  SiteOptions sunSite;
  std::string sunAt;
  bool sunJson = false;
  CLI::App* sun = app.add_subcommand("sun", "Sun altitude and azimuth (degrees) at a local clock time");
  sunSite.Add(sun);
  sun->add_option("--at", sunAt, "Local clock time YYYY-MM-DDTHH:MM[:SS]")->required();
  sun->add_flag("--json", sunJson, "Print a JSON object");

  // day
  SiteOptions daySite;
  std::string dayDate;
  bool dayJson = false;
  CLI::App* day = app.add_subcommand("day", "Sunrise, solar noon and sunset (local clock times) of a date");
  daySite.Add(day);
  day->add_option("--date", dayDate, "Date YYYY-MM-DD")->required();
  day->add_flag("--json", dayJson, "Print a JSON object");

  // keydates
  int kdYear = 0;
  std::string kdZone;
  bool kdJson = false;
  CLI::App* keydates =
      app.add_subcommand("keydates", "Solstices and equinoxes of a year and the eight specific dates");
  keydates->add_option("--year", kdYear, "Year (2020-3000)")->required();
  keydates->add_option("--zone", kdZone, "Standard time zone in hours east of UTC (default 0)");
  keydates->add_flag("--json", kdJson, "Print a JSON object");

  // make-exchange
  std::string meScene, meFolder;
  CLI::App* make = app.add_subcommand("make-exchange", "Write the four exchange files from a scene file (JSON)");
  make->add_option("SCENE", meScene, "Scene file (see README, Scene format)")->required();
  make->add_option("FOLDER", meFolder, "Exchange folder to write (created when missing)")->required();

  // shade
  ShadeOptions so;
  CLI::App* shade =
      app.add_subcommand("shade", "Shaded share of the face for one sun position or local time, and its picture");
  shade->add_option("FOLDER", so.folder, "Exchange folder, or a scene file (.json)")->required();
  shade->add_option("--altitude", so.altitude, "Sun altitude in degrees (-90 to 90)");
  shade->add_option("--azimuth", so.azimuth, "Sun azimuth in degrees clockwise from north (-360 to 360)");
  shade->add_option("--at", so.at, "Instead of the sun's position: a local time YYYY-MM-DDTHH:MM at the folder's site");
  shade->add_option("--speed", so.speed, "Speed / accuracy 0 (fastest) to 9 (most accurate), default 5")
      ->check(CLI::Range(0, 9));
  shade->add_flag("--json", so.json, "Print a JSON object");
  shade->add_option("--png", so.picture,
                    "Draw the face with the shadows of group 1, group 2 and both into FILE (.png, or .svg)");
  shade->add_flag("--points", so.points, "With --png: also draw the sample points");

  // run
  RunOptions ro;
  CLI::App* run = app.add_subcommand("run", "A whole run: every date and time step, results to CSV or .xlsx");
  run->add_option("FOLDER", ro.folder, "Exchange folder, or a scene file (.json)")->required();
  run->add_option("--from", ro.from, "First date of a range, YYYY-MM-DD");
  run->add_option("--to", ro.to, "Last date of a range (at most a year after --from), YYYY-MM-DD");
  run->add_option("--every", ro.every, "Step between the dates of a range: day (default), 2days, week, month")
      ->check(CLI::IsMember({"day", "2days", "week", "month"}));
  // one value per --date, so a folder after it is not taken for a date
  run->add_option("--date", ro.dates, "A specific date YYYY-MM-DD; repeat up to 8 times (processed in order)")
      ->allow_extra_args(false);
  CLI::Option* kd = run->add_option("--key-dates", ro.keyDatesYear,
                                    "The year's solstices and equinoxes (default year: the current one)")
                        ->expected(0, 1);
  run->add_option("--start", ro.start, "Start of each day: sunrise (default) or 4:00 to 17:00 in 15-minute steps");
  run->add_option("--stop", ro.stop, "End of each day: sunset (default) or 7:00 to 20:00 in 15-minute steps");
  run->add_option("--interval", ro.interval, "Minutes between time steps, 1-120 (default 15)")
      ->check(CLI::Range(1, 120));
  run->add_flag("--anchor-noon", ro.anchorNoon, "Place a time step on solar noon");
  run->add_option("--speed", ro.speed, "Speed / accuracy 0 (fastest) to 9 (most accurate), default 5")
      ->check(CLI::Range(0, 9));
  run->add_option("--min-altitude", ro.minAltitude, "Minimum sun altitude in whole degrees (default 1)")
      ->check(CLI::Range(-90, 90));
  run->add_flag("--no-blank-lines", ro.noBlankLines, "No blank line between dates");
  run->add_flag("--debug", ro.debug, "Status and diagnostic lines, geometry dumps, ProcessDebug.log");
  run->add_option("-o,--output", ro.output, "Output file (.csv, or .xlsx for a workbook); default: the folder's suggestion");
  run->add_option("--if-exists", ro.ifExists, "When the output file exists: replace, append or cancel")
      ->check(CLI::IsMember({"replace", "append", "cancel"}));
  run->add_option("--sheet", ro.sheet,
                  "Workbook append: an existing sheet to append to, or the name of a new sheet (\"\" the default name)");
  run->add_flag("--open", ro.open, "Open the finished output with the desktop (xdg-open)");
  run->add_flag("--summary", ro.summary,
                "After the run print the hours of sun per date (Existing (group 1), Existing + proposal, Lost; "
                "a stopped run's marked incomplete); with CSV output also write NAME.summary.csv beside it");
  run->add_flag("--json", ro.json, "With --summary: print the summary as one JSON object");
  run->add_option("--maps", ro.maps,
                  "After the run draw the hours of sun per point of the face into DIR: sun-hours-existing, "
                  "sun-hours-with-proposal and sun-hours-lost (DIR is created when missing)");
  run->add_option("--charts", ro.charts,
                  "After the run draw the shaded percentages against the time of day into DIR, one "
                  "shading-YYYY-MM-DD picture per date");
  run->add_option("--picture-format", ro.pictureFormat, "Pictures of --maps and --charts: png (default) or svg")
      ->check(CLI::IsMember({"png", "svg"}));

  // objects
  ObjectsOptions oo;
  CLI::App* objects = app.add_subcommand(
      "objects", "List a model file's objects and their planar parts (OBJ, glTF, COLLADA, 3DS, STL, PLY, FBX, DXF)");
  objects->add_option("MODEL", oo.model, "Model file")->required();
  objects->add_flag("--json", oo.json, "Print a JSON object with every part");
  objects->add_option("--units", oo.units,
                      "Length unit of the result: files that state theirs are converted, others are taken to be in it")
      ->check(CLI::IsMember({"m", "cm", "mm", "in", "ft"}));

  // assess
  AssessCmdOptions ao;
  CLI::App* assess = app.add_subcommand(
      "assess", "Judge every face a scene lists by sunlight rules, before and with the proposal, into a workbook");
  assess->add_option("SCENE", ao.scene, "Scene file (.json) that lists \"faces\"")->required();
  assess->add_option("--rules", ao.rules,
                     "Built-in rules, comma-separated: en17037, din5034, nl-light, nl-strict, bre209-garden, "
                     "bre209-apsh, bre209-vsc, nsw-adg, nyc-ceqr");
  assess->add_option("--rule-file", ao.ruleFiles, "A rule file (JSON, the built-in rules' format); repeatable")
      ->allow_extra_args(false);
  assess->add_option("--set", ao.settings, "RULE.FIELD=VALUE: change one field of a rule for this run; repeatable")
      ->allow_extra_args(false);
  assess->add_option("--weather", ao.weather, "Weather file (EPW) for the probable-sunlight rules");
  assess->add_option("--date", ao.date, "The day a rule lets you choose, YYYY-MM-DD");
  assess->add_option("--year", ao.year, "The year of the rules' fixed days (default: the current year)");
  assess->add_option("--speed", ao.speed, "Sample grid of areas: speed / accuracy 0 (fastest) to 9, default 5")
      ->check(CLI::Range(0, 9));
  assess->add_option("-o,--output", ao.output, "The report's workbook (.xlsx), replaced when it exists");
  assess->add_option("--pdf", ao.pdf,
                     "The report as a PDF (.pdf): site, rules and sources, plan, verdicts, maps of the areas");
  assess->add_flag("--json", ao.json, "Print the results as one JSON object");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kExitOk : kExitRefused;
  }

  if (info->parsed()) return CmdInfo(infoFolder, infoJson);
  if (sun->parsed()) return CmdSun(sunSite, sunAt, sunJson);
  if (day->parsed()) return CmdDay(daySite, dayDate, dayJson);
  if (keydates->parsed()) return CmdKeyDates(kdYear, kdZone, kdJson);
  if (make->parsed()) return CmdMakeExchange(meScene, meFolder);
  if (shade->parsed()) return CmdShade(so);
  if (objects->parsed()) return CmdObjects(oo);
  if (assess->parsed()) return CmdAssess(ao);
  if (run->parsed()) {
    ro.keyDates = kd->count() > 0;
    return CmdRun(ro);
  }
  return kExitRefused;
}

}  // namespace
}  // namespace umbra

int main(int argc, char** argv) {
  // the user's locale governs month names and decimal separators, as in the window
  std::setlocale(LC_ALL, "");
  // the environment's choices for the engine, read here once
  umbra::SetEngineDefaults(umbra::EngineOptionsFromEnvironment());
  try {
    return umbra::Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "umbrascope: " << e.what() << "\n";
    return 1;
  }
}

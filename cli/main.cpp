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
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "engine/options.h"
#include "model/model.h"

namespace umbra {
namespace {

// Every model format the importers read, as the help texts list them.
std::string ModelFormats() {
  std::string text;
  // The first entry gets only a dot, later ones a comma as well: "obj" and "stl" would give ".obj,
  // .stl". The entries must therefore come without their dot.
  for (const std::string& e : ModelExtensions()) text += (text.empty() ? "." : ", .") + e;
  return text;
}

// Declares every subcommand with its options, parses the command line once, then calls the one
// command that was named. The options are bound to the local variables by reference, so these must
// live until parse has filled them, and what they hold beforehand is the default of an option that
// is not given.
int Main(int argc, char** argv) {
  CLI::App app{"Umbrascope console program: shading studies from exchange folders, without a window"};
  // Exactly one subcommand must be named; the dispatch at the end relies on it.
  app.require_subcommand(1);
  // A subcommand does not hand options it does not know back to the program, so --reader-memory
  // and --reader-time must stand before the subcommand's name.
  app.fallthrough(false);

  // the child that reads model files (objects, and the models of scenes)
  const ImportLimits defaults = DefaultImportLimits();
  // Bytes to whole MiB, as the option takes them: 4294967296 >> 20 is 4096. The shift back after
  // parsing loses any part of a MiB the default had.
  std::uint64_t readerMemoryMiB = defaults.memoryBytes >> 20;
  double readerSeconds = defaults.timeFloorSeconds;
  // The range is checked only for a value that is given, so a default below 256 on a small machine
  // still stands. The upper end, 2^24 MiB, is 2^44 bytes and fits the 64-bit shift below.
  app.add_option("--reader-memory", readerMemoryMiB,
                 "Memory for reading a model file, in MiB (default " + std::to_string(readerMemoryMiB) +
                     ": 4096, or three quarters of the physical memory where less)")
      ->check(CLI::Range(std::uint64_t{256}, std::uint64_t{1} << 24));
  // Only the fixed part of the time is set here. By the rule in the help text, a 5 MiB file gets
  // 120 + 5 * 10 = 170 seconds by default.
  app.add_option("--reader-time", readerSeconds,
                 "Seconds for reading a model file: this, plus 10 for each MiB of the file (default 120)")
      ->check(CLI::Range(1.0, 86400.0));

  // info
  std::string infoFolder;
  bool infoJson = false;
  CLI::App* info = app.add_subcommand("info", "Read an exchange folder and print the site and the received data");
  info->add_option("FOLDER", infoFolder,
                   "Exchange folder (ShStat.ini, ShSf.dat, ShEx.dat, ShNw.dat), or a scene file (.json) whose "
                   "models may be " + ModelFormats())
      ->required();
  info->add_flag("--json", infoJson, "Print a JSON object");

  // sun
  SiteOptions sunSite;
  // Dates and times are taken as text throughout; the parser sees to it that a required one is
  // given, and reading it is left to the command.
  std::string sunAt;
  bool sunJson = false;
  CLI::App* sun = app.add_subcommand("sun", "Sun altitude and azimuth (degrees) at a local clock time");
  sunSite.Add(sun);
  sun->add_option("--at", sunAt, "Local clock time YYYY-MM-DDTHH:MM[:SS]")->required();
  sun->add_flag("--json", sunJson, "Print a JSON object");

  // day
  SiteOptions daySite;
  // This subcommand has a SiteOptions of its own, so its site is kept apart from that of sun.
  std::string dayDate;
  bool dayJson = false;
  CLI::App* day = app.add_subcommand("day", "Sunrise, solar noon and sunset (local clock times) of a date");
  daySite.Add(day);
  day->add_option("--date", dayDate, "Date YYYY-MM-DD")->required();
  day->add_flag("--json", dayJson, "Print a JSON object");

  // keydates
  int kdYear = 0;
  // Text rather than a number: it stays empty when the option is absent, and CmdKeyDates gets it
  // in that form.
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
  // Both arguments are positional and filled in the order they are added here, scene first, so
  // swapping these two statements would swap their meaning on the command line.
  make->add_option("SCENE", meScene, "Scene file (see README, Scene format)")->required();
  make->add_option("FOLDER", meFolder, "Exchange folder to write (created when missing)")->required();

  // shade
  ShadeOptions so;
  CLI::App* shade =
      app.add_subcommand("shade", "Shaded share of the face for one sun position or local time, and its picture");
  shade->add_option("FOLDER", so.folder, "Exchange folder, or a scene file (.json)")->required();
  // None of --altitude, --azimuth and --at is required or tied to another by the parser; CmdShade
  // receives whichever were given and has to choose between a sun position and a local time.
  shade->add_option("--altitude", so.altitude, "Sun altitude in degrees (-90 to 90)");
  shade->add_option("--azimuth", so.azimuth, "Sun azimuth in degrees clockwise from north (-360 to 360)");
  shade->add_option("--at", so.at, "Instead of the sun's position: a local time YYYY-MM-DDTHH:MM at the folder's site");
  shade->add_option("--speed", so.speed, "Speed / accuracy 0 (fastest) to 9 (most accurate), default 5")
      ->check(CLI::Range(0, 9));
  shade->add_flag("--json", so.json, "Print a JSON object");
  shade->add_option("--png", so.picture,
                    "Draw the face with the shadows of group 1, group 2 and both into FILE (.png, or .svg)");
  // The parser accepts this flag without --png too, as the two are linked only in the help text.
  shade->add_flag("--points", so.points, "With --png: also draw the sample points");
  shade->add_flag("--exact", so.exact,
                  "Shares from the exact areas of the shadows clipped to the face, without the sample grid "
                  "(the picture still shows the grid)");

  // run
  RunOptions ro;
  CLI::App* run = app.add_subcommand("run", "A whole run: every date and time step, results to CSV or .xlsx");
  run->add_option("FOLDER", ro.folder, "Exchange folder, or a scene file (.json)")->required();
  // A range, single dates and key dates are three ways to name the days. The parser does not
  // exclude one by another, so a combination reaches CmdRun as it was typed.
  run->add_option("--from", ro.from, "First date of a range, YYYY-MM-DD");
  run->add_option("--to", ro.to, "Last date of a range (at most a year after --from), YYYY-MM-DD");
  // The match is exact and case-sensitive: "week" passes, "Week" is refused before the run begins.
  run->add_option("--every", ro.every, "Step between the dates of a range: day (default), 2days, week, month")
      ->check(CLI::IsMember({"day", "2days", "week", "month"}));
  // one value per --date, so a folder after it is not taken for a date
  run->add_option("--date", ro.dates, "A specific date YYYY-MM-DD; repeat up to 8 times (processed in order)")
      ->allow_extra_args(false);
  // The option's handle is kept because the year may be left out: whether key dates were asked for
  // is read from its count after parsing, not from the year.
  CLI::Option* kd = run->add_option("--key-dates", ro.keyDatesYear,
                                    "The year's solstices and equinoxes (default year: the current one)")
                        ->expected(0, 1);
  run->add_option("--start", ro.start, "Start of each day: sunrise (default) or 4:00 to 17:00 in 15-minute steps");
  run->add_option("--stop", ro.stop, "End of each day: sunset (default) or 7:00 to 20:00 in 15-minute steps");
  // Both ends of a day can be steps: 10:30 to 13:30 at 30 minutes gives seven rows, 180 / 30 + 1.
  run->add_option("--interval", ro.interval, "Minutes between time steps, 1-120 (default 15)")
      ->check(CLI::Range(1, 120));
  run->add_flag("--anchor-noon", ro.anchorNoon, "Place a time step on solar noon");
  run->add_option("--speed", ro.speed, "Speed / accuracy 0 (fastest) to 9 (most accurate), default 5")
      ->check(CLI::Range(0, 9));
  // Negative values are accepted, down to the sun straight below.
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
  // Accepted by the parser without --summary as well; the link between the two is not declared
  // here.
  run->add_flag("--json", ro.json, "With --summary: print the summary as one JSON object");
  run->add_option("--maps", ro.maps,
                  "After the run draw the hours of sun per point of the face into DIR: sun-hours-existing, "
                  "sun-hours-with-proposal and sun-hours-lost (DIR is created when missing)");
  run->add_option("--charts", ro.charts,
                  "After the run draw the shaded percentages against the time of day into DIR, one "
                  "shading-YYYY-MM-DD picture per date");
  // One setting serves both --maps and --charts, so a run that asks for both gets the same format
  // for each.
  run->add_option("--picture-format", ro.pictureFormat, "Pictures of --maps and --charts: png (default) or svg")
      ->check(CLI::IsMember({"png", "svg"}));
  // The parser lets this through together with --maps. The run command then refuses the pair with
  // status 1, and no output file is written.
  run->add_flag("--exact", ro.exact,
                "Each row's shares from the exact areas of the shadows clipped to the face, without the sample "
                "grid (not with --maps, which need the grid)");

  // objects
  ObjectsOptions oo;
  // This list of formats is written by hand, whereas the MODEL argument's help is built from
  // ModelExtensions. A new format appears there by itself but has to be added here.
  CLI::App* objects = app.add_subcommand(
      "objects", "List a model file's objects and their planar parts (OBJ, glTF, COLLADA, 3DS, STL, PLY, FBX, DXF, "
                 "IFC, CityGML)");
  objects->add_option("MODEL", oo.model, "Model file: " + ModelFormats())->required();
  objects->add_flag("--json", oo.json, "Print a JSON object with every part");
  objects->add_option("--units", oo.units,
                      "Length unit of the result: files that state theirs are converted, others are taken to be in it")
      ->check(CLI::IsMember({"m", "cm", "mm", "in", "ft"}));

  // assess
  AssessCmdOptions ao;
  CLI::App* assess = app.add_subcommand(
      "assess", "Judge every face a scene lists by sunlight rules, before and with the proposal, into a workbook");
  assess->add_option("SCENE", ao.scene, "Scene file (.json) that lists \"faces\"")->required();
  // All names come in one comma-separated string, unlike --rule-file and --set, which are repeated
  // for more values.
  assess->add_option("--rules", ao.rules,
                     "Built-in rules, comma-separated: en17037, din5034, nl-light, nl-strict, bre209-garden, "
                     "bre209-apsh, bre209-vsc, nsw-adg, nyc-ceqr");
  // One value per occurrence, as for --set below, so that a SCENE written after it is not taken
  // for a second rule file.
  assess->add_option("--rule-file", ao.ruleFiles, "A rule file (JSON, the built-in rules' format); repeatable")
      ->allow_extra_args(false);
  assess->add_option("--set", ao.settings, "RULE.FIELD=VALUE: change one field of a rule for this run; repeatable")
      ->allow_extra_args(false);
  assess->add_option("--weather", ao.weather, "Weather file (EPW) for the probable-sunlight rules");
  assess->add_option("--date", ao.date, "The day a rule lets you choose, YYYY-MM-DD");
  assess->add_option("--year", ao.year,
                     "The year of the rules' fixed days (default: the year of --date, else the current year); "
                     "a --date of another year is refused");
  assess->add_option("--speed", ao.speed, "Sample grid of areas: speed / accuracy 0 (fastest) to 9, default 5")
      ->check(CLI::Range(0, 9));
  assess->add_option("-o,--output", ao.output, "The report's workbook (.xlsx), replaced when it exists");
  assess->add_option("--pdf", ao.pdf,
                     "The report as a PDF (.pdf): site, rules and sources, plan, verdicts, maps of the areas");
  assess->add_flag("--json", ao.json, "Print the results as one JSON object");
  // The method is chosen per rule: with nyc-ceqr and bre209-garden together, the first takes exact
  // areas and the second still counts its sample points. Combined with --shard it is refused by
  // the command, not by the parser, because a shard's file does not carry the method.
  assess->add_flag("--exact", ao.exact,
                   "Area faces: the share in sun at each time from the exact areas of the shadows clipped to the "
                   "face, without the sample grid (rules that count hours per point keep the grid)");
  // Text, since it holds either a pair or the word auto. K counts from 0, so two shards are 0/2
  // and 1/2.
  assess->add_option("--shard", ao.shard,
                     "K/N: judge only shard K of N (0-based) of the faces, for umbrascope merge; auto: K from "
                     "SLURM_ARRAY_TASK_ID or JOB_COMPLETION_INDEX");
  // Starting at 1 keeps out N = 0, which would leave no shard to choose.
  assess->add_option("--shards", ao.shards, "N, the number of shards, for --shard auto (default SLURM_ARRAY_TASK_COUNT)")
      ->check(CLI::Range(1, 1000000000));
  assess->add_option("--shard-out", ao.shardOut, "The shard's file (.json), written whole or not at all");

  // merge
  MergeCmdOptions mo;
  CLI::App* merge = app.add_subcommand(
      "merge", "Merge the shard files of one assessment (assess --shard) into the report a single run writes");
  // Takes as many files as are listed, and at least one.
  merge->add_option("PART", mo.parts, "Shard files, one per shard, in any order")->required();
  merge->add_option("-o,--output", mo.output, "The report's workbook (.xlsx), replaced when it exists");
  merge->add_option("--pdf", mo.pdf, "The report as a PDF (.pdf), as assess --pdf writes it; needs --scene");
  // Needed only for the PDF, whose plan is drawn from the scene; the parser does not insist on it
  // when --pdf is given.
  merge->add_option("--scene", mo.scene, "The scene the shards judged (.json), for the PDF's plan");
  merge->add_flag("--json", mo.json, "Print the report as one JSON object, as assess --json");

  // shadows
  ShadowsOptions sh;
  CLI::App* shadows = app.add_subcommand(
      "shadows", "Shadow plans: the existing and the new shadow on the ground at set hours, with their areas");
  shadows->add_option("SCENE", sh.scene, "Scene file (.json)")->required();
  shadows->add_option("--date", sh.dates, "A day YYYY-MM-DD; repeatable (default: the preset's days)")
      ->allow_extra_args(false);
  shadows->add_option("--times", sh.times, "Clock times HH:MM, comma-separated");
  // Minutes here, whereas the --every of run takes words such as week. The upper limit of 1440 is
  // a whole day.
  shadows->add_option("--every", sh.every, "Minutes between plans, with --from and --to (or a preset's period)")
      ->check(CLI::Range(1, 1440));
  shadows->add_option("--from", sh.from, "First time HH:MM, with --every");
  shadows->add_option("--to", sh.to, "Last time HH:MM, with --every");
  // The name is not checked against the list at this point, so an unknown preset reaches
  // CmdShadows.
  shadows->add_option("--preset", sh.preset,
                      "Days and hours an authority asks for: nsw, vic, nyc-ceqr, uk (uk: give the hours)");
  shadows->add_option("--year", sh.year, "The year of a preset's days (default: the current year)");
  shadows->add_flag("--standard-time", sh.standardTime, "The times are standard time, without daylight saving");
  shadows->add_option("--scale", sh.scale, "Draw at 1:N (default: the smallest of 1:100, 1:200, 1:500 ... that fits)");
  // With the default of 6, a tallest height of 20 m grows the site by 120 m.
  shadows->add_option("--extent-margin", sh.extentMargin,
                      "The plan's extent: the site grown by this many times the tallest height (default 6)");
  shadows->add_flag("--json", sh.json, "Print the areas as one JSON object");
  shadows->add_option("--pdf", sh.pdf, "The plans as a PDF (.pdf): a cover page and a plan per time");
  shadows->add_option("--png-dir", sh.pngDir, "Also draw each plan as a PNG into DIR (created when missing)");
  shadows->add_option("-o,--output", sh.output, "The areas as a workbook (.xlsx), replaced when it exists");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help also arrives as a ParseError, with code 0. app.exit prints the help or the error text;
    // its other codes, such as 106 for a missing required option, are folded into the one status
    // for a usage error that the program documents.
    return app.exit(e) == 0 ? kExitOk : kExitRefused;
  }
  // Starts from the defaults so that limits without an option keep their values. This must come
  // before the dispatch, because the commands below may read model files under these limits.
  ImportLimits limits = defaults;
  limits.memoryBytes = readerMemoryMiB << 20;
  limits.timeFloorSeconds = readerSeconds;
  SetImportLimits(limits);

  // Only one parsed() can be true, so the order of these tests does not matter. Each command's
  // return value becomes the exit status.
  if (info->parsed()) return CmdInfo(infoFolder, infoJson);
  if (sun->parsed()) return CmdSun(sunSite, sunAt, sunJson);
  if (day->parsed()) return CmdDay(daySite, dayDate, dayJson);
  if (keydates->parsed()) return CmdKeyDates(kdYear, kdZone, kdJson);
  if (make->parsed()) return CmdMakeExchange(meScene, meFolder);
  if (shade->parsed()) return CmdShade(so);
  if (objects->parsed()) return CmdObjects(oo);
  if (assess->parsed()) return CmdAssess(ao);
  if (merge->parsed()) return CmdMerge(mo);
  if (shadows->parsed()) return CmdShadows(sh);
  if (run->parsed()) {
    // A bare --key-dates counts as 1 too, so it is told apart from an absent option even though no
    // year came with it.
    ro.keyDates = kd->count() > 0;
    return CmdRun(ro);
  }
  // Reached only if a subcommand is declared above without a matching line in this dispatch.
  return kExitRefused;
}

}  // namespace
}  // namespace umbra

// Sets up what holds for the whole process, the locale and the engine's defaults, before any
// command runs, since commands may depend on both.
int main(int argc, char** argv) {
  // the user's locale governs month names and decimal separators, as in the window
  std::setlocale(LC_ALL, "");
  // the environment's choices for the engine, read here once
  umbra::SetEngineDefaults(umbra::EngineOptionsFromEnvironment());
  // Usage errors are dealt with inside Main. Other standard exceptions that leave a command end
  // here as one line on stderr and status 1, instead of terminating the process.
  try {
    return umbra::Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "umbrascope: " << e.what() << "\n";
    return 1;
  }
}

#include "cli/commands.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cliutil.h"
#include "cli/cmd_common.h"
#include "cli/console_host.h"
#include "cli/stop_signal.h"
#include "core/datetime.h"
#include "core/fileutil.h"
#include "engine/faceview.h"
#include "engine/prepare.h"
#include "engine/progress.h"
#include "engine/schedule.h"
#include "engine/session.h"
#include "engine/worker.h"
#include "exchange/intake.h"
#include "exchange/report.h"
#include "output/summary_file.h"
#include "output/target.h"
#include "render/chart_model.h"
#include "render/render.h"
#include "solar/sitetext.h"

namespace umbra {
namespace {

bool EndsWithXlsx(const std::string& name) {
  if (name.size() < 5) return false;
  std::string tail = name.substr(name.size() - 5);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".xlsx";
}

// The sheet name as the workbook has it (exact match first, then ignoring
// case as the spreadsheet programs do), or "" when none matches.
std::string ExistingSheet(const std::string& name, const std::vector<std::string>& sheets) {
  for (const std::string& s : sheets) {
    if (s == name) return s;
  }
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const std::string& s : sheets) {
    if (lower(s) == lower(name)) return s;
  }
  return "";
}

PromptAnswer AppendAnswer(const std::string& sheetName, bool workbook, const std::vector<std::string>& sheets) {
  PromptAnswer a;
  a.choice = ExistingFileChoice::Append;
  if (!workbook) return a;
  const std::string existing = sheetName.empty() ? "" : ExistingSheet(sheetName, sheets);
  a.sheetName = existing.empty() ? sheetName : existing;
  a.newSheet = existing.empty();
  return a;
}

// Asks on the terminal; cancel on end of input or an interrupted read.
PromptAnswer AskOnTerminal(const std::string& fileName, bool workbook, const std::vector<std::string>& sheets,
                           const std::optional<std::string>& sheetOption) {
  std::cerr << fileName << " already exists.  Select one of the options below to choose how to proceed\n"
            << "  r  REPLACE (overwrite the existing file)\n"
            << (workbook ? "  a  APPEND add data to the end of an existing sheet, or create a new sheet\n"
                         : "  a  APPEND data to the end of the existing file\n")
            << "  c  Cancel\n";
  for (;;) {
    std::cerr << "Choice [r/a/c]: " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer) || StopSignalled()) return PromptAnswer{};
    if (answer == "r" || answer == "R") return PromptAnswer{ExistingFileChoice::Replace, "", false};
    if (answer == "c" || answer == "C") return PromptAnswer{};
    if (answer == "a" || answer == "A") break;
  }
  if (!workbook) return AppendAnswer("", false, sheets);
  if (sheetOption) return AppendAnswer(*sheetOption, true, sheets);
  std::cerr << "Sheets of the workbook:\n";
  for (const std::string& s : sheets) std::cerr << "  " << s << "\n";
  std::cerr << "Sheet Name (an existing sheet to append to it, a new name for a new sheet,\n"
               "empty for a new sheet with the default name): "
            << std::flush;
  std::string name;
  if (!std::getline(std::cin, name) || StopSignalled()) return PromptAnswer{};
  return AppendAnswer(name, true, sheets);
}

// Hands a file to the desktop without a shell, detached from this process.
void OpenWithDesktop(const std::string& file) {
  bool found = false;
  if (const char* path = std::getenv("PATH")) {
    std::string p = path;
    size_t pos = 0;
    while (!found) {
      size_t colon = p.find(':', pos);
      std::string dir = p.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
      if (!dir.empty() && ::access((dir + "/xdg-open").c_str(), X_OK) == 0) found = true;
      if (colon == std::string::npos) break;
      pos = colon + 1;
    }
  }
  if (!found) {
    std::cerr << "xdg-open was not found: open " << file << " yourself\n";
    return;
  }
  std::cerr << "Opening " << file << " with the desktop\n";
  const pid_t child = ::fork();
  if (child < 0) {
    std::cerr << "could not start xdg-open: " << SystemErrorText(errno) << "\n";
    return;
  }
  if (child == 0) {
    // a second fork leaves the opener to init, so no zombie and no tie to our terminal
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, STDIN_FILENO);
      ::dup2(devnull, STDOUT_FILENO);
      ::dup2(devnull, STDERR_FILENO);
    }
    std::vector<char> arg(file.begin(), file.end());
    arg.push_back('\0');
    char prog[] = "xdg-open";
    char* argv[] = {prog, arg.data(), nullptr};
    ::execvp(prog, argv);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
}

// ---- sun-hours summary

nlohmann::ordered_json SummaryJson(const StudySummary& s) {
  using oj = nlohmann::ordered_json;
  const auto hours = [](const SunHours& h) { return oj{{"full", h.full}, {"half", h.half}, {"any", h.any}}; };
  const auto groups = [&](const DateSummary& d) {
    return oj{{"existing", hours(d.existing)}, {"with_proposal", hours(d.with_proposal)}, {"lost", hours(d.lost)}};
  };
  oj dates = oj::array();
  for (const DateSummary& d : s.dates) {
    oj one = oj{{"date", FormatIsoDate(d.date)}};
    one.update(groups(d));
    dates.push_back(std::move(one));
  }
  // the keys stay as scripts know them; "complete" and "stopped_after" say
  // whether the figures cover the whole run
  oj out = oj{{"complete", s.complete}};
  if (!s.complete) out["stopped_after"] = s.lastStep != 0 ? oj(FormatIsoDateTime(s.lastStep)) : oj(nullptr);
  out["dates"] = std::move(dates);
  out["total"] = groups(s.total);
  return out;
}

void PrintSummaryTable(const StudySummary& s) {
  const auto row = [](const std::string& label, const DateSummary& d) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%-10s  %6.2f %6.2f %6.2f  %6.2f %6.2f %6.2f  %6.2f %6.2f %6.2f", label.c_str(),
                  d.existing.full, d.existing.half, d.existing.any, d.with_proposal.full, d.with_proposal.half,
                  d.with_proposal.any, d.lost.full, d.lost.half, d.lost.any);
    std::cout << buf << "\n";
  };
  const std::string note = IncompleteNote(s);
  if (!note.empty()) std::cout << note << "\n";
  std::cout << "Sun hours     Existing (group 1)    Existing + proposal   Lost\n"
            << "Date          full   half    any    full   half    any    full   half    any\n";
  for (const DateSummary& d : s.dates) row(FormatIsoDate(d.date), d);
  row("Total", s.total);
}

// The sun-hours maps and the charts a finished run asked for.
Status WritePictures(const RunOptions& o, const Study& rs, const RunPlan& plan, const RunResult& result) {
  namespace fs = std::filesystem;
  const std::string ext = "." + o.pictureFormat;
  const std::vector<double> dates = PlanDates(plan);
  const std::string caption = render::StudyCaption(LocationCaption(rs.City, rs.Country), dates, plan.step_min);
  if (result.sunMap) {
    const FaceView face = DescribeFace(rs);
    for (render::MapKind kind :
         {render::MapKind::Existing, render::MapKind::WithProposal, render::MapKind::Lost}) {
      const std::string path =
          (fs::path(o.maps) / fs::path(render::SunMapFileName(kind)).replace_extension(ext)).string();
      const Status st = render::SaveFigure(render::SunMapFigure(*result.sunMap, face, kind, caption), path);
      if (!st.ok()) return st;
    }
    if (result.sunMap->empty()) std::cerr << "note: the sun-hours maps are empty: " << kSunMapLeftOut << "\n";
    std::cerr << "Maps: " << o.maps << "\n";
  }
  if (!o.charts.empty()) {
    const bool twoGroups = !rs.Group2.empty();
    // one chart per pass over a date, also a date without steps (a date
    // given twice gets a second picture); steps after midnight stay with
    // the date they belong to
    std::vector<std::string> written;
    const std::vector<ResultRow>& rows = result.rows;
    size_t next = 0;
    for (const double date : dates) {
      std::vector<ResultRow> day;
      while (next < rows.size() && StudyDateOf(rows[next]) == date) day.push_back(rows[next++]);
      std::string name = "shading-" + FormatIsoDate(date);
      const auto seen = std::count(written.begin(), written.end(), name);
      written.push_back(name);
      if (seen > 0) name += "-" + std::to_string(seen + 1);
      const std::string path = (fs::path(o.charts) / (name + ext)).string();
      const Status st = render::SaveFigure(render::ShadingChartFigure(day, date, twoGroups, caption), path);
      if (!st.ok()) return st;
    }
    std::cerr << "Charts: " << o.charts << " (" << written.size() << ")\n";
  }
  return Status::OK();
}

}  // namespace

int CmdRun(const RunOptions& o) {
  Study rs;
  StudyInput input;
  if (!input.Read(o.folder, rs)) return kExitInvalidData;

  StartRequest req;
  RunPlan& plan = req.plan;
  OutputSpec& output = req.output;
  // ---- dates
  const bool range = !o.from.empty() || !o.to.empty();
  const int modes = (range ? 1 : 0) + (o.dates.empty() ? 0 : 1) + (o.keyDates ? 1 : 0);
  if (modes == 0) return Error("choose the dates: --from and --to, --date (up to 8 times) or --key-dates [YEAR]");
  if (modes > 1) return Error("choose one way to give the dates: --from/--to, --date or --key-dates");
  if (range) {
    if (o.from.empty() || o.to.empty()) return Error("a date range needs both --from and --to");
    if (Status st = ParseDateOption("--from", o.from, plan.startDate); !st.ok()) return Error(st.message());
    if (Status st = ParseDateOption("--to", o.to, plan.stopDate); !st.ok()) return Error(st.message());
    if (!ParseFrequency(o.every, plan.frequency))
      return Error("--every '" + o.every + "' is not allowed: use day, 2days, week or month");
    plan.dateMode = DateMode::Range;
  } else if (!o.dates.empty()) {
    if (o.dates.size() > 8) return Error("--date may be given at most 8 times");
    plan.dateMode = DateMode::List;
    for (const std::string& text : o.dates) {
      double day = 0;
      if (Status st = ParseDateOption("--date", text, day); !st.ok()) return Error(st.message());
      plan.Dates.push_back(day);
    }
  } else {
    const int year = o.keyDatesYear ? *o.keyDatesYear : YearOf(Today());
    if (year < 2020 || year > 3000) return Error("--key-dates: the year must be from 2020 to 3000");
    const KeyDatePickers p = FillKeyDatePickers(year, rs.TimeZone);
    plan.dateMode = DateMode::List;
    for (size_t i = 0; i < p.dates.size(); ++i)
      if (p.checked[i]) plan.Dates.push_back(p.dates[i]);
  }
  if (!range && o.every != "day") return Error("--every applies to a date range (--from/--to) only");

  // ---- times
  Status st = ParseStartTime(o.start, plan.start);
  if (!st.ok()) return Error(st.message());
  st = ParseStopTime(o.stop, plan.stop);
  if (!st.ok()) return Error(st.message());
  if (StopBeforeStart(plan.start, plan.stop)) return Error(kStopBeforeStartTime);
  plan.step_min = o.interval;
  plan.solarAnchor = o.anchorNoon;
  plan.SpeedSetting = o.speed;
  plan.BlankLines = !o.noBlankLines;
  plan.minAltitude_deg = o.minAltitude;
  // the maps count sun per sample point: the exact areas have no points
  if (o.exact && !o.maps.empty()) {
    return Error("--maps needs the sample grid: it cannot be drawn with --exact (leave out one of them)");
  }
  plan.exactShares = o.exact;

  // ---- output
  output.FileName = o.output.empty() ? SuggestedOutputFile(rs) : o.output;
  if (output.FileName.empty()) {
    return Error(input.fromScene() ? "the scene suggests no output file (output.path, output.file): give one with -o FILE"
                                   : "the exchange folder suggests no output file: give one with -o FILE");
  }
  // the run's own check covers the exchange files it reads; a scene's are
  // the scene file and its models
  {
    const std::vector<std::string> read =
        input.fromScene() ? input.sceneFiles()
                          : std::vector<std::string>{rs.ExchangeFolder + kSettingsFile, rs.ExchangeFolder + kSurfaceFile,
                                                     rs.ExchangeFolder + kGroup1File, rs.ExchangeFolder + kGroup2File};
    const Status usable = CheckOutputTarget(output.FileName, read);
    if (!usable.ok()) return Error(usable.message());
  }
  // one run at a time per output file, from before the existing file is read
  // (an append copies it) until the summary beside it is written
  OutputLock outputLock;
  if (const Status locked = outputLock.Acquire(output.FileName); !locked.ok()) return Error(locked.message());
  output.usingExcel = EndsWithXlsx(output.FileName);
  if (o.sheet && !output.usingExcel) return Error("--sheet applies to workbook output (.xlsx) only");
  if (o.sheet && !FileExists(output.FileName)) {
    std::cerr << "note: " << output.FileName << " does not exist yet; --sheet has no effect on a new workbook\n";
  }
  output.dataDir = ProgramDir();
  req.dumpDir = ProgramDir();
  if (o.json && !o.summary) return Error("--json applies to --summary only");
  if (o.summary) {
    output.keepSummary = true;
    output.summaryFile = true;  // NAME.summary.csv, or a Summary sheet in the workbook
  }
  output.keepSunMap = !o.maps.empty();
  output.keepRows = !o.charts.empty();
  // picture folders are checked before the run, not after an hour of work
  for (const std::string* dir : {&o.maps, &o.charts}) {
    if (dir->empty()) continue;
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (!std::filesystem::is_directory(*dir)) {
      return Error("cannot use " + *dir + " as a folder for pictures" + (ec ? ": " + ec.message() : ""));
    }
  }

  RunControls controls;
  controls.setDebug(o.debug);

  const bool stderrTty = ::isatty(STDERR_FILENO) == 1;
  const bool stdinTty = ::isatty(STDIN_FILENO) == 1;
  const bool showLines = o.debug || !stderrTty;
  ConsoleHost host(showLines, stderrTty);

  // the diagnostic report of the received data, as the window lists it at start-up
  if (o.debug) {
    for (const std::string& line : ShowDebugData(rs, /*memoIsEmpty=*/true)) std::cerr << line << "\n";
  }

  bool refusedNonInteractive = false;
  ExistingFilePrompt prompt = [&](const std::string& fileName, bool workbook,
                                  const std::vector<std::string>& sheets) -> PromptAnswer {
    if (o.ifExists == "replace") return PromptAnswer{ExistingFileChoice::Replace, "", false};
    if (o.ifExists == "cancel") return PromptAnswer{};
    if (o.ifExists == "append") return AppendAnswer(o.sheet.value_or(""), workbook, sheets);
    if (stdinTty) return AskOnTerminal(fileName, workbook, sheets, o.sheet);
    refusedNonInteractive = true;
    return PromptAnswer{};
  };

  // the handlers outlive this run's state: they must not reach it once it is gone
  StopFlagScope stopFlagScope(controls.stopFlag());
  InstallStopHandlers();
  // a closed pipe on stderr must not kill a run half-way through its output file
  std::signal(SIGPIPE, SIG_IGN);

  // the output files carry no settings: the method is said here
  if (o.exact) std::cerr << "Shaded shares: exact areas of the shadows clipped to the face, no sample grid\n";
  StartOutcome out = StartRun(rs, controls, host, req, prompt);
  if (!out.started()) {
    host.Release();
    for (const std::string& line : out.memoLines) std::cerr << line << "\n";
    if (out.status.code() != StatusCode::Cancelled) return Error(out.status.message());
    if (refusedNonInteractive) {
      return Error(output.FileName +
                   " already exists: choose what to do with --if-exists replace, --if-exists append or "
                   "--if-exists cancel");
    }
    if (StopSignalled()) return StoppedStatus();
    return Error("cancelled: " + output.FileName + " was left as it was");
  }
  // a stop signal during preparation counts once the worker runs
  if (StopSignalled()) controls.requestStop();

  if (stderrTty) host.SetSchedule(StepsPerDate(rs, plan));
  {
    // the Start's own lines precede the worker's
    if (showLines) {
      for (const std::string& line : out.memoLines) std::cerr << line << "\n";
    }
    host.Release();
  }
  while (!host.WaitEnded(std::chrono::milliseconds(200))) {
    if (out.worker->Finished()) break;
  }
  out.worker->Join();
  const RunResult result = out.worker->TakeResult();
  host.FinishBar();

  // The worker says how the run ended; a failure was already printed with its
  // reason. A signal that came after the last step (during the final save)
  // stopped nothing: the run completed and every row is in the file. An
  // unexpected error kept the rows before it: the file is named, and the
  // exit status is a failure's.
  const RunOutcomeCode ended = result.outcome.code;
  int rc = ExitStatusFor(ended);
  const bool rowsKept = rc != kExitRefused || (ended == RunOutcomeCode::InternalError && result.rowsWritten > 0);
  if (rowsKept && FileExists(output.FileName)) {
    std::cerr << "Output: " << output.FileName << "\n";
    if (o.open && rc != kExitRefused) OpenWithDesktop(output.FileName);
  }
  // pictures that cannot be written are reported and the summary still
  // printed: the exit status then says that only the pictures failed
  bool picturesFailed = false;
  if (rc == kExitOk && (output.keepSunMap || output.keepRows)) {
    const Status drawn = WritePictures(o, rs, plan, result);
    if (!drawn.ok()) {
      Error(drawn.message());
      picturesFailed = true;
    }
  } else if (output.keepSunMap || output.keepRows) {
    std::cerr << "No pictures: the run did not complete\n";
  }
  if (output.keepSummary) {
    // the worker has been joined and has said whether it reached every step:
    // a stopped run's figures are printed too, marked as covering part of it;
    // a failed one's only when every step ran and just a file could not be written
    if (rc == kExitRefused && !result.everyStepRan) {
      std::cerr << "No summary: the run did not complete\n";
      return rc;
    }
    if (!result.summary) return picturesFailed ? kExitPicturesFailed : rc;
    const StudySummary& summary = *result.summary;
    if (o.json) {
      std::cout << SummaryJson(summary).dump(2) << "\n";
    } else {
      PrintSummaryTable(summary);
    }
    if (!summary.complete) std::cerr << IncompleteNote(summary) << "\n";
    const std::string where = output.usingExcel ? output.FileName : SummaryCsvPath(output.FileName);
    if ((rc == kExitOk || !summary.complete) && FileExists(where)) {
      std::cerr << "Summary: " << (output.usingExcel ? "sheet \"Summary\" in " + output.FileName : where) << "\n";
    }
  }
  return picturesFailed ? kExitPicturesFailed : rc;
}

}  // namespace umbra

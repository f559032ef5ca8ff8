// A Start: preparation, options, dates, the existing-file question, the
// output, and the worker.
#include "engine/session.h"

#include <exception>

#include "core/fileutil.h"
#include "core/textfmt.h"
#include "exchange/intake.h"
#include "output/summary_file.h"
#include "output/target.h"
#include "output/workbook_writer.h"
#include "output/writer.h"

namespace umbra {
namespace {

StartOutcome Refused(StartOutcome out, std::string message) {
  out.errorMessage = std::move(message);
  return out;
}

StartOutcome StartRunUnguarded(RunState& rs, RunHost& host, const StartRequest& req,
                               const ExistingFilePrompt& prompt) {
  StartOutcome out;

  PrepareOutput prep = PrepareGeometry(rs, req.dumpDir, req.memoIsEmpty);
  out.memoLines = std::move(prep.memoLines);

  rs.usingExcel = req.usingExcel;
  rs.FileName = req.FileName;
  rs.FileExistsResult = -1;
  rs.solarAnchor = req.solarAnchor;

  // The dates are checked before the output file is looked at, so that a
  // refused Start never replaces or empties an existing file.
  double startDate = 0, stopDate = 0;
  const Status dates = BuildDates(req.dates, rs, startDate, stopDate);
  if (!dates.ok()) return Refused(std::move(out), dates.message());

  // The grid too is checked before the output is touched: a face with no
  // sample point inside it, or a grid that does not fit in memory, must not
  // cost the user an existing results file.
  SampleGrid grid;
  if (!BuildRunGrid(grid, rs.Surface, req.speed)) return Refused(std::move(out), GridMemoryMessage(grid, req.speed));
  if (grid.PntsInSurface == 0) return Refused(std::move(out), kNoInsidePointMessage);

  // Before the question about an existing file: the output must not be one
  // of the files this run reads, and its folder must take a new file.
  const std::vector<std::string> inputs = {rs.ExchangeFolder + kSettingsFile, rs.ExchangeFolder + kSurfaceFile,
                                           rs.ExchangeFolder + kGroup1File, rs.ExchangeFolder + kGroup2File};
  const Status usable = CheckOutputTarget(rs.FileName, inputs);
  if (!usable.ok()) return Refused(std::move(out), usable.message());

  if (FileExists(rs.FileName)) {
    std::vector<std::string> sheets;
    if (rs.usingExcel) {
      // the summary sheets the program writes itself are no place for rows
      const Status listed = ListAppendSheets(rs.FileName, sheets);
      if (!listed.ok()) return Refused(std::move(out), listed.message());
    }
    const PromptAnswer answer = prompt ? prompt(rs.FileName, rs.usingExcel, sheets) : PromptAnswer{};
    rs.FileExistsResult = answer.result;
    if (answer.result != 1 && answer.result != 10) {
      rs.FileExistsResult = 2;
      return out;  // cancelled: no message
    }
    if (answer.result == 10) {
      rs.SheetName = answer.sheetName;
      rs.newSheet = answer.newSheet;
    }
  }

  const bool twoGroups = !rs.Group2.empty();
  std::shared_ptr<StudySummary> summary = req.summary;
  if (!summary && req.summaryFile) summary = std::make_shared<StudySummary>();
  std::unique_ptr<ResultWriter> writer;
  if (!rs.usingExcel) {
    const Status opened = OpenCsvOutput(rs.FileName, rs.FileExistsResult, twoGroups, writer);
    if (!opened.ok()) return Refused(std::move(out), opened.message());
    if (req.summaryFile) writer = MakeSummaryCsvWriter(std::move(writer), SummaryCsvPath(rs.FileName), summary);
  } else {
    // the workbook is replaced only when the run's results are saved over it
    if (rs.FileExistsResult == 1) {
      const Status replaceable = CheckWorkbookReplace(rs.FileName, req.dataDir, twoGroups);
      if (!replaceable.ok()) return Refused(std::move(out), replaceable.message());
    }
    WorkbookTarget target;
    target.FileName = rs.FileName;
    target.dataDir = req.dataDir;
    target.twoGroups = twoGroups;
    target.FileExistsResult = rs.FileExistsResult;
    target.SheetName = rs.SheetName;
    target.newSheet = rs.newSheet;
    target.solarAnchor = rs.solarAnchor;
    if (req.summaryFile) target.summary = summary;
    writer = MakeWorkbookWriter(target);
  }
  if (!writer) return Refused(std::move(out), "The output could not be prepared\r\n\r\nProcessing cancelled");
  // outermost but for the recorder, so the summary is complete before the
  // outputs that write it finish
  if (summary) writer = std::make_unique<SummaryWriter>(std::move(writer), req.interval, summary);
  out.summary = summary;
  if (req.rows) writer = std::make_unique<RecordingWriter>(std::move(writer), req.rows);

  if (rs.debug()) {
    out.memoLines.emplace_back("");
    out.memoLines.emplace_back("");
    out.memoLines.emplace_back("=========== PROCESSING DATA: ============");
  }
  if (rs.Dates.empty()) {
    out.memoLines.push_back("Start Date: " + FormatDate_ddmmmyy(startDate));
    out.memoLines.push_back("End Date: " + FormatDate_ddmmmyy(stopDate));
  }

  rs.requestStop(false);
  rs.SpeedSetting = req.speed;
  rs.BlankLines = req.blankLines;

  // The lines go out before the worker's first status line, in order.
  for (const std::string& line : out.memoLines) host.StatusLine(line);
  out.memoLines.clear();

  out.worker = std::make_unique<TProcessThrd>(rs, host, std::move(writer));
  out.worker->AdoptGrid(std::move(grid));
  if (req.sunMap) out.worker->SetSunMap(req.sunMap);
  out.worker->setValues(startDate, stopDate, req.startNdx, req.stopNdx, req.interval, req.freqNdx);
  out.worker->Start();
  out.started = true;
  return out;
}

}  // namespace

StartOutcome StartRun(RunState& rs, RunHost& host, const StartRequest& req,
                      const ExistingFilePrompt& prompt) {
  try {
    return StartRunUnguarded(rs, host, req, prompt);
  } catch (const std::exception& e) {
    StartOutcome out;
    out.errorMessage = std::string(e.what()) + "\r\n\r\nProcessing cancelled";
    return out;
  }
}

}  // namespace umbra

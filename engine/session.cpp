// A Start: preparation, the dates, the grid, the existing-file question, the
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

StartOutcome Refused(StartOutcome out, const Status& why) {
  out.status = why.ok() ? Status::Error(StatusCode::Internal, "The run could not start") : why;
  return out;
}

StartOutcome Refused(StartOutcome out, std::string message) {
  return Refused(std::move(out), Status::Error(StatusCode::Refused, std::move(message)));
}

StartOutcome StartRunUnguarded(Study& study, RunControls& controls, RunHost& host, const StartRequest& req,
                               const ExistingFilePrompt& prompt) {
  StartOutcome out;

  PrepareOutput prep = PrepareGeometry(study, controls.debug(), req.dumpDir);
  out.memoLines = std::move(prep.memoLines);
  if (prep.listingAt) {
    out.memoLines.insert(out.memoLines.begin() + static_cast<std::ptrdiff_t>(*prep.listingAt),
                         req.beforeListing.begin(), req.beforeListing.end());
  }

  RunPlan plan = req.plan;
  OutputSpec& output = out.output;
  output = req.output;
  output.existing = ExistingFileChoice::New;

  // The dates are checked before the output file is looked at, so that a
  // refused Start never replaces or empties an existing file.
  const Status dates = CheckPlanDates(plan);
  if (!dates.ok()) return Refused(std::move(out), dates);

  // The grid too is checked before the output is touched: a face with no
  // sample point inside it, or a grid that does not fit in memory, must not
  // cost the user an existing results file.
  SampleGrid grid;
  {
    ScanContext scan;
    if (!BuildRunGrid(grid, study.Surface, plan.SpeedSetting, scan))
      return Refused(std::move(out), GridMemoryMessage(grid, plan.SpeedSetting));
  }
  if (grid.PntsInSurface == 0) return Refused(std::move(out), kNoInsidePointMessage);

  // Before the question about an existing file: the output must not be one
  // of the files this run reads, and its folder must take a new file.
  const std::vector<std::string> inputs = {study.ExchangeFolder + kSettingsFile, study.ExchangeFolder + kSurfaceFile,
                                           study.ExchangeFolder + kGroup1File, study.ExchangeFolder + kGroup2File};
  const Status usable = CheckOutputTarget(output.FileName, inputs);
  if (!usable.ok()) return Refused(std::move(out), Status::Error(StatusCode::Refused, usable.message()));

  if (FileExists(output.FileName)) {
    std::vector<std::string> sheets;
    if (output.usingExcel) {
      // the summary sheets the program writes itself are no place for rows
      const Status listed = ListAppendSheets(output.FileName, sheets);
      if (!listed.ok()) return Refused(std::move(out), Status::Error(StatusCode::Refused, listed.message()));
    }
    const PromptAnswer answer = prompt ? prompt(output.FileName, output.usingExcel, sheets) : PromptAnswer{};
    if (answer.choice != ExistingFileChoice::Replace && answer.choice != ExistingFileChoice::Append) {
      output.existing = ExistingFileChoice::Cancel;
      out.status = Status::Error(StatusCode::Cancelled, "");
      return out;  // cancelled: no message
    }
    output.existing = answer.choice;
    if (answer.choice == ExistingFileChoice::Append) {
      output.SheetName = answer.sheetName;
      output.newSheet = answer.newSheet;
    }
  }

  const bool twoGroups = !study.Group2.empty();
  RunCollectors collectors;
  if (output.keepSummary || output.summaryFile) collectors.summary = std::make_shared<StudySummary>();
  if (output.keepRows) collectors.rows = std::make_shared<std::vector<ResultRow>>();
  collectors.sunMap = output.keepSunMap;
  std::unique_ptr<ResultWriter> writer;
  if (!output.usingExcel) {
    const Status opened = OpenCsvOutput(output.FileName, output.existing, twoGroups, writer);
    if (!opened.ok()) return Refused(std::move(out), Status::Error(StatusCode::OutputFailed, opened.message()));
    if (output.summaryFile)
      writer = MakeSummaryCsvWriter(std::move(writer), SummaryCsvPath(output.FileName), collectors.summary);
  } else {
    // the workbook is replaced only when the run's results are saved over it
    if (output.existing == ExistingFileChoice::Replace) {
      const Status replaceable = CheckWorkbookReplace(output.FileName, output.dataDir, twoGroups);
      if (!replaceable.ok()) return Refused(std::move(out), Status::Error(StatusCode::OutputFailed, replaceable.message()));
    }
    WorkbookTarget target;
    target.FileName = output.FileName;
    target.dataDir = output.dataDir;
    target.twoGroups = twoGroups;
    target.existing = output.existing;
    target.SheetName = output.SheetName;
    target.newSheet = output.newSheet;
    target.solarAnchor = plan.solarAnchor;
    if (output.summaryFile) target.summary = collectors.summary;
    writer = MakeWorkbookWriter(target);
  }
  if (!writer)
    return Refused(std::move(out), Status::Error(StatusCode::OutputFailed,
                                                 "The output could not be prepared\r\n\r\nProcessing cancelled"));
  // outermost but for the recorder, so the summary is complete before the
  // outputs that write it finish
  if (collectors.summary)
    writer = std::make_unique<SummaryWriter>(std::move(writer), plan.step_min, collectors.summary);
  if (collectors.rows) writer = std::make_unique<RecordingWriter>(std::move(writer), collectors.rows);

  if (controls.debug()) {
    out.memoLines.emplace_back("");
    out.memoLines.emplace_back("");
    out.memoLines.emplace_back("=========== PROCESSING DATA: ============");
  }
  if (plan.dateMode == DateMode::Range) {
    out.memoLines.push_back("Start Date: " + FormatDate_ddmmmyy(plan.startDate));
    out.memoLines.push_back("End Date: " + FormatDate_ddmmmyy(plan.stopDate));
  }

  controls.requestStop(false);
  controls.setMinAltitude(plan.minAltitude_deg);

  // The lines go out before the worker's first status line, in order.
  for (const std::string& line : out.memoLines) host.StatusLine(line);
  out.memoLines.clear();

  out.worker = std::make_unique<TProcessThrd>(study.site(), study.scene(), std::move(plan), controls, host,
                                              std::move(writer), std::move(collectors));
  out.worker->AdoptGrid(std::move(grid));
  out.worker->Start();
  return out;
}

}  // namespace

StartOutcome StartRun(Study& study, RunControls& controls, RunHost& host, const StartRequest& req,
                      const ExistingFilePrompt& prompt) {
  try {
    return StartRunUnguarded(study, controls, host, req, prompt);
  } catch (const std::exception& e) {
    StartOutcome out;
    out.status = Status::Error(StatusCode::Internal, std::string(e.what()) + "\r\n\r\nProcessing cancelled");
    return out;
  }
}

}  // namespace umbra

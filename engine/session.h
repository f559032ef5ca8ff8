// A Start, shared by the window and the console program: preparation, the
// existing-file question, opening the output, the dates, and the worker.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/runstate.h"
#include "engine/host.h"
#include "engine/prepare.h"
#include "engine/summary.h"
#include "engine/worker.h"

namespace umbra {

// What the window's controls hold when Start is pressed.
struct StartRequest {
  bool usingExcel = false;
  std::string FileName;
  bool solarAnchor = false;
  DateChoice dates;
  int startNdx = 0;   // cbStartTime item index (0 "Sunrise")
  int stopNdx = 0;    // cbStopTime item index (0 "Sunset")
  int interval = 15;  // minutes, 1..120
  int freqNdx = 0;    // cbFrequency item index
  int speed = 5;      // 0..9
  bool blankLines = true;
  std::string dataDir;  // folder of the default workbooks/templates (ProgramDir())
  std::string dumpDir;  // folder for the geometry dumps (ProgramDir())
  bool memoIsEmpty = true;
  // When set, the run's sun hours are stored here as the output is finished;
  // read it only after the worker has been joined.
  std::shared_ptr<StudySummary> summary;
  // Also write the sun-hours summary beside the results: a "Summary" sheet in
  // a workbook (same save as the rows), NAME.summary.csv beside a CSV file
  // (after the CSV file is complete). A failure to write it is reported with
  // the kOutputFailed status line at the end of the run. The hours are
  // counted in summary when given, else in one made for the run
  // (StartOutcome::summary).
  bool summaryFile = false;
  // When set, the hours of sun per sample point are counted here, and every
  // row written is kept in *rows; read them only after the worker has been joined.
  std::shared_ptr<SunMap> sunMap;
  std::shared_ptr<std::vector<ResultRow>> rows;
};

// The answer to "the output file exists": 1 replace, 2 cancel, 10 append;
// for a workbook append, the sheet name and whether it is a new sheet.
struct PromptAnswer {
  int result = 2;
  std::string sheetName;
  bool newSheet = false;
};
// Asked only when the output file exists. sheets lists a workbook's sheets.
using ExistingFilePrompt = std::function<PromptAnswer(const std::string& fileName, bool workbook,
                                                      const std::vector<std::string>& sheets)>;

struct StartOutcome {
  bool started = false;
  std::unique_ptr<TProcessThrd> worker;  // started when started is true
  std::string errorMessage;  // to show in an error box; empty for a silent end (cancelled prompt)
  // To append to the memo, in order. When started is true these lines have
  // already gone to host.StatusLine, before the worker's first line, and
  // this is empty (a host that prints at once keeps the order).
  std::vector<std::string> memoLines;
  // The run's sun hours when req.summary was given (that pointer) or
  // req.summaryFile was set (a new one); null otherwise. Filled as the output
  // is finished: read it only after the worker has been joined.
  std::shared_ptr<StudySummary> summary;
};

// Carries out a Start. The dates, the grid and the output path (not one of
// the exchange files, in a folder that takes a new file) are checked before
// the output file is touched, so a refused Start never changes an existing
// file. The file itself is replaced or extended only at the end of the run.
StartOutcome StartRun(RunState& rs, RunHost& host, const StartRequest& req,
                      const ExistingFilePrompt& prompt);

}  // namespace umbra

// A Start, shared by the window and the console program: preparation, the
// existing-file question, opening the output, and the worker.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/status.h"
#include "core/study.h"
#include "engine/host.h"
#include "engine/prepare.h"
#include "engine/run.h"
#include "engine/worker.h"

namespace umbra {

// What a Start is asked to do besides the study it runs on.
struct StartRequest {
  RunPlan plan;
  OutputSpec output;
  std::string dumpDir;  // folder for the geometry dumps (debug runs)
  // Lines of the host's own that a debug run lists before the prepared
  // data (the window: the settings text, when its memo shows nothing yet).
  std::vector<std::string> beforeListing;
};

// The answer to "the output file exists"; for a workbook append, the sheet
// name and whether it is a new sheet.
struct PromptAnswer {
  ExistingFileChoice choice = ExistingFileChoice::Cancel;
  std::string sheetName;
  bool newSheet = false;
};
// Asked only when the output file exists. sheets lists a workbook's sheets.
using ExistingFilePrompt = std::function<PromptAnswer(const std::string& fileName, bool workbook,
                                                      const std::vector<std::string>& sheets)>;

struct StartOutcome {
  // ok: the worker was started. Cancelled: the user declined the question
  // (nothing to show). Otherwise the message is the text of an error box.
  Status status;
  std::unique_ptr<TProcessThrd> worker;  // started when status is ok
  // To append to the memo, in order. When the worker started these lines
  // have already gone to host.StatusLine, before the worker's first line,
  // and this is empty (a host that prints at once keeps the order).
  std::vector<std::string> memoLines;
  // The output as the Start settled it: what it did with an existing file
  // (Cancel when the question was declined) and the sheet of an append.
  OutputSpec output;
  bool started() const { return status.ok() && worker != nullptr; }
};

// Carries out a Start: prepares the study's geometry (once), checks the
// plan's dates, the grid and the output path (not one of the exchange
// files, in a folder that takes a new file) before the output file is
// touched, so a refused Start never changes an existing file; asks about an
// existing file; opens the output and starts the worker on copies of the
// study's site and scene. controls' minimum altitude is set from the plan
// and its Stop cleared. The file itself is replaced or extended only at the
// end of the run; the worker's TakeResult gives what the run came to.
StartOutcome StartRun(Study& study, RunControls& controls, RunHost& host, const StartRequest& req,
                      const ExistingFilePrompt& prompt);

}  // namespace umbra

// Results output: the writer interface the worker writes through, and the
// operations on the window's side (before the worker starts).
//
// Errors: operations return a Status whose message is the exact text the
// user is shown. A write that fails ends the run; Finish then leaves the
// user's file as it was and keeps the rows beside it (output/target.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/model.h"
#include "core/status.h"

namespace umbra {

// One processed time step.
struct ResultRow {
  double time = 0;  // local clock date-time
  // The study date the step belongs to (its midnight): a step after the
  // next midnight (a polar day, a zone far from the site's longitude) still
  // belongs to the date it was computed for. 0 when not known.
  double date = 0;
  TProcessResult result = TProcessResult::ProcessOK;
  double pctA = 0, pctB = 0, pctTot = 0;  // 0..100; meaningful for ProcessOK only
  bool solarNoon = false;                 // the anchored solar-noon step
};

// The study date a row belongs to: row.date, or the date of its time when
// that is not known.
inline double StudyDateOf(const ResultRow& row) { return row.date != 0 ? row.date : DateOf(row.time); }

// What opening the output on the worker's side came to.
// Either failure ends the run before its first step, with the message shown
// as an error and nothing written.
enum class WorkerOpen {
  Ok,
  CopyFailed,  // the default workbook cannot be read, the output's folder cannot be
              // used, or another program holds the workbook open (its lock file)
  Failed,      // the workbook cannot be read, or the sheet asked for cannot be used
};

class ResultWriter {
 public:
  virtual ~ResultWriter() = default;
  // Worker side, at the start of the run (workbook: open, choose the sheet
  // and the first row). message is set unless Ok.
  virtual WorkerOpen OpenOnWorker(std::string& message) {
    (void)message;
    return WorkerOpen::Ok;
  }
  // Before the steps of each date of the run, also of a date that has none.
  virtual void BeginDate(double date) { (void)date; }
  // One row per processed step. A failure ends the run.
  virtual Status WriteRow(const ResultRow& row) = 0;
  // After each date, when blank lines are on.
  virtual Status WriteDateSeparator() = 0;
  // The worker's word on how the run went, just before Finish: complete is
  // false when it was stopped or ended early (a row the output refused, an
  // error), lastStep the local date-time of the last row written (0 when
  // none was). Writers that pass calls on pass this on too.
  virtual void EndRun(bool complete, double lastStep) {
    (void)complete;
    (void)lastStep;
  }
  // Saves or closes: every row written replaces or extends the file at once.
  // After a failed write, or when the save itself fails, the file stays as it
  // was, the rows are kept in NAME.partial.EXT when that can be written, and
  // the failure's message (OutputFailedMessage) says so.
  virtual Status Finish() = 0;
  // A Start that is refused after the output was opened, or a run that an
  // error broke off: leaves an existing file as it was and writes nothing.
  virtual void Abandon() = 0;
};

// What to do with an output file that exists: the answer to the question a
// Start asks. New: there was no file (nothing was asked).
enum class ExistingFileChoice { New, Replace, Append, Cancel };

// ---- CSV ----
// "Error opening output file:\r\n\r\n" + the system's text.
inline constexpr char kErrorOpeningOutput[] = "Error opening output file:\r\n\r\n";

// Opens the CSV output on the window's side: Append
// writes the run separator; otherwise the header of the layout. The rows go
// to a temporary copy beside the file (beside the file a symbolic link
// names), which replaces it on Finish, so a failure never leaves a damaged
// file. The output's folder is checked first (CheckOutputTarget).
Status OpenCsvOutput(const std::string& fileName, ExistingFileChoice existing, bool twoGroups,
                     std::unique_ptr<ResultWriter>& out);

// The three-decimal rounding (ties to even) and shortest general form of a
// percentage in a CSV line: 12.3456 -> "12.346", 0.0625 -> "0.062", 25 -> "25".
std::string FormatPercent3(double pct);
// One CSV line (without its line end) for a row, in the layout.
std::string CsvLine(const ResultRow& row, bool twoGroups);

}  // namespace umbra

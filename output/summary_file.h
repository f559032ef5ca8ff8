// The sun-hours summary of a run: as a CSV file beside a CSV result
// (NAME.summary.csv), and as a "Summary" sheet of a results workbook.
//
// CSV file:
// Layout: for a run that was stopped or ended early, first the line of
// IncompleteNote (one field, no comma); then one header line, one line per
// date ("dd-mmm-yy" in the locale's month names), then a "Total" line; fields
// separated by ", ", lines ended by CR LF, like the result file:
//   Date, Existing (group 1) full, Existing (group 1) half, Existing (group 1) any,
//   Existing + proposal full, Existing + proposal half, Existing + proposal any,
//   Lost full, Lost half, Lost any
// Hours are rounded to 3 decimals and written in the general number form of
// the locale (FormatFloat), never as "-0".
//
// Summary sheet (rows and columns 1-based):
//   A1  "Sun hours"   B1  IncompleteNote for a stopped run, else empty
//   A2  "Result sheet"   B2  the name of the sheet that holds the run's rows
//   A3  what full, half and any mean
//   row 4       the column headings of the CSV file (A to J)
//   rows 5...   one row per date: A the date as a date value ("dd-mmm-yy"),
//               B to J the hours as numbers ("0.00"), not rounded
//   last row    A "Total", B to J the hours over the study
// A sheet counts as one this program wrote when A1, row 4 and the "Total"
// in A of its last used row are as above; only such a sheet is replaced.
#pragma once

#include <memory>
#include <string>

#include "core/status.h"
#include "output/study.h"
#include "output/writer.h"

namespace umbra {
namespace xlsx {
class Workbook;
}

// The header line's fields, also the column headings of a workbook's
// "Summary" sheet.
// "Existing (group 1)": the existing objects alone; "Existing + proposal":
// with the proposal (group 2) added; "Lost": the difference. The window, the
// pictures and the console program use the same three names.
inline constexpr const char* kSummaryColumns[] = {"Date",
                                                   "Existing (group 1) full",
                                                   "Existing (group 1) half",
                                                   "Existing (group 1) any",
                                                   "Existing + proposal full",
                                                   "Existing + proposal half",
                                                   "Existing + proposal any",
                                                   "Lost full",
                                                   "Lost half",
                                                   "Lost any"};

// The mark of a summary of a run that did not reach its last step:
// "Incomplete: the run was stopped after 21-Jun-24 10:30" (the last step
// reached, date as in the result rows: "dd-mmm-yy" in the locale's month
// names, then the clock time "hh:mm"), or "Incomplete: the run was stopped
// before its first step" when it reached none. "" for a complete summary.
std::string IncompleteNote(const StudySummary& summary);

// Hours as the summary file writes them: rounded to 3 decimals (halves to
// even), "-0" written as "0". 2.5 -> "2.5", 1.0/3 -> "0.333", 2 -> "2".
std::string SummaryHours(double hours);

// The whole file's text (the incomplete mark, header, one line per date in
// order, "Total").
std::string SummaryCsv(const StudySummary& summary);

// NAME.summary.csv beside NAME.ext: the last extension of the file name is
// replaced ("out.csv" -> "out.summary.csv", "dir/out" -> "dir/out.summary.csv").
std::string SummaryCsvPath(const std::string& output);

// Writes the summary to path through a temporary file beside it that
// replaces path only when complete: on failure (missing folder, no space)
// an existing file is left as it was and no temporary file remains.
Status WriteSummaryCsv(const std::string& path, const StudySummary& summary);

// A CSV results writer that also writes NAME.summary.csv: every call goes to
// csv; Finish, once csv finished well, writes *summary (as it is then) to
// path with WriteSummaryCsv, and returns its failure, if any ("The sun-hours
// summary could not be written: " + the system's text and the path). A failed csv Finish is returned as it is and no summary is written;
// Abandon writes none. summary must be filled before Finish (the engine's
// SummaryWriter, wrapped around this one, does).
std::unique_ptr<ResultWriter> MakeSummaryCsvWriter(std::unique_ptr<ResultWriter> csv, std::string path,
                                                   std::shared_ptr<const StudySummary> summary);

// The sheet title in A1, also the mark of a summary sheet.
inline constexpr char kSummarySheetTitle[] = "Sun hours";

// Whether sheet of wb is a summary sheet this program wrote: the title in
// A1, the headings, and "Total" closing it (so nothing was added below). A
// chart sheet or one that cannot be read gives ours false or a failed Status.
Status IsOurSummarySheet(xlsx::Workbook& wb, int sheet, bool& ours);

// Writes the summary into wb (not saved): into the first of the sheets
// "Summary", "Summary 2", "Summary 3", ... that either does not exist (added
// after the last sheet) or is a summary sheet this program wrote before
// (emptied and rewritten in place). The result sheet resultSheet, sheets of
// the user's and chart sheets of those names are never touched. index is the
// summary sheet's index. A failure may leave the summary sheet incomplete in
// wb; the other sheets are not changed.
Status WriteSummarySheet(xlsx::Workbook& wb, int resultSheet, const StudySummary& summary, int& index);

}  // namespace umbra

// The sun-hours summary as NAME.summary.csv and as a workbook sheet.
#include "output/summary_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "core/fileutil.h"
#include "core/textfmt.h"
#include "xlsx/workbook.h"

namespace umbra {
namespace {

// Turns a StudySummary into CSV text, written through AtomicFile, or into cells of a workbook
// sheet. Both forms take their headings from kSummaryColumns and their stopped-run mark from
// IncompleteNote. For CSV results a wrapping ResultWriter passes calls through and adds the
// summary at Finish. For workbooks WriteSummarySheet picks a sheet, then fills it until the first
// failed Status. What it writes must keep matching what IsOurSummarySheet checks, or the next run
// adds another sheet instead of replacing this one.
constexpr int kHeadingRow = 4;
// Ten headings: one label column and nine hour columns. WriteHoursRow has its own fixed list of
// nine values, so a change to the headings needs one there too.
constexpr int kColumnCount = static_cast<int>(std::size(kSummaryColumns));
constexpr char kSummarySheetName[] = "Summary";
constexpr char kLegend[] =
    "Hours of direct sun on the face: full = the whole face sunlit, half = at least 50 % sunlit, "
    "any = some part sunlit; Lost = Existing (group 1) minus Existing + proposal";

}  // namespace

// ours becomes true only on the last check, so every early return leaves it false. A mismatch
// returns the Status of the successful read: OK with ours false means a foreign sheet, not an
// error.
Status IsOurSummarySheet(xlsx::Workbook& wb, int sheet, bool& ours) {
  ours = false;
  std::string text;
  Status s = wb.GetText(sheet, 1, 1, text);
  if (!s.ok() || text != kSummarySheetTitle) return s;
  for (int c = 1; c <= kColumnCount; ++c) {
    s = wb.GetText(sheet, kHeadingRow, c, text);
    if (!s.ok() || text != kSummaryColumns[c - 1]) return s;
  }
  int rows = 0, last = 0;
  s = wb.UsedRange(sheet, rows, last);
  if (!s.ok() || last <= kHeadingRow) return s;
  s = wb.GetText(sheet, last, 1, text);
  if (!s.ok()) return s;
  ours = text == "Total";
  return Status::OK();
}

namespace {

// Hours as stored: a "-0" from a subtraction shows as "0.00", not "-0.00".
double CellHours(double h) { return h == 0 ? 0.0 : h; }

// The array order must follow the headings: index 0 goes to column 2 (B) and index 8 to column 10
// (J). Column 1 is left to the caller, which puts the date or "Total" there.
Status WriteHoursRow(xlsx::Workbook& wb, int sheet, int row, const DateSummary& d) {
  const double hours[] = {d.existing.full,      d.existing.half,      d.existing.any,
                          d.with_proposal.full, d.with_proposal.half, d.with_proposal.any,
                          d.lost.full,          d.lost.half,          d.lost.any};
  Status s;
  for (int i = 0; s.ok() && i < 9; ++i) {
    s = wb.SetNumber(sheet, row, i + 2, CellHours(hours[i]));
    if (s.ok()) s = wb.SetNumberFormat(sheet, row, i + 2, "0.00");
  }
  return s;
}

class SummaryCsvWriter final : public ResultWriter {
 public:
  SummaryCsvWriter(std::unique_ptr<ResultWriter> csv, std::string path, std::shared_ptr<const StudySummary> summary)
      : csv_(std::move(csv)), path_(std::move(path)), summary_(std::move(summary)) {}

  WorkerOpen OpenOnWorker(std::string& message) override { return csv_->OpenOnWorker(message); }
  void BeginDate(double date) override { csv_->BeginDate(date); }
  Status WriteRow(const ResultRow& row) override { return csv_->WriteRow(row); }
  Status WriteDateSeparator() override { return csv_->WriteDateSeparator(); }
  void EndRun(bool complete, double lastStep) override { csv_->EndRun(complete, lastStep); }
  Status Finish() override {
    // The results are finished first, so a failure there leaves no summary beside them. With a
    // null summary_ the OK Status of the results is returned and nothing more is written.
    Status s = csv_->Finish();
    if (!s.ok() || !summary_) return s;
    s = WriteSummaryCsv(path_, *summary_);
    // the system's message names the file
    if (!s.ok()) return Status::Error("The sun-hours summary could not be written: " + s.message());
    return s;
  }
  void Abandon() override { csv_->Abandon(); }

 private:
  std::unique_ptr<ResultWriter> csv_;
  std::string path_;
  std::shared_ptr<const StudySummary> summary_;
};

}  // namespace

std::string SummaryHours(double hours) {
  double r = std::nearbyint(hours * 1000.0) / 1000.0;
  // -0.0004 scales to -0.4 and rounds to -0.0, which compares equal to 0 and is overwritten with a
  // positive zero.
  if (r == 0) r = 0;  // no "-0"
  return FormatFloat(r);
}

std::string IncompleteNote(const StudySummary& summary) {
  if (summary.complete) return "";
  // Exactly 0 is the marker for "no step", the field's default; without this branch the note would
  // format it as a real date.
  if (summary.lastStep == 0) return "Incomplete: the run was stopped before its first step";
  return "Incomplete: the run was stopped after " + FormatDate_ddmmmyy(summary.lastStep) + " " +
         FormatTime_hhmm(summary.lastStep);
}

std::string SummaryCsv(const StudySummary& summary) {
  const auto fields = [](const DateSummary& d) {
    std::string line;
    for (const SunHours* h : {&d.existing, &d.with_proposal, &d.lost}) {
      line += ", " + SummaryHours(h->full) + ", " + SummaryHours(h->half) + ", " + SummaryHours(h->any);
    }
    return line + "\r\n";
  };
  std::string text;
  for (const char* column : kSummaryColumns) text += (text.empty() ? "" : ", ") + std::string(column);
  text += "\r\n";
  const std::string note = IncompleteNote(summary);
  // The note goes in front only now because the heading loop uses text.empty() to spot the first
  // column; a note already in text would put ", " before "Date".
  if (!note.empty()) text = note + "\r\n" + text;
  for (const DateSummary& d : summary.dates) text += FormatDate_ddmmmyy(d.date) + fields(d);
  return text + "Total" + fields(summary.total);
}

std::string SummaryCsvPath(const std::string& output) {
  std::filesystem::path p(output);
  // Only the file name is searched for an extension, so the dot in "dir.v2/out" stays and the
  // suffix is simply added.
  p.replace_extension(".summary.csv");
  return p.string();
}

Status WriteSummaryCsv(const std::string& path, const StudySummary& summary) {
  AtomicFile file(path);
  // Each step runs only if the one before succeeded; path itself is replaced at Commit, so a
  // failed Write never reaches it.
  Status st = file.Open();
  if (st.ok()) st = file.Write(SummaryCsv(summary));
  if (st.ok()) st = file.Commit();
  return st;
}

Status WriteSummarySheet(xlsx::Workbook& wb, int resultSheet, const StudySummary& summary, int& index) {
  index = -1;
  const std::vector<std::string> names = wb.SheetNames();
  const std::string resultName =
      resultSheet >= 0 && resultSheet < static_cast<int>(names.size()) ? names[static_cast<size_t>(resultSheet)] : "";

  // the first free name or summary sheet of ours; one of the first
  // SheetCount() + 1 names is always free
  for (int n = 1; index < 0 && n <= wb.SheetCount() + 1; ++n) {
    const std::string name = n == 1 ? kSummarySheetName : std::string(kSummarySheetName) + " " + std::to_string(n);
    const int existing = wb.SheetIndex(name);
    if (existing < 0) {
      Status added = wb.AddSheet(name, index);
      if (!added.ok()) return added;
      break;
    }
    // Skipped by index before its content is looked at, so a result sheet named "Summary" cannot
    // be cleared, whatever it holds.
    if (existing == resultSheet) continue;
    bool ours = false;
    // a chart sheet, or a sheet that cannot be read, is not ours: left alone
    if (!IsOurSummarySheet(wb, existing, ours).ok() || !ours) continue;
    // The earlier summary may have had more dates; without clearing, its old rows would remain
    // below the new "Total".
    Status cleared = wb.ClearSheet(existing);
    if (!cleared.ok()) return cleared;
    index = existing;
  }
  if (index < 0) return Status::Error("No sheet name is free for the summary");

  const int sh = index;
  Status s = wb.SetText(sh, 1, 1, kSummarySheetTitle);
  const std::string note = IncompleteNote(summary);
  if (s.ok() && !note.empty()) s = wb.SetText(sh, 1, 2, note);
  if (s.ok()) s = wb.SetText(sh, 2, 1, "Result sheet");
  if (s.ok()) s = wb.SetText(sh, 2, 2, resultName);
  if (s.ok()) s = wb.SetText(sh, 3, 1, kLegend);
  for (int c = 1; s.ok() && c <= kColumnCount; ++c) {
    s = wb.SetText(sh, kHeadingRow, c, kSummaryColumns[c - 1]);
    // wide enough for the heading
    if (s.ok()) s = wb.SetColumnWidth(sh, c, std::max<double>(11, std::strlen(kSummaryColumns[c - 1]) + 2));
  }
  // Two dates fill rows 5 and 6 and put "Total" in row 7. With no dates "Total" lands in row 5,
  // still below the headings, so IsOurSummarySheet accepts that sheet too.
  int row = kHeadingRow + 1;
  for (const DateSummary& d : summary.dates) {
    if (!s.ok()) break;
    s = wb.SetNumber(sh, row, 1, d.date);
    if (s.ok()) s = wb.SetNumberFormat(sh, row, 1, "dd-mmm-yy");
    if (s.ok()) s = WriteHoursRow(wb, sh, row, d);
    ++row;
  }
  // "Total" must stay the last used row, since IsOurSummarySheet looks for it there.
  if (s.ok()) s = wb.SetText(sh, row, 1, "Total");
  if (s.ok()) s = WriteHoursRow(wb, sh, row, summary.total);
  return s;
}

std::unique_ptr<ResultWriter> MakeSummaryCsvWriter(std::unique_ptr<ResultWriter> csv, std::string path,
                                                   std::shared_ptr<const StudySummary> summary) {
  return std::make_unique<SummaryCsvWriter>(std::move(csv), std::move(path), std::move(summary));
}

}  // namespace umbra

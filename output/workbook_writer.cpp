// Workbook results: the rows of a run written into an .xlsx file through the
// workbook layer.
//
// Row r of the chosen sheet, per processed time step:
//   A  the date (whole days) as a date value        B  the time of day as a date value
//   C  group 1 % / 100, "0.0%"                      (two groups:) D group 2, E both, F "=Er-Cr"
// A step that was not computed writes A, B and the CSV writer's text in C.
// The anchored solar-noon step carries the note "Solar Noon" on B.
#include "output/workbook_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "core/fileutil.h"
#include "output/summary_file.h"
#include "output/target.h"
#include "xlsx/workbook.h"

namespace umbra {
namespace {

std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}
std::string DefaultWorkbook(const std::string& dataDir, bool twoGroups) {
  return WithSlash(dataDir) + (twoGroups ? "DefaultShadStat2.xlsx" : "DefaultShadStat1.xlsx");
}
std::string SheetTemplate(const std::string& dataDir, bool twoGroups) {
  return WithSlash(dataDir) + (twoGroups ? "DefaultShadStat2.xltx" : "DefaultShadStat1.xltx");
}

// The lock file another spreadsheet program keeps beside a workbook it has
// open, or "" when there is none. Saving under its feet would lose the
// user's unsaved work there, or ours.
std::string LockFileOf(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : fileName.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  for (const std::string& lock : {dir + ".~lock." + base + "#", dir + "~$" + base}) {
    struct stat st{};
    if (::lstat(lock.c_str(), &st) == 0) return lock;
  }
  return "";
}

Status RefuseIfLocked(const std::string& fileName) {
  const std::string lock = LockFileOf(fileName);
  if (lock.empty()) return Status::OK();
  return Status::Error("The workbook " + fileName +
                       " is open in another program (its lock file " + lock +
                       " exists).\r\nClose it there first, then start again.\r\n\r\nProcessing cancelled");
}

// One processed step or a date's empty row, kept so that the rows of a
// failed run can be written into a workbook of their own.
struct Entry {
  bool separator = false;
  ResultRow row;
};

// A date value; a cell the template left without a display format gets one.
Status DateCell(xlsx::Workbook& wb, int sheet, int r, int c, double value, const char* fallbackFormat) {
  Status s = wb.SetNumber(sheet, r, c, value);
  std::string code;
  if (s.ok()) s = wb.GetNumberFormat(sheet, r, c, code);
  if (s.ok() && code == "General") s = wb.SetNumberFormat(sheet, r, c, fallbackFormat);
  return s;
}

Status PercentCell(xlsx::Workbook& wb, int sheet, int r, int c, double pct) {
  Status s = wb.SetNumber(sheet, r, c, pct / 100.0);
  if (s.ok()) s = wb.SetNumberFormat(sheet, r, c, "0.0%");
  return s;
}

// The cells of one row r.
Status WriteCells(xlsx::Workbook& wb, int sheet, int r, const ResultRow& row, bool twoGroups, bool solarAnchor) {
  // the time of day to the millisecond, so a reader that truncates to
  // minutes sees the minute of the step, not the one before
  double day = std::floor(row.time);
  long long ms = std::llround((row.time - day) * 86400000.0);
  if (ms >= 86400000LL) {
    day += 1;
    ms -= 86400000LL;
  }
  Status s = DateCell(wb, sheet, r, 1, day, "dd-mmm-yy");
  if (s.ok()) s = DateCell(wb, sheet, r, 2, static_cast<double>(ms) / 86400000.0, "hh:mm");
  if (s.ok() && row.solarNoon && solarAnchor) s = wb.AddComment(sheet, r, 2, "Solar Noon");
  if (!s.ok()) return s;
  if (row.result == TProcessResult::ProcessOK) {
    s = PercentCell(wb, sheet, r, 3, row.pctA);
    if (s.ok() && twoGroups) {
      s = PercentCell(wb, sheet, r, 4, row.pctB);
      if (s.ok()) s = PercentCell(wb, sheet, r, 5, row.pctTot);
      if (s.ok()) s = wb.SetFormula(sheet, r, 6, "=E" + std::to_string(r) + "-C" + std::to_string(r));
      if (s.ok()) s = wb.SetNumberFormat(sheet, r, 6, "0.0%");
    }
    return s;
  }
  return wb.SetText(sheet, r, 3,
                    row.result == TProcessResult::WrongFace ? "Sun not shining on selected face" : "Processing Error");
}

class WorkbookWriter final : public ResultWriter {
 public:
  explicit WorkbookWriter(WorkbookTarget t) : t_(std::move(t)) {}

  // Nothing is written here: the user's workbook (append) or the default
  // workbook (new file, replace) is read, and the rows go into that copy in
  // memory until Finish.
  WorkerOpen OpenOnWorker(std::string& message) override {
    rowNum_ = 2;
    Status s = CheckOutputTarget(t_.FileName, {});
    if (s.ok()) s = RefuseIfLocked(ResolveOutputTarget(t_.FileName));
    if (!s.ok()) {
      message = s.message();
      return WorkerOpen::CopyFailed;
    }
    existed_ = FileExists(t_.FileName);
    if (t_.existing == ExistingFileChoice::Append && existed_) {
      s = xlsx::Workbook::Open(t_.FileName, wb_);
      if (!s.ok()) return Fail(s, message);
    } else {
      const std::string def = DefaultWorkbook(t_.dataDir, t_.twoGroups);
      if (!xlsx::Workbook::Open(def, wb_).ok()) {
        wb_.reset();
        message = "Failed to copy default file (" + def + ")\r\n\r\nProcessing cancelled";
        return WorkerOpen::CopyFailed;
      }
    }

    if (t_.existing == ExistingFileChoice::Append && existed_) {
      const int named = t_.SheetName.empty() ? -1 : wb_->SheetIndex(t_.SheetName);
      if (t_.newSheet && named < 0) {
        s = wb_->AddSheetFromTemplate(SheetTemplate(t_.dataDir, t_.twoGroups), sheet_);
        if (s.ok() && !t_.SheetName.empty()) s = wb_->RenameSheet(sheet_, t_.SheetName);
        if (!s.ok()) return Fail(s, message);
      } else {
        // a typed name that is an existing sheet's appends to that sheet
        if (named < 0) return Fail(Status::Error("There is no sheet named \"" + t_.SheetName + "\""), message);
        sheet_ = named;
        int count = 0, last = 0;
        s = wb_->UsedRange(sheet_, count, last);
        if (!s.ok()) return Fail(s, message);
        // one empty row after the last used row, also when the used range
        // does not begin at row 1, so no cell of the user's is overwritten
        rowNum_ = last + 2;
        if (rowNum_ > xlsx::kMaxRows) {
          wb_.reset();
          message = "Sheet \"" + t_.SheetName + "\" of " + t_.FileName + " has no room for more rows: its last row " +
                    std::to_string(last) + " is at the end of the sheet\r\n\r\nProcessing cancelled";
          return WorkerOpen::CopyFailed;
        }
      }
    } else {
      sheet_ = wb_->FirstWorksheet();
      if (sheet_ < 0) return Fail(Status::Error("The workbook has no worksheet"), message);
    }
    return WorkerOpen::Ok;
  }

  Status WriteRow(const ResultRow& row) override {
    if (!wb_) return Status::Error("workbook not open");
    if (!failure_.empty()) return Status::Error("output failed earlier");
    entries_.push_back(Entry{false, row});
    if (rowNum_ > xlsx::kMaxRows) {
      // a part of the run's rows would be a damaged result: Finish keeps none in the file
      failure_ = "Sheet \"" + wb_->SheetNames()[static_cast<size_t>(sheet_)] + "\" of " + t_.FileName +
                 " has no room for all the rows of the run: a sheet ends at row " + std::to_string(xlsx::kMaxRows);
      return Status::Error(failure_ + "\r\n\r\nProcessing cancelled");
    }
    const Status s = WriteCells(*wb_, sheet_, rowNum_, row, t_.twoGroups, t_.solarAnchor);
    if (!s.ok()) {
      // the copy in memory may hold part of this row now: it is never saved
      failure_ = s.message();
      return s;
    }
    ++rowNum_;
    return Status::OK();
  }

  Status WriteDateSeparator() override {
    entries_.push_back(Entry{true, {}});
    ++rowNum_;
    return Status::OK();
  }

  // Saves the rows into the file in one go, or, when any write failed,
  // leaves the file as it was and keeps the rows in NAME.partial.xlsx.
  Status Finish() override {
    if (!wb_) return Status::OK();
    std::unique_ptr<xlsx::Workbook> wb = std::move(wb_);
    if (failure_.empty() && t_.summary) {
      // the summary goes into the same save, after the rows, so the result
      // sheet is written exactly as without it
      int index = -1;
      const Status summary = WriteSummarySheet(*wb, sheet_, *t_.summary, index);
      if (!summary.ok()) failure_ = "The sun-hours summary could not be written: " + summary.message();
    }
    if (failure_.empty()) {
      const Status saved = wb->SaveAs(t_.FileName);
      if (saved.ok()) return saved;
      failure_ = saved.message();
    }
    wb.reset();
    const std::string partial = PartialPath(ResolveOutputTarget(t_.FileName));
    const Status kept = SaveRowsAlone(partial);
    return Status::Error(OutputFailedMessage(failure_, t_.FileName, existed_, partial, kept));
  }

  void Abandon() override { wb_.reset(); }

 private:
  // Nothing of a refused opening is saved: the file stays as it was.
  WorkerOpen Fail(const Status& s, std::string& message) {
    wb_.reset();
    message = s.message() + "\r\n\r\nProcessing cancelled";
    return WorkerOpen::Failed;
  }

  // The rows of this run in a new default workbook, saved as path.
  Status SaveRowsAlone(const std::string& path) const {
    std::unique_ptr<xlsx::Workbook> wb;
    Status s = xlsx::Workbook::Open(DefaultWorkbook(t_.dataDir, t_.twoGroups), wb);
    if (!s.ok()) return s;
    const int sheet = wb->FirstWorksheet();
    if (sheet < 0) return Status::Error("The default workbook has no worksheet");
    int r = 2;
    for (const Entry& e : entries_) {
      if (!e.separator) {
        s = WriteCells(*wb, sheet, r, e.row, t_.twoGroups, t_.solarAnchor);
        if (!s.ok()) return s;
      }
      ++r;
    }
    return wb->SaveAs(path);
  }

  WorkbookTarget t_;
  std::unique_ptr<xlsx::Workbook> wb_;
  int sheet_ = 0;
  int rowNum_ = 2;
  bool existed_ = false;
  std::vector<Entry> entries_;
  std::string failure_;  // why the results cannot be saved, once a write failed
};

}  // namespace

namespace {

// The sheet names of fileName, without the summary sheets of ours when
// withoutOwnSummary is set.
Status ListSheets(const std::string& fileName, bool withoutOwnSummary, std::vector<std::string>& names) {
  names.clear();
  Status s = RefuseIfLocked(ResolveOutputTarget(fileName));
  if (!s.ok()) return s;
  std::unique_ptr<xlsx::Workbook> wb;
  s = xlsx::Workbook::Open(fileName, wb);
  // a workbook that cannot be appended to without damage is refused before the prompt
  if (!s.ok()) return Status::Error(s.message() + "\r\n\r\nProcessing cancelled");
  const std::vector<std::string> all = wb->SheetNames();
  for (size_t i = 0; i < all.size(); ++i) {
    bool ours = false;
    if (withoutOwnSummary && IsOurSummarySheet(*wb, static_cast<int>(i), ours).ok() && ours) continue;
    names.push_back(all[i]);
  }
  return Status::OK();
}

}  // namespace

Status ListWorkbookSheets(const std::string& fileName, std::vector<std::string>& names) {
  return ListSheets(fileName, false, names);
}

Status ListAppendSheets(const std::string& fileName, std::vector<std::string>& names) {
  return ListSheets(fileName, true, names);
}

Status CheckWorkbookReplace(const std::string& fileName, const std::string& dataDir, bool twoGroups) {
  const std::string def = DefaultWorkbook(dataDir, twoGroups);
  std::unique_ptr<xlsx::Workbook> wb;
  if (LockFileOf(ResolveOutputTarget(fileName)).empty() && xlsx::Workbook::Open(def, wb).ok()) return Status::OK();
  return Status::Error("Could not replace file (" + def +
                       ")\r\nThe file may be in use, or there could be a problem with the default file"
                       "\r\n\r\nProcessing cancelled");
}

std::unique_ptr<ResultWriter> MakeWorkbookWriter(const WorkbookTarget& target) {
  return std::make_unique<WorkbookWriter>(target);
}

}  // namespace umbra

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
#include "output/workbook.h"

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

// Copies a file through a temporary file beside the destination, so the
// destination is either the old file or a complete copy. Without overwrite
// an existing destination makes the copy fail.
Status CopyFileSafely(const std::string& from, const std::string& to, bool overwrite) {
  std::string bytes;
  Status s = ReadWholeFile(from, bytes, 256u << 20);
  if (!s.ok()) return s;
  AtomicFile out(to);
  s = out.Open();
  if (!s.ok()) return s;
  s = out.Write(bytes);
  if (!s.ok()) return s;
  if (overwrite) return out.Commit();
  // publish the complete copy under the new name only if that name is free
  if (::link(out.tempPath().c_str(), to.c_str()) == 0) return Status::OK();  // out removes its temporary name
  const int err = errno;
  if (err == EEXIST) return Status::Error(SystemErrorText(err) + ": " + to);
  // file systems without hard links
  if (FileExists(to)) return Status::Error(SystemErrorText(EEXIST) + ": " + to);
  return out.Commit();
}

class WorkbookWriter final : public ResultWriter {
 public:
  explicit WorkbookWriter(WorkbookTarget t) : t_(std::move(t)) {}

  WorkerOpen OpenOnWorker(std::string& message) override {
    rowNum_ = 2;
    Status s = RefuseIfLocked(t_.FileName);
    if (!s.ok()) {
      message = s.message();
      return WorkerOpen::CopyFailed;
    }
    if (!FileExists(t_.FileName)) {
      const std::string def = DefaultWorkbook(t_.dataDir, t_.twoGroups);
      if (!CopyFileSafely(def, t_.FileName, false).ok()) {
        message = "Failed to copy default file (" + def + ")\r\n\r\nProcessing cancelled";
        return WorkerOpen::CopyFailed;
      }
      created_ = true;
    }
    s = xlsx::Workbook::Open(t_.FileName, wb_);
    if (!s.ok()) return Fail(s, message);

    if (t_.FileExistsResult == 10) {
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
    const int r = rowNum_;
    if (r > xlsx::kMaxRows) {
      // a part of the run's rows would be a damaged result: Finish keeps none
      full_ = true;
      return Status::Error("Sheet \"" + wb_->SheetNames()[static_cast<size_t>(sheet_)] + "\" of " + t_.FileName +
                           " has no room for all the rows of the run: a sheet ends at row " +
                           std::to_string(xlsx::kMaxRows) + "\r\n\r\nProcessing cancelled");
    }
    // the time of day to the millisecond, so a reader that truncates to
    // minutes sees the minute of the step, not the one before
    double day = std::floor(row.time);
    long long ms = std::llround((row.time - day) * 86400000.0);
    if (ms >= 86400000LL) {
      day += 1;
      ms -= 86400000LL;
    }
    Status s = Date(r, 1, day, "dd-mmm-yy");
    if (s.ok()) s = Date(r, 2, static_cast<double>(ms) / 86400000.0, "hh:mm");
    if (s.ok() && row.solarNoon && t_.solarAnchor) s = wb_->AddComment(sheet_, r, 2, "Solar Noon");
    if (!s.ok()) return s;
    if (row.result == TProcessResult::ProcessOK) {
      s = Percent(r, 3, row.pctA);
      if (s.ok() && t_.twoGroups) {
        s = Percent(r, 4, row.pctB);
        if (s.ok()) s = Percent(r, 5, row.pctTot);
        if (s.ok()) s = wb_->SetFormula(sheet_, r, 6, "=E" + std::to_string(r) + "-C" + std::to_string(r));
        if (s.ok()) s = wb_->SetNumberFormat(sheet_, r, 6, "0.0%");
      }
    } else {
      s = wb_->SetText(sheet_, r, 3,
                       row.result == TProcessResult::WrongFace ? "Sun not shining on selected face" : "Processing Error");
    }
    if (!s.ok()) return s;
    ++rowNum_;
    return Status::OK();
  }

  Status WriteDateSeparator() override {
    ++rowNum_;
    return Status::OK();
  }

  Status Finish() override {
    if (!wb_) return Status::OK();
    if (full_) {
      wb_.reset();
      return Status::OK();
    }
    // the summary goes into the same save, after the rows, so the result
    // sheet is written exactly as without it
    Status summary;
    if (t_.summary) {
      int index = -1;
      summary = WriteSummarySheet(*wb_, sheet_, *t_.summary, index);
    }
    Status s = wb_->Save();
    wb_.reset();
    if (s.ok() && !summary.ok()) return Status::Error("The sun-hours summary could not be written: " + summary.message());
    return s;
  }

  void Abandon() override {
    wb_.reset();
    if (created_) ::unlink(t_.FileName.c_str());
    created_ = false;
  }

 private:
  // Nothing of a refused opening is saved: the file stays as it was.
  WorkerOpen Fail(const Status& s, std::string& message) {
    wb_.reset();
    message = s.message();
    return WorkerOpen::Failed;
  }

  // A date value; a cell the template left without a display format gets one.
  Status Date(int r, int c, double value, const char* fallbackFormat) {
    Status s = wb_->SetNumber(sheet_, r, c, value);
    std::string code;
    if (s.ok()) s = wb_->GetNumberFormat(sheet_, r, c, code);
    if (s.ok() && code == "General") s = wb_->SetNumberFormat(sheet_, r, c, fallbackFormat);
    return s;
  }

  Status Percent(int r, int c, double pct) {
    Status s = wb_->SetNumber(sheet_, r, c, pct / 100.0);
    if (s.ok()) s = wb_->SetNumberFormat(sheet_, r, c, "0.0%");
    return s;
  }

  WorkbookTarget t_;
  std::unique_ptr<xlsx::Workbook> wb_;
  int sheet_ = 0;
  int rowNum_ = 2;
  bool created_ = false;
  bool full_ = false;  // a row fell past the sheet's end: nothing is saved
};

}  // namespace

Status ListWorkbookSheets(const std::string& fileName, std::vector<std::string>& names) {
  names.clear();
  Status s = RefuseIfLocked(fileName);
  if (!s.ok()) return s;
  std::unique_ptr<xlsx::Workbook> wb;
  s = xlsx::Workbook::Open(fileName, wb);
  // a workbook that cannot be appended to without damage is refused before the prompt
  if (!s.ok()) return Status::Error(s.message() + "\r\n\r\nProcessing cancelled");
  names = wb->SheetNames();
  return Status::OK();
}

Status ReplaceWithDefaultWorkbook(const std::string& fileName, const std::string& dataDir, bool twoGroups) {
  const std::string def = DefaultWorkbook(dataDir, twoGroups);
  if (LockFileOf(fileName).empty() && CopyFileSafely(def, fileName, true).ok()) return Status::OK();
  return Status::Error("Could not replace file (" + def +
                       ")\r\nThe file may be in use, or there could be a problem with the default file"
                       "\r\n\r\nProcessing cancelled");
}

std::unique_ptr<ResultWriter> MakeWorkbookWriter(const WorkbookTarget& target) {
  return std::make_unique<WorkbookWriter>(target);
}

}  // namespace umbra

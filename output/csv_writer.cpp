// CSV results file.
//
// Layout (text, one record per line, CRLF line ends):
//   header   "Date, Time, %Shaded"  or
//            "Date, Time, Group1 %Shaded, Group2 %Shaded, Combined %Shaded, Surface %Increase"
//   row      "dd-mmm-yy, hh:mm,A%"  or  "dd-mmm-yy, hh:mm,A%,B%,C%,D%"
//            "dd-mmm-yy, hh:mm,Sun not shining on selected face" / ",Processing Error"
//   an empty line before the rows of an appended run, and after each date
//   when blank lines are on.
// Numbers and month names follow the C library's current locale.
//
// The file is never written in place: the rows go to a temporary file beside
// it (a copy of the old content first when appending), which replaces the
// file on Finish. A crash leaves the old file as it was. When a write fails,
// the complete lines of the temporary file become NAME.partial.csv instead
// and the file stays as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "core/fileutil.h"
#include "core/textfmt.h"
#include "output/target.h"
#include "output/writer.h"

namespace umbra {
namespace {

constexpr char kEol[] = "\r\n";
constexpr char kHeader1[] = "Date, Time, %Shaded";
constexpr char kHeader2[] =
    "Date, Time, Group1 %Shaded, Group2 %Shaded, Combined %Shaded, Surface %Increase";

Status OpenError(const std::string& systemText) {
  return Status::Error(std::string(kErrorOpeningOutput) + systemText);
}

// AtomicFile reports "<system text>: <path>"; the user is shown the system text.
std::string SystemPart(const Status& s, const std::string& path) {
  const std::string suffix = ": " + path;
  const std::string& m = s.message();
  if (m.size() > suffix.size() && m.compare(m.size() - suffix.size(), suffix.size(), suffix) == 0)
    return m.substr(0, m.size() - suffix.size());
  return m;
}

// Copies the existing file's bytes into the temporary file.
Status CopyExisting(const std::string& path, AtomicFile& to) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OpenError(SystemErrorText(errno));
  std::string buf(1 << 16, '\0');
  Status st;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      st = OpenError(SystemErrorText(errno));
      break;
    }
    if (n == 0) break;
    const Status w = to.Write(buf.substr(0, static_cast<size_t>(n)));
    if (!w.ok()) {
      st = OpenError(SystemPart(w, to.target()));
      break;
    }
  }
  ::close(fd);
  return st;
}

class CsvWriter final : public ResultWriter {
 public:
  CsvWriter(std::unique_ptr<AtomicFile> file, std::string fileName, bool existed, bool twoGroups, off_t goodSize)
      : file_(std::move(file)),
        fileName_(std::move(fileName)),
        partial_(PartialPath(file_->target())),
        existed_(existed),
        twoGroups_(twoGroups),
        goodSize_(goodSize) {}

  Status WriteRow(const ResultRow& row) override { return WriteLine(CsvLine(row, twoGroups_)); }
  Status WriteDateSeparator() override { return WriteLine(""); }

  Status Finish() override {
    if (!file_) return Status::Error("output already closed");
    std::unique_ptr<AtomicFile> file = std::move(file_);
    if (!failed_) {
      Status s = file->Sync();
      if (!s.ok()) return Failed(s.message(), s);  // the bytes on disk cannot be trusted
      s = file->RenameTo(file->target());
      if (s.ok()) return s;
      return Failed(s.message(), file->RenameTo(partial_));
    }
    // keep only complete lines, beside the file, which stays as it was
    Status kept = file->Truncate(goodSize_);
    if (kept.ok()) kept = file->Sync();
    if (kept.ok()) kept = file->RenameTo(partial_);
    return Failed(failure_, kept);
  }

  void Abandon() override { file_.reset(); }

 private:
  Status WriteLine(const std::string& text) {
    if (!file_) return Status::Error("output already closed");
    if (failed_) return Status::Error("output failed earlier");
    const std::string line = text + kEol;
    Status st = file_->Write(line);
    if (!st.ok()) {
      failed_ = true;
      failure_ = st.message();
      return st;
    }
    goodSize_ += static_cast<off_t>(line.size());
    return st;
  }

  Status Failed(const std::string& reason, const Status& kept) const {
    return Status::Error(OutputFailedMessage(reason, fileName_, existed_, partial_, kept));
  }

  std::unique_ptr<AtomicFile> file_;
  std::string fileName_;  // as the user named it
  std::string partial_;   // beside the file a link names
  bool existed_;
  bool twoGroups_;
  off_t goodSize_;  // bytes of complete lines in the temporary file
  bool failed_ = false;
  std::string failure_;
};

}  // namespace

std::string FormatPercent3(double pct) {
  // nearbyint rounds halves to even under the default rounding mode
  const double rounded = std::nearbyint(pct * 1000.0) / 1000.0;
  return FormatFloat(rounded);
}

std::string CsvLine(const ResultRow& row, bool twoGroups) {
  std::string s = FormatDate_ddmmmyy(row.time) + ", " + FormatTime_hhmm(row.time) + ",";
  switch (row.result) {
    case TProcessResult::ProcessOK:
      s += FormatPercent3(row.pctA) + "%";
      if (twoGroups) {
        s += "," + FormatPercent3(row.pctB) + "%";
        s += "," + FormatPercent3(row.pctTot) + "%";
        s += "," + FormatPercent3(row.pctTot - row.pctA) + "%";
      }
      break;
    case TProcessResult::WrongFace:
      s += "Sun not shining on selected face";
      break;
    default:
      s += "Processing Error";
      break;
  }
  return s;
}

Status OpenCsvOutput(const std::string& fileName, ExistingFileChoice existing, bool twoGroups,
                     std::unique_ptr<ResultWriter>& out) {
  out.reset();
  if (fileName.empty()) return OpenError(SystemErrorText(ENOENT));
  const bool append = existing == ExistingFileChoice::Append;

  // Write through a symbolic link to the file it names, so the link survives.
  const Status checked = CheckOutputTarget(fileName, {});
  if (!checked.ok()) return checked;
  const std::string target = ResolveOutputTarget(fileName);
  struct stat st{};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists) {
    if (!S_ISREG(st.st_mode)) return OpenError(SystemErrorText(EINVAL));
    // a file the user made read-only is not replaced behind their back
    if (::access(target.c_str(), W_OK) != 0) return OpenError(SystemErrorText(errno));
  } else if (errno != ENOENT) {
    return OpenError(SystemErrorText(errno));
  }

  auto file = std::make_unique<AtomicFile>(target);
  Status s = file->Open();
  if (!s.ok()) return OpenError(SystemPart(s, target));

  if (append && exists) {
    s = CopyExisting(target, *file);
    if (!s.ok()) return s;
  }
  const std::string first = append ? std::string(kEol) : std::string(twoGroups ? kHeader2 : kHeader1) + kEol;
  s = file->Write(first);
  if (!s.ok()) return OpenError(SystemPart(s, target));

  struct stat tst{};
  if (::stat(file->tempPath().c_str(), &tst) != 0) return OpenError(SystemErrorText(errno));
  out = std::make_unique<CsvWriter>(std::move(file), fileName, exists, twoGroups, tst.st_size);
  return Status::OK();
}

}  // namespace umbra

// Sun hours of a study, counted from the rows a run writes, without a second
// shading computation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "output/writer.h"

namespace umbra {

// Hours during which the face is sunlit at three thresholds of the shaded
// share: full (nothing shaded), half (at most 50 % shaded), any (less than
// 100 % shaded). Each >= 0; full <= half <= any.
struct SunHours {
  double full = 0, half = 0, any = 0;
};

struct DateSummary {
  double date = 0;        // day number of the date's midnight
  SunHours existing;      // group 1 alone
  SunHours with_proposal; // both groups
  SunHours lost;          // existing - with_proposal, per threshold
};

struct StudySummary {
  std::vector<DateSummary> dates;  // in order of first appearance in the rows
  DateSummary total;               // summed over the dates; total.date is 0
};

// Passes every call to the inner writer unchanged and counts, per date of each
// row's time, interval / 60 hours for each ProcessOK row lit at a threshold.
// Rows of other results (sun behind the face, failures) count as unlit, and
// steps that never reach the writer (sun below the minimum altitude) are
// unlit by omission. The result is stored in *out on Finish (also when the
// inner Finish fails, since the rows were seen); *out is not touched before,
// so the caller reads it only after the worker has been joined.
class SummaryWriter : public ResultWriter {
 public:
  // intervalMinutes > 0; out must not be null.
  SummaryWriter(std::unique_ptr<ResultWriter> inner, int intervalMinutes,
                std::shared_ptr<StudySummary> out);

  WorkerOpen OpenOnWorker(std::string& message) override;
  Status WriteRow(const ResultRow& row) override;
  Status WriteDateSeparator() override;
  Status Finish() override;
  void Abandon() override;

  // The counts so far (the same as *out after Finish).
  StudySummary Current() const;

 private:
  // Steps are counted and turned into hours at the end, so that a day of
  // twenty-minute steps gives whole hours without summing rounding errors.
  struct LitSteps {
    long full = 0, half = 0, any = 0;
  };
  struct DateCount {
    double date = 0;
    LitSteps existing, with_proposal;
  };

  std::unique_ptr<ResultWriter> inner_;
  int intervalMinutes_;
  std::shared_ptr<StudySummary> out_;
  std::vector<DateCount> dates_;
};

}  // namespace umbra

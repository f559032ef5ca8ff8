// Sun hours of a study, counted from the rows a run writes, without a second
// shading computation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "output/study.h"
#include "output/writer.h"

namespace umbra {

// Passes every call to the inner writer unchanged and counts, per study date
// of each row (row.date; the date of its time when that is 0), interval / 60 hours for each ProcessOK row lit at a threshold.
// Rows of other results (sun behind the face, failures) count as unlit, and
// steps that never reach the writer (sun below the minimum altitude) are
// unlit by omission. EndRun's word marks the summary complete or not (a
// summary the worker never told about counts as complete, as a test's
// writer chain may never see EndRun). The result is stored in *out on Finish, before the inner
// writer finishes (so a workbook writer given the same pointer can add it to
// its save); *out is not touched before Finish, so the caller reads it only
// after the worker has been joined.
class SummaryWriter : public ResultWriter {
 public:
  // step_min > 0; out must not be null.
  SummaryWriter(std::unique_ptr<ResultWriter> inner, int step_min,
                std::shared_ptr<StudySummary> out);

  WorkerOpen OpenOnWorker(std::string& message) override;
  // Lists the date even when it gets no step (0 hours).
  void BeginDate(double date) override;
  Status WriteRow(const ResultRow& row) override;
  Status WriteDateSeparator() override;
  void EndRun(bool complete, double lastStep) override;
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
  int step_min_;
  std::shared_ptr<StudySummary> out_;
  std::vector<DateCount> dates_;
  bool complete_ = true;
  double lastStep_ = 0;

  DateCount& Entry(double date);
};

// Passes every call to the inner writer and keeps a copy of each row it
// accepted in *out (for charts after the run). The worker appends from its
// thread: read *out only after the worker has been joined.
class RecordingWriter : public ResultWriter {
 public:
  RecordingWriter(std::unique_ptr<ResultWriter> inner, std::shared_ptr<std::vector<ResultRow>> out);

  WorkerOpen OpenOnWorker(std::string& message) override;
  void BeginDate(double date) override;
  Status WriteRow(const ResultRow& row) override;
  Status WriteDateSeparator() override;
  void EndRun(bool complete, double lastStep) override;
  Status Finish() override;
  void Abandon() override;

 private:
  std::unique_ptr<ResultWriter> inner_;
  std::shared_ptr<std::vector<ResultRow>> out_;
};

}  // namespace umbra

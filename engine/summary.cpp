#include "engine/summary.h"

#include <utility>

#include "core/datetime.h"

namespace umbra {
namespace {

// Shaded shares this small are rounding noise of a fully lit face.
constexpr double kUnshaded = 1e-9;

template <class Steps>
void AddLit(Steps& n, double shadedPct) {
  if (shadedPct < kUnshaded) ++n.full;
  if (shadedPct <= 50.0) ++n.half;
  if (shadedPct < 100.0) ++n.any;
}

template <class Steps>
SunHours Hours(const Steps& n, int step_min) {
  const auto h = [&](long steps) { return static_cast<double>(steps * step_min) / 60.0; };
  return SunHours{h(n.full), h(n.half), h(n.any)};
}

// A date's figures from its counts; the hours lost are counted too (the
// difference of two hour figures can be a rounding off the exact value).
template <class Steps>
DateSummary SummaryOf(double date, const Steps& existing, const Steps& with_proposal, int step_min) {
  DateSummary d = MakeDateSummary(date, Hours(existing, step_min), Hours(with_proposal, step_min));
  Steps lost;
  lost.full = existing.full - with_proposal.full;
  lost.half = existing.half - with_proposal.half;
  lost.any = existing.any - with_proposal.any;
  d.lost = Hours(lost, step_min);
  return d;
}

template <class Steps>
void AddSteps(Steps& to, const Steps& from) {
  to.full += from.full;
  to.half += from.half;
  to.any += from.any;
}

}  // namespace

SummaryWriter::SummaryWriter(std::unique_ptr<ResultWriter> inner, int step_min,
                             std::shared_ptr<StudySummary> out)
    : inner_(std::move(inner)), step_min_(step_min), out_(std::move(out)) {}

WorkerOpen SummaryWriter::OpenOnWorker(std::string& message) { return inner_->OpenOnWorker(message); }

SummaryWriter::DateCount& SummaryWriter::Entry(double date) {
  for (DateCount& s : dates_)
    if (s.date == date) return s;
  dates_.push_back(DateCount{});
  dates_.back().date = date;
  return dates_.back();
}

void SummaryWriter::BeginDate(double date) {
  inner_->BeginDate(date);
  Entry(DateOf(date));
}

Status SummaryWriter::WriteRow(const ResultRow& row) {
  // a row the output refused is not in the results, so it is not counted either
  Status written = inner_->WriteRow(row);
  if (!written.ok()) return written;
  // a step after midnight still belongs to the date it was computed for
  DateCount& d = Entry(StudyDateOf(row));
  if (row.result == TProcessResult::ProcessOK) {
    AddLit(d.existing, row.pctA);
    AddLit(d.with_proposal, row.pctTot);
  }
  return written;
}

Status SummaryWriter::WriteDateSeparator() { return inner_->WriteDateSeparator(); }

void SummaryWriter::EndRun(bool complete, double lastStep) {
  complete_ = complete;
  lastStep_ = complete ? 0 : lastStep;
  inner_->EndRun(complete, lastStep);
}

Status SummaryWriter::Finish() {
  // before the inner writer finishes, so that a workbook can add the figures
  // to the same save
  if (out_) *out_ = Current();
  return inner_->Finish();
}

void SummaryWriter::Abandon() { inner_->Abandon(); }

RecordingWriter::RecordingWriter(std::unique_ptr<ResultWriter> inner,
                                 std::shared_ptr<std::vector<ResultRow>> out)
    : inner_(std::move(inner)), out_(std::move(out)) {}

WorkerOpen RecordingWriter::OpenOnWorker(std::string& message) {
  return inner_->OpenOnWorker(message);
}

Status RecordingWriter::WriteRow(const ResultRow& row) {
  Status written = inner_->WriteRow(row);
  if (written.ok()) out_->push_back(row);
  return written;
}

void RecordingWriter::BeginDate(double date) { inner_->BeginDate(date); }
Status RecordingWriter::WriteDateSeparator() { return inner_->WriteDateSeparator(); }
void RecordingWriter::EndRun(bool complete, double lastStep) { inner_->EndRun(complete, lastStep); }
Status RecordingWriter::Finish() { return inner_->Finish(); }
void RecordingWriter::Abandon() { inner_->Abandon(); }

StudySummary SummaryWriter::Current() const {
  StudySummary s;
  LitSteps totalE, totalP;
  for (const DateCount& c : dates_) {
    s.dates.push_back(SummaryOf(c.date, c.existing, c.with_proposal, step_min_));
    AddSteps(totalE, c.existing);
    AddSteps(totalP, c.with_proposal);
  }
  s.total = SummaryOf(0, totalE, totalP, step_min_);
  s.complete = complete_;
  s.lastStep = lastStep_;
  return s;
}

}  // namespace umbra

#include "engine/summary.h"

#include <utility>

#include "core/datetime.h"

namespace umbra {
namespace {

// Shaded shares this small are rounding noise of a fully lit face.
constexpr double kUnshaded = 1e-9;

void AddLit(SunHours& h, double shadedPct, double hours) {
  if (shadedPct < kUnshaded) h.full += hours;
  if (shadedPct <= 50.0) h.half += hours;
  if (shadedPct < 100.0) h.any += hours;
}

void Add(SunHours& to, const SunHours& from) {
  to.full += from.full;
  to.half += from.half;
  to.any += from.any;
}

SunHours Diff(const SunHours& a, const SunHours& b) {
  return SunHours{a.full - b.full, a.half - b.half, a.any - b.any};
}

}  // namespace

SummaryWriter::SummaryWriter(std::unique_ptr<ResultWriter> inner, int intervalMinutes,
                             std::shared_ptr<StudySummary> out)
    : inner_(std::move(inner)), stepHours_(intervalMinutes / 60.0), out_(std::move(out)) {}

WorkerOpen SummaryWriter::OpenOnWorker(std::string& message) { return inner_->OpenOnWorker(message); }

Status SummaryWriter::WriteRow(const ResultRow& row) {
  // a row the output refused is not in the results, so it is not counted either
  Status written = inner_->WriteRow(row);
  if (!written.ok()) return written;
  const double date = DateOf(row.time);
  DateSummary* d = nullptr;
  for (DateSummary& s : dates_) {
    if (s.date == date) {
      d = &s;
      break;
    }
  }
  if (!d) {
    dates_.push_back(DateSummary{});
    d = &dates_.back();
    d->date = date;
  }
  if (row.result == TProcessResult::ProcessOK) {
    AddLit(d->existing, row.pctA, stepHours_);
    AddLit(d->with_proposal, row.pctTot, stepHours_);
  }
  return written;
}

Status SummaryWriter::WriteDateSeparator() { return inner_->WriteDateSeparator(); }

Status SummaryWriter::Finish() {
  Status st = inner_->Finish();
  if (out_) *out_ = Current();
  return st;
}

void SummaryWriter::Abandon() { inner_->Abandon(); }

StudySummary SummaryWriter::Current() const {
  StudySummary s;
  s.dates = dates_;
  for (DateSummary& d : s.dates) {
    d.lost = Diff(d.existing, d.with_proposal);
    Add(s.total.existing, d.existing);
    Add(s.total.with_proposal, d.with_proposal);
  }
  s.total.lost = Diff(s.total.existing, s.total.with_proposal);
  return s;
}

}  // namespace umbra

// Sun hours of a study: the figures the summary of a run gives, shared by the
// engine (which counts them) and the outputs (which write them).
#pragma once

#include <vector>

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

// A date's figures, the hours lost worked out as existing - with proposal.
inline DateSummary MakeDateSummary(double date, const SunHours& existing, const SunHours& with_proposal) {
  return DateSummary{date, existing, with_proposal,
                     SunHours{existing.full - with_proposal.full, existing.half - with_proposal.half,
                              existing.any - with_proposal.any}};
}

struct StudySummary {
  std::vector<DateSummary> dates;  // in order of first appearance in the rows
  DateSummary total;               // summed over the dates; total.date is 0
  // false when the run was stopped or ended early: the figures then cover
  // the steps up to lastStep only
  bool complete = true;
  double lastStep = 0;  // local date-time of the last step computed; 0 none (or complete)
};

}  // namespace umbra

// The fast shadow scan: marks exactly the points the literal scan marks,
// computing per sample column the rows inside each projected polygon (and
// within the boundary tolerance of its edges) instead of testing each point.
#pragma once

#include <memory>

#include "engine/options.h"
#include "engine/shading.h"

namespace umbra {

// What a run's scans keep from one time step to the next: the working
// buffers, the second thread, and the choice between the fast scan and the
// literal one (taken once, when the context is made). One per run; not to be
// shared between threads.
class ScanContext {
 public:
  // threads: 1 (the caller's only) or 2 (the caller's and one helper, the
  // default); other values are taken as the nearer of the two. Results never
  // depend on it. reference: use the literal scan (by default as the
  // program's options say).
  explicit ScanContext(int threads = 2, bool reference = EngineDefaults().referenceScan);
  ~ScanContext();
  ScanContext(const ScanContext&) = delete;
  ScanContext& operator=(const ScanContext&) = delete;

  int threads() const { return threads_; }
  // As the constructor takes them; between scans only.
  void setThreads(int threads) { threads_ = threads <= 1 ? 1 : 2; }
  bool reference() const { return reference_; }

  // The chosen scan: ScanLiteral or ScanFast, with this context's buffers.
  ShadeCounts Scan(SampleGrid& grid, const GroupSelection& Group1, const GroupSelection& Group2, const point& S);
  // From now on the fast scans of grid (as it stands: the same flags, not
  // reallocated) give the counts without writing its flags, which keep
  // their classification (all a scan reads of them). For a thread whose
  // flags nobody looks at; the literal scan writes them still.
  void CountOnly(const SampleGrid& grid);
  // The chosen classification: ClassifyGrid or ClassifyGridFast.
  bool Classify(SampleGrid& grid, const pntarr& Surface);

  // How the second thread was used so far: the scans and classifications
  // shared out with it, and those it took its part of (a busy machine may
  // leave it none: the caller then did the whole job).
  struct HelperUse {
    unsigned long shared = 0, helped = 0;
  };
  HelperUse helperUse() const;

 private:
  friend ShadeCounts ScanFast(ScanContext&, SampleGrid&, const GroupSelection&, const GroupSelection&, const point&);
  friend bool ClassifyGridFast(ScanContext&, SampleGrid&, const pntarr&);
  struct State;
  std::unique_ptr<State> state_;
  int threads_;
  bool reference_;
  ShadowTp shadow_;  // projection buffer, reused
};

// Same contract and result as ScanLiteral, with the context's buffers and
// threads (the context is what a caller keeps from one scan to the next).
ShadeCounts ScanFast(ScanContext& context, SampleGrid& grid, const GroupSelection& Group1,
                     const GroupSelection& Group2, const point& S);
inline ShadeCounts ScanFast(ScanContext& context, SampleGrid& grid, const PolygonList& Group1,
                            const PolygonList& Group2, const point& S) {
  return ScanFast(context, grid, GroupSelection(Group1), GroupSelection(Group2), S);
}

// Same result as ClassifyGrid.
bool ClassifyGridFast(SampleGrid& grid, const pntarr& Surface);

}  // namespace umbra

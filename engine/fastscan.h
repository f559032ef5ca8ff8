// The fast shadow scan: marks exactly the points the literal scan marks,
// computing per sample column the rows inside each projected polygon (and
// within the boundary tolerance of its edges) instead of testing each point.
#pragma once

#include <memory>

#include "engine/shading.h"

namespace umbra {

// What a run's scans keep from one time step to the next: the working
// buffers, the second thread, and the choice between the fast scan and the
// literal one (read once, when the context is made). One per run; not to be
// shared between threads.
class ScanContext {
 public:
  // threads: 1 (the caller's only) or 2 (the caller's and one helper, the
  // default); other values are taken as the nearer of the two. Results never
  // depend on it. reference: use the literal scan.
  explicit ScanContext(int threads = 2, bool reference = ReferenceScanSelected());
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

 private:
  friend ShadeCounts ScanFast(ScanContext&, SampleGrid&, const GroupSelection&, const GroupSelection&, const point&);
  friend bool ClassifyGridFast(ScanContext&, SampleGrid&, const pntarr&);
  struct State;
  std::unique_ptr<State> state_;
  int threads_;
  bool reference_;
  ShadowTp shadow_;  // projection buffer, reused
};

// Same contract and result as ScanLiteral.
ShadeCounts ScanFast(SampleGrid& grid, const GroupSelection& Group1, const GroupSelection& Group2,
                     const point& S, ShadowTp& buffer);
inline ShadeCounts ScanFast(SampleGrid& grid, const PolygonList& Group1, const PolygonList& Group2, const point& S,
                            ShadowTp& buffer) {
  return ScanFast(grid, GroupSelection(Group1), GroupSelection(Group2), S, buffer);
}
// With the context's buffers and threads.
ShadeCounts ScanFast(ScanContext& context, SampleGrid& grid, const GroupSelection& Group1,
                     const GroupSelection& Group2, const point& S);

// Same result as ClassifyGrid.
bool ClassifyGridFast(SampleGrid& grid, const pntarr& Surface);

// Threads that ScanFast and ClassifyGridFast may use: 1 (the caller's only)
// or 2 (the caller's and one persistent helper, the default). Other values
// are taken as the nearer of the two. Results never depend on it.
void SetFastScanThreads(int threads);

}  // namespace umbra

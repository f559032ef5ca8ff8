// The shading of a run's steps, computed ahead of the worker on helper
// threads.
//
// A step's shading (the sun's direction, the projection and the scan) needs
// nothing but the step's time: helpers take the steps of the schedule in
// order, each with its own scan buffers and its own copy of the classified
// grid, and leave their results in a bounded ring. The worker consumes them
// strictly in order and keeps everything that has an order or reaches the
// host: the Stop check, the debug lines, the live minimum altitude, the rows,
// the summary, and which steps the sun-hours map counts (the counting itself
// the helpers do, into copies of the map summed at the end). A helper reads the minimum altitude when it takes
// a step, so a result may be computed for a step the worker then leaves out
// (it is dropped), and a step left out by a helper may turn out to be wanted
// (the worker computes it itself). Results are those of the worker's own
// computation, bit for bit: the same function on the same inputs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/model.h"
#include "core/study.h"
#include "engine/cull.h"
#include "engine/fastscan.h"
#include "engine/run.h"
#include "engine/schedule.h"
#include "engine/shading.h"
#include "engine/sunmap.h"
#include "solar/solar.h"

namespace umbra {

// What a row takes from one step's shading, and the culling tallies of the step.
struct StepShading {
  TProcessResult result = TProcessResult::ProcessOK;
  ShadeCounts counts;                   // set when result is ProcessOK
  double pctA = 0, pctB = 0, pctTot = 0;  // likewise
  long culledSteps = 0, fullSteps = 0;
  long long candidates = 0;
};

// Shading at one sun position (degrees) over a classified grid: WrongFace,
// with out untouched but for the result, when the sun is behind the face;
// ProcessError when the grid has no inside point. With index, only the
// polygons it finds for the direction are scanned (every one when it does
// not cover it), and out's tallies say which.
// scene gives the frame (its groups are not read): the casting polygons are Group1 and Group2.
TProcessResult ShadeStep(const Site& site, const Scene& scene, const GroupSelection& Group1,
                         const GroupSelection& Group2, SampleGrid& grid, ScanContext& scan, double altitude_deg,
                         double azimuth_deg, const CastingIndex* index, CullingLists& lists, StepShading& out);

// Called before a step's shading is computed, on whichever thread computes
// it, with the step's number in the run (from 0, every step of the schedule
// counted): lets a test fail a chosen step.
using StepProbe = std::function<void(std::size_t step)>;

// The threads a run's steps are computed on, as the program's options say
// (EngineDefaults: UMBRASCOPE_THREADS when set, else two).
int RunThreadsSelected();

class ShadingLookahead {
 public:
  // What the helpers read; all of it must outlive the lookahead and stay
  // unchanged while it lives (controls excepted: it is read atomically).
  struct Sources {
    const Site* site = nullptr;
    const Scene* scene = nullptr;  // the frame
    const PolygonList* group1 = nullptr;
    const PolygonList* group2 = nullptr;
    const RunPlan* plan = nullptr;
    const SampleGrid* grid = nullptr;   // classified; copied
    const CastingIndex* index = nullptr;  // null: no culling
    const RunControls* controls = nullptr;
    bool reference = false;  // the literal scan
    bool keepFlags = false;  // each result keeps the flags of its step (for the sun-hours map)
    // With keepFlags: the run's map as set up (its counters zero); the
    // helpers count the steps CountLater hands them into copies of it.
    const SunMap* map = nullptr;
    int helpers = 2;
    StepProbe probe;
  };

  // What the worker gets for one step.
  struct Result {
    StepShading shading;
    const SampleGrid* grid = nullptr;  // the step's flags, when keepFlags
  };

  // Whether a lookahead over grid would stay within the memory allowed for
  // its copies of the flags.
  static bool Affordable(const SampleGrid& grid, bool keepFlags, int helpers);

  // Copies the grid and starts the helpers. Throws when the memory or a
  // thread cannot be had (nothing is left running then).
  explicit ShadingLookahead(Sources sources);
  // Stops the helpers after the steps they are computing and joins them.
  ~ShadingLookahead();
  ShadingLookahead(const ShadingLookahead&) = delete;
  ShadingLookahead& operator=(const ShadingLookahead&) = delete;

  // Step number step (counted as for StepProbe), which the worker found at
  // time with the sun at altitude and azimuth (degrees), once it is ready.
  // null when it was not computed ahead: the sun was below the minimum
  // altitude when a helper took it, the helpers stopped before it, or the
  // helpers' schedule does not give that step there. Rethrows the exception
  // a helper met computing it. REQUIRES: steps taken in order, each released
  // before the next is taken.
  const Result* Take(std::size_t step, double time, double altitude_deg, double azimuth_deg);
  // The worker is done with step: its place in the ring may be reused.
  void Release(std::size_t step);
  // Step's flags go into the sun-hours map: a helper counts them into its
  // own copy of the map, before the step's place in the ring is reused.
  // REQUIRES: a map in the sources; step taken and not yet released.
  void CountLater(std::size_t step);
  // Stops the helpers, counts what they left uncounted and adds their maps
  // into map (sums of whole numbers: the order they come in changes
  // nothing). Call once, at the end of the run, on every path.
  void FinishCounting(SunMap& map);

  // The worker leaves step out (the sun below the minimum altitude): waits
  // until no helper computes it, drops what a helper made of it (an
  // exception too: a run on one thread would not have met it) and releases it.
  void Pass(std::size_t step);

 private:
  enum class SlotState { Free, Busy, Done, Skipped, Failed };
  struct Slot {
    std::size_t step = 0;
    SlotState state = SlotState::Free;
    double time = 0, altitude_deg = 0, azimuth_deg = 0;
    Result result;
    SampleGrid grid;  // when keepFlags
    std::exception_ptr error;
    bool countPending = false;  // its flags are still to go into a helper's map
  };
  struct Lane {
    explicit Lane(bool reference) : scan(1, reference) {}
    ScanContext scan;
    SampleGrid grid;  // when the slots keep no flags
    CullingLists lists;
    SunMap map;  // the steps this helper counted
  };

  // The next step of the schedule; false when there is none. Under m_.
  bool NextStep(double& time, double& altitude_deg, double& azimuth_deg);
  void HelperLoop(Lane& lane);
  bool Final(const Slot& s, std::size_t step) const {
    return s.step == step && (s.state == SlotState::Done || s.state == SlotState::Skipped ||
                              s.state == SlotState::Failed);
  }
  void Stop();
  // Waits until step is final or will never be computed; under l. The slot.
  const Slot& WaitFor(std::unique_lock<std::mutex>& l, std::size_t step);

  Sources src_;
  std::size_t ringSize_ = 0;
  std::size_t batch_ = 1;  // the worker wakes for this many results at a time
  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::vector<std::thread> threads_;

  // the helpers' own walk of the schedule, under m_
  DaylightSavingCache ds_;
  std::vector<double> dates_;
  std::size_t nextDate_ = 0;
  std::vector<double> day_;
  std::size_t nextInDay_ = 0;
  std::vector<std::size_t> countQueue_;  // slots whose flags await counting

  std::mutex m_;
  std::condition_variable helpersCv_, workerCv_;
  std::size_t next_ = 0;      // the next step a helper takes
  std::size_t consumed_ = 0;  // steps the worker has released
  std::size_t finalUpTo_ = 0;  // every step below it is final
  std::size_t want_ = 0;      // the worker waits for the steps up to this one
  int busy_ = 0;              // steps being computed
  int spaceWaiters_ = 0;      // helpers waiting for room in the ring
  bool workerWaiting_ = false;
  bool stop_ = false;       // no step is taken any more
  bool exhausted_ = false;  // the schedule has no step left
};

}  // namespace umbra

// The worker: one run over its dates and time steps, on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/model.h"
#include "core/study.h"
#include "engine/cull.h"
#include "engine/fastscan.h"
#include "engine/host.h"
#include "engine/lookahead.h"
#include "engine/run.h"
#include "engine/shading.h"
#include "engine/sunmap.h"
#include "output/writer.h"

namespace umbra {

// "Stopped by user", "Shadow Processing Complete" and the other texts of a run.
inline constexpr char kStoppedByUser[] = "Stopped by user";
inline constexpr char kProcessingComplete[] = "Shadow Processing Complete";
// The error message of a run whose results could not all be written starts so.
inline constexpr char kOutputFailed[] = "Writing the results failed: ";
// The error message of a run that an unexpected error ended starts so.
inline constexpr char kRunFailed[] = "The run ended with an error: ";
// ... and goes on with what became of the rows computed before it.
inline constexpr char kRowsKeptIncomplete[] = "The rows computed before it were written, marked incomplete";
inline constexpr char kNoRowsKept[] = "No row had been computed: nothing was written";
inline constexpr char kNoInsidePointMessage[] =
    "No sample point lies inside the selected face: it is too small or too thin for the Speed / "
    "Accuracy setting\r\n\r\nProcessing cancelled";
inline constexpr char kSunMapLeftOut[] =
    "The sun-hours map was left out: not enough memory for its counters";
// The message for a grid that BuildRunGrid could not build: one beyond
// GridPointBudget (naming the face's size and the speed setting), or one
// whose flags could not be allocated.
std::string GridMemoryMessage(const SampleGrid& grid, int speedSetting);

// Builds and classifies the sample grid of a run over Surface (in the face
// frame) for a speed setting, with the scan context's choice. false,
// at once and with no flags allocated, when the grid exceeds
// GridPointBudget(); false when the flag memory cannot be had.
bool BuildRunGrid(SampleGrid& grid, const pntarr& Surface, int speedSetting, ScanContext& scan);

// Shading at one sun position (degrees) over a classified grid, with the
// scan context's choice: the step a run takes at each time. WrongFace, with
// nothing changed, when the sun is behind the face (S.z not above 0, NaN
// included); ProcessError, with nothing changed, when the grid has no
// inside point. Otherwise counts and the three shares (percent, FixPct) are set.
// With culling, only the polygons its index finds for the direction are
// scanned (every one when the index does not cover it): the same counts.
TProcessResult ShadeAtSunPosition(const Site& site, const Scene& scene, SampleGrid& grid, ScanContext& scan,
                                  double altitude_deg, double azimuth_deg, ShadeCounts& counts, double& pctGroup1shade,
                                  double& pctGroup2shade, double& pctTotalShade, RunCulling* culling = nullptr);
// The same with the casting polygons given apart (scene gives the frame).
TProcessResult ShadeAtSunPosition(const Site& site, const Scene& scene, const GroupSelection& Group1,
                                  const GroupSelection& Group2, SampleGrid& grid, ScanContext& scan,
                                  double altitude_deg, double azimuth_deg, ShadeCounts& counts,
                                  double& pctGroup1shade, double& pctGroup2shade, double& pctTotalShade,
                                  RunCulling* culling = nullptr);

// The sun's direction in the face frame at every step of the plan that a
// run with the sun at minAltitude_deg or higher computes, in order; the ones
// behind the face left out.
std::vector<point> RunSunDirections(const Site& site, const Scene& scene, const RunPlan& plan, int minAltitude_deg);

// What the culling of the last Execute came to.
struct CullingStats {
  bool built = false;
  std::size_t polygons = 0, kept = 0, directions = 0, entries = 0;
  long culledSteps = 0, fullSteps = 0;
  long long candidates = 0;  // polygons scanned over the culled steps
};

// What a run collects besides the rows it writes: the summary a
// SummaryWriter in the writer chain fills, the rows a RecordingWriter keeps,
// the sun-hours map the worker counts. Set up by the Start; the worker moves
// them into its RunResult at the end.
struct RunCollectors {
  std::shared_ptr<StudySummary> summary;
  std::shared_ptr<std::vector<ResultRow>> rows;
  bool sunMap = false;
};

class TProcessThrd {
 public:
  // The worker keeps its own copies of site, scene and plan (scene in the
  // face's frame): the face and the frame as a Scene, and each group of
  // casting polygons. REQUIRES: controls and host outlive the
  // worker. The worker owns writer (which may be null: nothing is written).
  TProcessThrd(Site site, const Scene& scene, RunPlan plan, RunControls& controls, RunHost& host,
               std::unique_ptr<ResultWriter> writer, RunCollectors collectors = {});
  // Joins the thread if it is still running (the caller requests a stop first).
  ~TProcessThrd();
  TProcessThrd(const TProcessThrd&) = delete;
  TProcessThrd& operator=(const TProcessThrd&) = delete;

  // Runs Execute on a new thread.
  void Start();
  // Waits for the thread to end.
  void Join();
  bool Finished() const { return finished_.load(std::memory_order_acquire); }

  // The thread body; tests may call it directly.
  void Execute();
  // What the run came to; call after Join (or Execute). Moves the rows,
  // summary and map out: a second call gets them empty.
  RunResult TakeResult();

  // Builds and classifies the sample grid for the plan's speed setting over
  // the scene's face. false when the flag memory cannot be had.
  bool BuildGrid();

  // Takes a grid already built by BuildRunGrid for this run, so that Execute
  // does not build it again (the Start checks the grid before it touches the output).
  void AdoptGrid(SampleGrid&& built);

  // Shading at one sun position (degrees). On WrongFace (S.z not above 0,
  // NaN included) nothing changes. ProcessError, with nothing changed, when
  // the grid has no inside point (Execute never gets that far).
  // REQUIRES: BuildGrid() succeeded.
  TProcessResult ProcessSunPosition(double altitude_deg, double azimuth_deg, double& pctGroup1shade,
                                    double& pctGroup2shade, double& pctTotalShade);

  // Whether Execute culls, once per run, the polygons that cannot shade the
  // face for any of the run's sun directions (on by default; never with the
  // literal scan, which stays the plain definition). Results never depend
  // on it: tests and benchmarks compare runs with it off.
  void SetCulling(bool on) { cullingOn_ = on; }

  // The threads that compute the run's steps (RunThreadsSelected() unless
  // set): with one, the worker computes each step itself; with more, that
  // many helpers compute the steps' shading ahead of it while it writes
  // them in order. Results never depend on it. Set before Execute.
  void SetThreads(int threads);
  int threads() const { return threads_; }
  // Called before each step's shading is computed (see StepProbe). Set before Execute.
  void SetStepProbe(StepProbe probe) { probe_ = std::move(probe); }
  const CullingStats& cullingStats() const { return cullingStats_; }

  // The face and its frame; its groups are empty: the casting polygons are
  // group1() and group2().
  const Scene& scene() const { return scene_; }
  const PolygonList& group1() const { return group1_; }
  const PolygonList& group2() const { return group2_; }
  const RunPlan& plan() const { return plan_; }
  // The run's classified grid; its flags as the last step computed here left them.
  const SampleGrid& grid() const { return grid_; }
  // The points shaded at the last step that gave shares.
  const ShadeCounts& lastCounts() const { return counts_; }

 private:
  // The dates loop; returns when the dates end, Stop is seen or the writer
  // fails. true when every date was run to its last step.
  bool RunDates();
  // One date's status lines and time steps (index: its place in the run's
  // dates); false when the writer failed. Sets cutShort_ when Stop left
  // steps of the date undone.
  bool RunDate(int index, double thisdate);

  const Site site_;
  const Scene scene_;  // without its groups
  const PolygonList group1_, group2_;
  const RunPlan plan_;
  SampleGrid grid_;      // SurfMin, SurfMax, Xflagpos, Yflagpos, ShadeFlags, PntsInSurface
  ShadeCounts counts_;   // of the last step that gave shares
  RunControls& controls_;
  RunHost& host_;
  std::unique_ptr<ResultWriter> writer_;
  RunCollectors collectors_;
  int threads_ = RunThreadsSelected();  // before scan_, which takes it
  DaylightSavingCache ds_;  // only this worker's thread walks the schedule
  ScanContext scan_{threads_};  // the scan chosen once for the run, its buffers and second thread
  std::thread thread_;
  std::atomic<bool> finished_{false};
  bool gridReady_ = false;
  bool datesEntered_ = false;  // RunDates began
  long stepsTotal_ = 0;        // the run's steps, every date's, for the host's progress
  bool cutShort_ = false;      // Stop was seen with steps of the run still to do
  std::string outputError_;    // why the output failed, if it did
  RunResult result_;
  std::optional<SunMap> sunMap_;
  bool cullingOn_ = true;
  std::unique_ptr<RunCulling> culling_;  // during Execute, when built
  CullingStats cullingStats_;

  // Builds culling_ for the run's directions at the current minimum altitude.
  void BuildCulling();
  // Starts ahead_ when the run has helpers and the memory for their copies.
  void StartLookahead();
  // Ends ahead_, with the map steps its helpers counted added into sunMap_.
  void EndLookahead();
  // The shading of the current step (stepNo_) with the sun at altitude and
  // azimuth (degrees): from the helpers, or computed here.
  TProcessResult ShadeCurrentStep(double time, double altitude, double azimuth, double& pctA, double& pctB,
                                  double& pctTot, const SampleGrid*& flags);

  StepProbe probe_;
  std::unique_ptr<ShadingLookahead> ahead_;  // during RunDates, when started
  std::size_t stepNo_ = 0;                   // the current step, counted over the run
};

}  // namespace umbra

// The worker: one run over its dates and time steps, on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/model.h"
#include "core/runstate.h"
#include "engine/host.h"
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
// frame) for a speed setting, with the scan the environment selects. false,
// at once and with no flags allocated, when the grid exceeds
// GridPointBudget(); false when the flag memory cannot be had.
bool BuildRunGrid(SampleGrid& grid, const pntarr& Surface, int speedSetting);

class TProcessThrd {
 public:
  // REQUIRES: rs and host outlive the worker; rs is prepared (geometry in the
  // face frame, options and Dates set). The worker owns writer.
  TProcessThrd(RunState& rs, RunHost& host, std::unique_ptr<ResultWriter> writer);
  // Joins the thread if it is still running (the caller requests a stop first).
  ~TProcessThrd();
  TProcessThrd(const TProcessThrd&) = delete;
  TProcessThrd& operator=(const TProcessThrd&) = delete;

  void setValues(double pStartDate, double pStopDate, int pStartNdx, int pStopNdx, int pIncrement,
                 int pFreqNdx);
  // Runs Execute on a new thread.
  void Start();
  // Waits for the thread to end.
  void Join();
  bool Finished() const { return finished_.load(std::memory_order_acquire); }

  // The thread body; tests may call it directly.
  void Execute();

  // Builds and classifies the sample grid for rs.SpeedSetting over
  // rs.Surface. false when the flag memory cannot be had.
  bool BuildGrid();

  // Counts the hours of sun per sample point into *map during Execute (set
  // up once the grid is ready); read it only after the worker has been
  // joined. A map whose counters cannot be had is left empty, with a status line.
  void SetSunMap(std::shared_ptr<SunMap> map) { sunMap_ = std::move(map); }

  // Takes a grid already built by BuildRunGrid for this run, so that Execute
  // does not build it again (the Start checks the grid before it touches the output).
  void AdoptGrid(SampleGrid&& built);

  // Shading at one sun position (radians). On WrongFace (S.z not above 0,
  // NaN included) nothing changes. ProcessError, with nothing changed, when
  // the grid has no inside point (Execute never gets that far).
  // REQUIRES: BuildGrid() succeeded.
  TProcessResult ProcessSunPosition(double altitude, double azimuth, double& pctGroup1shade,
                                    double& pctGroup2shade, double& pctTotalShade);

  // ---- fields ----
  double startdate = 0, stopdate = 0;
  int startndx = 0, stopndx = 0, increment = 15, frequencyndx = 0;
  SampleGrid grid;  // SurfMin, SurfMax, Xflagpos, Yflagpos, ShadeFlags, PntsInSurface
  std::int64_t PntsShadedG1 = 0, PntsShadedG2 = 0, PntsShadedG12 = 0;

 private:
  // The dates loop; returns when the dates end, Stop is seen or the writer
  // fails. true when every date was run to its last step.
  bool RunDates();
  // One date's status lines and time steps; false when the writer failed.
  // Sets cutShort_ when Stop left steps of the date undone.
  bool RunDate(double thisdate, int stepMinutes);

  RunState& rs_;
  RunHost& host_;
  std::unique_ptr<ResultWriter> writer_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
  bool gridReady_ = false;
  bool datesEntered_ = false;  // RunDates began
  bool cutShort_ = false;      // Stop was seen with steps of the run still to do
  std::string outputError_;  // why the output failed, if it did
  double lastStep_ = 0;      // the time of the last row computed and written
  ShadowTp shadow_;  // projection buffer, reused
  std::shared_ptr<SunMap> sunMap_;
};

}  // namespace umbra

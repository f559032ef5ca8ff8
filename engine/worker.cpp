// The worker: the sample grid, the dates, the time steps of each day, the
// shading step and the rows, then the end of the run.
#include "engine/worker.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <system_error>

#include "core/datetime.h"
#include "core/fileutil.h"
#include "core/geometry.h"
#include "core/textfmt.h"
#include "engine/fastscan.h"
#include "engine/schedule.h"
#include "plans/shadow_plan.h"
#include "solar/solar.h"

namespace umbra {
namespace {

constexpr char kProcessDebugLog[] = "ProcessDebug.log";

// A scene's face and frame, without its groups.
Scene FrameOf(const Scene& scene) {
  Scene out;
  out.Surface = scene.Surface;
  out.SurfaceSide = scene.SurfaceSide;
  out.ReferencePoint = scene.ReferencePoint;
  out.TransformHist = scene.TransformHist;
  out.AlreadyTransformed = scene.AlreadyTransformed;
  return out;
}

}  // namespace

TProcessThrd::TProcessThrd(Site site, const Scene& scene, RunPlan plan, RunControls& controls, RunHost& host,
                           std::unique_ptr<ResultWriter> writer, RunCollectors collectors)
    : site_(std::move(site)),
      scene_(FrameOf(scene)),
      group1_(scene.Group1),
      group2_(scene.Group2),
      plan_(std::move(plan)),
      controls_(controls),
      host_(host),
      writer_(std::move(writer)),
      collectors_(std::move(collectors)) {}

TProcessThrd::~TProcessThrd() { Join(); }

void TProcessThrd::Start() {
  Join();  // a second Start waits for the first run rather than abandon its thread
  finished_.store(false, std::memory_order_release);
  thread_ = std::thread([this] { Execute(); });
}

void TProcessThrd::Join() {
  if (thread_.joinable()) thread_.join();
}

std::string GridMemoryMessage(const SampleGrid& grid, int speedSetting) {
  const std::string points = std::to_string(grid.nx) + " x " + std::to_string(grid.ny) + " points";
  const std::int64_t budget = GridPointBudget();
  if (!GridWithinBudget(grid, budget)) {
    return "The selected face is " + FormatFloat(grid.SurfMax.x - grid.SurfMin.x) + " x " +
           FormatFloat(grid.SurfMax.y - grid.SurfMin.y) + " drawing units: at Speed / Accuracy " +
           std::to_string(std::clamp(speedSetting, 0, 9)) + " its sample grid would be " + points +
           ", more than the " + std::to_string(budget) +
           " this computer allows. Check the face's vertices, or choose a faster setting" +
           "\r\n\r\nProcessing cancelled";
  }
  return "Not enough memory for the sample grid (" + points + ")\r\n\r\nProcessing cancelled";
}

bool BuildRunGrid(SampleGrid& grid, const pntarr& Surface, int speedSetting, ScanContext& scan) {
  BuildGridPositions(grid, Surface, speedSetting);
  // Refused before a byte is allocated or a point classified: a corrupt
  // vertex far off would otherwise cost minutes and gigabytes for a grid
  // with a handful of points inside the face.
  if (!GridWithinBudget(grid, GridPointBudget())) {
    std::vector<ShadeFlag>().swap(grid.ShadeFlags);
    grid.PntsInSurface = 0;
    return false;
  }
  return scan.Classify(grid, Surface);
}

bool TProcessThrd::BuildGrid() { return BuildRunGrid(grid_, scene_.Surface, plan_.SpeedSetting, scan_); }

void TProcessThrd::AdoptGrid(SampleGrid&& built) {
  grid_ = std::move(built);
  gridReady_ = true;
}

TProcessResult ShadeAtSunPosition(const Site& site, const Scene& scene, SampleGrid& grid, ScanContext& scan,
                                  double altitude_deg, double azimuth_deg, ShadeCounts& counts,
                                  double& pctGroup1shade, double& pctGroup2shade, double& pctTotalShade,
                                  RunCulling* culling) {
  return ShadeAtSunPosition(site, scene, scene.Group1, scene.Group2, grid, scan, altitude_deg, azimuth_deg, counts,
                            pctGroup1shade, pctGroup2shade, pctTotalShade, culling);
}

TProcessResult ShadeAtSunPosition(const Site& site, const Scene& scene, const GroupSelection& Group1,
                                  const GroupSelection& Group2, SampleGrid& grid, ScanContext& scan,
                                  double altitude_deg, double azimuth_deg, ShadeCounts& counts,
                                  double& pctGroup1shade, double& pctGroup2shade, double& pctTotalShade,
                                  RunCulling* culling) {
  CullingLists none;
  StepShading step;
  const TProcessResult r = ShadeStep(site, scene, Group1, Group2, grid, scan, altitude_deg, azimuth_deg,
                                     culling != nullptr ? &culling->index : nullptr,
                                     culling != nullptr ? culling->lists : none, step);
  if (culling != nullptr) {
    culling->culledSteps += step.culledSteps;
    culling->fullSteps += step.fullSteps;
    culling->candidates += step.candidates;
  }
  if (r != TProcessResult::ProcessOK) return r;
  counts = step.counts;
  pctGroup1shade = step.pctA;
  pctGroup2shade = step.pctB;
  pctTotalShade = step.pctTot;
  return r;
}

TProcessResult TProcessThrd::ProcessSunPosition(double altitude_deg, double azimuth_deg, double& pctGroup1shade,
                                                double& pctGroup2shade, double& pctTotalShade) {
  ShadeCounts c = counts_;
  const TProcessResult r = ShadeAtSunPosition(site_, scene_, group1_, group2_, grid_, scan_, altitude_deg, azimuth_deg,
                                              c, pctGroup1shade, pctGroup2shade, pctTotalShade, culling_.get());
  counts_ = c;
  return r;
}

std::vector<point> RunSunDirections(const Site& site, const Scene& scene, const RunPlan& plan, int minAltitude_deg) {
  RunPlan atAltitude = plan;
  atAltitude.minAltitude_deg = minAltitude_deg;
  std::vector<point> out;
  for (const PlannedRow& row : PlannedRows(site, atAltitude)) {
    // exactly as the step computes it, so that the index finds it
    const point S = SunDirection(row.altitude_deg, row.azimuth_deg, FaceFrameOf(site, scene));
    if (S.z > 0) out.push_back(S);
  }
  return out;
}

void TProcessThrd::BuildCulling() {
  culling_.reset();
  if (!cullingOn_ || scan_.reference() || grid_.PntsInSurface <= 0) return;
  try {
    // A minimum altitude lowered later brings steps the index does not
    // cover: those scan every polygon. One raised only leaves steps out.
    culling_ = std::make_unique<RunCulling>(group1_, group2_, grid_.SurfMin, grid_.SurfMax,
                                            RunSunDirections(site_, scene_, plan_, controls_.minAltitude()));
  } catch (const std::bad_alloc&) {
    culling_.reset();  // the run goes on without it
    return;
  }
  cullingStats_.built = true;
  cullingStats_.polygons = culling_->index.polygons();
  cullingStats_.kept = culling_->index.kept();
  cullingStats_.directions = culling_->index.directions();
  cullingStats_.entries = culling_->index.entries();
}

void TProcessThrd::SetThreads(int threads) {
  threads_ = std::clamp(threads, 1, 8);
  scan_.setThreads(threads_);
}

void TProcessThrd::StartLookahead() {
  ahead_.reset();
  if (threads_ < 2) return;
  const bool keepFlags = sunMap_ && !sunMap_->empty();
  if (!ShadingLookahead::Affordable(grid_, keepFlags, threads_)) return;  // each step on both threads instead
  ShadingLookahead::Sources src;
  src.site = &site_;
  src.scene = &scene_;
  src.group1 = &group1_;
  src.group2 = &group2_;
  src.plan = &plan_;
  src.grid = &grid_;
  src.index = culling_ ? &culling_->index : nullptr;
  src.controls = &controls_;
  src.reference = scan_.reference();
  src.keepFlags = keepFlags;
  src.map = keepFlags ? &*sunMap_ : nullptr;
  src.helpers = threads_;
  src.probe = probe_;
  try {
    ahead_ = std::make_unique<ShadingLookahead>(std::move(src));
  } catch (const std::bad_alloc&) {
    ahead_.reset();  // the worker computes every step itself
  } catch (const std::system_error&) {
    ahead_.reset();
  }
}

void TProcessThrd::EndLookahead() {
  if (!ahead_) return;
  if (sunMap_ && !sunMap_->empty()) ahead_->FinishCounting(*sunMap_);
  ahead_.reset();
}

TProcessResult TProcessThrd::ShadeCurrentStep(double time, double altitude, double azimuth, double& pctA,
                                              double& pctB, double& pctTot, const SampleGrid*& flags) {
  flags = &grid_;
  if (plan_.exactShares) {
    if (probe_) probe_(stepNo_);
    // the same direction and the same WrongFace as the scan's step
    const point S = SunDirection(altitude, azimuth, FaceFrameOf(site_, scene_));
    if (!(S.z > 0)) return TProcessResult::WrongFace;
    const plans::FaceShares f = plans::ExactFaceShares(scene_.Surface, group1_, group2_, S);
    pctA = FixPct(f.group1 * 100);
    pctB = FixPct(f.group2 * 100);
    pctTot = FixPct(f.both * 100);
    return TProcessResult::ProcessOK;
  }
  if (ahead_) {
    if (const ShadingLookahead::Result* got = ahead_->Take(stepNo_, time, altitude, azimuth)) {
      const StepShading& s = got->shading;
      if (culling_) {
        culling_->culledSteps += s.culledSteps;
        culling_->fullSteps += s.fullSteps;
        culling_->candidates += s.candidates;
      }
      // as ProcessSunPosition: a step that gives no shares leaves the last ones
      if (s.result == TProcessResult::ProcessOK) {
        counts_ = s.counts;
        pctA = s.pctA;
        pctB = s.pctB;
        pctTot = s.pctTot;
        if (got->grid != nullptr) flags = got->grid;
      }
      return s.result;
    }
  }
  if (probe_) probe_(stepNo_);
  return ProcessSunPosition(altitude, azimuth, pctA, pctB, pctTot);
}

RunResult TProcessThrd::TakeResult() {
  RunResult out = std::move(result_);
  result_ = RunResult{};
  return out;
}

void TProcessThrd::Execute() {
  std::FILE* debugLog = nullptr;
  bool refused = false;       // the run could not begin: its message was shown
  bool everyStepRan = false;  // the dates were walked to their end
  std::string runError;       // an unexpected error that ended the loops
  std::string refusal;        // why the run could not begin
  datesEntered_ = false;
  cutShort_ = false;
  stepNo_ = 0;
  result_ = RunResult{};
  sunMap_.reset();
  culling_.reset();
  cullingStats_ = CullingStats{};

  // Shows a message on the host; the host's own failure never ends the worker.
  auto show = [this](MessageKind kind, const std::string& text) {
    try {
      host_.ShowMessage(kind, text);
    } catch (...) {
    }
  };

  try {
    if (controls_.debug()) {
      debugLog = std::fopen(kProcessDebugLog, "w");
      if (debugLog == nullptr)
        host_.StatusLine(std::string("Could not create ") + kProcessDebugLog + ": " +
                         SystemErrorText(errno));
    }

    if (!gridReady_ && !BuildGrid()) {
      refusal = GridMemoryMessage(grid_, plan_.SpeedSetting);
    } else if (grid_.PntsInSurface == 0) {
      refusal = kNoInsidePointMessage;
    } else {
      WorkerOpen opened = WorkerOpen::Ok;
      if (writer_) {
        std::string message;
        opened = writer_->OpenOnWorker(message);
        if (opened != WorkerOpen::Ok)
          refusal = message.empty() ? std::string("The output could not be opened") : message;
      }
      if (opened == WorkerOpen::Ok) {
        if (collectors_.sunMap && !plan_.exactShares) {
          sunMap_.emplace();
          if (!InitSunMap(*sunMap_, grid_, plan_.step_min)) {
            host_.StatusLine(kSunMapLeftOut);
            *sunMap_ = SunMap{};
          }
        }
        // exact shares scan no grid: neither the culling nor the helpers serve them
        if (!plan_.exactShares) {
          BuildCulling();
          StartLookahead();
        }
        everyStepRan = RunDates();
        EndLookahead();  // the helpers end with the dates
      }
    }
    if (!refusal.empty()) {
      refused = true;
      show(MessageKind::Error, refusal);
    }
  } catch (const std::exception& e) {
    runError = e.what();
  } catch (...) {
    runError = "unknown error";
  }

  // ---- end of the run ----
  // A Stop that came after the last step (during the final save, say) found
  // nothing left to stop: the run is complete and says so. Before the dates
  // were reached (a refused run) any Stop counts as before.
  EndLookahead();  // after an error too: no helper outlives the run
  const bool stopped = datesEntered_ ? cutShort_ : controls_.stopped();
  if (debugLog != nullptr) std::fclose(debugLog);
  if (culling_) {
    cullingStats_.culledSteps = culling_->culledSteps;
    cullingStats_.fullSteps = culling_->fullSteps;
    cullingStats_.candidates = culling_->candidates;
    culling_.reset();  // its memory is the run's only
  }
  std::string keptRows;  // after an unexpected error: what became of the rows before it
  if (writer_) {
    try {
      if (refused || (!runError.empty() && result_.rowsWritten == 0)) {
        // nothing of a run that could not begin, or broke off before its first row, is written
        writer_->Abandon();
        if (!runError.empty()) keptRows = kNoRowsKept;
      } else {
        // a failed Finish says what became of the file and of the rows
        writer_->EndRun(everyStepRan && outputError_.empty() && runError.empty(), result_.lastStep);
        const Status finished = writer_->Finish();
        if (!finished.ok()) outputError_ = finished.message();
        if (!runError.empty()) keptRows = finished.ok() ? std::string(kRowsKeptIncomplete) : kOutputFailed + outputError_;
      }
    } catch (const std::exception& e) {
      if (outputError_.empty()) outputError_ = e.what();
    } catch (...) {
      if (outputError_.empty()) outputError_ = "unknown error";
    }
  }

  RunOutcome& outcome = result_.outcome;
  if (!runError.empty()) {
    outcome.code = RunOutcomeCode::InternalError;
    outcome.message = kRunFailed + runError;
    if (!keptRows.empty()) outcome.message += "\r\n\r\n" + keptRows;
  } else if (refused) {
    outcome.code = RunOutcomeCode::Refused;
    outcome.message = refusal;
  } else if (!outputError_.empty()) {
    outcome.code = RunOutcomeCode::OutputFailed;
    outcome.message = kOutputFailed + outputError_;
  } else {
    outcome.code = stopped ? RunOutcomeCode::Stopped : RunOutcomeCode::Completed;
  }
  result_.everyStepRan = everyStepRan && !stopped;
  if (collectors_.summary) result_.summary = std::move(*collectors_.summary);
  if (collectors_.rows) result_.rows = std::move(*collectors_.rows);
  if (sunMap_) result_.sunMap = std::move(sunMap_);
  sunMap_.reset();

  try {
    host_.RunOutcomeKnown(outcome);
    host_.RunIdle();
    if (outcome.code == RunOutcomeCode::InternalError) {
      host_.StatusLine(kRunFailed + runError);
      show(MessageKind::Error, outcome.message);
    } else if (outcome.code == RunOutcomeCode::OutputFailed) {
      show(MessageKind::Error, outcome.message);
    }
    if (stopped) host_.StatusLine(kStoppedByUser);
    if (outcome.completed()) host_.ShowMessage(MessageKind::Information, kProcessingComplete);
    host_.StatusLine("");
    host_.RunEnded(outcome, result_.everyStepRan);
  } catch (...) {
  }
  finished_.store(true, std::memory_order_release);
}

bool TProcessThrd::RunDates() {
  const std::vector<double> dates = PlanDates(plan_);
  datesEntered_ = true;
  stepsTotal_ = 0;
  for (const int n : StepsPerDate(site_, plan_)) stepsTotal_ += n;

  for (size_t ndx = 0;; ++ndx) {
    // a Stop that came after the last step still leaves every step done
    if (ndx >= dates.size()) return !cutShort_;
    if (controls_.stopped()) {
      cutShort_ = true;
      return false;
    }
    if (!RunDate(static_cast<int>(ndx), dates[ndx])) return false;  // a writer error ends the run quietly

    if (plan_.BlankLines && writer_) {
      const Status written = writer_->WriteDateSeparator();
      if (!written.ok()) {
        outputError_ = written.message();
        return false;
      }
    }
  }
}

bool TProcessThrd::RunDate(int index, double thisdate) {
  host_.StatusLine("");
  host_.StatusLine(" Processing " + FormatDate_ddmmmyy(thisdate));
  host_.DateBegun(index, thisdate);
  if (writer_) writer_->BeginDate(DateOf(thisdate));

  const bool debug = controls_.debug();
  const DaySchedule day = ScheduleDate(site_, ds_, plan_, thisdate, debug, [this](const std::string& message) {
    host_.ShowMessage(MessageKind::Warning, message);
  });
  if (day.sunTimesKnown)
    host_.StatusLine("   Sunrise/set: " + FormatTime_hhmmss(day.sunrise) + " / " + FormatTime_hhmmss(day.sunset));

  double pctA = 0, pctB = 0, pctTot = 0;
  size_t k = 0;
  for (; k < day.steps.size() && !controls_.stopped(); ++k) {
    const double time = day.steps[k];
    double altitude = 0, azimuth = 0;
    CalcSun(site_, ds_, time, altitude, azimuth);

    const int minAltitude = controls_.minAltitude();
    if (controls_.debug()) {
      std::string line = "   " + FormatTime_hhmm(time) + "  Altitude=" + FormatFloat(altitude) +
                         "  Azimuth=" + FormatFloat(azimuth);
      if (altitude < minAltitude) {
        line += " (not processed - ";
        line += altitude >= 0 ? "below minimum altitude)" : "sun below horizon)";
      }
      host_.StatusLine(line);
    }

    if (SunHighEnough(altitude, minAltitude)) {
      ResultRow row;
      row.time = time;
      row.date = DateOf(thisdate);
      const SampleGrid* flags = &grid_;
      row.result = ShadeCurrentStep(time, altitude, azimuth, pctA, pctB, pctTot, flags);
      row.pctA = pctA;
      row.pctB = pctB;
      row.pctTot = pctTot;
      row.solarNoon = plan_.solarAnchor && RealEqual(day.solarNoon, time);
      if (writer_) {
        const Status written = writer_->WriteRow(row);
        if (!written.ok()) {
          outputError_ = written.message();
          return false;
        }
      }
      ++result_.rowsWritten;
      result_.lastStep = time;
      if (sunMap_ && !sunMap_->empty() && row.result == TProcessResult::ProcessOK) {
        if (ahead_ && flags != &grid_)
          ahead_->CountLater(stepNo_);  // a helper counts it: the map's pass is as long as a scan
        else
          AddSunMapStep(*sunMap_, *flags);
      }
      if (ahead_) ahead_->Release(stepNo_);
    } else if (ahead_) {
      ahead_->Pass(stepNo_);
    }
    ++stepNo_;
    host_.StepDone(static_cast<long>(stepNo_), stepsTotal_);
  }
  if (k < day.steps.size()) cutShort_ = true;  // Stop left steps of this date undone
  return true;
}

}  // namespace umbra

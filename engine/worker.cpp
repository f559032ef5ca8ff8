// The worker: the sample grid, the dates, the time steps of each day, the
// shading step and the rows, then the end of the run.
#include "engine/worker.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "core/datetime.h"
#include "core/fileutil.h"
#include "core/geometry.h"
#include "core/textfmt.h"
#include "engine/fastscan.h"
#include "solar/solar.h"

namespace umbra {
namespace {

constexpr char kProcessDebugLog[] = "ProcessDebug.log";

// Day numbers compared at the millisecond the schedule keeps them to, so
// that a step that lands exactly on a bound is not lost to rounding.
double Ms(double dt) { return std::round(dt * MSecsPerDay); }

// Minutes after midnight of the start and stop time lists (index >= 1).
int StartMinutes(int ndx) { return 225 + 15 * ndx; }
int StopMinutes(int ndx) { return 405 + 15 * ndx; }

// A day has at most 1440 one-minute steps; walks are bounded beyond that so
// that a failed sunrise value can never stall the worker.
constexpr int kMaxWalk = 3000;

}  // namespace

TProcessThrd::TProcessThrd(RunState& rs, RunHost& host, std::unique_ptr<ResultWriter> writer)
    : rs_(rs), host_(host), writer_(std::move(writer)) {}

TProcessThrd::~TProcessThrd() { Join(); }

void TProcessThrd::setValues(double pStartDate, double pStopDate, int pStartNdx, int pStopNdx,
                             int pIncrement, int pFreqNdx) {
  startdate = pStartDate;
  stopdate = pStopDate;
  startndx = pStartNdx;
  stopndx = pStopNdx;
  increment = pIncrement;
  frequencyndx = pFreqNdx;
}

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

bool BuildRunGrid(SampleGrid& grid, const pntarr& Surface, int speedSetting) {
  BuildGridPositions(grid, Surface, speedSetting);
  // Refused before a byte is allocated or a point classified: a corrupt
  // vertex far off would otherwise cost minutes and gigabytes for a grid
  // with a handful of points inside the face.
  if (!GridWithinBudget(grid, GridPointBudget())) {
    std::vector<ShadeFlag>().swap(grid.ShadeFlags);
    grid.PntsInSurface = 0;
    return false;
  }
  return ReferenceScanSelected() ? ClassifyGrid(grid, Surface) : ClassifyGridFast(grid, Surface);
}

bool TProcessThrd::BuildGrid() { return BuildRunGrid(grid, rs_.Surface, rs_.SpeedSetting); }

void TProcessThrd::AdoptGrid(SampleGrid&& built) {
  grid = std::move(built);
  gridReady_ = true;
}

TProcessResult TProcessThrd::ProcessSunPosition(double altitude, double azimuth,
                                                double& pctGroup1shade, double& pctGroup2shade,
                                                double& pctTotalShade) {
  const point S =
      SunDirectionInFaceFrame(altitude, azimuth, rs_.North, rs_.ReferencePoint, rs_.TransformHist);
  if (!(S.z > 0)) return TProcessResult::WrongFace;
  const std::int64_t N = grid.PntsInSurface;
  // Without an inside point there is no share to give (never a division by zero).
  if (N <= 0) return TProcessResult::ProcessError;

  const ShadeCounts c = ReferenceScanSelected()
                            ? ScanLiteral(grid, rs_.Group1, rs_.Group2, S, shadow_)
                            : ScanFast(grid, rs_.Group1, rs_.Group2, S, shadow_);
  PntsShadedG1 = c.G1;
  PntsShadedG2 = c.G2;
  PntsShadedG12 = c.G12;
  const double n = static_cast<double>(N);
  pctGroup1shade = FixPct(static_cast<double>(PntsShadedG1 * 100) / n);
  pctGroup2shade = FixPct(static_cast<double>(PntsShadedG2 * 100) / n);
  pctTotalShade = FixPct(static_cast<double>(PntsShadedG12 * 100) / n);
  return TProcessResult::ProcessOK;
}

void TProcessThrd::Execute() {
  std::FILE* debugLog = nullptr;
  bool refused = false;       // the run could not begin: its message was shown
  bool everyStepRan = false;  // the dates were walked to their end
  std::string runError;       // an unexpected error that ended the loops
  datesEntered_ = false;
  cutShort_ = false;
  lastStep_ = 0;

  // Shows a message on the host; the host's own failure never ends the worker.
  auto show = [this](MessageKind kind, const std::string& text) {
    try {
      host_.ShowMessage(kind, text);
    } catch (...) {
    }
  };

  try {
    if (rs_.debug()) {
      debugLog = std::fopen(kProcessDebugLog, "w");
      if (debugLog == nullptr)
        host_.StatusLine(std::string("Could not create ") + kProcessDebugLog + ": " +
                         SystemErrorText(errno));
    }

    if (!gridReady_ && !BuildGrid()) {
      show(MessageKind::Error, GridMemoryMessage(grid, rs_.SpeedSetting));
      refused = true;
    } else if (grid.PntsInSurface == 0) {
      show(MessageKind::Error, kNoInsidePointMessage);
      refused = true;
    } else {
      WorkerOpen opened = WorkerOpen::Ok;
      if (writer_) {
        std::string message;
        opened = writer_->OpenOnWorker(message);
        if (opened != WorkerOpen::Ok) {
          show(MessageKind::Error, message.empty() ? std::string("The output could not be opened") : message);
          refused = true;
        }
      }
      if (opened == WorkerOpen::Ok) {
        if (sunMap_ && !InitSunMap(*sunMap_, grid, increment)) {
          host_.StatusLine(kSunMapLeftOut);
          sunMap_.reset();
        }
        everyStepRan = RunDates();
      }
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
  const bool stopped = datesEntered_ ? cutShort_ : rs_.stopped();
  if (debugLog != nullptr) std::fclose(debugLog);
  if (writer_) {
    try {
      if (refused || !runError.empty()) {
        // nothing of a run that could not begin or broke off is written
        writer_->Abandon();
      } else {
        // a failed Finish says what became of the file and of the rows
        writer_->EndRun(everyStepRan && outputError_.empty(), lastStep_);
        const Status finished = writer_->Finish();
        if (!finished.ok()) outputError_ = finished.message();
      }
    } catch (const std::exception& e) {
      if (outputError_.empty()) outputError_ = e.what();
    } catch (...) {
      if (outputError_.empty()) outputError_ = "unknown error";
    }
  }
  const bool failed = refused || !runError.empty() || !outputError_.empty();
  const RunOutcome outcome = failed ? RunOutcome::Failed : stopped ? RunOutcome::Stopped : RunOutcome::Completed;
  try {
    host_.SetButtonsIdle();
    if (!runError.empty()) {
      show(MessageKind::Error, kRunFailed + runError + "\r\n\r\nNothing was written: " + rs_.FileName +
                                   " was left as it was");
    } else if (!outputError_.empty()) {
      show(MessageKind::Error, kOutputFailed + outputError_);
    }
    if (stopped) host_.StatusLine(kStoppedByUser);
    if (outcome == RunOutcome::Completed) host_.ShowMessage(MessageKind::Information, kProcessingComplete);
    host_.StatusLine("");
    host_.RunEnded(outcome, everyStepRan && !stopped);
  } catch (...) {
  }
  finished_.store(true, std::memory_order_release);
}

bool TProcessThrd::RunDates() {
  // An interval below a minute would never reach the end of the day.
  const int stepMinutes = increment < 1 ? 1 : increment;
  const bool specificDates = !rs_.Dates.empty();
  size_t ndx = 0;
  double thisdate = specificDates ? rs_.Dates[0] : startdate;
  datesEntered_ = true;

  for (;;) {
    // a Stop that came after the last step still leaves every step done
    if (!(specificDates ? ndx < rs_.Dates.size() : thisdate <= stopdate)) return !cutShort_;
    if (rs_.stopped()) {
      cutShort_ = true;
      return false;
    }
    if (!RunDate(thisdate, stepMinutes)) return false;  // a writer error ends the run quietly

    if (specificDates) {
      ++ndx;
      if (ndx < rs_.Dates.size()) thisdate = rs_.Dates[ndx];
    } else {
      switch (frequencyndx) {
        case 1:
          thisdate += 2;
          break;
        case 2:
          thisdate += 7;
          break;
        case 3:
          thisdate = IncMonth(thisdate, 1);
          break;
        default:
          thisdate += 1;
          break;
      }
    }

    if (rs_.BlankLines && writer_) {
      const Status written = writer_->WriteDateSeparator();
      if (!written.ok()) {
        outputError_ = written.message();
        return false;
      }
    }
  }
  return !rs_.stopped();
}

bool TProcessThrd::RunDate(double thisdate, int stepMinutes) {
  host_.StatusLine("");
  host_.StatusLine(" Processing " + FormatDate_ddmmmyy(thisdate));
  if (writer_) writer_->BeginDate(DateOf(thisdate));

  const double stepSeconds = stepMinutes * 60.0;
  double sunrise = 0, sunset = 0, solarnoon = 0;
  if (rs_.debug() || startndx == 0 || stopndx == 0 || rs_.solarAnchor) {
    CalcSunriseSunset(rs_, rs_.Latitude, rs_.Longitude, thisdate, rs_.TimeZone, sunrise, sunset,
                      [this](const std::string& message) {
                        host_.ShowMessage(MessageKind::Warning, message);
                      });
    host_.StatusLine("   Sunrise/set: " + FormatTime_hhmmss(sunrise) + " / " +
                     FormatTime_hhmmss(sunset));
    solarnoon = (sunrise + sunset) / 2;
  }

  double time = thisdate;
  if (startndx == 0) {
    if (!rs_.solarAnchor) {
      // the first step of the midnight grid after sunrise
      int k = 0;
      do {
        time = IncSeconds(time, stepSeconds);
      } while (Ms(time) <= Ms(sunrise) && ++k < kMaxWalk);
    } else {
      // back from solar noon while the step before stays after sunrise
      time = solarnoon;
      for (int k = 0; k < kMaxWalk; ++k) {
        const double before = IncSeconds(time, -stepSeconds);
        if (!(Ms(before) > Ms(sunrise))) break;
        time = before;
      }
    }
  } else {
    const double s = IncSeconds(thisdate, StartMinutes(startndx) * 60.0);
    if (!rs_.solarAnchor) {
      time = s;
    } else {
      time = solarnoon;
      if (Ms(time) >= Ms(s)) {
        for (int k = 0; k < kMaxWalk; ++k) {
          const double before = IncSeconds(time, -stepSeconds);
          if (!(Ms(before) >= Ms(s))) break;
          time = before;
        }
      } else {
        for (int k = 0; k < kMaxWalk && Ms(time) < Ms(s); ++k) time = IncSeconds(time, stepSeconds);
      }
    }
  }

  const double stoptime =
      stopndx == 0 ? sunset : IncSeconds(thisdate, StopMinutes(stopndx) * 60.0);

  double pctA = 0, pctB = 0, pctTot = 0;
  while (Ms(time) <= Ms(stoptime) && !rs_.stopped()) {
    double altitude = 0, azimuth = 0;
    CalcSun(rs_, time, altitude, azimuth);

    if (rs_.debug()) {
      std::string line = "   " + FormatTime_hhmm(time) + "  Altitude=" + FormatFloat(altitude) +
                         "  Azimuth=" + FormatFloat(azimuth);
      if (altitude < rs_.minAltitude()) {
        line += " (not processed - ";
        line += altitude >= 0 ? "below minimum altitude)" : "sun below horizon)";
      }
      host_.StatusLine(line);
    }

    // NaN counts as reaching the minimum
    if (!(altitude < rs_.minAltitude())) {
      ResultRow row;
      row.time = time;
      row.date = DateOf(thisdate);
      row.result = ProcessSunPosition(altitude * pi / 180, azimuth * pi / 180, pctA, pctB, pctTot);
      row.pctA = pctA;
      row.pctB = pctB;
      row.pctTot = pctTot;
      row.solarNoon = rs_.solarAnchor && RealEqual(solarnoon, time);
      if (writer_) {
        const Status written = writer_->WriteRow(row);
        if (!written.ok()) {
          outputError_ = written.message();
          return false;
        }
      }
      lastStep_ = time;
      if (sunMap_ && row.result == TProcessResult::ProcessOK) AddSunMapStep(*sunMap_, grid);
    }

    time = IncSeconds(time, stepSeconds);
  }
  if (Ms(time) <= Ms(stoptime)) cutShort_ = true;  // Stop left steps of this date undone
  return true;
}

}  // namespace umbra

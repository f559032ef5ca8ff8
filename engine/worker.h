// The worker: one run over its dates and time steps, on its own thread, and
// the shading step for one sun position.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "core/model.h"
#include "core/runstate.h"
#include "engine/host.h"
#include "output/writer.h"

namespace umbra {

// Largest number of sample columns and rows.
inline constexpr int MaxGridDivs = 46340;

// 0 below 0.0001 (and for NaN), 100 above 99.9999, pct otherwise.
double FixPct(double pct);

// Spacing (drawing units) and minimum divisions for speed setting 0..9.
struct GridSetting {
  double GridDis;
  int GridMinDiv;
};
GridSetting GridSettingFor(int speedSetting);

// Number of sample divisions along an extent: max(extent / GridDis,
// GridMinDiv) rounded half to even, at most MaxGridDivs.
int GridDivisions(double extent, const GridSetting& setting);

class TProcessThrd {
 public:
  // REQUIRES: rs and host outlive the worker; rs is prepared (geometry in the
  // face frame, options and Dates set). The worker owns writer.
  TProcessThrd(RunState& rs, RunHost& host, std::unique_ptr<ResultWriter> writer);
  // Joins the thread if it is still running (after the caller requested a stop).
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

  // Builds the sample grid for rs.SpeedSetting over rs.Surface. false when
  // the flag memory cannot be had.
  bool BuildGrid();

  // Shading at one sun position (radians). On WrongFace nothing changes.
  // REQUIRES: BuildGrid() succeeded.
  TProcessResult ProcessSunPosition(double altitude, double azimuth, double& pctGroup1shade,
                                    double& pctGroup2shade, double& pctTotalShade);

  // ---- fields ----
  double startdate = 0, stopdate = 0;
  int startndx = 0, stopndx = 0, increment = 15, frequencyndx = 0;
  point SurfMin, SurfMax;
  int nx = 0, ny = 0;
  std::vector<double> Xflagpos, Yflagpos;
  // nx columns of ny flags: the flag of (Xflagpos[i], Yflagpos[j]) is
  // ShadeFlags[size_t(i) * ny + j].
  std::vector<ShadeFlag> ShadeFlags;
  std::int64_t PntsInSurface = 0;
  std::int64_t PntsShadedG1 = 0, PntsShadedG2 = 0, PntsShadedG12 = 0;

 private:
  RunState& rs_;
  RunHost& host_;
  std::unique_ptr<ResultWriter> writer_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
  ShadowTp shadow_;  // projection buffer, reused
};

}  // namespace umbra

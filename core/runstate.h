// The run state: one context object, passed explicitly, holding what the
// exchange intake received, the geometry frame, the options of the current
// run and its output settings.
//
// Threads: everything here is written on the window's (or console's) thread
// before a worker starts and not changed while it runs, except the three
// atomics, which the window may write during a run (release on write,
// acquire on read), and the daylight-saving cache, which only the thread
// that runs the schedule touches.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/model.h"

namespace umbra {

struct RunState {
  // --- Site and exchange data (exchange intake) ---
  std::string ExchangeFolder;  // prefix of the four file names, as given
  std::string MacroVersion;
  int RealSize = 0;  // 4 or 8
  std::string Country;
  std::string City;
  double Longitude = 0.0;  // degrees, east positive
  double Latitude = 0.0;   // degrees, north positive
  double North = 0.0;      // radians, counter-clockwise from the drawing's +x
  int ZoneIndex = -1;      // index into the zone table
  double TimeZone = 0.0;   // hours east of UTC, standard time
  bool useDS = false;
  int DS_Start_Ndx = -1;
  int DS_End_Ndx = -1;
  std::string OutputPath;  // suggested output folder, with trailing separator
  std::string OutputFile;  // suggested output file name
  pntarr Surface;
  point SurfaceSide;
  PolygonList Group1;
  PolygonList Group2;

  // --- Daylight-saving cache (only the schedule's thread) ---
  std::uint16_t DS_Year = 0;  // 0: nothing cached
  double DS_Start = 0.0;
  double DS_End = 0.0;

  // --- Geometry frame (run preparation, once per process) ---
  point ReferencePoint;
  std::vector<TransformHistTp> TransformHist;
  bool AlreadyTransformed = false;

  // --- Options of the current run ---
  std::atomic<bool> ShowDebugInfo{false};
  std::atomic<int> MinAltitude{1};  // whole degrees
  int SpeedSetting = 5;             // 0 fastest .. 9 most accurate
  bool BlankLines = true;
  bool solarAnchor = false;
  std::vector<double> Dates;  // specific dates; empty means a date range

  // --- Output of the current run ---
  bool usingExcel = false;
  std::string FileName;
  int FileExistsResult = -1;  // -1 no prompt, 1 replace, 2 cancelled, 10 append
  std::string SheetName;
  bool newSheet = false;
  bool ExistingWB = false;

  // --- Window <-> worker ---
  std::atomic<bool> stopRequested{false};

  bool debug() const { return ShowDebugInfo.load(std::memory_order_acquire); }
  void setDebug(bool on) { ShowDebugInfo.store(on, std::memory_order_release); }
  int minAltitude() const { return MinAltitude.load(std::memory_order_acquire); }
  void setMinAltitude(int deg) { MinAltitude.store(deg, std::memory_order_release); }
  bool stopped() const { return stopRequested.load(std::memory_order_acquire); }
  void requestStop(bool on = true) { stopRequested.store(on, std::memory_order_release); }
};

}  // namespace umbra

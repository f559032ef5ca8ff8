// Run preparation: carrying the face and both groups into the face's frame
// (once per process), trimming the groups at the face's plane, and building
// and checking the dates of a run. Shared by the window's Process and the
// console program.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/model.h"
#include "core/runstate.h"
#include "core/status.h"

namespace umbra {

inline constexpr char kNoDatesMessage[] = "No Dates Specified\r\n\r\nProcessing cancelled";
inline constexpr char kStopBeforeStartMessage[] =
    "Stop Date may not be before Start Date\r\n\r\nProcessing cancelled";
inline constexpr char kMoreThanAYearMessage[] =
    "Stop Date may not be more than a year after Start Date\r\n\r\nProcessing cancelled";

// Lines for the memo and status notes produced by preparation.
struct PrepareOutput {
  std::vector<std::string> memoLines;  // in order; the caller appends them
};

// When rs.AlreadyTransformed is false: sets it, carries Surface, SurfaceSide,
// Group1 and Group2 into the face frame (recording TransformHist and
// ReferencePoint), trims both groups with DeleteBelow, and with
// rs.ShowDebugInfo writes the two geometry dumps into dumpDir (falling back
// to the current folder, with a note in memoLines, when dumpDir cannot be
// written) and lists the transformed data. Does nothing otherwise.
// memoIsEmpty tells ShowDebugData whether to load the settings text first.
PrepareOutput PrepareGeometry(RunState& rs, const std::string& dumpDir, bool memoIsEmpty);

// Trims a group in place at the plane z = 0; removes polygons left without vertices.
void DeleteBelow(PolygonList& Group);

// The geometry dump: int32 -1, int32 surface count, surface vertices
// (3 doubles each), then per polygon of Group1 and Group2 an int32 count and
// its vertices. Little-endian.
std::string GeometryDumpBytes(const RunState& rs);

// The window's date controls as the run reads them.
struct DateChoice {
  bool specificDates = false;          // the "Specific Dates" page is active
  std::array<double, 8> pickers{};     // DateTimePicker1..8 (dates)
  std::array<bool, 8> checked{};       // their check marks
  double startDate = 0;                // dtStartDate
  double endDate = 0;                  // dtEndDate
};

// Builds rs.Dates (specific dates, in picker order) or checks the range.
// On success startDate/stopDate hold the whole-day range; on failure the
// Status message is the text to show (an error box).
Status BuildDates(const DateChoice& choice, RunState& rs, double& startDate, double& stopDate);

}  // namespace umbra

// Run preparation: carrying the face and both groups into the face's frame
// (once per process), trimming the groups at the face's plane, and building
// and checking the dates of a run. Shared by the window's Process and the
// console program.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/model.h"
#include "core/study.h"
#include "core/status.h"
#include "engine/run.h"

namespace umbra {

// Lines for the memo and status notes produced by preparation.
struct PrepareOutput {
  std::vector<std::string> memoLines;  // in order; the caller appends them
  // Where in memoLines the listing of the prepared data begins (after its
  // header), so that a host may put lines of its own before it; none when
  // nothing was listed.
  std::optional<std::size_t> listingAt;
};

// When rs.AlreadyTransformed is false: sets it, carries Surface, SurfaceSide,
// Group1 and Group2 into the face frame (recording TransformHist and
// ReferencePoint), trims both groups with DeleteBelow (recording in InPlane
// how many polygons of each lay in the face's plane), and with
// debug writes the two geometry dumps into dumpDir (falling back
// to the current folder, with a note in memoLines, when dumpDir cannot be
// written) and lists the transformed data. Does nothing otherwise.
PrepareOutput PrepareGeometry(Study& rs, bool debug, const std::string& dumpDir);

// Trims a group in place at the plane z = 0; removes polygons left without
// vertices, and those lying in the plane (every vertex within NearZero of
// it), which cast no shadow on the face. Returns how many of the latter.
std::size_t DeleteBelow(PolygonList& Group);

// How many polygons of each group lie in the face's plane and so cast no
// shadow on it: for a prepared study what its preparation dropped, for one
// not yet prepared what it will drop (the groups are not copied).
InPlaneCounts CountInFacePlane(const Study& rs);
// "Polygons in the face's plane, casting no shadow on it: 2 existing, 0 new",
// for the console's info and the window's location box.
std::string InPlaneLabel(const InPlaneCounts& counts);

// A point of the drawing carried into the face frame: the history of the
// study's preparation replayed on it, as on the polygons.
point ReplayHistory(point p, const std::vector<TransformHistTp>& history);

// The geometry dump: int32 -1, int32 surface count, surface vertices
// (3 doubles each), then per polygon of Group1 and Group2 an int32 count and
// its vertices. Little-endian.
std::string GeometryDumpBytes(const Study& rs);

}  // namespace umbra

// The face as a picture shows it, and the shadows on it at one sun position:
// what the maps, snapshots and the window need beyond the rows.
#pragma once

#include <string>

#include "core/model.h"
#include "core/study.h"
#include "engine/shading.h"

namespace umbra {

// The face in its own frame (z = 0), seen from the studied side (+z towards
// the viewer, x to the right, y up), and how it sits in the world.
struct FaceView {
  pntarr outline;
  // The drawing's up (+z) and north, unit vectors projected onto the face, in
  // the face frame: length 1 when the direction lies in the face, 0 when it
  // is square to it.
  double upX = 0, upY = 0;
  double northX = 0, northY = 0;
  // Compass direction the studied side looks to: degrees clockwise from
  // north of its normal's horizontal part, 0 <= a < 360; NaN for a
  // horizontal face.
  double facingAzimuth = 0;
  // Degrees between the studied side's normal and straight up: 0 a face
  // looking up, 90 a wall, 180 a face looking down.
  double tilt = 0;
};

// "N", "NNE", ... "NNW" for a compass direction in degrees.
std::string CompassPoint(double azimuth_deg);

// REQUIRES: scene in the face's frame (PrepareGeometry).
FaceView DescribeFace(const Site& site, const Scene& scene);
inline FaceView DescribeFace(const Study& study) { return DescribeFace(study, study); }

// The shadows on the face at one sun position.
struct ShadowSnapshot {
  double time = 0;                 // local clock date-time; 0 when given by sun position
  double altitude = 0, azimuth = 0;  // degrees
  // ProcessOK, WrongFace (sun behind the face) or ProcessError (no inside
  // point); belowMinimum: the sun is below the minimum altitude (a run
  // would not process the step; the shadows are drawn all the same).
  TProcessResult result = TProcessResult::ProcessError;
  bool belowMinimum = false;
  // Each polygon of the groups projected along the sun onto the face's
  // plane (z = 0), in the face frame; empty when the sun is behind the face.
  PolygonList group1, group2;
  double pctA = 0, pctB = 0, pctTot = 0;  // shaded shares, as a row gives them
  SampleGrid grid;                  // the run's grid with this position's flags
};

// Shading at a sun position (degrees) over a grid built by BuildRunGrid for
// scene.Surface, as a run with minAltitude_deg would see it. REQUIRES: scene
// in the face's frame.
ShadowSnapshot SnapshotAtSun(const Site& site, const Scene& scene, int minAltitude_deg, SampleGrid grid,
                             double altitude_deg, double azimuth_deg);
// The same at a local clock date-time (the sun from CalcSun).
ShadowSnapshot SnapshotAtTime(const Site& site, const Scene& scene, int minAltitude_deg, SampleGrid grid,
                              double time);

}  // namespace umbra

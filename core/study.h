// What a study is made of, as values: the site (where and on which clock),
// the scene (the face and the two groups that cast shadows on it) and the
// study as the exchange folder delivered it.
//
// Threads: a host keeps its Study on its own thread. A run copies the Site
// and Scene it needs when it starts, so nothing here is shared with a
// running worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/model.h"

namespace umbra {

// Where the face stands and which clock its times are on.
struct Site {
  std::string Country;
  std::string City;
  double Longitude = 0.0;  // degrees, east positive
  double Latitude = 0.0;   // degrees, north positive
  double North = 0.0;      // radians, counter-clockwise from the drawing's +x
  int ZoneIndex = -1;      // index into the zone table
  double TimeZone = 0.0;   // hours east of UTC, standard time
  bool useDS = false;      // a daylight-saving rule applies
  int DS_Start_Ndx = -1;   // its start rule (index into the start table)
  int DS_End_Ndx = -1;     // its end rule (index into the end table)
  // An IANA time-zone name ("Europe/Berlin"), or empty. When set (and useDS),
  // the days daylight saving starts and ends each year come from the
  // system's time-zone database instead of the two rule indices.
  std::string ZoneName;
};

// The daylight-saving change-overs of one year, remembered because every
// time step asks for them. Owned by whoever walks the schedule; one per thread.
struct DaylightSavingCache {
  std::uint16_t DS_Year = 0;  // 0: nothing cached
  double DS_Start = 0.0;
  double DS_End = 0.0;
};

// Polygons of each group that lie in the face's own plane: they cast no
// shadow on it, and preparation drops them.
struct InPlaneCounts {
  std::size_t group1 = 0;
  std::size_t group2 = 0;
};

// The face, the point on its studied side and both groups of casting
// polygons, with the frame they are in: the drawing's until preparation
// carries them into the face's frame and records how (ReferencePoint,
// TransformHist).
struct Scene {
  pntarr Surface;
  point SurfaceSide;
  PolygonList Group1;  // existing objects
  PolygonList Group2;  // new objects (the proposal); may be empty
  point ReferencePoint;
  std::vector<TransformHistTp> TransformHist;
  bool AlreadyTransformed = false;  // in the face's frame
  InPlaneCounts InPlane;            // dropped by the preparation
};

// A study as a host holds it between runs: the site and scene, and what the
// exchange folder says of itself. Site and Scene are bases so that a study
// is passed where either is wanted.
struct Study : Site, Scene {
  std::string ExchangeFolder;  // prefix of the four file names, as given
  std::string MacroVersion;
  int RealSize = 0;        // 4 or 8
  std::string OutputPath;  // suggested output folder, with trailing separator
  std::string OutputFile;  // suggested output file name

  const Site& site() const { return *this; }
  Site& site() { return *this; }
  const Scene& scene() const { return *this; }
  Scene& scene() { return *this; }
};

}  // namespace umbra

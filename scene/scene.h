// A study described as readable JSON text ("scene"), turned into the four
// exchange files by `umbrascope make-exchange`. The format is documented in
// README.md under "Scene format".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/model.h"
#include "core/status.h"
#include "exchange/intake.h"

namespace umbra {

// A checked scene: everything WriteExchangeFolder needs, boxes already
// expanded to their six faces and model items to their polygons.
struct SceneFile {
  std::string units;        // free text, or m, cm, mm, in, ft: then models are converted into it
  std::string description;  // free text, for the reader only
  ExchangeSettings settings;
  point side;
  pntarr surface;
  PolygonList group1;
  PolygonList group2;
  std::vector<std::string> models;  // the model files read, as opened
  // Subtracted from every coordinate read (face, side, both groups), so that
  // a face far from the origin is studied near it; {0, 0, 0} for a face
  // within 100 times its size of the origin (see "Scene format").
  point origin;
};

// Parses and checks a scene. On failure the message starts with the path of
// the offending field ("site.latitude: ...", "group1[2].box.size[1]: ...")
// and scene is left unchanged. JSON comments (// and /* */) are allowed.
// Model paths are taken relative to folder ("" the current folder) unless
// they are absolute.
Status ParseScene(std::string_view text, const std::string& folder, SceneFile& scene);
// The same with models relative to the current folder.
Status ParseScene(std::string_view text, SceneFile& scene);
// Reads and parses the scene file at path, its models relative to its
// folder; a failure's message starts with the path.
Status ReadSceneFile(const std::string& path, SceneFile& scene);

// The six faces of an axis-aligned box with its lowest corner at origin and
// the given extents, turned by rotation_deg (counter-clockwise seen from +z)
// about the vertical line through origin. Each face is a quadrilateral.
// REQUIRES: every extent > 0.
PolygonList BoxFaces(const point& origin, const point& size, double rotation_deg);

}  // namespace umbra

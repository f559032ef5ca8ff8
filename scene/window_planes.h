// The planes of a window taken from a model: the whole window's outline in
// the plane of its glazing, the glazing's inner side, and the outer face of
// the wall that holds it (the facade plane), so that each rule can take its
// reference point where it puts it.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "core/model.h"

namespace umbra {

struct WindowPlanes {
  point normal;   // unit, outward (away from the building's middle)
  point across;   // unit, in the plane: along the window's width (horizontal unless the window lies flat)
  point up;       // unit, in the plane: up the window's height (normal x across)
  // The bounding rectangle, in the glazing plane, of every vertex of the
  // object projected along the normal: all sashes, frames and glazing.
  // Counter-clockwise seen from outside.
  pntarr outline;
  point centre;                // the outline's middle: the middle of the window's width and height
  double width = 0, height = 0;
  double innerOffset = 0;      // the glazing's inner side, along the normal from the glazing plane (<= 0)
  // The host wall's outer face around the window, along the normal from the
  // glazing plane (>= 0); none when no wall face was found around it.
  std::optional<double> facadeOffset;
  bool sizeFromOverall = false;   // width and height from the file's stated size (WindowSize), not the geometry's
  bool hostFromOpening = false;   // hosts were the wall whose opening the window fills (set by the caller)
};

// The size a file states for the window (IfcWindow.OverallWidth and
// OverallHeight), in the model's units; none where it states none.
struct WindowSize {
  std::optional<double> width, height;
};

// The planes of a window object from its polygons (own) and the polygons of
// the objects that may hold it (hosts, e.g. the model's walls). The glazing
// plane is that of the object's largest polygon; among equally large ones,
// of the one looking farthest away from middle (the building's middle seen
// from above: a pane faces both ways). The facade plane is the outermost
// plane, parallel to the glazing and at most the window's larger side in
// front of it, of a host polygon that reaches the outline (within a tenth of
// its larger side). Where stated differs from the geometry's width or height,
// the outline takes the stated one, centred on the geometry's middle. None
// when no polygon of own has an area.
std::optional<WindowPlanes> FindWindowPlanes(const PolygonList& own, const std::array<double, 2>& middle,
                                             const std::vector<const PolygonList*>& hosts,
                                             const WindowSize& stated = {});

}  // namespace umbra

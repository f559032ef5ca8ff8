// Records and enumerations passed between the parts of Umbrascope.
//
// Enum values below are stored or exchanged (dumps, settings, the worker's
// results): do not change the values of existing entries.
#pragma once

#include <cstdint>
#include <vector>

#include "core/point.h"
#include "core/polygon_list.h"

namespace umbra {

// Winding seen with x to the right and y upwards.
enum class tDirection : int { clockwise = 0, anticlockwise = 1 };

enum class TransformTp : int { rotate = 0, rotateRel = 1, Move = 2 };

// One step of the transformation history. rotate uses ang and axis;
// rotateRel also relpnt; Move uses vect only.
struct TransformHistTp {
  TransformTp transform = TransformTp::rotate;
  double ang = 0.0;  // radians, counter-clockwise seen from the axis' positive end
  int axis = 0;      // 0 x, 1 y, 2 z
  point relpnt;      // pivot of rotateRel
  point vect;        // offset of Move
};

// Named by the southern hemisphere's seasons.
enum class KeyDateTp : int {
  SummerSolstice = 0,  // December solstice
  AutumnEquinox = 1,   // March equinox
  WinterSolstice = 2,  // June solstice
  SpringEquinox = 3,   // September equinox
};

// State of one sample point of the face's grid; one byte each.
enum ShadeFlag : std::uint8_t {
  OutsideSurface = 0,
  NotShaded = 1,
  ShadedG1 = 2,
  ShadedG2 = 3,
  ShadedG12 = 4,
};

struct ShadowTp {
  pntarr ply;
  double area = 0.0;  // never set or read
};

enum class TProcessResult : int { ProcessOK = 0, WrongFace = 1, ProcessError = 2 };

}  // namespace umbra

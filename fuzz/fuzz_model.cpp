// The model reader's own steps on any bytes: the PLY structure check (the
// guard in front of the mesh reader) and the merging of triangles into
// polygons. Both must end without a crash; the merging gives polygons of at
// least three of the input's vertices, never more polygons than triangles.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "model/planar.h"
#include "model/ply_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const umbra::Status s = umbra::CheckPly("fuzz.ply", bytes);
  if (!s.ok() && s.message().rfind("fuzz.ply: ", 0) != 0) std::abort();

  // the same bytes as triangles of small whole coordinates, so that shared
  // vertices, shared edges and coplanar neighbours are common
  std::vector<umbra::Triangle> triangles;
  for (std::size_t i = 0; i + 9 <= size && triangles.size() < 200; i += 9) {
    umbra::Triangle t;
    for (int k = 0; k < 3; ++k)
      t[static_cast<std::size_t>(k)] = {static_cast<double>(data[i + 3 * k] % 8), static_cast<double>(data[i + 3 * k + 1] % 8),
                                        static_cast<double>(data[i + 3 * k + 2] % 4)};
    triangles.push_back(t);
  }
  umbra::MergeCounts counts;
  const umbra::PolygonList out = umbra::MergeCoplanar(triangles, 1e-6, counts);
  if (out.size() + counts.degenerate > triangles.size()) std::abort();
  for (umbra::PolygonView p : out) {
    if (p.size() < 3) std::abort();
    for (const umbra::point& v : p) {
      const bool fromInput = std::any_of(triangles.begin(), triangles.end(), [&](const umbra::Triangle& t) {
        return std::find(t.begin(), t.end(), v) != t.end();
      });
      if (!fromInput) std::abort();
    }
    if (!(umbra::PolygonAreaNormal(p).area > 0.0)) std::abort();
  }
  return 0;
}

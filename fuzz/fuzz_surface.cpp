// Any "ShSf.dat" bytes, in both real sizes: a clean result or an error.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "exchange/intake.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (int realSize : {4, 8}) {
    umbra::point side{1, 2, 3};
    umbra::pntarr surface;
    const umbra::Status s = umbra::ParseSurfaceBytes(bytes, realSize, side, surface);
    const std::size_t whole = size / (3 * static_cast<std::size_t>(realSize));
    if (!s.ok()) {
      if (!surface.empty() || !(side == umbra::point{1, 2, 3})) std::abort();
      continue;
    }
    if (whole < 4 || surface.size() != whole - 1) std::abort();
    for (const umbra::point& p : surface)
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) std::abort();
  }
  return 0;
}

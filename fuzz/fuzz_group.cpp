// Any group file bytes, in both real sizes: a clean result that accounts for
// every byte, or an error that leaves the group empty.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "exchange/intake.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (int realSize : {4, 8}) {
    umbra::PolygonList group{{{1, 2, 3}}};
    const umbra::Status s = umbra::ParseGroupBytes(bytes, realSize, group);
    if (!s.ok()) {
      if (!group.empty()) std::abort();
      continue;
    }
    std::size_t used = 0;
    for (umbra::PolygonView ply : group) {
      used += 2 + ply.size() * 3 * static_cast<std::size_t>(realSize);
      for (const umbra::point& p : ply)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) std::abort();
    }
    if (used != size) std::abort();
  }
  return 0;
}

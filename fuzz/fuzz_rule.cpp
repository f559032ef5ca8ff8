// The rule-file reader on any bytes: it must end without a crash, refuse
// with a message, and give only rules whose checks hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "assess/rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  umbra::assess::Rule r;
  const umbra::Status s = umbra::assess::ParseRule(bytes, r);
  if (!s.ok()) {
    if (s.message().empty() || !r.id.empty()) std::abort();
    return 0;
  }
  if (r.id.empty() || r.source.empty()) std::abort();
  // only the new shadow and the sky view factor may be listed without a threshold
  if (r.measure != umbra::assess::Measure::NewShadow && r.measure != umbra::assess::Measure::SkyView &&
      r.levels.empty() && r.atLeastPerDate.empty()) {
    std::abort();
  }
  for (std::size_t i = 1; i < r.levels.size(); ++i) {
    if (!(r.levels[i].atLeast > r.levels[i - 1].atLeast)) std::abort();
  }
  if (r.step_min && !(*r.step_min >= 0.1 && *r.step_min <= 60)) std::abort();
  // the sky's measures and probable sunlight have no days of their own
  if (r.dates.kind == umbra::assess::DatesKind::List && r.measure != umbra::assess::Measure::ProbableSunlight &&
      !umbra::assess::IsSkyMeasure(r.measure) && r.dates.list.empty()) {
    std::abort();
  }
  return 0;
}

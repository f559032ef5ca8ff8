// The IFC facts reader on any bytes: it must end without a crash, refuse
// with a message naming the file, and give only angles within their ranges.
// The string decoder runs on the same bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/step.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  umbra::IfcFacts facts;
  const umbra::Status s = umbra::ReadIfcFacts("fuzz.ifc", bytes, facts);
  if (!s.ok()) {
    if (s.message().rfind("fuzz.ifc: line ", 0) != 0) std::abort();
  } else {
    if (!std::isfinite(facts.northRad) || std::fabs(facts.northRad) > 3.2) std::abort();
    if (facts.site && (!(std::fabs(facts.site->latitudeDeg) <= 90.0) || !(std::fabs(facts.site->longitudeDeg) <= 180.0)))
      std::abort();
    if (facts.lengthMetres < 0.0) std::abort();
  }
  const std::string decoded = umbra::DecodeStepString(bytes);
  if (decoded.size() > 4 * size + 4) std::abort();
  return 0;
}

// The CityGML reader's own text checks on any bytes (the namespace, the
// document type, every coordinate word), the structure check (envelopes,
// one CRS) and the CRS name reading: they must
// end without a crash, refuse with a message naming the file, and give a
// version of 1 or 2 when they accept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "model/citygml.h"
#include "model/georef.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  int version = 0;
  const umbra::Status s = umbra::CheckCityGmlText("fuzz.gml", bytes, version);
  if (!s.ok() && s.message().rfind("fuzz.gml: ", 0) != 0) std::abort();
  if (s.ok() && version != 1 && version != 2) std::abort();
  std::string srs;
  const umbra::Status structure = umbra::CheckCityGmlStructure("fuzz.gml", bytes, srs);
  if (!structure.ok() && structure.message().rfind("fuzz.gml: ", 0) != 0) std::abort();
  if (srs.size() > bytes.size()) std::abort();
  const std::string name = umbra::HorizontalCrsName(bytes);
  if (name.size() > bytes.size() || name.size() > umbra::kMaxCrsNameLength) std::abort();
  return 0;
}

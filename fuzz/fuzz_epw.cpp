// The weather-file reader on any bytes: it must end without a crash, refuse
// with a message naming the file, and give only hours it checked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "assess/epw.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  umbra::assess::WeatherFile w;
  const umbra::Status s = umbra::assess::ParseEpw(bytes, "fuzz.epw", w);
  if (!s.ok()) {
    if (s.message().rfind("fuzz.epw: ", 0) != 0 || !w.hours.empty()) std::abort();
    return 0;
  }
  if (w.hours.size() < 8760 || w.hours.size() > 8784) std::abort();
  if (!(w.latitude >= -90 && w.latitude <= 90) || !(w.longitude >= -180 && w.longitude <= 180)) std::abort();
  for (const umbra::assess::WeatherHour& h : w.hours) {
    if (h.month < 1 || h.month > 12 || h.day < 1 || h.day > 31 || h.hour < 1 || h.hour > 24) std::abort();
    if (!(h.dni_W_m2 >= 0 && h.dni_W_m2 < 9999)) std::abort();
  }
  return 0;
}

// The days and hours of shadow diagrams that planning authorities ask for,
// each with its source, read from the built-in plans/presets.json (its
// layout is described at the top of that file).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace umbra::plans {

struct PresetDay {
  unsigned month = 1, day = 1;
};

struct Preset {
  std::string id, title, source, note;
  std::vector<PresetDay> days;
  std::vector<int> times_min;  // clock times, minutes after midnight; empty: the user gives them
  // The period from this long after sunrise to this long before sunset,
  // instead of times (both set or neither).
  std::optional<int> afterSunrise_min, beforeSunset_min;
  bool standardTime = false;  // the times are standard time, not the local clock
};

// The built-in presets, in the file's order.
const std::vector<Preset>& Presets();
// The preset with this id, or null.
const Preset* FindPreset(std::string_view id);

}  // namespace umbra::plans

/*
 * Parses the preset JSON once, on the first call to Presets(), and serves that list from then on.
 * Load() checks each date and time as it reads it, so one malformed entry throws and no list is
 * kept. FindPreset() searches the same list, so its pointers stay valid between calls.
 */
#include "plans/presets.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <stdexcept>
#include <utility>

namespace umbra::plans {

extern const char* const kPresetsText;

namespace {

int ClockMinutes(const std::string& text) {
  unsigned h = 0, m = 0;
  char colon = 0;
  // sscanf ignores text after the last field, so the length check is what rejects "09:300";
  // "09:30" gives 9 * 60 + 30 = 570.
  if (text.size() != 5 || std::sscanf(text.c_str(), "%2u%c%2u", &h, &colon, &m) != 3 || colon != ':' || h > 23 ||
      m > 59) {
    throw std::runtime_error("presets.json: a time is not HH:MM: " + text);
  }
  return static_cast<int>(h * 60 + m);
}

std::vector<Preset> Load() {
  const nlohmann::json root = nlohmann::json::parse(kPresetsText);
  std::vector<Preset> out;
  for (const nlohmann::json& j : root.at("presets")) {
    Preset p;
    p.id = j.at("id").get<std::string>();
    p.title = j.at("title").get<std::string>();
    p.source = j.at("source").get<std::string>();
    p.note = j.value("note", "");
    for (const nlohmann::json& d : j.at("dates")) {
      const std::string t = d.get<std::string>();
      unsigned mo = 0, da = 0;
      char dash = 0;
      if (t.size() != 5 || std::sscanf(t.c_str(), "%2u%c%2u", &mo, &dash, &da) != 3 || dash != '-' || mo < 1 ||
          mo > 12 || da < 1 || da > 31) {
        throw std::runtime_error("presets.json: a date is not MM-DD: " + t);
      }
      p.days.push_back({mo, da});
    }
    if (auto it = j.find("times"); it != j.end())
      for (const nlohmann::json& t : *it) p.times_min.push_back(ClockMinutes(t.get<std::string>()));
    if (auto it = j.find("after_sunrise_min"); it != j.end()) p.afterSunrise_min = it->get<int>();
    if (auto it = j.find("before_sunset_min"); it != j.end()) p.beforeSunset_min = it->get<int>();
    p.standardTime = j.at("clock").get<std::string>() == "standard";
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

const std::vector<Preset>& Presets() {
  // Concurrent first calls wait for one Load(); if it throws, the next call runs it again.
  static const std::vector<Preset> presets = Load();
  return presets;
}

const Preset* FindPreset(std::string_view id) {
  // A repeated id yields its first entry.
  for (const Preset& p : Presets())
    if (p.id == id) return &p;
  return nullptr;
}

}  // namespace umbra::plans

// The system's time-zone database (Debian tzdata) seen through this engine's
// clock model: a standard offset, and each year the day daylight saving
// starts and the day it ends, the change-overs taken at midnight starting
// those days as for the rule indices.
#pragma once

#include <string>

namespace umbra {

// Whether name is a zone of the database ("Europe/Berlin"). False too when
// the database cannot be read.
bool KnownTimeZone(const std::string& name);

// One calendar year of a zone. Days are day numbers (core/datetime.h) at
// local midnight; a change belongs to the local standard-time day it falls in.
struct ZoneYear {
  bool ok = false;              // the zone was found and the year read
  double standardOffset_h = 0;  // hours east of UTC on 1 January, daylight saving left out
  bool steadyOffset = true;     // the standard offset does not change within the year
  bool anyDS = false;           // daylight saving is in force at some time of the year
  // When anyDS: daylight saving in force from DS_Start to DS_End (DS_End before
  // DS_Start: across the new year; equal: the whole year). A year with only a
  // start runs to the next 1 January; one with only an end begins on 1 January.
  double DS_Start = 0, DS_End = 0;
  int changes = 0;              // changes into or out of daylight saving within the year
  bool oneHour = true;          // every change moves the clock by exactly one hour
};
ZoneYear ZoneChangesOfYear(const std::string& name, int year);

}  // namespace umbra

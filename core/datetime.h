// Date-times as day numbers: days since 30 December 1899, the fraction of a
// day being the time of day. Conversions use the proleptic Gregorian
// calendar (std::chrono), never the machine's time zone.
#pragma once

#include <cstdint>
#include <string>

namespace umbra {

// The English name of month 1..12 ("January"), whatever the locale: the
// reports, figures and assessments write dates in these words. Any other
// number wraps as (month + 11) % 12, so that nothing reads out of the table.
const char* MonthName(unsigned month);
// "21 June": the day and the month's English name.
std::string DayMonthText(unsigned day, unsigned month);

// Julian Day = date-time + JulianDayOffset.
inline constexpr double JulianDayOffset = 2415018.5;
inline constexpr double SecondsPerDay = 86400.0;
inline constexpr double MSecsPerDay = 86400000.0;

struct CivilDateTime {
  int year = 1899;
  unsigned month = 12;  // 1..12
  unsigned day = 30;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int msec = 0;
};

// Day number of midnight at the start of the date. REQUIRES: a valid date.
double EncodeDate(int year, unsigned month, unsigned day);
// false (and out untouched) when the date does not exist.
bool TryEncodeDate(int year, unsigned month, unsigned day, double& out);
// Fraction of a day for a clock time.
double EncodeTime(int hour, int minute, int second, int msec = 0);
// The date-time rounded to the nearest millisecond, split into its parts
// (23:59:59.9996 becomes midnight of the next day).
CivilDateTime DecodeDateTime(double dt);
// Midnight at the start of dt's day (floor).
double DateOf(double dt);
// Fraction of the day.
double TimeOf(double dt);
int YearOf(double dt);
// 0 = Sunday .. 6 = Saturday.
unsigned DayOfWeek(double dt);
// Same day-of-month months later (or earlier); a day the target month lacks
// becomes its last day. The time of day is kept.
double IncMonth(double dt, int months);
// dt plus seconds, the result kept to the millisecond.
double IncSeconds(double dt, double seconds);
// Today's date at midnight, by the machine's local calendar (for the window's
// "today" only).
double Today();

}  // namespace umbra

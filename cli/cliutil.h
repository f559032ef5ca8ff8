// Text helpers of the console program: parsing its option values and
// formatting what it prints. Kept apart from main.cpp so they can be tested.
#pragma once

#include <string>
#include <string_view>

#include "core/status.h"
#include "engine/run.h"

namespace umbra {

// A decimal number with a point as the decimal separator, whatever the
// locale (option values on the command line); optional sign, exponent
// allowed. false for anything else, including infinities and NaN.
bool ParsePlainNumber(std::string_view text, double& out);

// "YYYY-MM-DD" into the day number of its midnight. false for anything
// else, including dates that do not exist.
bool ParseIsoDate(std::string_view text, double& day);
// "YYYY-MM-DDTHH:MM" or "YYYY-MM-DDTHH:MM:SS" (24-hour clock) into a
// date-time. false for anything else.
bool ParseIsoDateTime(std::string_view text, double& dt);
// The years the console takes dates in: those the solar formulas are stated
// for (the Meeus polynomials of the sun's position and the solstices and
// equinoxes, years 1000 to 3000). Far outside them the sun's place drifts
// without a word, so a date there is refused rather than computed.
inline constexpr int kFirstDateYear = 1000;
inline constexpr int kLastDateYear = 3000;
// The value of a date option: "YYYY-MM-DD" (ParseIsoDate) in the years
// kFirstDateYear..kLastDateYear. On failure the message names the option
// and the value ("--date '2024-02-30' is not a date YYYY-MM-DD") or states
// the years; day is then unchanged.
Status ParseDateOption(const char* option, std::string_view text, double& day);
// The same for a local time "YYYY-MM-DDTHH:MM[:SS]" (ParseIsoDateTime).
Status ParseDateTimeOption(const char* option, std::string_view text, double& dt);
// A year option in the same years; the message names the option.
Status CheckYearOption(const char* option, int year);

// "YYYY-MM-DD" of the day containing dt.
std::string FormatIsoDate(double dt);
// "YYYY-MM-DDTHH:MM:SS" of dt rounded to the nearest second (halves up).
std::string FormatIsoDateTime(double dt);

// The daylight-saving rule indices of the console's --ds-start and --ds-end:
// each within its table (0 to DSStartValues.size() - 1, 0 to
// DSEndValues.size() - 1). The message names the option and the range.
Status CheckDaylightSavingRules(int dsStart, int dsEnd);

// The ends of the daily window the window's lists offer. Start: "sunrise"
// or a clock time from 4:00 to 17:00 in 15-minute steps; stop: "sunset" or
// 7:00 to 20:00. Times are "H:MM" or "HH:MM" on the 24-hour clock; the
// words compare without regard to case. On failure the message names the
// option and lists what is allowed, and bound is unchanged.
Status ParseStartTime(std::string_view text, DayBound& start);
Status ParseStopTime(std::string_view text, DayBound& stop);
// The window's check of the two lists: a stop clock time earlier than the
// start clock time is refused ("Stop Time cannot be less than Start Time").
bool StopBeforeStart(const DayBound& start, const DayBound& stop);
inline constexpr char kStopBeforeStartTime[] = "Stop Time cannot be less than Start Time";

// "day", "2days", "week" or "month" (the window's frequency list); false
// for anything else, frequency unchanged.
bool ParseFrequency(std::string_view text, DateFrequency& frequency);

// A message or a name as printed on a terminal: "\r\n" becomes "\n", and
// the other control characters (an escape, a bell, a lone "\r", DEL) are
// shown escaped as "\x1b", a C1 control in UTF-8 as "\u009b"; "\n" and
// "\t" stay.
std::string ConsoleText(std::string_view text);

// One progress line: a bar over the steps, dates done of total, steps done
// of total, elapsed time and (once something is done) the remaining time.
std::string ProgressLine(int datesDone, int datesTotal, long stepsDone, long stepsTotal,
                         double elapsed_s, int width);

}  // namespace umbra

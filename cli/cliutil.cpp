#include "cli/cliutil.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <charconv>
#include <cstdio>

#include "core/datetime.h"
#include "engine/progress.h"
#include "solar/solar.h"

namespace umbra {
namespace {

// Reads exactly n digits at text[pos]; false otherwise.
bool Digits(std::string_view text, size_t pos, size_t n, int& out) {
  if (pos + n > text.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    v = v * 10 + (text[i] - '0');
  }
  out = v;
  return true;
}

bool ParseDatePart(std::string_view text, double& day) {
  int y = 0, m = 0, d = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  if (!Digits(text, 0, 4, y) || !Digits(text, 5, 2, m) || !Digits(text, 8, 2, d)) return false;
  if (m < 1 || d < 1) return false;
  return TryEncodeDate(y, static_cast<unsigned>(m), static_cast<unsigned>(d), day);
}

// "H:MM" or "HH:MM" into minutes after midnight; -1 when malformed.
int ClockMinutes(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon < 1 || colon > 2 || text.size() != colon + 3) return -1;
  int h = 0, m = 0;
  if (!Digits(text, 0, colon, h) || !Digits(text, colon + 1, 2, m)) return -1;
  if (h > 23 || m > 59) return -1;
  return h * 60 + m;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The word for the sun's end, or a clock time of the window's list: from
// first_min to last_min in its steps.
Status ParseListTime(std::string_view text, std::string_view word, int first_min, int last_min, const char* option,
                     const char* first, const char* second, const char* last, DayBound& bound) {
  if (EqualsNoCase(text, word)) {
    bound = DayBound::Sun();
    return Status::OK();
  }
  const int minutes = ClockMinutes(text);
  if (minutes >= first_min && minutes <= last_min && (minutes - first_min) % kClockStep_min == 0) {
    bound = DayBound::Clock(minutes);
    return Status::OK();
  }
  return Status::Error(std::string(option) + " '" + std::string(text) + "' is not allowed: use " +
                       std::string(word) + " or a time from " + first + " to " + last +
                       " in 15-minute steps (H:MM, 24-hour clock, e.g. " + first + ", " + second + ", ..., " +
                       last + ")");
}

}  // namespace

bool ParsePlainNumber(std::string_view text, double& out) {
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) return false;
  }
  if (text.empty()) return false;
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

bool ParseIsoDate(std::string_view text, double& day) { return ParseDatePart(text, day); }

namespace {

Status OutsideYears(const char* option, std::string_view text) {
  return Status::Error(std::string(option) + " '" + std::string(text) + "' is outside the years " +
                       std::to_string(kFirstDateYear) + " to " + std::to_string(kLastDateYear) +
                       ", for which the solar formulas are stated");
}

bool InYears(double day) {
  const int year = DecodeDateTime(day).year;
  return year >= kFirstDateYear && year <= kLastDateYear;
}

}  // namespace

Status ParseDateOption(const char* option, std::string_view text, double& day) {
  double d = 0;
  if (!ParseIsoDate(text, d)) {
    // a well-formed date of a year the calendar cannot hold (0000) is outside the years too
    int y = 0;
    if (text.size() == 10 && Digits(text, 0, 4, y) && (y < kFirstDateYear || y > kLastDateYear)) {
      return OutsideYears(option, text);
    }
    return Status::Error(std::string(option) + " '" + std::string(text) + "' is not a date YYYY-MM-DD");
  }
  if (!InYears(d)) return OutsideYears(option, text);
  day = d;
  return Status::OK();
}

Status ParseDateTimeOption(const char* option, std::string_view text, double& dt) {
  double d = 0;
  if (!ParseIsoDateTime(text, d)) {
    int y = 0;
    if ((text.size() == 16 || text.size() == 19) && Digits(text, 0, 4, y) &&
        (y < kFirstDateYear || y > kLastDateYear)) {
      return OutsideYears(option, text);
    }
    return Status::Error(std::string(option) + " '" + std::string(text) +
                         "' is not a local time YYYY-MM-DDTHH:MM[:SS]");
  }
  if (!InYears(d)) return OutsideYears(option, text);
  dt = d;
  return Status::OK();
}

Status CheckYearOption(const char* option, int year) {
  if (year >= kFirstDateYear && year <= kLastDateYear) return Status::OK();
  return Status::Error(std::string(option) + " " + std::to_string(year) + " is outside the years " +
                       std::to_string(kFirstDateYear) + " to " + std::to_string(kLastDateYear) +
                       ", for which the solar formulas are stated");
}

Status CheckDaylightSavingRules(int dsStart, int dsEnd) {
  const int starts = static_cast<int>(DSStartValues.size()), ends = static_cast<int>(DSEndValues.size());
  if (dsStart < 0 || dsStart >= starts) {
    return Status::Error("--ds-start " + std::to_string(dsStart) + " is not a start rule: use 0 to " +
                         std::to_string(starts - 1));
  }
  if (dsEnd < 0 || dsEnd >= ends) {
    return Status::Error("--ds-end " + std::to_string(dsEnd) + " is not an end rule: use 0 to " +
                         std::to_string(ends - 1));
  }
  return Status::OK();
}

bool ParseIsoDateTime(std::string_view text, double& dt) {
  if (text.size() != 16 && text.size() != 19) return false;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return false;
  double day = 0;
  if (!ParseDatePart(text.substr(0, 10), day)) return false;
  int h = 0, m = 0, s = 0;
  if (!Digits(text, 11, 2, h) || text[13] != ':' || !Digits(text, 14, 2, m)) return false;
  if (text.size() == 19 && (text[16] != ':' || !Digits(text, 17, 2, s))) return false;
  if (h > 23 || m > 59 || s > 59) return false;
  dt = day + EncodeTime(h, m, s);
  return true;
}

std::string FormatIsoDate(double dt) {
  CivilDateTime c = DecodeDateTime(DateOf(dt));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", c.year, c.month, c.day);
  return buf;
}

std::string FormatIsoDateTime(double dt) {
  // whole seconds counted from the epoch, so a half second rounds up whatever the sign of dt
  const double secs = std::floor(dt * SecondsPerDay + 0.5);
  const double days = std::floor(secs / SecondsPerDay);
  long long rem = static_cast<long long>(secs - days * SecondsPerDay);
  CivilDateTime c = DecodeDateTime(days);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", c.year, c.month, c.day, rem / 3600,
                rem / 60 % 60, rem % 60);
  return buf;
}

Status ParseStartTime(std::string_view text, DayBound& start) {
  return ParseListTime(text, "sunrise", kFirstStartClock_min, kLastStartClock_min, "--start", "4:00", "4:15",
                       "17:00", start);
}

Status ParseStopTime(std::string_view text, DayBound& stop) {
  return ParseListTime(text, "sunset", kFirstStopClock_min, kLastStopClock_min, "--stop", "7:00", "7:15", "20:00",
                       stop);
}

bool StopBeforeStart(const DayBound& start, const DayBound& stop) {
  return !start.sun && !stop.sun && stop.minutes < start.minutes;
}

bool ParseFrequency(std::string_view text, DateFrequency& frequency) {
  if (text == "day") {
    frequency = DateFrequency::Day;
  } else if (text == "2days") {
    frequency = DateFrequency::TwoDays;
  } else if (text == "week") {
    frequency = DateFrequency::Week;
  } else if (text == "month") {
    frequency = DateFrequency::Month;
  } else {
    return false;
  }
  return true;
}

std::string ConsoleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto escape = [&out](unsigned code, const char* form) {
    char buf[8];
    std::snprintf(buf, sizeof buf, form, code);
    out += buf;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
      escape(c, "\\x%02x");  // an escape or a bell from a file never reaches the terminal
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      escape(static_cast<unsigned char>(text[++i]), "\\u%04x");  // a C1 control in UTF-8
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string ProgressLine(int datesDone, int datesTotal, long stepsDone, long stepsTotal, double elapsed_s,
                         int width) {
  auto clock = [](double s) {
    long t = static_cast<long>(std::max(0.0, std::round(s)));
    char buf[32];
    if (t >= 3600) {
      std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", t / 3600, t / 60 % 60, t % 60);
    } else {
      std::snprintf(buf, sizeof buf, "%ld:%02ld", t / 60, t % 60);
    }
    return std::string(buf);
  };
  const double frac = ProgressFraction(datesDone, datesTotal, stepsDone, stepsTotal);
  std::string tail = " dates " + std::to_string(datesDone) + "/" + std::to_string(datesTotal) + "  steps " +
                     std::to_string(stepsDone) + "/" + std::to_string(stepsTotal) + "  elapsed " +
                     clock(elapsed_s);
  if (frac > 0) {
    tail += "  remaining " + clock(RemainingSeconds(elapsed_s, frac));
  } else {
    tail += "  remaining --:--";
  }
  int barWidth = std::max(10, width - static_cast<int>(tail.size()) - 2);
  int filled = static_cast<int>(std::floor(frac * barWidth));
  return "[" + std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(barWidth - filled), '.') + "]" + tail;
}

}  // namespace umbra

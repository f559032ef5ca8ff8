#include "core/datetime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

namespace umbra {
namespace {

using namespace std::chrono;

constexpr sys_days kEpoch = sys_days{year{1899} / December / 30};

long long FloorDiv(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

double EncodeDate(int y, unsigned m, unsigned d) {
  const year_month_day ymd{year{y}, month{m}, day{d}};
  return static_cast<double>((sys_days{ymd} - kEpoch).count());
}

bool TryEncodeDate(int y, unsigned m, unsigned d, double& out) {
  const year_month_day ymd{year{y}, month{m}, day{d}};
  if (!ymd.ok()) return false;
  out = static_cast<double>((sys_days{ymd} - kEpoch).count());
  return true;
}

double EncodeTime(int hour, int minute, int second, int msec) {
  return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / MSecsPerDay;
}

CivilDateTime DecodeDateTime(double dt) {
  CivilDateTime c;
  if (!std::isfinite(dt) || std::fabs(dt) > 4.0e6) return c;
  const long long total = std::llround(dt * MSecsPerDay);
  const long long days = FloorDiv(total, 86400000LL);
  long long ms = total - days * 86400000LL;
  const year_month_day ymd{kEpoch + sys_days::duration{days}};
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<unsigned>(ymd.month());
  c.day = static_cast<unsigned>(ymd.day());
  c.hour = static_cast<int>(ms / 3600000LL);
  ms %= 3600000LL;
  c.minute = static_cast<int>(ms / 60000LL);
  ms %= 60000LL;
  c.second = static_cast<int>(ms / 1000LL);
  c.msec = static_cast<int>(ms % 1000LL);
  return c;
}

double DateOf(double dt) { return std::floor(dt); }

double TimeOf(double dt) { return dt - std::floor(dt); }

int YearOf(double dt) {
  const year_month_day ymd{kEpoch + sys_days::duration{static_cast<long long>(std::floor(dt))}};
  return static_cast<int>(ymd.year());
}

unsigned DayOfWeek(double dt) {
  const sys_days d = kEpoch + sys_days::duration{static_cast<long long>(std::floor(dt))};
  return weekday{d}.c_encoding();
}

double IncMonth(double dt, int months) {
  const double day0 = std::floor(dt);
  const double frac = dt - day0;
  year_month_day ymd{kEpoch + sys_days::duration{static_cast<long long>(day0)}};
  year_month ym = year_month{ymd.year(), ymd.month()} + std::chrono::months{months};
  const unsigned last = static_cast<unsigned>((ym / std::chrono::last).day());
  const unsigned d = std::min(static_cast<unsigned>(ymd.day()), last);
  const year_month_day out{ym.year(), ym.month(), day{d}};
  return static_cast<double>((sys_days{out} - kEpoch).count()) + frac;
}

double IncSeconds(double dt, double seconds) {
  const double v = dt + seconds / SecondsPerDay;
  return std::round(v * MSecsPerDay) / MSecsPerDay;
}

double Today() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return EncodeDate(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                    static_cast<unsigned>(tm.tm_mday));
}

const char* MonthName(unsigned month) {
  static const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
  return kMonths[(month + 11) % 12];
}

std::string DayMonthText(unsigned day, unsigned month) { return std::to_string(day) + " " + MonthName(month); }

}  // namespace umbra

#include "core/textfmt.h"

#include <langinfo.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/datetime.h"

namespace umbra {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::string TwoDigits(int v) {
  std::string s(2, '0');
  s[0] = static_cast<char>('0' + (v / 10) % 10);
  s[1] = static_cast<char>('0' + v % 10);
  return s;
}

}  // namespace

char LocaleDecimalSeparator() {
  const std::lconv* lc = std::localeconv();
  if (lc == nullptr || lc->decimal_point == nullptr || lc->decimal_point[0] == '\0') return '.';
  return lc->decimal_point[0];
}

std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  if (v == 0.0) return "0";

  // 15 significant digits: d.dddddddddddddde[+-]XX
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", std::fabs(v));
  std::string digits;
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits.push_back(*p);
  const int exp10 = (*p == 'e') ? std::atoi(p + 1) : 0;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  const char sep = LocaleDecimalSeparator();
  std::string out = v < 0 ? "-" : "";
  // The decision uses the exponent after rounding to 15 digits, so a value
  // that shows as 0.00001 or as 1E15 is written the way it shows.
  if (exp10 >= -5 && exp10 < 15) {
    if (exp10 >= 0) {
      const size_t intLen = static_cast<size_t>(exp10) + 1;
      if (digits.size() <= intLen) {
        out += digits + std::string(intLen - digits.size(), '0');
      } else {
        out += digits.substr(0, intLen);
        out += sep;
        out += digits.substr(intLen);
      }
    } else {
      out += '0';
      out += sep;
      out += std::string(static_cast<size_t>(-exp10 - 1), '0');
      out += digits;
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += sep;
      out += digits.substr(1);
    }
    out += 'E';
    if (exp10 < 0) out += '-';
    out += std::to_string(std::abs(exp10));
  }
  return out;
}

std::string MonthAbbrev(unsigned month) {
  static const nl_item kItems[12] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4,  ABMON_5,  ABMON_6,
                                     ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
  if (month < 1 || month > 12) return "";
  const char* s = nl_langinfo(kItems[month - 1]);
  return s ? std::string(s) : std::string();
}

std::string FormatDate_ddmmmyy(double dt) {
  const CivilDateTime c = DecodeDateTime(dt);
  return TwoDigits(static_cast<int>(c.day)) + "-" + MonthAbbrev(c.month) + "-" +
         TwoDigits(((c.year % 100) + 100) % 100);
}

std::string FormatTime_hhmm(double dt) {
  const CivilDateTime c = DecodeDateTime(dt);
  return TwoDigits(c.hour) + ":" + TwoDigits(c.minute);
}

std::string FormatTime_hhmmss(double dt) {
  const CivilDateTime c = DecodeDateTime(dt);
  return TwoDigits(c.hour) + ":" + TwoDigits(c.minute) + ":" + TwoDigits(c.second);
}

bool ParseLocaleReal(std::string_view text, double& out) {
  const std::string s(Trim(text));
  if (s.empty()) return false;
  // strtod would also take hex floats, "inf" and "nan"; the format has none.
  for (char ch : s)
    if (!((ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == 'e' || ch == 'E' ||
          ch == LocaleDecimalSeparator()))
      return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0' || errno == ERANGE) return false;
  out = v;
  return true;
}

bool ParseInteger(std::string_view text, int& out) {
  const std::string s(Trim(text));
  if (s.empty()) return false;
  size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i >= s.size()) return false;
  for (size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace umbra

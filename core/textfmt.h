// The one number formatter and the one date formatter of the program.
// Both follow the C library's current locale (LC_NUMERIC for the decimal
// separator, LC_TIME for month names); the programs call setlocale(LC_ALL, "")
// at start, so the user's locale applies.
#pragma once

#include <string>
#include <string_view>

namespace umbra {

// The locale's decimal separator (first character of localeconv's).
char LocaleDecimalSeparator();

// General decimal form, at most 15 significant digits, no trailing zeros, the
// locale's decimal separator; scientific ("1.5E-6", "1E20") below 0.00001 in
// magnitude or from 1E15 up. NaN and infinities as "NAN", "INF", "-INF".
std::string FormatFloat(double v);

// The locale's abbreviated month name, month 1..12 ("Jan" in English).
std::string MonthAbbrev(unsigned month);

// "dd-mmm-yy": 21 June 2024 gives "21-Jun-24" in English.
std::string FormatDate_ddmmmyy(double dt);
// "hh:mm" and "hh:mm:ss", 24-hour clock, from the millisecond-rounded time.
std::string FormatTime_hhmm(double dt);
std::string FormatTime_hhmmss(double dt);

// Whole-text parse of a real in the locale's number format (surrounding
// blanks allowed). false when the text is not a complete number.
bool ParseLocaleReal(std::string_view text, double& out);
// Whole-text parse of a decimal integer (optional sign, surrounding blanks).
bool ParseInteger(std::string_view text, int& out);

}  // namespace umbra

// The user's settings, "Umbrascope.ini", section "Settings".
//
// Keys, in the order they are written: MinAltitude, ShowDebugInfo,
// StartTime, StopTime, Interval, Frequency, DateRange, then UseDate1, Date1
// .. UseDate8, Date8. Booleans are "1"/"0" (any non-zero integer reads as
// true); dates are text in the user's short date format with a four-digit
// year. A missing file, key or unreadable value reads as the default.
//
// Section "Options" holds the keys added since: WriteSummary ("1"/"0",
// default "0"), written after the "Settings" section so that the older keys
// keep their place.
//
// Section "Recent" holds the studies opened last, most recent first: Study1
// .. Study6, each an exchange folder (with its trailing '/') or a scene
// file; an empty key is no study, and the section is written only once a
// study is listed.
#pragma once

#include <QDate>
#include <QString>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/ini.h"

namespace umbra::ui {

inline constexpr char kSettingsFileName[] = "Umbrascope.ini";
inline constexpr char kSettingsSection[] = "Settings";
inline constexpr char kOptionsSection[] = "Options";
inline constexpr char kRecentSection[] = "Recent";
inline constexpr std::size_t kMaxRecentStudies = 6;

struct UserSettings {
  int MinAltitude = 1;         // degrees
  bool DateRange = true;       // the "Date Range" page is active
  bool ShowDebugInfo = false;
  QString StartTime;           // text of the start-time entry; "" none
  QString StopTime;
  int Interval = 15;           // as stored; the window's box clamps to 1..120
  QString Frequency = QStringLiteral("Every Day");
  std::array<std::optional<QDate>, 8> Dates{};  // nullopt: missing or unreadable
  std::array<bool, 8> UseDates{};
  bool WriteSummary = false;   // [Options]: a sun-hours summary beside the results
  std::vector<std::string> RecentStudies;  // [Recent]: most recent first, at most kMaxRecentStudies
};

// recent with study put first: an earlier entry of the same study is taken
// out, and the list cut to kMaxRecentStudies.
std::vector<std::string> WithRecentStudy(std::vector<std::string> recent, const std::string& study);

UserSettings ReadUserSettings(const IniFile& ini);
// Writes every key, in the key order above, into ini. A date that is not set
// is written as an empty text.
void WriteUserSettings(IniFile& ini, const UserSettings& s);

// The user's short date format (QLocale()), with a two-digit year widened to
// four digits so that a saved date keeps its century.
QString SettingsDateFormat();
QString SettingsDateText(const QDate& date);
// Reads a date in SettingsDateFormat(), or else in the plain short format
// (a two-digit year then means 2000..2099). nullopt when neither parses.
std::optional<QDate> ParseSettingsDate(const QString& text);

// Where the settings live: beside the executable (programDir, with its
// trailing '/') when that folder can be written; otherwise in the user's
// configuration folder ($XDG_CONFIG_HOME/Umbrascope/, usually
// ~/.config/Umbrascope/). When the program folder is read-only and the
// configuration folder holds no settings yet, a file beside the executable
// is still read (an installed default).
std::string SettingsReadPath(const std::string& programDir);
// The path to save to; creates the configuration folder when it is used.
// "" when no place could be found.
std::string SettingsWritePath(const std::string& programDir);
std::string UserConfigSettingsPath();

}  // namespace umbra::ui

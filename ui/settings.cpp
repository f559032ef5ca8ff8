/*
 * Turns an IniFile held in memory into UserSettings and back, converts the dates in it to and from
 * text, and picks the path of the settings file. Loading and saving the file is the caller's part:
 * SettingsReadPath, load, ReadUserSettings at the start; WriteUserSettings, SettingsWritePath,
 * save at the end. Both date directions use SettingsDateFormat, which follows Qt's default locale
 * at the time of the call, so a date saved under one locale may not read under another.
 */
#include "ui/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>

#include "core/fileutil.h"

namespace umbra::ui {

namespace {
std::string Key(const char* base, int k) { return std::string(base) + std::to_string(k); }
}  // namespace

// The list is taken by value, so study may refer to an entry of the caller's own list; with a
// reference, erase would shift the text under it. Entries match by exact text: "/b" and "/b/" are
// two studies.
std::vector<std::string> WithRecentStudy(std::vector<std::string> recent, const std::string& study) {
  recent.erase(std::remove(recent.begin(), recent.end(), study), recent.end());
  recent.insert(recent.begin(), study);
  if (recent.size() > kMaxRecentStudies) recent.resize(kMaxRecentStudies);
  return recent;
}

// The defaults given here repeat the member initialisers of UserSettings, so a change to one needs
// the same change to the other.
UserSettings ReadUserSettings(const IniFile& ini) {
  const std::string sec = kSettingsSection;
  UserSettings s;
  s.MinAltitude = ini.ReadInteger(sec, "MinAltitude", 1);
  s.DateRange = ini.ReadBool(sec, "DateRange", true);
  s.ShowDebugInfo = ini.ReadBool(sec, "ShowDebugInfo", false);
  s.StartTime = QString::fromStdString(ini.ReadString(sec, "StartTime", ""));
  s.StopTime = QString::fromStdString(ini.ReadString(sec, "StopTime", ""));
  s.Interval = ini.ReadInteger(sec, "Interval", 15);
  s.Frequency = QString::fromStdString(ini.ReadString(sec, "Frequency", "Every Day"));
  for (int k = 1; k <= 8; ++k) {
    const auto i = static_cast<size_t>(k - 1);
    s.UseDates[i] = ini.ReadBool(sec, Key("UseDate", k), false);
    // A missing key reads as "", which parses to nullopt.
    s.Dates[i] = ParseSettingsDate(QString::fromStdString(ini.ReadString(sec, Key("Date", k), "")));
  }
  s.WriteSummary = ini.ReadBool(kOptionsSection, "WriteSummary", false);
  for (std::size_t k = 1; k <= kMaxRecentStudies; ++k) {
    const std::string study = ini.ReadString(kRecentSection, "Study" + std::to_string(k), "");
    // Empty keys and repeats are skipped and the rest close up, so an entry's position need not
    // match its key number.
    if (!study.empty() && std::find(s.RecentStudies.begin(), s.RecentStudies.end(), study) == s.RecentStudies.end())
      s.RecentStudies.push_back(study);
  }
  return s;
}

// In a fresh file the keys appear in the order of these calls, which the settings test checks.
void WriteUserSettings(IniFile& ini, const UserSettings& s) {
  const std::string sec = kSettingsSection;
  ini.WriteInteger(sec, "MinAltitude", s.MinAltitude);
  ini.WriteBool(sec, "ShowDebugInfo", s.ShowDebugInfo);
  ini.WriteString(sec, "StartTime", s.StartTime.toStdString());
  ini.WriteString(sec, "StopTime", s.StopTime.toStdString());
  ini.WriteInteger(sec, "Interval", s.Interval);
  ini.WriteString(sec, "Frequency", s.Frequency.toStdString());
  ini.WriteBool(sec, "DateRange", s.DateRange);
  for (int k = 1; k <= 8; ++k) {
    const auto i = static_cast<size_t>(k - 1);
    ini.WriteBool(sec, Key("UseDate", k), s.UseDates[i]);
    // Writing the empty text also clears an older date from the file, including one that could not
    // be read.
    ini.WriteString(sec, Key("Date", k), s.Dates[i] ? SettingsDateText(*s.Dates[i]).toStdString() : "");
  }
  ini.WriteBool(kOptionsSection, "WriteSummary", s.WriteSummary);
  // no section at all until a study was opened; an entry no longer in the list is emptied
  for (std::size_t k = 0; k < kMaxRecentStudies; ++k) {
    const std::string key = "Study" + std::to_string(k + 1);
    if (k < s.RecentStudies.size()) {
      ini.WriteString(kRecentSection, key, s.RecentStudies[k]);
    } else if (ini.HasKey(kRecentSection, key)) {
      ini.WriteString(kRecentSection, key, "");
    }
  }
}

static bool HasFourDigitYear(const QString& format) { return format.contains(QStringLiteral("yyyy")); }

QString SettingsDateFormat() {
  QString f = QLocale().dateFormat(QLocale::ShortFormat);
  // The check comes first because replace would also match inside "yyyy" and double it. "M/d/yy"
  // becomes "M/d/yyyy".
  if (!HasFourDigitYear(f)) f.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
  return f;
}

QString SettingsDateText(const QDate& date) { return QLocale().toString(date, SettingsDateFormat()); }

std::optional<QDate> ParseSettingsDate(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  const QLocale loc;
  // The four-digit form is tried first as it is the one that gets saved.
  QDate d = loc.toDate(t, SettingsDateFormat());
  if (d.isValid()) return d;
  const QString shortFormat = loc.dateFormat(QLocale::ShortFormat);
  // With "M/d/yy", "3/20/31" reads as 1931 here and the century step below makes it 2031.
  d = loc.toDate(t, shortFormat);
  if (!d.isValid()) return std::nullopt;
  // Qt reads a two-digit year as 19yy; the pickers only hold 2020 onwards.
  if (!HasFourDigitYear(shortFormat) && d.year() < 2000) d = d.addYears(100);
  return d;
}

// Gives the path without creating anything; empty when Qt knows no configuration folder.
std::string UserConfigSettingsPath() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (base.isEmpty()) return {};
  return QDir(base).filePath(QStringLiteral("Umbrascope/") + QLatin1String(kSettingsFileName)).toStdString();
}

std::string SettingsReadPath(const std::string& programDir) {
  const std::string beside = programDir + kSettingsFileName;
  // A writable program folder wins even when it holds no file yet and the configuration folder
  // does.
  if (FolderWritable(programDir)) return beside;
  const std::string config = UserConfigSettingsPath();
  if (!config.empty() && FileExists(config)) return config;
  return beside;
}

// Makes the same first choice as SettingsReadPath, so a writable program folder is both read and
// saved. programDir must end in '/', as the file name is simply appended.
std::string SettingsWritePath(const std::string& programDir) {
  if (FolderWritable(programDir)) return programDir + kSettingsFileName;
  const std::string config = UserConfigSettingsPath();
  if (config.empty()) return {};
  QDir().mkpath(QFileInfo(QString::fromStdString(config)).absolutePath());
  return config;
}

}  // namespace umbra::ui

/*
 * Checks the settings by parsing ini text in memory, reading it into UserSettings and writing it
 * back, then checks the dates under several locales and the choice of the file's place. Two things
 * the tests change belong to the whole process: Qt's default locale, which ScopedQtLocale puts
 * back, and XDG_CONFIG_HOME, which the last test restores itself. A test that expects a date in a
 * given notation has to set the locale first.
 */
#include "ui/settings.h"

#include <gtest/gtest.h>

#include <QLocale>

#include "core/fileutil.h"
#include "ui/test_support.h"

namespace umbra::ui {
namespace {

// Sets Qt's default locale for one scope. It has to be a named variable: an unnamed temporary
// would restore the old locale at the end of its own statement.
class ScopedQtLocale {
 public:
  // QLocale() copies the current default, and the member is initialised before the body replaces
  // it. Nested scopes unwind in reverse order, so each restores what it found.
  explicit ScopedQtLocale(const QLocale& l) : saved_(QLocale()) { QLocale::setDefault(l); }
  ~ScopedQtLocale() { QLocale::setDefault(saved_); }

 private:
  QLocale saved_;
};

TEST(UserSettings, MissingKeysGiveDefaults) {
  IniFile ini;
  // The key is present but in another section, so its 9 must not be picked up.
  ini.Parse("[Other]\nMinAltitude=9\n");
  const UserSettings s = ReadUserSettings(ini);
  EXPECT_EQ(s.MinAltitude, 1);
  EXPECT_TRUE(s.DateRange);
  EXPECT_FALSE(s.ShowDebugInfo);
  EXPECT_EQ(s.StartTime, "");
  EXPECT_EQ(s.StopTime, "");
  EXPECT_EQ(s.Interval, 15);
  EXPECT_EQ(s.Frequency, "Every Day");
  for (size_t k = 0; k < 8; ++k) {
    EXPECT_FALSE(s.Dates[k].has_value()) << "Date" << k + 1;
    EXPECT_FALSE(s.UseDates[k]) << "UseDate" << k + 1;
  }
  EXPECT_FALSE(s.WriteSummary);
}

TEST(UserSettings, KeysIgnoreCaseAndWrongKindsGiveDefaults) {
  // "12/21/2031" is month first, which needs the United States format.
  ScopedQtLocale en(QLocale(QLocale::English, QLocale::UnitedStates));
  IniFile ini;
  ini.Parse(
      "[settings]\r\nminaltitude=6\r\nDATERANGE=0\r\nShowDebugInfo=7\r\nInterval=fast\r\n"
      "usedate3=1\r\ndate1=12/21/2031\r\nDate2=not a date\r\n");
  const UserSettings s = ReadUserSettings(ini);
  EXPECT_EQ(s.MinAltitude, 6);
  EXPECT_FALSE(s.DateRange);
  EXPECT_TRUE(s.ShowDebugInfo);  // any non-zero integer
  // "fast" is no integer, so the default stands.
  EXPECT_EQ(s.Interval, 15);
  // Keys count from 1 and the arrays from 0: usedate3 lands in slot 2.
  EXPECT_TRUE(s.UseDates[2]);
  ASSERT_TRUE(s.Dates[0].has_value());
  EXPECT_EQ(*s.Dates[0], QDate(2031, 12, 21));
  EXPECT_FALSE(s.Dates[1].has_value());
}

TEST(UserSettings, WrittenInKeyOrderWithBooleansAsDigits) {
  UserSettings s;
  s.MinAltitude = 6;
  s.ShowDebugInfo = true;
  s.StartTime = "9:00am";
  s.StopTime = "Sunset";
  s.Interval = 120;
  s.Frequency = "Weekly";
  s.DateRange = false;
  s.UseDates[0] = true;
  s.Dates[0] = QDate(2031, 3, 21);
  s.WriteSummary = true;
  IniFile ini;
  WriteUserSettings(ini, s);
  const std::string text = ini.Text();
  std::vector<std::string> keys;
  std::vector<std::string> values;
  size_t pos = 0;
  // Splits the text at CRLF and keeps the lines holding '=', which leaves out section headers and
  // blank lines. A last line without CRLF runs to the end of the text; pos then passes the size
  // and the loop stops.
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) {
      keys.push_back(line.substr(0, eq));
      values.push_back(line.substr(eq + 1));
    }
    pos = end + 2;
  }
  std::vector<std::string> expected = {"MinAltitude", "ShowDebugInfo", "StartTime", "StopTime",
                                       "Interval",    "Frequency",     "DateRange"};
  for (int k = 1; k <= 8; ++k) {
    expected.push_back("UseDate" + std::to_string(k));
    expected.push_back("Date" + std::to_string(k));
  }
  expected.push_back("WriteSummary");  // the added key, in its own section after the others
  // Comparing whole vectors checks the order as well as the names. The size check that follows
  // guards the indexing into values.
  EXPECT_EQ(keys, expected);
  ASSERT_EQ(values.size(), expected.size());
  EXPECT_EQ(values.back(), "1");
  // The leading line break shows that the section comes after other text and its header starts a
  // line.
  EXPECT_NE(text.find("\r\n[Options]\r\nWriteSummary=1"), std::string::npos) << text;
  EXPECT_EQ(values[0], "6");
  EXPECT_EQ(values[1], "1");
  // Slot 6 is DateRange and slot 7 is UseDate1, counted in the expected key order.
  EXPECT_EQ(values[6], "0");
  EXPECT_EQ(values[7], "1");
  // rfind with position 0 can only match at the very start, so this means "begins with".
  EXPECT_EQ(text.rfind("[Settings]", 0), 0u);
  // Read back, the same settings.
  const UserSettings back = ReadUserSettings(ini);
  EXPECT_EQ(back.StartTime, "9:00am");
  EXPECT_EQ(back.Frequency, "Weekly");
  ASSERT_TRUE(back.Dates[0].has_value());
  EXPECT_EQ(*back.Dates[0], QDate(2031, 3, 21));
  EXPECT_TRUE(back.UseDates[0]);
  EXPECT_TRUE(back.WriteSummary);
}

// Section and key match in any case, and any non-zero integer is true, hence the 2. "yes" is no
// integer and gives the default, as does the same key under Settings.
TEST(UserSettings, WriteSummaryIsReadOnlyFromItsSection) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"[Options]\r\nWriteSummary=1\r\n", true},
      {"[options]\r\nwritesummary=2\r\n", true},
      {"[Options]\r\nWriteSummary=0\r\n", false},
      {"[Options]\r\nWriteSummary=yes\r\n", false},
      {"[Settings]\r\nWriteSummary=1\r\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    IniFile ini;
    ini.Parse(c.text);
    EXPECT_EQ(ReadUserSettings(ini).WriteSummary, c.expected) << c.text;
  }
}

// The recent studies: read in order, empty keys and repeats skipped, only the
// first six keys; written back with an entry no longer listed emptied.
TEST(UserSettings, RecentStudiesAreReadInOrderAndWrittenBack) {
  IniFile ini;
  // Study4 repeats Study1, Study2 is empty and Study7 lies beyond the six keys, so three entries
  // remain.
  ini.Parse("[Recent]\r\nStudy1=/a/scene.json\r\nStudy2=\r\nStudy3=/b/\r\nStudy4=/a/scene.json\r\nStudy5=/c/\r\n"
            "Study7=/g/\r\n");
  UserSettings s = ReadUserSettings(ini);
  EXPECT_EQ(s.RecentStudies, (std::vector<std::string>{"/a/scene.json", "/b/", "/c/"}));

  s.RecentStudies = WithRecentStudy(s.RecentStudies, "/c/");
  EXPECT_EQ(s.RecentStudies, (std::vector<std::string>{"/c/", "/a/scene.json", "/b/"}));
  WriteUserSettings(ini, s);
  EXPECT_EQ(ini.ReadString("Recent", "Study3", "?"), "/b/");
  // Study4 and Study5 still held old paths, and the shorter list must blank them. The "?" default
  // tells an emptied key from a missing one.
  EXPECT_EQ(ini.ReadString("Recent", "Study4", "?"), "");
  EXPECT_EQ(ini.ReadString("Recent", "Study5", "?"), "");
  EXPECT_EQ(ReadUserSettings(ini).RecentStudies, s.RecentStudies);

  std::vector<std::string> many;
  // Nine studies go in one by one; the last six remain, newest first.
  for (int k = 0; k < 9; ++k) many = WithRecentStudy(many, "/s" + std::to_string(k) + "/");
  EXPECT_EQ(many, (std::vector<std::string>{"/s8/", "/s7/", "/s6/", "/s5/", "/s4/", "/s3/"}));
  // no section for a list that was never filled
  IniFile fresh;
  WriteUserSettings(fresh, UserSettings{});
  EXPECT_EQ(fresh.Text().find("[Recent]"), std::string::npos);
}

TEST(UserSettings, DatesKeepTheirCenturyInEveryLocale) {
  // The locales differ in the order of day, month and year, in separators and in how many digits
  // the short year has.
  const QLocale locales[] = {QLocale(QLocale::English, QLocale::UnitedStates),
                             QLocale(QLocale::German, QLocale::Germany),
                             QLocale(QLocale::English, QLocale::UnitedKingdom), QLocale::c()};
  for (const QLocale& l : locales) {
    ScopedQtLocale scoped(l);
    // 2999 cannot survive as two digits, so it proves that the saved text carries the full year.
    for (const QDate d : {QDate(2020, 1, 1), QDate(2031, 12, 22), QDate(2999, 7, 4)}) {
      const QString text = SettingsDateText(d);
      const auto back = ParseSettingsDate(text);
      ASSERT_TRUE(back.has_value()) << l.name().toStdString() << " " << text.toStdString();
      EXPECT_EQ(*back, d) << l.name().toStdString() << " " << text.toStdString();
    }
  }
  // A two-digit year in the plain short format still reads into this century.
  ScopedQtLocale us(QLocale(QLocale::English, QLocale::UnitedStates));
  ASSERT_TRUE(ParseSettingsDate("3/20/31").has_value());
  EXPECT_EQ(*ParseSettingsDate("3/20/31"), QDate(2031, 3, 20));
  EXPECT_FALSE(ParseSettingsDate("").has_value());
  EXPECT_FALSE(ParseSettingsDate("20.3.").has_value());
}

TEST(SettingsPlace, BesideTheProgramOrInTheUserConfigFolder) {
  testing::TempFolder program, config;
  // A null value means the variable was not set at all, as opposed to set but empty. The end of
  // the test needs that difference to put back the same state.
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path()));
  EXPECT_EQ(SettingsReadPath(program.path()), program.path() + "Umbrascope.ini");
  EXPECT_EQ(SettingsWritePath(program.path()), program.path() + "Umbrascope.ini");

  // A program folder that cannot be written: the user's configuration folder.
  const std::string readOnly = program.path() + "missing/";
  // The folder "missing/" is never created, so it cannot be written whatever rights the test runs
  // with; permission bits would not stop root.
  const std::string inConfig = config.path() + "Umbrascope/Umbrascope.ini";
  // Has to come before the save below: with no file in the configuration folder, the path beside
  // the program is the answer.
  EXPECT_EQ(SettingsReadPath(readOnly), readOnly + "Umbrascope.ini");  // nothing saved there yet
  EXPECT_EQ(SettingsWritePath(readOnly), inConfig);
  IniFile ini;
  ini.WriteInteger("Settings", "Interval", 30);
  ASSERT_TRUE(ini.Save(inConfig).ok());  // the folder was made by SettingsWritePath
  // The same call as before the save now finds the file and switches to it.
  EXPECT_EQ(SettingsReadPath(readOnly), inConfig);
  if (saved.isNull())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", saved);
}

}  // namespace
}  // namespace umbra::ui

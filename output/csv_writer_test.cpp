#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/datetime.h"
#include "core/test_support.h"
#include "output/writer.h"

namespace umbra {
namespace {

using testing::ListDir;
using testing::ReadFile;
using testing::ScopedLocale;
using testing::WriteFile;

ResultRow Ok(double t, double a, double b, double c) {
  ResultRow r;
  r.time = t;
  r.pctA = a;
  r.pctB = b;
  r.pctTot = c;
  return r;
}

ResultRow WithResult(double t, TProcessResult res) {
  ResultRow r;
  r.time = t;
  r.result = res;
  r.pctA = 55;  // must not show up
  return r;
}

const double k0305 = EncodeDate(2021, 3, 3) + EncodeTime(9, 5, 0);
const double k1430 = EncodeDate(2024, 12, 21) + EncodeTime(14, 30, 0);

TEST(FormatPercent3, RoundsToThreeDecimalsHalvesToEven) {
  struct Case {
    double pct;
    const char* text;
  } cases[] = {
      {12.3456, "12.346"}, {0.0625, "0.062"},  // 62.5 is exactly halfway: down to even
      {0.1875, "0.188"},                        // 187.5: up to even
      {25, "25"},          {12.5, "12.5"},     {0, "0"},       {100, "100"},
      {0.0004, "0"},       {99.9996, "100"},   {33.333333, "33.333"},
      {-0.0001, "0"},  // a tiny negative increase prints as 0, not "-0"
  };
  ScopedLocale loc("C");
  for (const Case& c : cases) EXPECT_EQ(FormatPercent3(c.pct), c.text) << "pct " << c.pct;
}

struct LineCase {
  const char* name;
  ResultRow row;
  bool two;
  const char* english;
  const char* german;
};

TEST(CsvLine, ByteForByteInEnglishAndCommaDecimalLocales) {
  const LineCase cases[] = {
      {"two groups", Ok(k1430, 12.3456, 0.0625, 40.5), true,
       "21-Dec-24, 14:30,12.346%,0.062%,40.5%,28.154%",
       "21-Dez-24, 14:30,12,346%,0,062%,40,5%,28,154%"},
      {"increase from unrounded values", Ok(k1430, 40, 0, 40.0004), true,
       "21-Dec-24, 14:30,40%,0%,40%,0%", "21-Dez-24, 14:30,40%,0%,40%,0%"},
      {"one group", Ok(k0305, 25, 0, 25), false, "03-Mar-21, 09:05,25%", "03-Mär-21, 09:05,25%"},
      {"face not lit", WithResult(k0305, TProcessResult::WrongFace), true,
       "03-Mar-21, 09:05,Sun not shining on selected face",
       "03-Mär-21, 09:05,Sun not shining on selected face"},
      {"face not lit, one group", WithResult(k0305, TProcessResult::WrongFace), false,
       "03-Mar-21, 09:05,Sun not shining on selected face",
       "03-Mär-21, 09:05,Sun not shining on selected face"},
      {"error", WithResult(k0305, TProcessResult::ProcessError), true,
       "03-Mar-21, 09:05,Processing Error", "03-Mär-21, 09:05,Processing Error"},
  };
  for (const char* english : {"C", "en_US.UTF-8"}) {
    ScopedLocale loc(english);
    ASSERT_TRUE(loc.ok()) << english;
    for (const LineCase& c : cases) EXPECT_EQ(CsvLine(c.row, c.two), c.english) << c.name << " in " << english;
  }
  ScopedLocale loc("de_DE.UTF-8");
  ASSERT_TRUE(loc.ok()) << "de_DE.UTF-8 locale missing";
  for (const LineCase& c : cases) EXPECT_EQ(CsvLine(c.row, c.two), c.german) << c.name;
}

TEST(CsvLine, SolarNoonCarriesNoMark) {
  ScopedLocale loc("C");
  ResultRow r = Ok(k0305, 10, 0, 10);
  const std::string plain = CsvLine(r, false);
  r.solarNoon = true;
  EXPECT_EQ(CsvLine(r, false), plain);
}

class CsvFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/csvtest-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/out.csv";
    ASSERT_TRUE(loc_.ok());
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string dir_, path_;
  ScopedLocale loc_{"en_US.UTF-8"};
};

TEST_F(CsvFileTest, NewFileTwoDatesWithBlankLines) {
  std::unique_ptr<ResultWriter> w;
  ASSERT_TRUE(OpenCsvOutput(path_, ExistingFileChoice::New, true, w).ok());
  ASSERT_TRUE(w->WriteRow(Ok(k0305, 1, 2, 3)).ok());
  ASSERT_TRUE(w->WriteDateSeparator().ok());
  ASSERT_TRUE(w->WriteRow(WithResult(k0305 + 1, TProcessResult::WrongFace)).ok());
  ASSERT_TRUE(w->WriteDateSeparator().ok());
  ASSERT_TRUE(w->Finish().ok());
  EXPECT_EQ(ReadFile(path_),
            "Date, Time, Group1 %Shaded, Group2 %Shaded, Combined %Shaded, Surface %Increase\r\n"
            "03-Mar-21, 09:05,1%,2%,3%,2%\r\n"
            "\r\n"
            "04-Mar-21, 09:05,Sun not shining on selected face\r\n"
            "\r\n");
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"out.csv"}) << "temporary file left behind";
}

TEST_F(CsvFileTest, ReplaceWritesOneGroupHeaderOverOldContent) {
  WriteFile(path_, "old content\r\n");
  std::unique_ptr<ResultWriter> w;
  ASSERT_TRUE(OpenCsvOutput(path_, ExistingFileChoice::Replace, false, w).ok());
  ASSERT_TRUE(w->WriteRow(Ok(k0305, 12.5, 0, 12.5)).ok());
  ASSERT_TRUE(w->Finish().ok());
  EXPECT_EQ(ReadFile(path_), "Date, Time, %Shaded\r\n03-Mar-21, 09:05,12.5%\r\n");
}

TEST_F(CsvFileTest, AppendKeepsOldContentAndTouchesNothingUntilFinish) {
  const std::string old = "Date, Time, %Shaded\r\n01-Jan-21, 12:00,5%\r\n";
  WriteFile(path_, old);
  ::chmod(path_.c_str(), 0640);
  std::unique_ptr<ResultWriter> w;
  ASSERT_TRUE(OpenCsvOutput(path_, ExistingFileChoice::Append, false, w).ok());
  ASSERT_TRUE(w->WriteRow(Ok(k0305, 7, 0, 7)).ok());
  // a crash now would leave the old file whole
  EXPECT_EQ(ReadFile(path_), old);
  ASSERT_TRUE(w->Finish().ok());
  EXPECT_EQ(ReadFile(path_), old + "\r\n03-Mar-21, 09:05,7%\r\n");
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "permissions of the user's file changed";
}

TEST_F(CsvFileTest, AbandonLeavesExistingFileAndCreatesNone) {
  WriteFile(path_, "keep\r\n");
  for (ExistingFileChoice mode : {ExistingFileChoice::Replace, ExistingFileChoice::Append}) {
    std::unique_ptr<ResultWriter> w;
    ASSERT_TRUE(OpenCsvOutput(path_, mode, true, w).ok());
    w->Abandon();
    EXPECT_EQ(ReadFile(path_), "keep\r\n") << "mode " << static_cast<int>(mode);
  }
  const std::string fresh = dir_ + "/new.csv";
  std::unique_ptr<ResultWriter> w;
  ASSERT_TRUE(OpenCsvOutput(fresh, ExistingFileChoice::New, true, w).ok());
  w->Abandon();
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"out.csv"});
}

TEST_F(CsvFileTest, UnopenableOutputGivesTheMessage) {
  WriteFile(dir_ + "/plainfile", "x");
  struct Case {
    std::string path;
    std::string system;
  } cases[] = {
      // the folder is named, as the user would look for it
      {dir_ + "/missing/out.csv", "The folder " + dir_ + "/missing/ does not exist"},
      {dir_ + "/plainfile/out.csv", "The folder " + dir_ + "/plainfile/ cannot be used: Not a directory"},
      {dir_, "Is a directory"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<ResultWriter> w;
    const Status s = OpenCsvOutput(c.path, ExistingFileChoice::New, false, w);
    ASSERT_FALSE(s.ok()) << c.path;
    EXPECT_EQ(s.message(), std::string(kErrorOpeningOutput) + c.system) << c.path;
    EXPECT_EQ(w, nullptr);
  }
}

// A failed write (a full disk, a file size limit) never costs the previous
// file: it stays as it was, and the complete lines go to NAME.partial.csv.
TEST_F(CsvFileTest, WriteFailureKeepsTheFileAndTheCompleteLinesBesideIt) {
  const std::string old = "Date, Time, %Shaded\r\n";
  WriteFile(path_, old);
  std::unique_ptr<ResultWriter> w;
  ASSERT_TRUE(OpenCsvOutput(path_, ExistingFileChoice::Append, false, w).ok());
  ASSERT_TRUE(w->WriteRow(Ok(k0305, 1, 0, 1)).ok());

  // let the file grow by a few bytes more only: the next line is cut short
  const std::string firstPart = old + "\r\n03-Mar-21, 09:05,1%\r\n";
  struct rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = saved;
  lim.rlim_cur = firstPart.size() + 5;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
  const Status bad = w->WriteRow(Ok(k0305, 2, 0, 2));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(bad.ok());
  EXPECT_FALSE(w->WriteRow(Ok(k0305, 3, 0, 3)).ok()) << "writing went on after a failure";
  EXPECT_EQ(ReadFile(path_), old) << "target touched before Finish";
  const Status fin = w->Finish();
  ASSERT_FALSE(fin.ok());
  EXPECT_EQ(fin.message(), "File too large: " + path_ + "\r\n\r\n" + path_ +
                               " was left as it was. The rows computed are kept in " + dir_ + "/out.partial.csv.");
  EXPECT_EQ(ReadFile(path_), old);
  EXPECT_EQ(ReadFile(dir_ + "/out.partial.csv"), firstPart);
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"out.csv", "out.partial.csv"}));
}

}  // namespace
}  // namespace umbra

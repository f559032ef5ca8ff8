/*
 * Compares the listing from ShowDebugData with literal lines, settings text first and then the
 * model. Each test puts its model in a Study, by hand or by writing an exchange folder and reading
 * it back, and settings text comes from a file in a temporary folder. Coordinates are formatted by
 * the current locale, so a ScopedLocale must be in force before a listing whose numbers are
 * compared.
 */
#include "exchange/report.h"

#include <gtest/gtest.h>

#include "exchange/intake.h"
#include "core/test_support.h"

namespace umbra {
namespace {

using testing::ScopedLocale;
using testing::TempFolder;
using Lines = std::vector<std::string>;

// A small received model: the face of the worked example, one group 1
// polygon of two vertices, one empty polygon, an empty group 2.
void FillModel(Study& rs) {
  rs.SurfaceSide = {0, 0, 1};
  rs.Surface = {{0, 0, 0}, {10, 0, 0}, {10, 5.5, 0}};
  rs.Group1 = {{{0, 0, 0}, {1, 2, 3}}, {}};
  rs.Group2 = {};
}

// Of the two adjacent empty strings, the first is the empty polygon, whose two-space indent is cut
// as if it were a separator; the second is the blank line before group 2.
const Lines kModelLines = {
    "",
    "SURFACE DATA:",
    " Side: 0, 0, 1",
    " 3 Points:",
    "  0, 0, 0",
    "  10, 0, 0",
    "  10, 5.5, 0",
    "",
    "GROUP 1 DATA (2 polygons):",
    "  (0, 0, 0), (1, 2, 3)",
    "",
    "",
    "GROUP 2 DATA (0 polygons):",
};

TEST(ShowDebugData, SettingsTextThenModelByteForByte) {
  ScopedLocale c("C");
  TempFolder dir;
  dir.Put(kSettingsFile, "[Macro Information]\r\nVersion=1\r\n\r\n[Location]\r\nCity= Perth \r\n");
  Study rs;
  rs.ExchangeFolder = dir.path();
  FillModel(rs);

  // The space after Perth survives because only line ends are stripped.
  Lines expected = {"[Macro Information]", "Version=1", "", "[Location]", "City= Perth "};
  expected.insert(expected.end(), kModelLines.begin(), kModelLines.end());
  EXPECT_EQ(ShowDebugData(rs, true), expected);
  // a memo that already holds text does not get the settings again
  EXPECT_EQ(ShowDebugData(rs, false), kModelLines);
}

TEST(ShowDebugData, SettingsLinesAsAMemoLoadsThem) {
  const struct {
    const char* name;
    std::string text;
    Lines lines;
  } cases[] = {
      {"LF ends", "a\nb\n", {"a", "b"}},
      {"no final line end", "a\r\nb", {"a", "b"}},
      {"lone CR", "a\rb\r\n", {"a", "b"}},
      {"blank lines kept", "a\r\n\r\n\r\nb\r\n", {"a", "", "", "b"}},
      {"byte-order mark", "\xEF\xBB\xBF[x]\r\n", {"[x]"}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    dir.Put(kSettingsFile, c.text);
    Study rs;
    rs.ExchangeFolder = dir.path();
    const Lines got = ShowDebugData(rs, true);
    // Both calls list the same model, so dropping as many lines as the second returns leaves just
    // the settings text: two lines for "a\nb\n", none for the empty file.
    const Lines head(got.begin(), got.end() - static_cast<long>(ShowDebugData(rs, false).size()));
    EXPECT_EQ(head, c.lines) << c.name;
  }
}

TEST(ShowDebugData, NumbersInGeneralFormAndTheLocaleSeparator) {
  Study rs;
  // The sum is slightly above 0.3 in binary; rounding to 15 significant digits hides that.
  rs.SurfaceSide = {0.1 + 0.2, -1.5e-6, 1e15};
  rs.Surface = {{123456.789, -0.00001, 2.0 / 3.0}};
  rs.Group2 = {{{10.25, 0, -7}}};
  {
    ScopedLocale c("C");
    const Lines got = ShowDebugData(rs, false);
    // Without settings text, index 2 is the side and index 4 the first point, after the blank
    // line, heading and count.
    EXPECT_EQ(got[2], " Side: 0.3, -1.5E-6, 1E15");
    EXPECT_EQ(got[4], "  123456.789, -0.00001, 0.666666666666667");
    EXPECT_EQ(got.back(), "  (10.25, 0, -7)");
  }
  ScopedLocale de("de_DE.UTF-8");
  ASSERT_TRUE(de.ok()) << "de_DE.UTF-8 is missing: scripts/deps.sh generates it";
  const Lines got = ShowDebugData(rs, false);
  EXPECT_EQ(got[2], " Side: 0,3, -1,5E-6, 1E15");
  EXPECT_EQ(got.back(), "  (10,25, 0, -7)");
}

TEST(ShowDebugData, AfterARealIntake) {
  ScopedLocale c("C");
  TempFolder dir;
  ExchangeSettings st;
  st.RealSize = 4;
  st.ZoneIndex = 31;
  st.Longitude = 138.6;
  st.Latitude = -34.93;
  ASSERT_TRUE(WriteExchangeFolder(dir.path(), st, {0, 0, 1},
                                  {{0, 0, 0}, {10, 0, 0}, {10, 5.5, 0}},
                                  {{{0, 0, 0}, {1, 2, 3}}, {}}, {})
                  .ok());
  Study rs;
  ASSERT_TRUE(ReadExchangeFolder(dir.path(), rs).ok());
  const Lines got = ShowDebugData(rs, true);
  // Stepping back from end() below would leave the vector if the listing were shorter than the
  // model.
  ASSERT_GE(got.size(), kModelLines.size());
  EXPECT_EQ(got.front(), "[Macro Information]");
  EXPECT_EQ(Lines(got.end() - static_cast<long>(kModelLines.size()), got.end()), kModelLines);
}

}  // namespace
}  // namespace umbra

/*
 * Checks the parsed presets against known entries, covering fixed times, a period tied to sunrise
 * and sunset, and neither.
 */
#include "plans/presets.h"

#include <gtest/gtest.h>

namespace umbra::plans {
namespace {

TEST(Presets, CarryTheirDaysHoursAndSources) {
  const Preset* nsw = FindPreset("nsw");
  // ASSERT rather than EXPECT: the lines below dereference the pointer, so the test must stop on
  // null.
  ASSERT_NE(nsw, nullptr);
  ASSERT_EQ(nsw->days.size(), 1u);
  EXPECT_EQ(nsw->days[0].month, 6u);
  EXPECT_EQ(nsw->days[0].day, 21u);
  // Minutes after midnight: 9 * 60 = 540, then 12:00 and 15:00.
  EXPECT_EQ(nsw->times_min, (std::vector<int>{540, 720, 900}));
  EXPECT_FALSE(nsw->standardTime);

  const Preset* vic = FindPreset("vic");
  ASSERT_NE(vic, nullptr);
  EXPECT_EQ(vic->days[0].month, 9u);
  EXPECT_EQ(vic->days[0].day, 22u);

  const Preset* ceqr = FindPreset("nyc-ceqr");
  ASSERT_NE(ceqr, nullptr);
  EXPECT_EQ(ceqr->days.size(), 4u);
  EXPECT_TRUE(ceqr->times_min.empty());
  EXPECT_EQ(ceqr->afterSunrise_min, 90);
  EXPECT_EQ(ceqr->beforeSunset_min, 90);
  EXPECT_TRUE(ceqr->standardTime);

  // the UK has no national hours: the user must give them
  const Preset* uk = FindPreset("uk");
  ASSERT_NE(uk, nullptr);
  EXPECT_TRUE(uk->times_min.empty());
  // Passes only when the optional is unset; a stored 0 would fail.
  EXPECT_FALSE(uk->afterSunrise_min);

  for (const Preset& p : Presets()) EXPECT_FALSE(p.source.empty()) << p.id;
  EXPECT_EQ(FindPreset("nowhere"), nullptr);
}

}  // namespace
}  // namespace umbra::plans

#include "plans/shadow_study.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "core/datetime.h"

namespace umbra::plans {
namespace {

// A box 10 x 10 x 10 at the origin.
PolygonList Box() {
  const double s = 10;
  return {{{0, 0, 0}, {s, 0, 0}, {s, 0, s}, {0, 0, s}},     {{s, 0, 0}, {s, s, 0}, {s, s, s}, {s, 0, s}},
          {{s, s, 0}, {0, s, 0}, {0, s, s}, {s, s, s}},     {{0, s, 0}, {0, 0, 0}, {0, 0, s}, {0, s, s}},
          {{0, 0, s}, {s, 0, s}, {s, s, s}, {0, s, s}}};
}

// Sydney: UTC+10, daylight saving from October to April.
Site Sydney() {
  Site s;
  s.City = "Sydney";
  s.Latitude = -33.87;
  s.Longitude = 151.21;
  s.North = 1.5707963267948966;
  s.TimeZone = 10;
  s.ZoneIndex = 32;
  s.DS_Start_Ndx = 7;
  s.DS_End_Ndx = 2;
  s.useDS = true;
  return s;
}

TEST(ShadowStudy, SiteNamesItsUnitTitleAndRefusesAFlatArea) {
  struct Case {
    const char* name;
    std::string units, description, city, path;
    std::string title, areaUnit;
    double toAreaUnit;
  };
  const Case cases[] = {
      {"metres, described", "m", "Test Street 1", "Sydney", "/a/s.json", "Test Street 1", "m2", 1},
      {"millimetres, the city", "mm", "", "Sydney", "/a/s.json", "Sydney", "m2", 1e-6},
      {"feet, the file's stem", "ft", "", "", "/a/street.json", "street", "m2", 0.3048 * 0.3048},
      {"no unit", "", "", "", "s.json", "s", "square units", 1},
      // a described drawing unit is not an area unit
      {"units in words", "millimetres; drawing x runs east", "", "", "s.json", "s", "square units", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SceneFile scene;
    scene.units = c.units;
    scene.description = c.description;
    scene.settings.City = c.city;
    scene.group1 = Box();
    ShadowSite site;
    ASSERT_TRUE(ShadowSiteOfScene(scene, Sydney(), c.path, 6, site).ok());
    EXPECT_EQ(site.title, c.title);
    EXPECT_EQ(site.areaUnit, c.areaUnit);
    EXPECT_NEAR(site.toAreaUnit, c.toAreaUnit, 1e-12 * c.toAreaUnit);
    EXPECT_NE(site.extentText.find("grown by 6.0 times"), std::string::npos) << site.extentText;
    if (c.areaUnit == "square units") {
      EXPECT_NE(site.extentText.find("(scene units)"), std::string::npos) << site.extentText;
    }
  }
  SceneFile flat;
  flat.group1 = Box();
  flat.areas.push_back({"lane", {{{0, 20, 0}, {10, 20, 0}, {10, 20, 5}}}});  // upright: nothing seen from above
  ShadowSite site;
  const Status st = ShadowSiteOfScene(flat, Sydney(), "/a/s.json", 6, site);
  EXPECT_EQ(st.code(), StatusCode::InvalidInput);
  EXPECT_EQ(st.message(), "/a/s.json: areas \"lane\" has no area seen from above");
}

// Every day at every time, in order, each with its clock and daylight
// saving; progress after each plan; a stop ends the study between plans.
TEST(ShadowStudy, PlansOfEveryDayAndTimeWithProgressAndStop) {
  SceneFile scene;
  scene.units = "m";
  scene.group1 = Box();
  ShadowSite site;
  ASSERT_TRUE(ShadowSiteOfScene(scene, Sydney(), "s.json", 6, site).ok());
  ShadowTimes times;
  times.days = {EncodeDate(2026, 6, 21), EncodeDate(2026, 12, 21)};
  times.times_min = {540, 720, 900};
  ShadowStudy both[2];
  for (const bool standard : {false, true}) {
    SCOPED_TRACE(standard);
    times.standard = standard;
    std::vector<std::size_t> told;
    const ShadowStudy& study = both[standard ? 1 : 0] = ComputeShadowStudy(site, times, nullptr, [&](std::size_t n) { told.push_back(n); });
    ASSERT_EQ(study.plans.size(), 6u);
    EXPECT_FALSE(study.stopped);
    EXPECT_EQ(told, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6}));
    for (std::size_t i = 0; i < 6; ++i) {
      const ShadowStudyTime& t = study.plans[i];
      EXPECT_EQ(t.date, times.days[i / 3]) << i;
      EXPECT_EQ(t.clock_min, times.times_min[i % 3]) << i;
      EXPECT_DOUBLE_EQ(t.when, t.date + t.clock_min / 1440.0) << i;
      // December is summer time in Sydney: the local clock keeps it, standard time does not
      EXPECT_EQ(t.dst, !standard && i >= 3) << i;
      EXPECT_TRUE(t.plan.sunUp) << i;
      EXPECT_GT(t.plan.existingArea, 0) << i;
    }
  }
  // the same clock reading is the same sun in winter, an hour apart in summer
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(both[0].plans[i].plan.azimuth_deg == both[1].plans[i].plan.azimuth_deg, i < 3) << i;
  }
  std::atomic<bool> stop{false};
  std::size_t calls = 0;
  const ShadowStudy stopped = ComputeShadowStudy(site, times, &stop, [&](std::size_t) {
    if (++calls == 2) stop.store(true);
  });
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(stopped.plans.size(), 2u);
}

// Studies of one site on two threads at once make the plans of one alone;
// a stop asked for from another thread ends a study between two plans.
TEST(ShadowStudy, TwoThreadsShareASiteAndAStopComesFromOutside) {
  SceneFile scene;
  scene.units = "m";
  scene.group1 = Box();
  scene.group2 = {{{20, 0, 0}, {30, 0, 0}, {30, 0, 20}, {20, 0, 20}}};
  ShadowSite site;
  ASSERT_TRUE(ShadowSiteOfScene(scene, Sydney(), "s.json", 6, site).ok());
  ShadowTimes times;
  times.days = {EncodeDate(2026, 6, 21)};
  for (int m = 8 * 60; m <= 16 * 60; m += 20) times.times_min.push_back(m);
  const ShadowStudy alone = ComputeShadowStudy(site, times);
  ShadowStudy a, b;
  std::thread ta([&] { a = ComputeShadowStudy(site, times); });
  std::thread tb([&] { b = ComputeShadowStudy(site, times); });
  ta.join();
  tb.join();
  ASSERT_EQ(a.plans.size(), alone.plans.size());
  ASSERT_EQ(b.plans.size(), alone.plans.size());
  for (std::size_t i = 0; i < alone.plans.size(); ++i) {
    EXPECT_EQ(a.plans[i].plan.existingArea, alone.plans[i].plan.existingArea) << i;
    EXPECT_EQ(b.plans[i].plan.addedArea, alone.plans[i].plan.addedArea) << i;
  }

  std::atomic<bool> stop{false}, begun{false};
  ShadowStudy stopped;
  std::thread worker([&] {
    stopped = ComputeShadowStudy(site, times, &stop, [&](std::size_t) {
      begun.store(true);
      // hold the study until the stop is seen, so that it lands between two plans
      while (!stop.load()) std::this_thread::yield();
    });
  });
  while (!begun.load()) std::this_thread::yield();
  stop.store(true);
  worker.join();
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(stopped.plans.size(), 1u);
}

TEST(ShadowStudy, ClockTexts) {
  struct Case {
    const char* text;
    bool ok;
    int minutes;
  };
  const Case cases[] = {{"09:00", true, 540}, {"9:05", true, 545}, {"23:59", true, 1439}, {"00:00", true, 0},
                        {"24:00", false, 0},  {"9h", false, 0},    {"09:60", false, 0},  {"09:00x", false, 0},
                        {"", false, 0},       {"0900", false, 0},  {"9:5", false, 0}};
  for (const Case& c : cases) {
    int m = -1;
    EXPECT_EQ(ParseClockText(c.text, m), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(m, c.minutes) << c.text;
      EXPECT_EQ(ParseClockText(ClockText(m), m), true) << c.text;
      EXPECT_EQ(m, c.minutes) << c.text;
    }
  }
  EXPECT_EQ(ClockText(539.6), "09:00");
  EXPECT_EQ(LongDate(EncodeDate(2026, 6, 21)), "21 June 2026");
  EXPECT_EQ(IsoDateText(EncodeDate(2026, 3, 1)), "2026-03-01");
}

}  // namespace
}  // namespace umbra::plans

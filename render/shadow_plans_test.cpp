/*
 * Checks how a plan's scale is chosen and that a PDF still comes out of awkward geometry. Doc
 * builds a bare document whose extent starts at the origin and whose north points along +y; each
 * test then sets just the fields it needs. The scale tests call ShadowPlanScale alone, while the
 * last one draws a whole document.
 */
#include "render/shadow_plans.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace umbra::render {
namespace {

ShadowPlansDocument Doc(double w, double h, double unit_m) {
  ShadowPlansDocument d;
  d.title = "Site";
  d.north = std::numbers::pi / 2;
  d.unit_m = unit_m;
  d.xmax = w;
  d.ymax = h;
  return d;
}

// The plan box is 552 x 459 points: 1 m is 2.835 points at 1:1000.
TEST(ShadowPlans, ScaleIsTheSmallestStandardOneThatFits) {
  struct Case {
    const char* name;
    double w, h, unit_m;
    std::optional<int> given;
    int expected;
  };
  // At 1:500 a metre is 5.67 points, so 90 x 80 m takes 510 x 454 and fits, while 100 m would take
  // 567.
  const Case cases[] = {
      {"90 x 80 m fits at 1:500", 90, 80, 1, {}, 500},
      {"100 m wide does not: 1:1000", 100, 10, 1, {}, 1000},
      {"a small yard at 1:100", 5, 5, 1, {}, 100},
      {"in millimetres", 90000, 80000, 0.001, {}, 500},
      {"a district beyond every scale takes the last", 1e6, 1e6, 1, {}, 50000},
      {"the user's scale", 90, 80, 1, 200, 200},
      {"no unit: no scale", 90, 80, 0, {}, 0},
      {"no unit: no scale, whatever the user asks", 90, 80, 0, 200, 0},
  };
  for (const Case& c : cases) {
    ShadowPlansDocument d = Doc(c.w, c.h, c.unit_m);
    d.scale = c.given;
    EXPECT_EQ(ShadowPlanScale(d), c.expected) << c.name;
  }
  // north turned a quarter: the extent lies the other way on the page
  ShadowPlansDocument turned = Doc(60, 90, 1);
  // With +y up the page, 90 m needs 510 points of a height of 459; with +x up, they lie along the
  // width of 552.
  EXPECT_EQ(ShadowPlanScale(turned), 1000);
  turned.north = 0;
  EXPECT_EQ(ShadowPlanScale(turned), 500);
}

TEST(ShadowPlans, DrawsOddGeometryWithoutFailing) {
  ShadowPlansDocument d = Doc(50, 40, 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ShadowPlanPage page;
  page.when = "21 June 2026, 09:00 local time";
  // A far-off coordinate, a NaN corner and a ring of two equal points.
  page.existing = {pntarr{{0, 0, 0}, {1e12, 0, 0}, {1e12, 1, 0}}, pntarr{{nan, 0, 0}, {1, 1, 0}, {2, 0, 0}},
                   pntarr{{1, 1, 0}, {1, 1, 0}}};
  page.lines = {std::string(500, 'x')};
  d.pages = {page, ShadowPlanPage{}};
  d.buildings = {pntarr{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}};
  d.areas = {{"garden", {pntarr{{20, 20, 0}, {30, 20, 0}, {30, 30, 0}}}}};
  const std::string pdf = ShadowPlansPdfBytes(d);
  ASSERT_FALSE(pdf.empty());
  EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
}

}  // namespace
}  // namespace umbra::render

#include "core/polygon_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace umbra {
namespace {

pntarr Ring(int n, double z) {
  pntarr p;
  for (int k = 0; k < n; ++k) p.push_back(point{1.0 * k, 2.0 * k + 0.5, z});
  return p;
}

pntarr Copy(PolygonView v) { return pntarr(v.begin(), v.end()); }

// Each polygon's view reads exactly its own vertices, whatever the sizes
// around it.
TEST(PolygonListTest, ViewsReadEachPolygonOfMixedSizes) {
  struct Case {
    std::string name;
    std::vector<pntarr> polygons;
  };
  const std::vector<Case> cases = {
      {"empty group", {}},
      {"one triangle", {Ring(3, 1)}},
      {"3 then 200 points", {Ring(3, 1), Ring(200, 2)}},
      {"200 then 3 points", {Ring(200, 3), Ring(3, 4)}},
      {"an empty polygon between", {Ring(3, 5), {}, Ring(200, 6), {}}},
  };
  for (const Case& c : cases) {
    PolygonList list;
    for (const pntarr& p : c.polygons) list.push_back(p);
    ASSERT_EQ(list.size(), c.polygons.size()) << c.name;
    EXPECT_EQ(list.empty(), c.polygons.empty()) << c.name;
    std::size_t total = 0, i = 0;
    for (PolygonView v : list) {
      const PolygonView want = c.polygons[i];
      EXPECT_EQ(Copy(v), want) << c.name << ", polygon " << i;
      EXPECT_EQ(Copy(list[i]), want) << c.name << ", polygon " << i;
      total += want.size();
      ++i;
    }
    EXPECT_EQ(i, c.polygons.size()) << c.name;
    EXPECT_EQ(list.vertices(), total) << c.name;
  }
}

// A polygon copied from the list onto its own end survives the growth of
// the vertex block it was read from.
TEST(PolygonListTest, PushingOwnPolygonCopiesItFirst) {
  PolygonList list{Ring(3, 1)};
  for (int k = 0; k < 12; ++k) list.push_back(list[0]);  // reallocates on the way
  ASSERT_EQ(list.size(), 13u);
  for (PolygonView v : list) EXPECT_EQ(Copy(v), Ring(3, 1));
}

// rewrite drops, keeps and replaces polygons in order, growing and
// shrinking them, in place or past the room the polygons had.
TEST(PolygonListTest, RewriteKeepsOrderThroughDropsAndGrowth) {
  struct Case {
    std::string name;
    std::vector<int> sizes;  // the polygons, by vertex count (z = index)
    // the new vertex count of each: 0 drops it, -1 keeps it as it is
    std::vector<int> to;
  };
  const std::vector<Case> cases = {
      {"keep all", {3, 4, 5}, {-1, -1, -1}},
      {"drop all", {3, 4, 5}, {0, 0, 0}},
      {"drop first, keep rest", {3, 4, 5}, {0, -1, -1}},
      {"shrink middle", {3, 6, 5}, {-1, 3, -1}},
      {"grow first", {3, 4, 5}, {7, -1, -1}},
      {"grow last", {3, 4, 5}, {-1, -1, 9}},
      {"grow into room a drop left", {3, 4, 5}, {0, 6, -1}},
      {"grow then drop then shrink", {4, 4, 8, 6}, {6, 0, 3, -1}},
      {"empty list", {}, {}},
  };
  for (const Case& c : cases) {
    PolygonList list;
    std::vector<pntarr> want;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      list.push_back(Ring(c.sizes[i], double(i)));
      if (c.to[i] < 0) want.push_back(Ring(c.sizes[i], double(i)));
      if (c.to[i] > 0) want.push_back(Ring(c.to[i], 100.0 + double(i)));
    }
    std::size_t seen = 0;
    list.rewrite([&](PolygonView ply, pntarr& scratch) -> std::optional<PolygonView> {
      const int to = c.to[seen];
      // the polygon as it was, although earlier ones moved in front of it
      EXPECT_EQ(Copy(ply), Ring(c.sizes[seen], double(seen))) << c.name << ", polygon " << seen;
      ++seen;
      if (to == 0) return std::nullopt;
      if (to < 0) return ply;
      EXPECT_TRUE(scratch.empty()) << c.name;
      scratch = Ring(to, 100.0 + double(seen - 1));
      return PolygonView(scratch);
    });
    EXPECT_EQ(seen, c.sizes.size()) << c.name;
    ASSERT_EQ(list.size(), want.size()) << c.name;
    std::size_t total = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(Copy(list[i]), want[i]) << c.name << ", polygon " << i;
      total += want[i].size();
    }
    EXPECT_EQ(list.vertices(), total) << c.name;
    list.push_back(Ring(3, 50));  // the list stays usable
    EXPECT_EQ(Copy(list.back()), Ring(3, 50)) << c.name;
  }
}

TEST(PolygonListTest, AppendAndEqualityCompareWholeLists) {
  PolygonList a{Ring(3, 1), Ring(5, 2)};
  PolygonList b{Ring(4, 3)};
  PolygonList ab = a;
  ab.append(b);
  EXPECT_EQ(ab, (PolygonList{Ring(3, 1), Ring(5, 2), Ring(4, 3)}));
  // the same vertices split differently are another list
  const pntarr r = Ring(3, 1);
  EXPECT_FALSE((PolygonList{r}) == (PolygonList{pntarr(r.begin(), r.begin() + 2), pntarr(r.begin() + 2, r.end())}));
  ab.pop_back();
  EXPECT_EQ(ab, a);
  ab.clear();
  EXPECT_TRUE(ab.empty());
  EXPECT_EQ(ab.vertices(), 0u);
}

}  // namespace
}  // namespace umbra

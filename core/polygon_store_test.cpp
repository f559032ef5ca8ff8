#include "core/polygon_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace umbra {
namespace {

pntarr Ring(int n, double z) {
  pntarr p;
  for (int k = 0; k < n; ++k) p.push_back(point{1.0 * k, 2.0 * k + 0.5, z});
  return p;
}

// Each polygon's view reads exactly its own vertices, whatever the sizes
// around it, and the store gives back the list it was made from.
TEST(PolygonStoreTest, ViewsReadEachPolygonOfMixedSizes) {
  struct Case {
    std::string name;
    PolygonList list;
  };
  const std::vector<Case> cases = {
      {"empty group", {}},
      {"one triangle", {Ring(3, 1)}},
      {"3 then 200 points", {Ring(3, 1), Ring(200, 2)}},
      {"200 then 3 points", {Ring(200, 3), Ring(3, 4)}},
      {"an empty polygon between", {Ring(3, 5), {}, Ring(200, 6), {}}},
  };
  for (const Case& c : cases) {
    const PolygonStore store(c.list);
    ASSERT_EQ(store.size(), c.list.size()) << c.name;
    EXPECT_EQ(store.empty(), c.list.empty()) << c.name;
    std::size_t total = 0;
    for (std::size_t i = 0; i < c.list.size(); ++i) {
      const PolygonView v = store[i];
      const pntarr& want = c.list[i];
      ASSERT_EQ(v.size(), want.size()) << c.name << ", polygon " << i;
      EXPECT_EQ(v.empty(), want.empty()) << c.name << ", polygon " << i;
      EXPECT_EQ(v.end() - v.begin(), static_cast<std::ptrdiff_t>(want.size())) << c.name << ", polygon " << i;
      EXPECT_TRUE(pntarr(v.begin(), v.end()) == want) << c.name << ", polygon " << i;
      if (!want.empty()) {
        EXPECT_EQ(v.front(), want.front()) << c.name << ", polygon " << i;
        EXPECT_EQ(v.back(), want.back()) << c.name << ", polygon " << i;
        EXPECT_EQ(v[want.size() / 2], want[want.size() / 2]) << c.name << ", polygon " << i;
      }
      total += want.size();
    }
    EXPECT_EQ(store.vertices(), total) << c.name;
    EXPECT_TRUE(store.ToList() == c.list) << c.name;
  }
}

}  // namespace
}  // namespace umbra

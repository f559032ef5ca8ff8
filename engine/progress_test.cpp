#include "engine/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>


namespace umbra {
namespace {

TEST(ProgressTest, StatusLinesCountTheDates) {
  RunProgress p({10, 30, 60});
  EXPECT_EQ(p.datesTotal(), 3);
  EXPECT_EQ(p.stepsTotal(), 100);
  EXPECT_EQ(p.datesDone(), 0);
  EXPECT_EQ(p.fraction(), 0);
  EXPECT_LT(RemainingSeconds(5, p.fraction()), 0);  // unknown before anything is done

  EXPECT_FALSE(p.OnStatusLine("Start Date: 01-Jan-31"));
  EXPECT_FALSE(p.OnStatusLine("Processing 01-Jan-31"));  // not the worker's line
  EXPECT_TRUE(p.OnStatusLine(" Processing 01-Jan-31"));
  EXPECT_EQ(p.currentDate(), "01-Jan-31");
  EXPECT_EQ(p.datesDone(), 0);  // the date being processed is not done
  EXPECT_FALSE(p.OnStatusLine("10:00am Azimuth=12.5"));
  EXPECT_TRUE(p.OnStatusLine(" Processing 02-Jan-31"));
  EXPECT_TRUE(p.OnStatusLine(" Processing 03-Jan-31"));
  EXPECT_EQ(p.currentDate(), "03-Jan-31");
  EXPECT_EQ(p.datesDone(), 2);
  EXPECT_EQ(p.stepsDone(), 40);
  EXPECT_DOUBLE_EQ(p.fraction(), 0.4);
  EXPECT_DOUBLE_EQ(RemainingSeconds(20, p.fraction()), 30);
  // A line more than the schedule holds counts no further.
  EXPECT_TRUE(p.OnStatusLine(" Processing 04-Jan-31"));
  EXPECT_TRUE(p.OnStatusLine(" Processing 05-Jan-31"));
  EXPECT_EQ(p.datesDone(), 3);
  EXPECT_DOUBLE_EQ(p.fraction(), 1);

  RunProgress q({0, 0});  // no steps at all: counted by dates
  q.OnStatusLine(" Processing 01-Jan-31");
  q.OnStatusLine(" Processing 02-Jan-31");
  EXPECT_DOUBLE_EQ(q.fraction(), 0.5);
  q.Complete();
  EXPECT_EQ(q.datesDone(), 2);
  EXPECT_DOUBLE_EQ(q.fraction(), 1);
  EXPECT_EQ(RunProgress().fraction(), 0);
}

}  // namespace
}  // namespace umbra

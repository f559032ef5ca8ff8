#include "engine/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>


namespace umbra {
namespace {

TEST(ProgressTest, DatesAndStepsFromTheWorkersEvents) {
  RunProgress p({10, 30, 60});
  EXPECT_EQ(p.datesTotal(), 3);
  EXPECT_EQ(p.stepsTotal(), 100);
  EXPECT_EQ(p.datesDone(), 0);
  EXPECT_EQ(p.currentDate(), "");
  EXPECT_EQ(p.fraction(), 0);
  EXPECT_LT(RemainingSeconds(5, p.fraction()), 0);  // unknown before anything is done

  p.OnDateBegun(0, "01-Jan-31");
  EXPECT_EQ(p.currentDate(), "01-Jan-31");
  EXPECT_EQ(p.datesDone(), 0);  // the date being processed is not done
  // before a step is reported, the steps of the dates done count
  p.OnDateBegun(2, "03-Jan-31");
  EXPECT_EQ(p.currentDate(), "03-Jan-31");
  EXPECT_EQ(p.datesDone(), 2);
  EXPECT_EQ(p.stepsDone(), 40);
  EXPECT_DOUBLE_EQ(p.fraction(), 0.4);
  EXPECT_DOUBLE_EQ(RemainingSeconds(20, p.fraction()), 30);
  // steps move the share within a date
  p.OnStepDone(55);
  EXPECT_EQ(p.datesDone(), 2);
  EXPECT_EQ(p.stepsDone(), 55);
  EXPECT_DOUBLE_EQ(p.fraction(), 0.55);
  // more than the schedule holds counts no further
  p.OnStepDone(150);
  p.OnDateBegun(4, "05-Jan-31");
  EXPECT_EQ(p.stepsDone(), 100);
  EXPECT_EQ(p.datesDone(), 3);
  EXPECT_DOUBLE_EQ(p.fraction(), 1);

  RunProgress q({0, 0});  // no steps at all: counted by dates
  q.OnDateBegun(0, "01-Jan-31");
  q.OnDateBegun(1, "02-Jan-31");
  EXPECT_DOUBLE_EQ(q.fraction(), 0.5);
  q.Complete();
  EXPECT_EQ(q.datesDone(), 2);
  EXPECT_DOUBLE_EQ(q.fraction(), 1);
  EXPECT_EQ(RunProgress().fraction(), 0);
}

}  // namespace
}  // namespace umbra

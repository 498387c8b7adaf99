/*
 * Checks the arithmetic and the exact wording of report_run. Each test hands a BenchState and a
 * score to one helper, which returns the text written, while the run count, average and rank are
 * read back from the state. That state carries over from call to call, so the order of the reports
 * on one state matters, and tests of a first run take a fresh state.
 */
#include "report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {
namespace {

// Reports one run that scored `score` and returns the lines written.
std::string report(BenchState& state, float score) {
  // Only the score is replaced; the run count and average left by earlier reports stay and feed
  // the next average.
  state.score = score;
  std::ostringstream out;
  report_run(state, out);
  return out.str();
}

TEST(ReportRun, FirstRunPrintsTheFourLines) {
  BenchState state;
  EXPECT_EQ(report(state, 1250.0F),
            "You received 1250 Tolvanes!\n"
            "Your average score is 1250!\n"
            "Your average is of 1 scores!\n"
            "Your rank is 5: Pentium.\n");
  EXPECT_EQ(state.run_count, 1.0F);
  EXPECT_EQ(state.average, 1250.0F);
  EXPECT_EQ(state.rank, 5);
}

TEST(ReportRun, EachNewRunWeighsHalfOfTheAverage) {
  BenchState state;
  const std::vector<std::pair<float, float>> score_then_average = {
      {100.0F, 100.0F},   // the first run is the average
      {300.0F, 200.0F},   // the second makes the plain mean
      {1000.0F, 600.0F},  // from the third on: 100/4 + 300/4 + 1000/2, not the mean 466.67
      {0.0F, 300.0F},
  };
  float runs = 0.0F;
  // Each step halves the old average plus the new score: (100 + 300) / 2 = 200, (200 + 1000) / 2 =
  // 600, (600 + 0) / 2 = 300. A float holds all of these exactly, so plain equality is enough.
  for (const auto& [score, average] : score_then_average) {
    report(state, score);
    runs += 1.0F;
    EXPECT_EQ(state.average, average);
    EXPECT_EQ(state.run_count, runs);
  }
}

TEST(ReportRun, RankIsTheHighestBoundTheAverageReaches) {
  struct Case {
    float average;
    const char* rank_line;
  };
  const std::vector<Case> cases = {
      {0.0F, "Your rank is 0: microcontroller.\n"},
      {99.9F, "Your rank is 0: microcontroller.\n"},
      {100.0F, "Your rank is 1: 8088.\n"},
      {249.0F, "Your rank is 1: 8088.\n"},
      {250.0F, "Your rank is 2: 286.\n"},
      {500.0F, "Your rank is 3: 386.\n"},
      {750.0F, "Your rank is 4: 486.\n"},
      {999.0F, "Your rank is 4: 486.\n"},
      {1000.0F, "Your rank is 5: Pentium.\n"},
      {2000.0F, "Your rank is 6: Pentium 2.\n"},
      {3500.0F, "Your rank is 7: Pentium III.\n"},
      {5000.0F, "Your rank is 8: Pentium 4.\n"},
      {6500.0F, "Your rank is 9: WOW! This must be an Athlon.\n"},
      {10999.0F, "Your rank is 9: WOW! This must be an Athlon.\n"},
      {11000.0F, "Your rank is 10: WOAHHHHHH! SUPERCOMPUTER!\n"},
      {5.0e7F, "Your rank is 10: WOAHHHHHH! SUPERCOMPUTER!\n"},
  };
  for (const Case& c : cases) {
    BenchState state;
    const std::string lines = report(state, c.average);  // a first run's score is the average
    // The substring runs to the end of the text, so this also checks that nothing follows the rank
    // line.
    EXPECT_EQ(lines.substr(lines.find("Your rank is ")), c.rank_line) << c.average;
  }
}

TEST(ReportRun, EachBoundIsTheLowestAverageOfItsRank) {
  const std::vector<std::pair<float, std::int32_t>> bound_and_rank = {
      {11000.0F, 10}, {6500.0F, 9}, {5000.0F, 8}, {3500.0F, 7}, {2000.0F, 6},
      {1000.0F, 5},   {750.0F, 4},  {500.0F, 3},  {250.0F, 2},  {100.0F, 1},
  };
  for (const auto& [bound, rank] : bound_and_rank) {
    BenchState at_bound;
    report(at_bound, bound);
    EXPECT_EQ(at_bound.rank, rank) << bound;
    BenchState just_below;
    // The nearest float below the bound must already fall to the next lower rank; just under 100
    // that is rank 0.
    report(just_below, std::nextafter(bound, 0.0F));
    EXPECT_EQ(just_below.rank, rank - 1) << std::nextafter(bound, 0.0F);
  }
}

TEST(ReportRun, NumbersUseSixSignificantDigits) {
  BenchState state;
  EXPECT_EQ(report(state, 25.0F).find("You received 25 Tolvanes!\n"), 0U);
  // The averages go 25, (25 + 50) / 2 = 37.5, (37.5 + 100) / 2 = 68.75, so these reports must stay
  // in this order on one state.
  EXPECT_NE(report(state, 50.0F).find("Your average score is 37.5!\n"), std::string::npos);
  EXPECT_NE(report(state, 100.0F).find("Your average score is 68.75!\n"), std::string::npos);
  EXPECT_NE(report(state, 0.0F).find("Your average is of 4 scores!\n"), std::string::npos);

  // Default stream formatting switches to an exponent once a value needs more than six digits
  // before the point: 999975 stays plain, 1000000 becomes 1e+06, and 1234600 loses its trailing
  // zeros as 1.2346e+06.
  BenchState fast;
  const std::string big = report(fast, 1000000.0F);
  EXPECT_NE(big.find("You received 1e+06 Tolvanes!\n"), std::string::npos);
  EXPECT_NE(big.find("Your average score is 1e+06!\n"), std::string::npos);
  EXPECT_NE(report(fast, 1469150.0F).find("You received 1.46915e+06 Tolvanes!\n"),
            std::string::npos);
  EXPECT_NE(report(fast, 999975.0F).find("You received 999975 Tolvanes!\n"), std::string::npos);
  EXPECT_NE(report(fast, 1234600.0F).find("You received 1.2346e+06 Tolvanes!\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tolvane

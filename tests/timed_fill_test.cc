#include "timed_fill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace tolvane {
namespace {

constexpr std::size_t ROW_BYTES = ROW_CELLS + 1;
constexpr std::size_t SCREEN_BYTES = ROW_BYTES * SCREEN_ROWS;

// A clock that plays back a list of readings (the last one repeats) and notes
// how much output had been written at each reading. A run that goes on for
// more readings than any case needs has a stop rule that never holds: the
// clock then throws, so the test fails at once instead of hanging.
constexpr std::size_t READING_CAP = 1000;
std::vector<std::time_t> readings;
std::size_t readings_taken = 0;
std::ostringstream fill_output;
std::vector<std::size_t> output_sizes_at_reading;

std::time_t scripted_clock() {
  if (readings_taken == READING_CAP) {
    throw std::runtime_error("the clock was read 1000 times in one run: the run never ends");
  }
  output_sizes_at_reading.push_back(fill_output.str().size());
  const std::size_t index = readings_taken < readings.size() ? readings_taken : readings.size() - 1;
  ++readings_taken;
  return readings[index];
}

// Runs one fill with the given clock readings, the first being the start.
std::string fill_with_readings(BenchState& state, const std::vector<std::time_t>& clock_readings,
                               std::uint32_t seed = 1) {
  readings = clock_readings;
  readings_taken = 0;
  output_sizes_at_reading.clear();
  fill_output.str("");
  seed_random(seed);
  run_timed_fill(state, fill_output, scripted_clock);
  return fill_output.str();
}

TEST(NextRandom, FollowsTheGoldenSequence) {
  seed_random(1);
  const std::vector<std::uint32_t> from_one = {41,    18467, 6334,  26500, 19169,
                                               15724, 11478, 29358, 26962, 24464};
  for (const std::uint32_t expected : from_one) {
    EXPECT_EQ(next_random(), expected);
  }
  seed_random(0xFFFFFFFFU);  // the state wraps modulo 2^32
  for (const std::uint32_t expected : {35U, 29739U, 3374U, 11141U, 31308U}) {
    EXPECT_EQ(next_random(), expected);
  }
}

TEST(RunTimedFill, StopsAtTheFirstScreenBoundaryFiveSecondsOn) {
  struct Case {
    std::vector<std::time_t> readings;
    int screens;
  };
  const std::vector<Case> cases = {
      {{100, 105}, 0},                      // the window closed before the first screen
      {{100, 100, 105}, 1},                 // a screen starts at once after the start reading
      {{100, 104, 104, 105}, 2},            // four whole seconds are not yet the end
      {{100, 101, 107}, 1},                 // a late reading still ends the run
      {{100, 99, 105}, 1},                  // a clock that steps back just keeps the run going
      {{-3, -3, 1, 2}, 2},                  // times before the epoch work the same
      {{100, 100, 100, 100, 100, 105}, 4},  // the clock may stand still over many screens
      {{2147483647, 2147483648, 2147483651, 2147483652}, 2},  // on across 2^31 seconds
      {{4102444800, 4102444800, 4102444805}, 1},              // in the year 2100
  };
  for (const Case& c : cases) {
    BenchState state;
    const std::string out = fill_with_readings(state, c.readings);
    EXPECT_EQ(out.size(), SCREEN_BYTES * static_cast<std::size_t>(c.screens));
    EXPECT_EQ(state.score, static_cast<float>(SCREEN_ROWS * c.screens));
    EXPECT_EQ(state.start_time, c.readings.front());
  }
}

TEST(RunTimedFill, ReadsTheClockOnlyBetweenScreens) {
  BenchState state;
  fill_with_readings(state, {7, 7, 8, 9, 10, 11, 12});
  const std::vector<std::size_t> expected = {
      0, 0, SCREEN_BYTES, 2 * SCREEN_BYTES, 3 * SCREEN_BYTES, 4 * SCREEN_BYTES, 5 * SCREEN_BYTES};
  EXPECT_EQ(output_sizes_at_reading, expected);
}

TEST(RunTimedFill, RowsAreBlanksAndTheGlyphThenANewline) {
  BenchState state;
  const std::string out = fill_with_readings(state, {0, 0, 0, 5});
  ASSERT_EQ(out.size(), 2 * SCREEN_BYTES);
  std::size_t glyph_cells = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto byte = static_cast<unsigned char>(out[i]);
    if (i % ROW_BYTES == ROW_CELLS) {
      EXPECT_EQ(byte, '\n') << "at byte " << i;
    } else if (byte != ' ') {
      EXPECT_EQ(byte, state.glyph) << "at byte " << i;
      ++glyph_cells;
    }
  }
  // About 23.7 per cent of the cells show the glyph.
  const double share = static_cast<double>(glyph_cells) / (2.0 * SCREEN_ROWS * ROW_CELLS);
  EXPECT_GT(share, 0.20);
  EXPECT_LT(share, 0.28);
}

TEST(RunTimedFill, FirstRowFromAFixedSeedIsTheGoldenRow) {
  struct Case {
    std::uint32_t seed;
    unsigned char glyph;
    const char* row;
  };
  const std::vector<Case> cases = {
      {1, 'h', "  h   hh  h        h               hh  h hh    h hhhh    h      h    h      h  \n"},
      // The first cell draw is 25000, the highest draw that still prints a blank.
      {4279103594U, 'U',
       "    UU   UU  U  U      U          U       U     U                  UU U   U    \n"},
      // The first cell draw is 25001, the lowest that prints the glyph.
      {1479092950U, 'L',
       "L        L    L     L L        L L L    L  L     L        L   L     L L   L L L\n"},
  };
  for (const Case& c : cases) {
    BenchState state;
    const std::string out = fill_with_readings(state, {0, 0, 5}, c.seed);
    EXPECT_EQ(state.glyph, c.glyph) << "seed " << c.seed;
    EXPECT_EQ(out.substr(0, ROW_BYTES), c.row) << "seed " << c.seed;
  }
}

TEST(RunTimedFill, CellsFollowTheRandomSequence) {
  BenchState state;
  const std::string out = fill_with_readings(state, {0, 0, 5}, 12345);
  seed_random(12345);
  const std::uint32_t glyph_draw = next_random();
  EXPECT_EQ(state.glyph, glyph_draw % GLYPH_SPAN + GLYPH_BASE);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i % ROW_BYTES != ROW_CELLS) {
      const bool blank = next_random() <= BLANK_LIMIT;
      ASSERT_EQ(out[i] == ' ', blank) << "at byte " << i;
    }
  }
}

TEST(RunTimedFill, GlyphIsNeverABlankAndSpansItsRange) {
  unsigned lowest = 255;
  unsigned highest = 0;
  for (std::uint32_t seed = 0; seed < 2000; ++seed) {
    BenchState state;
    fill_with_readings(state, {0, 5}, seed);
    lowest = std::min<unsigned>(lowest, state.glyph);
    highest = std::max<unsigned>(highest, state.glyph);
  }
  EXPECT_EQ(lowest, 63U);
  EXPECT_EQ(highest, 190U);
}

TEST(RunTimedFill, WritesBytesAbove127Unchanged) {
  // Seed 9 draws glyph 131 for its run.
  BenchState state;
  const std::string out = fill_with_readings(state, {0, 0, 5}, 9);
  ASSERT_EQ(state.glyph, 131);
  EXPECT_NE(out.find(static_cast<char>(131)), std::string::npos);
}

TEST(RunTimedFill, SameSeedGivesTheSameScreens) {
  BenchState first;
  BenchState second;
  EXPECT_EQ(fill_with_readings(first, {0, 0, 0, 5}, 99),
            fill_with_readings(second, {0, 0, 0, 5}, 99));
  EXPECT_EQ(first.glyph, second.glyph);
}

TEST(RunTimedFill, AddsToTheScoreAndCountsExactlyPastTwoToThe24) {
  BenchState state;
  state.score = 16777216.0F;  // 2^24, where adding 1.0F to a float no longer counts
  fill_with_readings(state, {0, 0, 5});
  EXPECT_EQ(state.score, static_cast<float>(16777216.0 + SCREEN_ROWS));
}

// Output that throws away what it is given, at the cost of a memory store.
class Discarding : public std::streambuf {
 public:
  Discarding() { setp(buffer_, buffer_ + sizeof buffer_); }

 protected:
  int_type overflow(int_type c) override {
    setp(buffer_, buffer_ + sizeof buffer_);
    return traits_type::not_eof(c);
  }

 private:
  char buffer_[4096];
};

// Stands still for 671,090 screens, 16,777,250 rows: more than a float counts
// by ones. Like the scripted clock, it throws past its cap.
constexpr std::size_t LONG_RUN_SCREENS = 671090;
std::size_t long_run_readings = 0;
std::time_t long_run_clock() {
  if (long_run_readings == LONG_RUN_SCREENS + READING_CAP) {
    throw std::runtime_error("the clock was read 1000 times past the end: the run never ends");
  }
  return long_run_readings++ <= LONG_RUN_SCREENS ? 0 : 5;
}

// The one expensive test: about 10 s of CPU for 1.3 billion cells.
TEST(RunTimedFill, CountsEveryRowOfARunLongerThanTwoToThe24Rows) {
  Discarding discarding;
  std::ostream out(&discarding);
  BenchState state;
  long_run_readings = 0;
  run_timed_fill(state, out, long_run_clock);
  EXPECT_EQ(state.score, 16777250.0F);
}

}  // namespace
}  // namespace tolvane

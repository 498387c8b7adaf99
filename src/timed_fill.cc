#include "timed_fill.h"

#include <cstdint>
#include <ostream>

namespace tolvane {
namespace {

constexpr std::uint32_t RANDOM_MULTIPLIER = 214013U;
constexpr std::uint32_t RANDOM_INCREMENT = 2531011U;
constexpr unsigned RANDOM_SHIFT = 16;
constexpr std::uint32_t RANDOM_MASK = 0x7FFFU;
constexpr char BLANK = ' ';

std::uint32_t random_state = 1;

}  // namespace

void seed_random(std::uint32_t seed) { random_state = seed; }

std::uint32_t next_random() {
  random_state = random_state * RANDOM_MULTIPLIER + RANDOM_INCREMENT;
  return (random_state >> RANDOM_SHIFT) & RANDOM_MASK;
}

void run_timed_fill(BenchState& state, std::ostream& out, Clock clock) {
  state.glyph = static_cast<unsigned char>(next_random() % GLYPH_SPAN + GLYPH_BASE);
  // Indexed by whether a draw shows the glyph. A lookup instead of a branch:
  // the choice is random, and the mispredicted branch halved the fill's rate.
  const char cells[] = {BLANK, static_cast<char>(state.glyph)};
  state.start_time = clock();

  // A float counts by ones only up to 2^24 rows; a fast output path passes that
  // within the window, so the rows are counted exactly and `score` set once.
  const double score_before = state.score;
  std::uint64_t rows_printed = 0;

  while (clock() - RUN_SECONDS < state.start_time) {
    for (int row = 0; row < SCREEN_ROWS; ++row) {
      for (int cell = 0; cell < ROW_CELLS; ++cell) {
        // put() is the plainest ostream operation on one byte; inserting the
        // char with << measured the same, a one-character string half as fast.
        out.put(cells[next_random() > BLANK_LIMIT]);
      }
      ++rows_printed;
      out << std::endl;
    }
  }
  state.score = static_cast<float>(score_before + static_cast<double>(rows_printed));
}

}  // namespace tolvane

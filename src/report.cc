#include "report.h"

#include <cstddef>
#include <ostream>

namespace tolvane {

void report_run(BenchState& state, std::ostream& out) {
  state.run_count += 1.0F;
  if (state.run_count == 1.0F) {
    state.average = state.score;
  } else {
    state.average = (state.average + state.score) / 2.0F;
  }

  // The bounds fall from row to row, so the first row the average reaches is
  // the highest rank it earns; the unbounded last row stops every average.
  std::size_t row = 0;
  while (state.average < RANK_TABLE[row].bound) {
    ++row;
  }
  state.rank = RANK_TABLE[row].rank;

  out << "You received " << state.score << " Tolvanes!" << std::endl;
  out << "Your average score is " << state.average << "!" << std::endl;
  out << "Your average is of " << state.run_count << " scores!" << std::endl;
  out << "Your rank is " << RANK_TABLE[row].text << std::endl;
}

}  // namespace tolvane

#ifndef TOLVANE_REPORT_H_
#define TOLVANE_REPORT_H_

#include <cstdint>
#include <iosfwd>
#include <limits>

#include "bench_state.h"

namespace tolvane {

// One rank: the average needs at least `bound` for it.
struct RankRow {
  std::int32_t rank;
  float bound;
  const char* text;
};

// From the highest rank down; the lowest rank takes every average.
inline constexpr RankRow RANK_TABLE[] = {
    {10, 11000.0F, "10: WOAHHHHHH! SUPERCOMPUTER!"},
    {9, 6500.0F, "9: WOW! This must be an Athlon."},
    {8, 5000.0F, "8: Pentium 4."},
    {7, 3500.0F, "7: Pentium III."},
    {6, 2000.0F, "6: Pentium 2."},
    {5, 1000.0F, "5: Pentium."},
    {4, 750.0F, "4: 486."},
    {3, 500.0F, "3: 386."},
    {2, 250.0F, "2: 286."},
    {1, 100.0F, "1: 8088."},
    {0, -std::numeric_limits<float>::infinity(), "0: microcontroller."},
};

// Counts the run just made, folds `score` into `average` (the new run weighs
// one half, all earlier runs together the other half), sets `rank` and writes
// the four report lines to `out`.
void report_run(BenchState& state, std::ostream& out);

}  // namespace tolvane

#endif  // TOLVANE_REPORT_H_

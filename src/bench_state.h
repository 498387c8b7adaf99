#ifndef TOLVANE_BENCH_STATE_H_
#define TOLVANE_BENCH_STATE_H_

#include <cstdint>
#include <ctime>

namespace tolvane {

static_assert(sizeof(std::time_t) >= 8,
              "the run window needs a calendar clock that goes on past January 2038");

// Everything the program knows from start-up to exit. The driver owns the one
// instance; the fill and the report read and write its fields.
struct BenchState {
  std::time_t start_time = 0;  // calendar second at which the current run began
  char answer = '\0';          // last answer read; none of y, Y, n, N until then
  unsigned char glyph = ' ';   // the current run's fill byte
  float score = 0.0F;          // rows printed in the current run
  float run_count = 0.0F;      // runs completed
  float average = 0.0F;        // running average of the scores
  std::int32_t rank = 0;       // rank of the average, 0 to 10
};

}  // namespace tolvane

#endif  // TOLVANE_BENCH_STATE_H_

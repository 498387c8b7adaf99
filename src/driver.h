#ifndef TOLVANE_DRIVER_H_
#define TOLVANE_DRIVER_H_

#include <iosfwd>

#include "bench_state.h"
#include "timed_fill.h"

namespace tolvane {

// Asks `question` until `state.answer` holds y, Y, n or N, reading one
// non-blank character per asking; returns at once if it already holds one.
// End of input, or a failed read, leaves n: the answer that ends the program.
void ask_yes_no(BenchState& state, const char* question, std::istream& in, std::ostream& out);

// The whole program: greets, asks to start, then runs, reports and asks to go
// again until the answer is no. Returns the exit status: 0, or 1 after writing
// "tolvane: write error" to `err` when output to `out` failed.
int run_driver(std::istream& in, std::ostream& out, std::ostream& err, Clock clock);

}  // namespace tolvane

#endif  // TOLVANE_DRIVER_H_

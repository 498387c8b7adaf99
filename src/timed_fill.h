#ifndef TOLVANE_TIMED_FILL_H_
#define TOLVANE_TIMED_FILL_H_

#include <cstdint>
#include <ctime>
#include <iosfwd>

#include "bench_state.h"

namespace tolvane {

inline constexpr std::time_t RUN_SECONDS = 5;
inline constexpr int SCREEN_ROWS = 25;
inline constexpr int ROW_CELLS = 79;
inline constexpr std::uint32_t BLANK_LIMIT = 25000;
inline constexpr std::uint32_t GLYPH_BASE = 63;
inline constexpr std::uint32_t GLYPH_SPAN = 128;

// A calendar clock: seconds since a fixed epoch, in whole seconds.
using Clock = std::time_t (*)();

// A 15-bit linear congruential generator, the same on every platform and
// standard library. Its state is 1 until seeded.
void seed_random(std::uint32_t seed);

// Returns the next draw, from 0 to 32767.
std::uint32_t next_random();

// One run: draws the run's glyph, then writes screens of SCREEN_ROWS rows of
// ROW_CELLS cells to `out`, each cell a blank or the glyph written on its own,
// each row ended and flushed, until `clock` shows RUN_SECONDS past the start.
// The clock is read once before each screen, so the run ends on a screen
// boundary. Adds the rows printed to `state.score`.
void run_timed_fill(BenchState& state, std::ostream& out, Clock clock);

}  // namespace tolvane

#endif  // TOLVANE_TIMED_FILL_H_

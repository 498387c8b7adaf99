// A calendar clock for counting a run's instructions, preloaded into an
// unchanged program (LD_PRELOAD) in place of the C library's time(): it stands
// still for the first FAKE_CLOCK_STILL_READINGS readings and then jumps a day
// on, so that a run prints exactly that many screens, less the two readings
// that seed the generator and start the window.
#include <cstdlib>
#include <ctime>

// The C library names the parameter __timer, a name reserved to it.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" std::time_t time(std::time_t* out) {
  static long readings = 0;
  static const char* const still = std::getenv("FAKE_CLOCK_STILL_READINGS");
  constexpr std::time_t A_DAY = 86400;
  const std::time_t now = ++readings <= (still != nullptr ? std::atol(still) : 0) ? 0 : A_DAY;
  if (out != nullptr) {
    *out = now;
  }
  return now;
}

/*
 * Runs a session as a loop of question, timed fill and report, all sharing one BenchState. Its
 * answer field steers the loop: ask_yes_no fills it and run_driver tests it. The clock's first
 * reading seeds the generator before any run draws from it.
 */
#include "driver.h"

#include <cstdint>
#include <cstdlib>
#include <istream>
#include <ostream>

#include "report.h"
#include "timed_fill.h"

namespace tolvane {
namespace {

constexpr const char* GREETING = "Welcome to Tolvane Version 1.0!";
constexpr const char* WARNING =
    "WARNING: Tolvane may not accurately benchmark multiprocessor computers!";
constexpr const char* START_QUESTION =
    "The benchmark runs for 5 seconds. Continue with benchmark? (Y/N): ";
constexpr const char* GO_AGAIN_QUESTION = "Would you like to go again? (Y/N): ";
constexpr const char* WRITE_ERROR = "tolvane: write error";
constexpr char NOT_AN_ANSWER = 'g';
constexpr char ANSWER_AT_END_OF_INPUT = 'n';

bool is_yes(char answer) { return answer == 'y' || answer == 'Y'; }

bool is_answer(char answer) { return is_yes(answer) || answer == 'n' || answer == 'N'; }

}  // namespace

void ask_yes_no(BenchState& state, const char* question, std::istream& in, std::ostream& out) {
  // Typing "may" prompts three times: m and a are rejected, y is accepted.
  while (!is_answer(state.answer)) {
    out << question;
    out.flush();
    // A failed read leaves the old character in place, so without the assignment below this loop
    // would never end.
    if (!(in >> state.answer)) {
      state.answer = ANSWER_AT_END_OF_INPUT;
    }
  }
}

int run_driver(std::istream& in, std::ostream& out, std::ostream& err, Clock clock) {
  BenchState state;
  seed_random(static_cast<std::uint32_t>(clock()));

  out << GREETING << std::endl;
  out << WARNING << std::endl;
  ask_yes_no(state, START_QUESTION, in, out);

  while (is_yes(state.answer)) {
    // With the old y still there, ask_yes_no would return without asking.
    state.answer = NOT_AN_ANSWER;
    // The fill adds its rows to the score.
    state.score = 0.0F;
    run_timed_fill(state, out, clock);
    report_run(state, out);
    ask_yes_no(state, GO_AGAIN_QUESTION, in, out);
  }

  // Every line was flushed as it was written, so the stream's state tells
  // whether all of the output reached its destination.
  if (!out.flush()) {
    // Stream failure bits persist, so a write that failed in an earlier run also ends here.
    err << WRITE_ERROR << std::endl;
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}

}  // namespace tolvane
